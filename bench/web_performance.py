"""What the web page costs: its weight, the time to its first prompt from a
local file, the lateness of its ticks and tones, and the CPU time of its
renderer per hour, beside the floor page (bench/web_floor.html: a Worker
that ticks once a second and a clock at the page's size in each view). Runs
headless Chromium as the browser suites do, prints the tables and writes
them to the web section of docs/performance.md.

    make web && taskset -c 13,14 /usr/bin/python3 bench/web_performance.py [seconds-per-window]
    make web && taskset -c 13,14 /usr/bin/python3 bench/web_performance.py --style [seconds-traced]

The CPU is measured in windows, each repeated in PASSES passes over the
scenarios: a talk with the clock shown, the clock view, the time over (in
the clock view), the speaker view open (against the floor's two windows)
and the tab hidden. The page and the floor run side by side, each in a
browser of its own, with nothing of the suites' instrument in them; a
window counts the CPU of every thread of the renderer processes that hold
their windows, and nothing of the browser's own pages. Both get the same
keys; every window is opened from a script, never by a click. Each
scenario is then traced: for its style recalculations a second, and, over
its goal, for where the rest of its CPU goes. (--style runs these traces
alone, without the CPU windows, and prints their style recalculations: a
check of a few minutes, which writes nothing.)
The ticks' and tones' lateness is measured by the suites' instrument, in
windows of their own.
"""

import asyncio
import concurrent.futures
import contextlib
import gzip
import json
import os
import statistics
import subprocess
import sys
import time
import urllib.request

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "web"))
import test_page  # noqa: E402  (the browser harness of the suites)
import performance_doc  # noqa: E402

PAGE = os.path.join(ROOT, "build-web")
PAGE_URL = "file://" + os.path.join(PAGE, "index.html")
FLOOR_URL = "file://" + os.path.join(ROOT, "bench", "web_floor.html")
# The windows whose renderers are counted: the page and its speaker view;
# the floor and its second window (web_floor.html?second).
PAGE_WINDOWS = (PAGE_URL, "file://" + os.path.join(PAGE, "speaker.html"))
FLOOR_WINDOWS = (FLOOR_URL,)
MARK = "<!-- web page figures: bench/web_performance.py -->"
OPENING_MARK = """
  new MutationObserver((_, observer) => {
    const c = document.getElementById('console');
    if (c && c.textContent.includes('Ex. 10,12,15')) { performance.mark('opening'); observer.disconnect(); }
  }).observe(document, {subtree: true, childList: true, characterData: true});"""

# A minute: each window holds one whole cycle of whatever the page does
# once a minute.
WINDOW_S = 60
PASSES = 3
# After a change of view, window or tab: its layout, loading and first
# frames are not the steady cost that a window measures.
SETTLE_S = 5
SAMPLE_S = 1  # threads are read this often, so that one that ends loses at most this much
LATENESS_S = 20
GOAL = 1.15
# The clock's size in the floor is taken from the page; the two must match.
SIZE_TOLERANCE = 0.02
HOUR_S = 3600
NS_PER_MS = 1e6
LOADS = 5


# --- Chromium's own protocol at the browser's endpoint -----------------------

