"""What the web page costs: its weight, the time to its first prompt from a
local file, CPU time per hour of a talk in a visible and in a hidden tab,
with the speaker view open beside it, and of the time over after a talk's
third bell in the clock view,
tick lateness, and the tones as they reach the audio destination, beside
the floor page (bench/web_floor.html: a one-second timer chain and one row
rewritten). Runs headless Chromium as the browser suites do, prints one
table and writes it to the web section of docs/performance.md.

    make web && /usr/bin/python3 bench/web_performance.py [seconds-per-window]
"""

import gzip
import os
import re
import statistics
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "web"))
import test_page  # noqa: E402  (the browser harness of the suites)

PAGE = os.path.join(ROOT, "build-web")
FLOOR = "file://" + os.path.join(ROOT, "bench", "web_floor.html")
MARK = "<!-- web page figures: bench/web_performance.py -->"


def weight():
    files = [os.path.join(PAGE, n) for n in sorted(os.listdir(PAGE))]
    raw = sum(os.path.getsize(f) for f in files)
    packed = sum(len(gzip.compress(open(f, "rb").read(), 9)) for f in files)
    return raw, packed, len(files)


def first_prompt_ms(page, loads=5):
    """From the start of navigation to the opening on the screen."""
    times = []
    for _ in range(loads):
        page.driver.get("about:blank")
        page.open("file://" + os.path.join(PAGE, "index.html"))
        times.append(page.js("""
            const shown = performance.getEntriesByType('mark').find(m => m.name === 'opening');
            return shown ? shown.startTime : null;"""))
    return statistics.median(times)


def descendants(pid):
    """The process and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                children.setdefault(int(fields[1]), []).append(int(entry))
            except OSError:
                pass
    found, queue = [], [pid]
    while queue:
        p = queue.pop()
        found.append(p)
        queue += children.get(p, [])
    return found


def renderer_cpu_seconds(page):
    """CPU time of the browser's renderer processes (the page, its Worker)."""
    total = 0
    for p in descendants(page.driver.service.process.pid):
        try:
            if b"--type=renderer" not in open(f"/proc/{p}/cmdline", "rb").read():
                continue
            fields = open(f"/proc/{p}/stat").read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        except OSError:
            pass
    return total


def task_seconds(page):
    metrics = page.cdp("Performance.getMetrics")["metrics"]
    return next(m["value"] for m in metrics if m["name"] == "TaskDuration")


def cpu_window(pages, seconds):
    """CPU time per hour of each page over a window, in ms: the renderer
    processes, and Chromium's own TaskDuration of the page's main thread."""
    for page in pages:
        page.cdp("Performance.enable")
    before = [(renderer_cpu_seconds(p), task_seconds(p)) for p in pages]
    time.sleep(seconds)
    after = [(renderer_cpu_seconds(p), task_seconds(p)) for p in pages]
    scale = 3600 / seconds * 1000
    return [((a[0] - b[0]) * scale, (a[1] - b[1]) * scale) for a, b in zip(after, before)]


def hide(page):
    first = page.driver.current_window_handle
    page.driver.switch_to.new_window("tab")
    return first


def talk_lateness(page, since):
    ticks = [m for m in page.messages("write") if m[3].startswith("\rTIME") and m[0] >= since]
    return [b[0] - a[0] - 1000 for a, b in zip(ticks, ticks[1:])]