class DevTools:
    """The browser's DevTools endpoint: every target, and tracing, which
    selenium's one-command calls do not reach."""

    def __init__(self, browser):
        address = browser.driver.capabilities["goog:chromeOptions"]["debuggerAddress"]
        with urllib.request.urlopen(f"http://{address}/json/version") as answer:
            self.endpoint = json.load(answer)["webSocketDebuggerUrl"]

    def run(self, work):
        """Runs `work(call, events)` on a connection of its own: `call` sends
        a command and returns its result, `events` gives the events in turn."""
        import websockets

        async def session():
            async with websockets.connect(self.endpoint, max_size=None) as socket:
                numbers, waiting = iter(range(1, 1 << 30)), asyncio.Queue()

                async def call(method, session_id=None, **parameters):
                    number = next(numbers)
                    message = {"id": number, "method": method, "params": parameters}
                    if session_id:
                        message["sessionId"] = session_id
                    await socket.send(json.dumps(message))
                    while True:
                        answer = json.loads(await socket.recv())
                        if answer.get("id") == number:
                            if "error" in answer:
                                raise RuntimeError(f"{method}: {answer['error']}")
                            return answer["result"]
                        await waiting.put(answer)

                async def events():
                    while True:
                        yield await waiting.get() if not waiting.empty() else json.loads(await socket.recv())
                return await work(call, events)
        return asyncio.run(session())

    def targets(self):
        async def work(call, events):
            return (await call("Target.getTargets"))["targetInfos"]
        return self.run(work)

    def trace(self, categories, seconds, target=None):
        """The events of a trace of `seconds`: of the whole browser, or of
        one target's session."""
        async def work(call, events):
            session = None
            if target:
                session = (await call("Target.attachToTarget", targetId=target, flatten=True))["sessionId"]
            await call("Tracing.start", session, transferMode="ReportEvents",
                       traceConfig={"includedCategories": categories, "recordMode": "recordAsMuchAsPossible"})
            await asyncio.sleep(seconds)
            await call("Tracing.end", session)
            collected = []
            async for event in events():
                if event.get("method") == "Tracing.dataCollected":
                    collected += event["params"]["value"]
                elif event.get("method") == "Tracing.tracingComplete":
                    return collected
        return self.run(work)

    def evaluate(self, url, expression):
        """The value of an expression in the window at `url`, whichever
        window the driver is on."""
        target = next(t["targetId"] for t in self.targets() if t["type"] == "page" and t["url"] == url)

        async def work(call, events):
            session = (await call("Target.attachToTarget", targetId=target, flatten=True))["sessionId"]
            answer = await call("Runtime.evaluate", session, expression=expression, returnByValue=True)
            await call("Target.detachFromTarget", sessionId=session)
            return answer["result"].get("value")
        return self.run(work)

    def renderers(self, url_prefixes):
        """The renderer processes that hold the windows at these URLs: a
        session's trace names its frames' processes. The browser's own pages
        (its omnibox, a spare renderer) are in none of them."""
        processes = set()
        for target in self.targets():
            if target["type"] != "page" or not target["url"].startswith(url_prefixes):
                continue
            for event in self.trace(["disabled-by-default-devtools.timeline"], 0.2, target["targetId"]):
                if event["name"] == "TracingStartedInBrowser":
                    processes |= {frame["processId"] for frame in event["args"]["data"]["frames"]
                                  if frame["url"].startswith(url_prefixes)}
        if not processes:
            raise AssertionError(f"no renderer holds {url_prefixes}")
        return processes


# --- CPU per thread ------------------------------------------------------------

def thread_times(processes):
    """{(process, thread): (the thread's name, its CPU time in ns)}, from the
    scheduler's own count."""
    times = {}
    for process in processes:
        with contextlib.suppress(OSError):
            for thread in os.listdir(f"/proc/{process}/task"):
                with contextlib.suppress(OSError):
                    with open(f"/proc/{process}/task/{thread}/comm") as f:
                        name = f.read().strip()
                    with open(f"/proc/{process}/task/{thread}/schedstat") as f:
                        times[(process, int(thread))] = (name, int(f.read().split()[0]))
    return times


def thread_label(process, thread, name):
    # A renderer's main thread keeps the program's name for the kernel.
    return "CrRendererMain" if thread == process else name


def cpu_window(groups, seconds):
    """The CPU time of each group of processes over a window, in ms an hour,
    by thread: [{label: ms}]. A thread born in the window counts from its
    birth; one that ends counts to its last reading."""
    first = [thread_times(g) for g in groups]
    last = [dict(f) for f in first]
    started = time.monotonic()
    while time.monotonic() - started < seconds:
        time.sleep(min(SAMPLE_S, max(0, seconds - (time.monotonic() - started))))
        for g, seen in zip(groups, last):
            seen.update(thread_times(g))
    elapsed = time.monotonic() - started
    spent = []
    for before, after in zip(first, last):
        labels = {}
        for (process, thread), (name, ns) in after.items():
            label = thread_label(process, thread, name)
            ns_before = before.get((process, thread), (name, 0))[1]
            labels[label] = labels.get(label, 0) + (ns - ns_before) / NS_PER_MS * HOUR_S / elapsed
        spent.append(labels)
    return spent


# --- The browsers ------------------------------------------------------------

class PlainBrowser(test_page.Browser):
    """A browser as the suites start it, without their instrument: nothing
    but the page (and `before_page`) runs in it."""

    def __init__(self, url, wait=True, before_page=""):
        test_page.find_browser()
        self.scripts = [before_page] if before_page else []
        self.mobile, self.engine, self.server = False, test_page.ENGINE, None
        self.launch()
        try:
            self.open(url, wait)
            self.devtools = DevTools(self)
        except BaseException:
            self.close()
            raise


def start_talk(page, bell_times):
    page.type(bell_times + test_page.ENTER)
    page.wait_rows(lambda rows: rows[-3:-1] == test_page.PROMPTS)
    page.type(test_page.ENTER)
    page.wait_rows(lambda rows: rows[-1].startswith("TIME"))


TIME_SIZE = """const style = getComputedStyle(document.querySelector('#clock .time'));
  return [parseFloat(style.fontSize), parseFloat(style.lineHeight)]"""


def match_clock(page, floor):
    """Gives the floor's clock, in its window now driven, the size and line
    of the page's, and checks that they match."""
    size, line = page.js(TIME_SIZE)
    floor.js("const root = document.documentElement.style; root.setProperty('--time-size', arguments[0] + 'px');"
             "root.setProperty('--time-line', arguments[1] + 'px')", size, line)
    floor_size, floor_line = floor.js(TIME_SIZE)
    if abs(floor_size - size) > size * SIZE_TOLERANCE or abs(floor_line - line) > line * SIZE_TOLERANCE:
        raise AssertionError(f"the floor's clock is {floor_size:.1f} px on a line of {floor_line:.1f} px; "
                             f"the page's {size:.1f} px on {line:.1f} px")


def set_clock_view(browser, on):
    browser.js("document.body.classList.toggle('clock-view', arguments[0])", on)


def other_window(browser, main):
    browser.wait(lambda: len(browser.driver.window_handles) == 2, what="a second window")
    return next(h for h in browser.driver.window_handles if h != main)


def expect_visibility(browser, state):
    seen = browser.js("return document.visibilityState")
    if seen != state:
        raise AssertionError(f"{browser.address} is {seen}, not {state}")


class Scenarios:
    """The page and the floor in each scenario of a pass. Each scenario sets
    both up, yields the page's browser and the floor's, and puts back what
    the next needs."""

    def __init__(self, talk, over, floor):
        self.talk, self.over, self.floor = talk, over, floor

    def both_in_view(self, clock_view):
        set_clock_view(self.talk, clock_view)
        set_clock_view(self.floor, clock_view)
        match_clock(self.talk, self.floor)

    @contextlib.contextmanager
    def clock_shown(self):
        self.both_in_view(False)
        yield self.talk, self.floor

    @contextlib.contextmanager
    def clock_view(self):
        self.both_in_view(True)
        yield self.talk, self.floor
        set_clock_view(self.talk, False)

    @contextlib.contextmanager
    def time_over(self):
        set_clock_view(self.floor, True)
        match_clock(self.over, self.floor)
        yield self.over, self.floor

    @contextlib.contextmanager
    def speaker_view(self):
        self.both_in_view(False)
        mains = [b.driver.current_window_handle for b in (self.talk, self.floor)]
        self.talk.js("document.getElementById('speaker-view').click()")
        self.floor.js("openSecond()")
        seconds = [other_window(b, m) for b, m in zip((self.talk, self.floor), mains)]
        for b, second in zip((self.talk, self.floor), seconds):
            b.driver.switch_to.window(second)
        self.talk.wait(lambda: self.talk.js("return !document.body.classList.contains('ended')"),
                       what="the speaker view to follow the page")
        match_clock(self.talk, self.floor)
        try:
            yield self.talk, self.floor
        finally:
            for b, main in zip((self.talk, self.floor), mains):
                b.driver.close()
                b.driver.switch_to.window(main)

    @contextlib.contextmanager
    def hidden(self):
        set_clock_view(self.talk, False)
        set_clock_view(self.floor, False)
        match_clock(self.talk, self.floor)
        mains = [b.driver.current_window_handle for b in (self.talk, self.floor)]
        for b in (self.talk, self.floor):
            b.driver.switch_to.new_window("tab")  # the driver's now: the page's tab is behind it
            if b.devtools.evaluate(b.address, "document.visibilityState") != "hidden":
                raise AssertionError(f"{b.address} is not hidden behind a new tab")
        try:
            yield self.talk, self.floor
        finally:
            for b, main in zip((self.talk, self.floor), mains):
                b.driver.close()
                b.driver.switch_to.window(main)
                expect_visibility(b, "visible")

    ALL = (("clock_shown", "A talk, the clock shown"), ("clock_view", "A talk in the clock view"),
           ("time_over", "The time over, in the clock view"),
           ("speaker_view", "A talk with the speaker view open (floor: two windows)"),
           ("hidden", "A talk in a hidden tab"))