def median(values):
    return statistics.median(values) if values else float("nan")


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 60
    raw, packed, count = weight()
    print(f"page: {count} files, {raw} bytes, {packed} gzipped", file=sys.stderr)

    page = test_page.Browser()
    page.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": """
        new MutationObserver((_, observer) => {
          const c = document.getElementById('console');
          if (c && c.textContent.includes('Ex. 10,12,15')) { performance.mark('opening'); observer.disconnect(); }
        }).observe(document, {subtree: true, childList: true, characterData: true});"""})
    prompt_ms = first_prompt_ms(page)
    print(f"first prompt: {prompt_ms:.0f} ms", file=sys.stderr)

    # A talk that never rings, beside the floor page, visible and then hidden.
    page.type("0,0,0" + test_page.ENTER)
    page.wait_rows(lambda rows: rows[-3:-1] == test_page.PROMPTS)
    page.type(test_page.ENTER)
    floor = test_page.Browser()
    floor.driver.get(FLOOR)
    time.sleep(2)
    since, floor_since = page.js("return performance.now()"), len(floor.js("return window.__floorLateness"))
    print(f"measuring {seconds} s visible ...", file=sys.stderr)
    visible = cpu_window([page, floor], seconds)
    talk_visible = talk_lateness(page, since)
    floor_visible = floor.js("return window.__floorLateness")[floor_since:]
    floor_since = len(floor.js("return window.__floorLateness"))
    page.js("document.body.classList.add('clock-view')")
    print(f"measuring {seconds} s visible in the clock view ...", file=sys.stderr)
    clock_view = cpu_window([page, floor], seconds)
    page.js("document.body.classList.remove('clock-view')")
    # The speaker view open beside the page: both windows' renderers.
    main_window = page.driver.current_window_handle
    page.click("speaker-view")
    page.wait(lambda: len(page.driver.window_handles) == 2, what="the speaker view")
    speaker_window = next(h for h in page.driver.window_handles if h != main_window)
    time.sleep(2)
    print(f"measuring {seconds} s with the speaker view open ...", file=sys.stderr)
    speaker_view = cpu_window([page, floor], seconds)
    page.driver.switch_to.window(speaker_window)
    page.driver.close()
    page.driver.switch_to.window(main_window)
    floor_since = len(floor.js("return window.__floorLateness"))
    page_tab, floor_tab = hide(page), hide(floor)
    print(f"measuring {seconds} s hidden ...", file=sys.stderr)
    hidden = cpu_window([page, floor], seconds)
    page.driver.switch_to.window(page_tab)
    floor.driver.switch_to.window(floor_tab)
    ticks = [m for m in page.messages("write") if m[3].startswith("\rTIME") and m[-1]]  # arrived hidden
    talk_hidden = [b[0] - a[0] - 1000 for a, b in zip(ticks, ticks[1:])]
    floor_hidden = floor.js("return window.__floorLateness")[floor_since + 1:-1]
    floor.close()
    page.close()

    # A bell on a moved clock: the tones as they reach the destination, in a
    # visible tab and then in a hidden one.
    page = test_page.Browser()
    page.type("0,0,1" + test_page.ENTER)
    page.wait_rows(lambda rows: rows[-3:-1] == test_page.PROMPTS)
    page.type(test_page.ENTER)
    page.wait_rows(lambda rows: rows[-1].startswith("TIME"))
    page.js("window.__moveClock(57000)")
    page.wait_rows(lambda rows: rows[-3:-1] == test_page.PROMPTS and rows[-4].startswith("TIME    1:"), timeout=20)
    time.sleep(0.5)
    sounds, asked = page.js("return window.__talkbell.sounds"), page.messages("tone")
    lengths = [(s["end"] - s["start"]) * 1000 for s in sounds]
    onsets = [(s["start"] - m[4]) * 1000 for s, m in zip(sounds, asked)]
    frequencies = [s["flips"] / 2 / (s["end"] - s["start"]) for s in sounds]
    # That talk is over its third bell: its clock counts the time over, in
    # the clock view, beside a floor page.
    page.js("document.body.classList.add('clock-view')")
    floor = test_page.Browser()
    floor.driver.get(FLOOR)
    time.sleep(2)
    print(f"measuring {seconds} s of time over in the clock view ...", file=sys.stderr)
    overtime = cpu_window([page, floor], seconds)
    floor.close()
    page.close()
    page = test_page.Browser()
    seen = test_page.hidden_bell(page)
    page.close()

    def figure(values, unit=""):
        return " / ".join(f"{v:.1f}" for v in values) + unit

    rows = [
        ("Page weight, all files (KB)", f"{raw / 1000:.1f} in {count} files, {packed / 1000:.1f} gzipped", "under 150 gzipped"),
        ("First prompt from a local file, median of 5 (ms)", f"{prompt_ms:.0f}", "under 300"),
        ("CPU per hour of a talk, visible, the clock shown: renderer / TaskDuration (ms)",
         f"talkbell {figure(visible[0])}, floor {figure(visible[1])}", "talkbell at most 1.5 times the floor"),
        ("CPU per hour of a talk, visible, in the clock view: renderer / TaskDuration (ms)",
         f"talkbell {figure(clock_view[0])}, floor {figure(clock_view[1])}", "talkbell at most 1.5 times the floor"),
        ("CPU per hour of a talk with the speaker view open beside it: renderers of both windows / the page's "
         "TaskDuration (ms)", f"talkbell {figure(speaker_view[0])}, floor {figure(speaker_view[1])}",
         "talkbell at most 1.5 times the floor"),
        ("CPU per hour of the time over, in the clock view: renderer / TaskDuration (ms)",
         f"talkbell {figure(overtime[0])}, floor {figure(overtime[1])}", "talkbell at most 1.5 times the floor"),
        ("CPU per hour of a talk, hidden: renderer / TaskDuration (ms)",
         f"talkbell {figure(hidden[0])}, floor {figure(hidden[1])}", "talkbell at most 1.5 times the floor"),
        ("Tick lateness, visible: median / max (ms)",
         f"talkbell {median(talk_visible):.2f} / {max(talk_visible):.2f}, "
         f"floor {median(floor_visible):.2f} / {max(floor_visible):.2f}", "no more than the floor's + 5 at the median"),
        ("Tick lateness, hidden: median / max (ms)",
         f"talkbell {median(talk_hidden):.2f} / {max(talk_hidden):.2f}, "
         f"floor {median(floor_hidden):.2f} / {max(floor_hidden):.2f}", ""),
        ("Tones at the audio destination: length (ms), frequency (Hz)",
         f"{figure(lengths)}; {figure(frequencies)}", "1000 within 20"),
        ("Tone onset after its message reached the page (ms)", figure(onsets), ""),
        ("Hidden tab: first tone after the minute began (ms); ticks, median lateness (ms)",
         f"{seen['bell_lateness'][0]:.0f}; {median(seen['tick_lateness']):.2f}", "no bell later than 1500"),
    ]
    table = ("| Figure | Measured | Target |\n|---|---|---|\n" +
             "".join(f"| {a} | {b} | {c} |\n" for a, b, c in rows))
    print(table)
    path = os.path.join(ROOT, "docs", "performance.md")
    with open(path) as f:
        text = f.read()
    # The sections after this one (the next marker on) are kept.
    after = text.find("\n<!-- ", text.find(MARK) + 1) if MARK in text else -1
    rest = text[after:] if after >= 0 else ""
    text = text.split(MARK)[0].rstrip("\n")
    with open(path, "w") as f:
        f.write(text + "\n\n" + MARK + "\n## The web page\n\n"
                f"Measured by `bench/web_performance.py` on {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}"
                f" in headless {page_version()}, with windows of {seconds} s. CPU is scaled to an hour from the"
                " window: the renderer processes' CPU time from /proc (the page and its Worker) and Chromium's"
                " TaskDuration metric (the page's main thread alone). The floor is `bench/web_floor.html`, run"
                " beside the page at the same time. Hidden: the tab behind a second tab.\n\n" + table + rest)


def page_version():
    import subprocess
    return subprocess.run(["chromium", "--version"], stdout=subprocess.PIPE).stdout.decode().strip()


if __name__ == "__main__":
    main()