def counted(page, floor):
    """The renderer processes counted: the page's, the floor's."""
    return [page.devtools.renderers(PAGE_WINDOWS), floor.devtools.renderers(FLOOR_WINDOWS)]


def measure_cpu(scenarios, seconds):
    """PASSES passes over the scenarios: for each, the page's and the floor's
    CPU by thread in each pass, [(page {label: ms}, floor {label: ms})]."""
    figures = {name: [] for name, _ in Scenarios.ALL}
    for number in range(1, PASSES + 1):
        for name, _ in Scenarios.ALL:
            with getattr(scenarios, name)() as (page, floor):
                groups = counted(page, floor)
                time.sleep(SETTLE_S)
                print(f"pass {number}: {name}, {seconds} s ...", file=sys.stderr)
                page_cpu, floor_cpu = cpu_window(groups, seconds)
            figures[name].append((page_cpu, floor_cpu))
            print(f"  page {sum(page_cpu.values()):.0f} ms/h, floor {sum(floor_cpu.values()):.0f} ms/h",
                  file=sys.stderr)
    return figures


# --- Where the rest goes: a Chromium trace ------------------------------------

TRACE_S = 20
# A style recalculation, by its name in the trace (UpdateLayoutTree; an
# older Chromium's RecalculateStyles), with the elements it restyled.
STYLE_EVENTS = ("UpdateLayoutTree", "RecalculateStyles")
TRACE_CATEGORIES = ["toplevel", "blink", "v8", "cc", "devtools.timeline", "disabled-by-default-devtools.timeline"]
# The kinds of work a trace's events are summed into, by a word of their
# names; the rest is the browser's running of tasks and messages.
WORK_KINDS = (("script", ("FunctionCall", "v8.", "V8.Execute", "EvaluateScript", "TimerFire", "FireAnimationFrame",
                          "EventDispatch")),
              ("garbage collection", ("GC",)),
              ("style", ("Style", "style", "LayoutTree")),
              ("layout", ("Layout", "InlineNode", "performLayout")),
              ("hit test", ("HitTest",)),
              ("paint and commit", ("Paint", "Layerize", "Commit", "commit", "UpdateLifecycle", "BeginMainFrame")),
              ("raster and draw", ("Raster", "Draw", "Tile", "Playback")),
              ("messages", ("mojo", "PostMessage", "deserialize", "serialize", "ipc", "IPC")))
OTHER_WORK = "tasks and scheduling"
SCRIPTS_NAMED = 3
# What is too little to name, against the page's traced total, past the
# largest few, which are named whatever they are.
TRACE_SHARE = 0.02
TRACE_ROWS_LEAST = 3


def work_kind(name):
    return next((kind for kind, words in WORK_KINDS if any(w in name for w in words)), OTHER_WORK)


def script_label(event):
    """A script's call: its function and where it is ("Worker" for the
    program's, which runs from a blob)."""
    if event["name"] != "FunctionCall":
        return None
    data = event.get("args", {}).get("data", {})
    url = data.get("url", "")
    where = "Worker" if url.startswith("blob:") else os.path.basename(url) or "?"
    return f"{data.get('functionName') or '(anonymous)'} ({where}:{data.get('lineNumber')})"


def self_cpu(events, processes):
    """The CPU time of a trace's complete events less that of the events
    within them, in µs: by (thread, kind of work); and of each script's call
    with all it holds, by (thread, call)."""
    names, by_thread = {}, {}
    for event in events:
        if event.get("ph") == "M" and event["name"] == "thread_name":
            names[(event["pid"], event["tid"])] = event["args"]["name"]
        elif event["pid"] in processes and event.get("ph") == "X" and "dur" in event:
            by_thread.setdefault((event["pid"], event["tid"]), []).append(event)
    kinds, calls = {}, {}
    for thread, thread_events in by_thread.items():
        thread_name = names.get(thread, str(thread[1]))
        thread_events.sort(key=lambda e: (e["ts"], -e["dur"]))
        within = []  # the events that hold the one at hand, and their kinds
        for event in thread_events:
            while within and within[-1][0]["ts"] + within[-1][0]["dur"] <= event["ts"]:
                within.pop()
            cpu = event.get("tdur", event["dur"])
            kind = (thread_name, work_kind(event["name"]))
            kinds[kind] = kinds.get(kind, 0) + cpu
            if within:
                kinds[within[-1][1]] -= cpu
            call = script_label(event)
            if call and not any(script_label(e) for e, _ in within):  # the outermost call holds the rest
                calls[(thread_name, call)] = calls.get((thread_name, call), 0) + cpu
            within.append((event, kind))
    return kinds, calls


def style_recalculations(events, processes):
    """The style recalculations of a trace in these processes: (how many,
    the elements they restyled)."""
    count = elements = 0
    for event in events:
        if event.get("pid") in processes and event.get("ph") == "X" and event["name"] in STYLE_EVENTS:
            count += 1
            elements += event.get("args", {}).get("elementCount", 0)
    return count, elements


def trace_table(title, traced, groups, seconds):
    """The page's traced CPU beside the floor's, by thread and kind of work,
    in ms an hour of the trace (tracing adds its own), where the page's
    exceeds the floor's; the page's calls that cost the most named."""
    (page_kinds, page_calls), (floor_kinds, _) = (self_cpu(events, g) for events, g in zip(traced, groups))
    scale = HOUR_S / seconds / 1000
    least = sum(page_kinds.values()) * TRACE_SHARE
    rows = []
    excesses = sorted({*page_kinds, *floor_kinds}, key=lambda k: floor_kinds.get(k, 0) - page_kinds.get(k, 0))
    for place, key in enumerate(excesses):
        excess = page_kinds.get(key, 0) - floor_kinds.get(key, 0)
        if excess <= 0 or (excess < least and place >= TRACE_ROWS_LEAST):
            break
        thread, kind = key
        work = kind
        if kind == "script":
            costliest = sorted(((cpu, call) for (t, call), cpu in page_calls.items() if t == thread), reverse=True)
            work += " (calls with what they hold: " + ", ".join(
                f"{call} {cpu * scale:.0f}" for cpu, call in costliest[:SCRIPTS_NAMED]) + ")"
        rows.append(f"| {title} | {thread} | {work} | {page_kinds.get(key, 0) * scale:.0f} | "
                    f"{floor_kinds.get(key, 0) * scale:.0f} |")
    return rows


def measure_traces(scenarios, names, seconds=TRACE_S):
    """One traced window of the page and the floor side by side for each
    scenario: the table of where the CPU goes in those named, and the style
    recalculations a second in each, {scenario: ((page's, elements), (the
    floor's, elements))}."""
    rows = ["| Scenario | Thread | Work | talkbell, ms an hour traced | floor, ms an hour traced |",
            "|---|---|---|---|---|"]
    style = {}
    for name, title in Scenarios.ALL:
        with getattr(scenarios, name)() as (page, floor):
            groups = counted(page, floor)
            time.sleep(SETTLE_S)
            print(f"tracing {name}, {seconds} s ...", file=sys.stderr)
            with concurrent.futures.ThreadPoolExecutor(2) as tracers:  # side by side
                traced = list(tracers.map(lambda b: b.devtools.trace(TRACE_CATEGORIES, seconds), (page, floor)))
        style[name] = tuple(tuple(n / seconds for n in style_recalculations(events, g))
                            for events, g in zip(traced, groups))
        if name in names:
            rows += trace_table(title, traced, groups, seconds)
    return "\n".join(rows), style


# --- Lateness, with the suites' instrument, in windows of its own ------------

def tick_lateness(browsers, hidden):
    """Each browser's ticks' lateness over a window (ms past 1000 between
    ticks), its tab visible or hidden behind a second tab."""
    mains = [b.driver.current_window_handle for b in browsers]
    since = [b.js("return performance.now()") for b in browsers]
    if hidden:
        for b in browsers:
            b.driver.switch_to.new_window("tab")
    print(f"measuring the ticks' lateness, {'hidden' if hidden else 'visible'}, {LATENESS_S} s ...",
          file=sys.stderr)
    time.sleep(LATENESS_S)
    if hidden:
        for b, main in zip(browsers, mains):
            b.driver.close()
            b.driver.switch_to.window(main)
    lateness = []
    for b, start in zip(browsers, since):
        # [arrival, kind, descriptor, text, ..., whether the tab was hidden]
        ticks = [m for m in b.messages("write") if m[3].startswith("\rTIME") and m[0] >= start and m[-1] == hidden]
        lateness.append([y[0] - x[0] - 1000 for x, y in zip(ticks, ticks[1:])])
    return lateness


def measure_lateness():
    """The ticks' lateness on the page and the floor side by side, visible
    and hidden, and the tones of a bell as they reach the audio destination."""
    page = test_page.Browser()
    try:
        floor = test_page.Browser(url=FLOOR_URL, wait=False)
        try:
            start_talk(page, "0,0,0")
            lateness = {state: tick_lateness((page, floor), state == "hidden") for state in ("visible", "hidden")}
        finally:
            floor.close()
        page.reload()
        start_talk(page, "0,0,1")
        page.move_clock(57000)
        page.wait_talk_end(1, timeout=20)
        time.sleep(0.5)
        sounds, asked = page.js("return window.__talkbell.sounds"), page.messages("tone")
        tones = {"lengths": [(s["end"] - s["start"]) * 1000 for s in sounds],
                 "onsets": [(s["start"] - m[4]) * 1000 for s, m in zip(sounds, asked)],
                 "frequencies": [s["flips"] / 2 / (s["end"] - s["start"]) for s in sounds]}
        page.reload()
        tones["hidden"] = test_page.hidden_bell(page)
    finally:
        page.close()
    return lateness, tones


# --- The page's weight and first prompt --------------------------------------

def weight():
    files = [os.path.join(PAGE, n) for n in sorted(os.listdir(PAGE))]
    raw = sum(os.path.getsize(f) for f in files)
    packed = 0
    for name in files:
        with open(name, "rb") as f:
            packed += len(gzip.compress(f.read(), 9))
    return raw, packed, len(files)


def first_prompt_ms():
    """From the start of navigation to the opening on the screen, median."""
    page = PlainBrowser(PAGE_URL, before_page=OPENING_MARK)
    try:
        times = []
        for _ in range(LOADS):
            page.driver.get("about:blank")
            page.open(PAGE_URL)
            times.append(page.js("const m = performance.getEntriesByType('mark').find(m => m.name === 'opening');"
                                 "return m ? m.startTime : null;"))
    finally:
        page.close()
    return statistics.median(times)


# --- The tables --------------------------------------------------------------

def spread(values, digits=0):
    """Median (min-max)."""
    return f"{statistics.median(values):.{digits}f} ({min(values):.{digits}f}-{max(values):.{digits}f})"


def cpu_table(figures):
    rows = ["| Scenario | talkbell, ms an hour | floor, ms an hour | talkbell / floor | Goal |",
            "|---|---|---|---|---|"]
    verdicts = {}
    for name, title in Scenarios.ALL:
        page = [sum(p.values()) for p, _ in figures[name]]
        floor = [sum(f.values()) for _, f in figures[name]]
        ratios = [p / f for p, f in zip(page, floor)]
        met = statistics.median(ratios) <= GOAL
        verdicts[name] = met
        rows.append(f"| {title} | {spread(page)} | {spread(floor)} | {spread(ratios, 2)} | "
                    f"at most {GOAL:.2f}: {'met' if met else 'not met'} |")
    return "\n".join(rows), verdicts


def thread_table(figures):
    """The median cost of each thread in each scenario, the page's and the
    floor's, for the threads that cost either at least 1 % of the page's."""
    rows = ["| Scenario | Thread | talkbell, ms an hour | floor, ms an hour |", "|---|---|---|---|"]
    for name, title in Scenarios.ALL:
        passes = figures[name]
        labels = sorted({label for p, f in passes for label in (*p, *f)})
        total = statistics.median(sum(p.values()) for p, _ in passes)
        costs = [(statistics.median(p.get(label, 0) for p, _ in passes),
                  statistics.median(f.get(label, 0) for _, f in passes), label) for label in labels]
        for page_ms, floor_ms, label in sorted(costs, reverse=True):
            if max(page_ms, floor_ms) >= total / 100:
                rows.append(f"| {title} | {label} | {page_ms:.0f} | {floor_ms:.0f} |")
    return "\n".join(rows)


def figure(values):
    return " / ".join(f"{v:.1f}" for v in values)


def median(values):
    return statistics.median(values) if values else float("nan")


def other_table(raw, packed, count, prompt_ms, lateness, tones):
    (page_visible, floor_visible), (page_hidden, floor_hidden) = lateness["visible"], lateness["hidden"]
    seen = tones["hidden"]
    rows = [
        ("Page weight, all files (KB)", f"{raw / 1000:.1f} in {count} files, {packed / 1000:.1f} gzipped",
         "under 150 gzipped"),
        (f"First prompt from a local file, median of {LOADS} (ms)", f"{prompt_ms:.0f}", "under 300"),
        ("Tick lateness, visible: median / max (ms)",
         f"talkbell {median(page_visible):.2f} / {max(page_visible):.2f}, "
         f"floor {median(floor_visible):.2f} / {max(floor_visible):.2f}", "no more than the floor's + 5 at the median"),
        ("Tick lateness, hidden: median / max (ms)",
         f"talkbell {median(page_hidden):.2f} / {max(page_hidden):.2f}, "
         f"floor {median(floor_hidden):.2f} / {max(floor_hidden):.2f}", ""),
        ("Tones at the audio destination: length (ms), frequency (Hz)",
         f"{figure(tones['lengths'])}; {figure(tones['frequencies'])}", "1000 within 20"),
        ("Tone onset after its message reached the page (ms)", figure(tones["onsets"]), ""),
        ("Hidden tab: first tone after the minute began (ms); ticks, median lateness (ms)",
         f"{seen['bell_lateness'][0]:.0f}; {median(seen['tick_lateness']):.2f}", "no bell later than 1500"),
    ]
    return ("| Figure | Measured | Target |\n|---|---|---|\n" + "\n".join(f"| {a} | {b} | {c} |" for a, b, c in rows))


def style_table(style):
    rows = ["| Scenario | talkbell, a second (elements restyled) | floor, a second (elements restyled) |",
            "|---|---|---|"]
    for name, title in Scenarios.ALL:
        (page, page_elements), (floor, floor_elements) = style[name]
        rows.append(f"| {title} | {page:.2f} ({page_elements:.1f}) | {floor:.2f} ({floor_elements:.1f}) |")
    return "\n".join(rows)


def browser_version():
    return subprocess.run(["chromium", "--version"], capture_output=True, text=True).stdout.strip()


def cores():
    return ",".join(str(c) for c in sorted(os.sched_getaffinity(0)))


def start_scenarios(browsers):
    """The browsers of the scenarios, each put in `browsers` as it starts:
    the time over's talk, which rings its third bell a minute after it
    starts, first; then the talk and the floor, given the same keys."""
    over = PlainBrowser(PAGE_URL)
    browsers.append(over)
    start_talk(over, "0,0,1")
    set_clock_view(over, True)
    talk = PlainBrowser(PAGE_URL)
    browsers.append(talk)
    floor = PlainBrowser(FLOOR_URL, wait=False)
    browsers.append(floor)
    for b in (talk, floor):
        b.type("0,0,0" + test_page.ENTER)
    talk.wait_rows(lambda rows: rows[-3:-1] == test_page.PROMPTS)
    for b in (talk, floor):
        b.type(test_page.ENTER)
    talk.wait_rows(lambda rows: rows[-1].startswith("TIME"))
    return Scenarios(talk, over, floor)


def wait_time_over(scenarios):
    over = scenarios.over
    over.wait(lambda: "data-overtime" in over.js("return document.getElementById('clock').outerHTML"),
              timeout=120, what="the time over")


def style_check(seconds):
    """The traces alone: each scenario's style recalculations a second."""
    browsers = []
    try:
        scenarios = start_scenarios(browsers)
        wait_time_over(scenarios)
        _, style = measure_traces(scenarios, [], seconds)
    finally:
        for b in browsers:
            b.close()
    print(style_table(style))


def main():
    if sys.argv[1:2] == ["--style"]:
        style_check(int(sys.argv[2]) if len(sys.argv) > 2 else TRACE_S)
        return
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else WINDOW_S
    began = time.monotonic()
    raw, packed, count = weight()
    prompt_ms = first_prompt_ms()
    print(f"page: {count} files, {raw} bytes, {packed} gzipped; first prompt {prompt_ms:.0f} ms", file=sys.stderr)

    # The browsers of the CPU windows; the lateness is measured while the
    # time over's talk runs to its third bell.
    browsers = []
    try:
        scenarios = start_scenarios(browsers)
        lateness, tones = measure_lateness()
        wait_time_over(scenarios)
        figures = measure_cpu(scenarios, seconds)
        table, verdicts = cpu_table(figures)
        traces, style = measure_traces(scenarios, [name for name, met in verdicts.items() if not met])
    finally:
        for b in browsers:
            b.close()

    threads = thread_table(figures)
    others = other_table(raw, packed, count, prompt_ms, lateness, tones)
    styles = style_table(style)
    print(table + "\n\n" + threads + "\n\n" + traces + "\n\n" + styles + "\n\n" + others)
    minutes = (time.monotonic() - began) / 60
    when = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    section = (
        f"{MARK}\n## The web page\n\n"
        f"Measured by `bench/web_performance.py` on {when} in headless {browser_version()}, on cores {cores()} "
        f"(`taskset`) of a shared machine: the figures are for that pair of cores, with other work beside them. "
        f"The whole run took {minutes:.0f} minutes.\n\n"
        f"CPU is the renderer's: every thread of the renderer processes that hold the page's windows (the page, "
        f"its Worker, the speaker view), from the scheduler's count of each thread in nanoseconds "
        f"(`/proc/PID/task/TID/schedstat`), read every {SAMPLE_S} s, scaled to an hour. The browser's own pages "
        f"(its omnibox, a spare renderer) are not counted. The floor is `bench/web_floor.html`: a Worker that "
        f"posts one tick record a second, and a clock at the page's size in each view, with the time rewritten "
        f"each second; in the speaker view, a second window of the floor's clock, told the time once a second. "
        f"The page and the floor run side by side, each in a browser of its own, with the same keys typed and "
        f"every window opened from a script; no test instrument runs in them. Each scenario is measured in "
        f"{PASSES} windows of {seconds} s, one in each of {PASSES} passes over the scenarios, {SETTLE_S} s after "
        f"its set-up; the figures are the median and, in brackets, the least and the most of the {PASSES}. The "
        f"ratio is taken window by window, and a goal is met when its median is within it. The talk's bell times "
        f"are 0,0,0; the time over follows a talk of 0,0,1. No minute of such a talk rings, so its audio sleeps "
        f"through the window, as it does in a real talk but in the minutes before a bell (and in Chromium, "
        f"whose audio runs again within a few milliseconds, in those too: it wakes as the tone comes). "
        f"Hidden: the "
        f"tab behind a second tab (ChromeDriver starts Chromium with its background timer throttling "
        f"off).\n\n" + table + "\n\n"
        "Where the CPU goes: each thread's median, the page's and the floor's, named as the kernel keeps the "
        "names, cut to 15 characters (threads below 1 % of the page's total are left out).\n\n" + threads + "\n\n"
        f"After the passes each scenario is traced: a Chromium trace of {TRACE_S} s of the page and the floor "
        f"side by side. For each scenario whose goal is not met, what the rest of its CPU is: each thread's work "
        f"by its CPU time less that of the work within it, summed by kind of work: the {TRACE_ROWS_LEAST} "
        f"largest excesses of the page's over the "
        f"floor's, and any other of {TRACE_SHARE:.0%} of the page's traced total or more; for script, the page's "
        f"costliest calls, each with what it holds (talkbell.js is the page's modules joined, speaker.js the "
        f"speaker view's). Tracing adds a cost of its own, so these figures are above the untraced ones. The "
        f"audio's thread (AudioOutputDevice) leaves no events in such a trace, and a trace may hold no waking of "
        f"the audio: its cost is in the table by thread.\n\n" + traces + "\n\n"
        f"Style recalculations a second during a talk, in each scenario's trace: Chromium's "
        f"{' or '.join(STYLE_EVENTS)} events in the renderers counted, with the elements they restyled in "
        f"brackets. A second's redraw that rewrites text alone needs none: a node put in the tree, an attribute "
        f"or a class changed each second would show here.\n\n" + styles + "\n\n"
        "The ticks' lateness is measured with the suites' instrument (`tests/web/instrument.js`), page and floor "
        f"side by side, in windows of {LATENESS_S} s of their own; the tones with it too, with the talk's clock "
        "moved to just before its minute.\n\n" + others + "\n")
    performance_doc.write_section(MARK, section)
    for name, title in Scenarios.ALL:
        print(f"{title}: {'met' if verdicts[name] else 'NOT met'}", file=sys.stderr)


if __name__ == "__main__":
    main()
