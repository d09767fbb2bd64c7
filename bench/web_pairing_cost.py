"""What pairing the speaker's phone costs: the chair's page's CPU during a
talk with a phone paired, beside the same page with none and beside the
floor (bench/web_floor.html), and the phone's while it follows; the page's
weight and what a first load fetches, before the pairing came (commit
62ee987) and now; and the size of the pairing's codes, with a Chromium
phone and a Firefox phone.

    make build && make web
    git worktree add ../before-pairing 62ee987 && (cd ../before-pairing && make build && make web)
    taskset -c 11,12 /usr/bin/python3 bench/web_pairing_cost.py ../before-pairing/build-web [seconds-per-window]
    git worktree remove ../before-pairing

The pages are served over http on 127.0.0.1 and opened at localhost, a
secure context; the chairs' Chromium has a fake camera, without which it
names itself to the phone only by an mDNS name. The CPU is measured as
bench/web_performance.py measures it (its functions): every thread of the
renderer processes that hold the counted windows, in PASSES windows of
WINDOW_S, all the browsers side by side in each. Each browser's whole CPU,
every process of it, is given too: a data channel's sockets are in the
browser's network process, not in the page's renderer. The codes are read
from screenshots by the page's own decoder (qr.js, in Node.js), their
digits turned to bytes by the page's own pair-code.js. A bare data channel
(bench/web_bare_channel.html) is measured beside a blank page, for what the
channel costs without the page.
"""

import base64
import gzip
import http.server
import io
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "web"))
import engines  # noqa: E402
import performance_doc  # noqa: E402
import test_page  # noqa: E402
import web_performance as bench  # noqa: E402  (its CPU windows and browsers)

PAGE = os.path.join(ROOT, "build-web")
MARK = "<!-- pairing cost figures: bench/web_pairing_cost.py -->"
BEFORE_COMMIT = "62ee987"
# Without a camera allowed, Chromium offers no address of its own but an
# mDNS name; the fake one is allowed without a prompt.
CAMERA_ARGUMENTS = ("--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream")
# What the page should load only when a pairing begins.
QR_MODULE, DECODER_WASM = "qr.js", "zxing_reader.wasm"
PAIRING_FILES = (QR_MODULE, DECODER_WASM, "third-party-licences.md")
GOAL = 1.5
WINDOW_S = bench.WINDOW_S
PASSES = bench.PASSES
PAIRING_LIMIT_S = 60
JOINED = "The speaker's phone is joined."
# A QR code's side is 17 modules and 4 more for each version; the page
# draws a quiet zone of 4 modules on each side.
QUIET_MODULES = 8
VERSION_ONE_MODULES = 17
MODULES_PER_VERSION = 4


# --- The pages' server, which keeps every request --------------------------------

class RecordingServer:
    """A folder served over http as a plain static host serves it, with the
    path of each request kept, whoever made it (the page, its service
    worker)."""

    def __init__(self, folder):
        self.paths = []
        paths = self.paths

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *arguments, **options):
                super().__init__(*arguments, directory=folder, **options)

            def log_message(self, *arguments):
                pass

            def do_GET(self):
                paths.append(self.path.split("?")[0].split("#")[0])
                super().do_GET()

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.origin = f"http://localhost:{self.server.server_port}/"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# --- The browsers ----------------------------------------------------------------

class CameraChromium(bench.PlainBrowser):
    """A chair's Chromium, with nothing of the suites in its page, and a
    fake camera allowed."""

    def launch(self):
        self.session = engines.ChromiumSession(self.scripts, CAMERA_ARGUMENTS)
        self.driver = self.session.driver


def chromium_screenshot(browser, selector):
    """A PNG of an element, in CSS pixels, scrolled into view: Chromium
    paints nothing below its window even for a capture beyond it."""
    box = browser.js("const e = document.querySelector(arguments[0]); e.scrollIntoView();"
                     "const r = e.getBoundingClientRect();"
                     "return {x: r.left + scrollX, y: r.top + scrollY, width: r.width, height: r.height}", selector)
    shot = browser.cdp("Page.captureScreenshot", format="png", captureBeyondViewport=True, clip=dict(box, scale=1))
    return base64.b64decode(shot["data"])


def firefox_screenshot(session, selector):
    box = session.call("const e = document.querySelector(arguments[0]); e.scrollIntoView();"
                       "const r = e.getBoundingClientRect(); return {x: r.left, y: r.top, width: r.width, "
                       "height: r.height}", [selector])
    shot = session.command("browsingContext.captureScreenshot", context=session.context, origin="viewport",
                           clip=dict(box, type="box"))
    return base64.b64decode(shot["data"])


def process_tree(browser):
    """Every process of a browser: the session its driver leads, less the
    driver."""
    driver = browser.session.service.process.pid
    return {p for p in engines.members(driver) if p != driver}


def wait_for(condition, what, limit_s=PAIRING_LIMIT_S):
    deadline = time.monotonic() + limit_s
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"waited {limit_s} s for {what}")
        time.sleep(0.1)


# --- The codes, read as the page reads them ------------------------------------------

NODE_READER = """
import {readFileSync} from "node:fs";
import {readQrCode} from "./qr.js";
import {digitsToBytes} from "./pair-code.js";
const [width, height] = process.argv.slice(3).map(Number);
const data = new Uint8ClampedArray(readFileSync(process.argv[2]));
const text = await readQrCode({data, width, height});
const digits = text === null ? null : text.slice(text.indexOf("#") + 1);
const bytes = digits === null ? null : digitsToBytes(digits);
console.log(JSON.stringify({text, digits: digits && digits.length, bytes: bytes && bytes.length}));
"""


class CodeReader:
    """The page's decoder and pair-code.js in Node.js, from copies in a
    folder of their own that says its .js files are modules."""

    def __init__(self):
        self.folder = tempfile.TemporaryDirectory()
        for name in (QR_MODULE, DECODER_WASM):
            shutil.copy(os.path.join(PAGE, name), self.folder.name)
        for name in ("pair-code.js", "sdp-fields.js"):
            shutil.copy(os.path.join(ROOT, "web", name), self.folder.name)
        with open(os.path.join(self.folder.name, "package.json"), "w") as f:
            json.dump({"type": "module"}, f)
        with open(os.path.join(self.folder.name, "read.js"), "w") as f:
            f.write(NODE_READER)

    def read(self, png):
        """{text, digits, bytes} of the code in a screenshot."""
        from PIL import Image
        image = Image.open(io.BytesIO(png)).convert("RGBA")
        pixels = os.path.join(self.folder.name, "pixels.rgba")
        with open(pixels, "wb") as f:
            f.write(image.tobytes())
        answer = subprocess.run(["node", "read.js", pixels, str(image.width), str(image.height)],
                                cwd=self.folder.name, capture_output=True, text=True, check=True)
        read = json.loads(answer.stdout)
        if read["text"] is None:
            raise AssertionError("the page's decoder read no code in the screenshot")
        return read

    def close(self):
        self.folder.cleanup()


def code_figures(read, view_box):
    """A code's figures from what was read and its drawing's viewBox."""
    side = int(view_box.split()[2])
    return {"bytes": read["bytes"], "digits": read["digits"], "characters": len(read["text"]), "side": side,
            "version": (side - QUIET_MODULES - VERSION_ONE_MODULES) // MODULES_PER_VERSION}


VIEW_BOX = "const svg = document.querySelector(arguments[0] + ' svg'); return svg && svg.getAttribute('viewBox')"


def begin_pairing(chair):
    """Presses the chair's button; the offer's URL once its code is drawn."""
    chair.js("document.getElementById('speakers-phone').click()")
    chair.wait(lambda: chair.js(VIEW_BOX, "#pair-offer"), timeout=PAIRING_LIMIT_S, what="the offer's code")


def offer_of(chair, reader):
    read = reader.read(chromium_screenshot(chair, "#pair-offer svg"))
    return read["text"], code_figures(read, chair.js(VIEW_BOX, "#pair-offer"))


def give_answer(chair, words):
    """Types the phone's words into the chair, as the chair would, and waits
    for the phone to be joined."""
    chair.js("const field = document.getElementById('pair-answer-text'); field.value = arguments[0]; field.focus()",
             words)
    chair.type(test_page.ENTER)
    chair.wait(lambda: JOINED in chair.status(), timeout=PAIRING_LIMIT_S, what="the phone to be joined")


PHONE_ANSWER = ("const svg = document.querySelector('#pair-answer svg');"
                "const words = document.getElementById('pair-answer-words').textContent;"
                "return svg && words ? [svg.getAttribute('viewBox'), words] : null")
PHONE_FOLLOWS = ("return !document.body.classList.contains('pairing') &&"
                 " document.getElementById('speaker-status').textContent === ''")


def pair_chromium_phone(chair, reader):
    """A phone's Chromium paired with the chair: the phone and the codes'
    figures."""
    begin_pairing(chair)
    url, offer = offer_of(chair, reader)
    phone = bench.PlainBrowser(url, wait=False)
    try:
        view_box, words = phone.wait(lambda: phone.js(PHONE_ANSWER), timeout=PAIRING_LIMIT_S, what="the answer")
        answer = code_figures(reader.read(chromium_screenshot(phone, "#pair-answer svg")), view_box)
        give_answer(chair, words)
        phone.wait(lambda: phone.js(PHONE_FOLLOWS), timeout=PAIRING_LIMIT_S, what="the phone to follow")
    except BaseException:
        phone.close()
        raise
    return phone, {"offer": offer, "answer": answer, "words": words}


def pair_firefox_phone(chair, reader):
    """The codes' figures with a phone's Firefox, or why there are none."""
    reason = engines.missing("firefox") or engines.sound_server()
    if reason:
        return reason
    begin_pairing(chair)
    url, offer = offer_of(chair, reader)
    phone = engines.launch("firefox")
    try:
        phone.open(url)
        wait_for(lambda: phone.call(PHONE_ANSWER), "Firefox's answer")
        view_box, words = phone.call(PHONE_ANSWER)
        answer = code_figures(reader.read(firefox_screenshot(phone, "#pair-answer svg")), view_box)
        give_answer(chair, words)
        wait_for(lambda: phone.call(PHONE_FOLLOWS), "Firefox to follow")
        version = subprocess.run(["firefox-esr", "--version"], capture_output=True, text=True).stdout.strip()
    finally:
        phone.close()
    return {"offer": offer, "answer": answer, "words": words, "engine": version}


# --- The page's weight, and what a load fetches ------------------------------------

def folder_weight(folder):
    """(bytes, gzipped bytes, files) of a built page's folder."""
    files = sorted(os.listdir(folder))
    return (sum(file_weight(folder, name)[0] for name in files), sum(file_weight(folder, name)[1] for name in files),
            len(files))


def file_weight(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        data = f.read()
    return len(data), len(gzip.compress(data, 9))


def page_requests(browser, origin):
    """The files of the origin that the page has asked for since the last
    call, from ChromeDriver's log of the page's Network events."""
    names = []
    for entry in browser.driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] == "Network.requestWillBeSent":
            url = message["params"]["request"]["url"].split("#")[0].split("?")[0]
            if url.startswith(origin):
                names.append(url[len(origin):] or "index.html")
    return names


def load_figures(folder, pairs):
    """A first load of the page in `folder` over http in a fresh browser:
    the files the page asks for, those that its service worker fetches
    besides, and with `pairs`, those the page asks for when the button is
    pressed."""
    server = RecordingServer(folder)
    chair = None
    try:
        chair = CameraChromium(server.origin)
        chair.wait(lambda: chair.js("return !!navigator.serviceWorker.controller"), timeout=PAIRING_LIMIT_S,
                   what="the service worker to control the page")
        first = page_requests(chair, server.origin)
        served = [p.lstrip("/") or "index.html" for p in server.paths]
        worker = sorted(set(served) - set(first))
        pairing = []
        if pairs:
            begin_pairing(chair)
            # The decoder's WebAssembly is fetched at the first look at the
            # camera's picture, a moment after the code is drawn.
            deadline = time.monotonic() + PAIRING_LIMIT_S
            while DECODER_WASM not in pairing and time.monotonic() < deadline:
                pairing += page_requests(chair, server.origin)
                time.sleep(0.1)
        return {"first": sorted(set(first)), "worker": worker, "pairing": sorted(set(pairing)),
                "served after pairing": sorted(set(p.lstrip("/") for p in server.paths[len(served):]))}
    finally:
        if chair:
            chair.close()
        server.close()


# --- The CPU ---------------------------------------------------------------------

def start_talk(browser):
    """The talk of bench/web_performance.py's scenarios, 0,0,0: no minute
    rings."""
    browser.js("document.getElementById('screen').focus()")
    bench.start_talk(browser, "0,0,0")


def measure_cpu(paired, alone, floor, phone, origin, seconds):
    """PASSES windows of all four side by side: for each, {who: (renderers'
    ms an hour, the whole browser's)}."""
    windows = []
    for number in range(1, PASSES + 1):
        who = {"paired": paired, "alone": alone, "floor": floor, "phone": phone}
        prefixes = {"paired": (origin,), "alone": (origin,), "floor": bench.FLOOR_WINDOWS,
                    "phone": (origin + "speaker.html",)}
        renderers = {name: b.devtools.renderers(prefixes[name]) for name, b in who.items()}
        trees = {name: process_tree(b) for name, b in who.items()}
        names = list(who)
        time.sleep(bench.SETTLE_S)
        print(f"pass {number}, {seconds} s ...", file=sys.stderr)
        spent = bench.cpu_window([renderers[n] for n in names] + [trees[n] for n in names], seconds)
        window = {n: (sum(spent[i].values()), sum(spent[len(names) + i].values()), spent[i])
                  for i, n in enumerate(names)}
        print("  " + ", ".join(f"{n} {r:.0f} ({w:.0f}) ms/h" for n, (r, w, _) in window.items()), file=sys.stderr)
        windows.append(window)
    return windows


def thread_table(windows):
    """The median of each renderer thread of the chair's page with a phone
    and without one, for the threads of 1 % of the paired page's total or
    more."""
    rows = ["| Thread | The chair's page, one phone paired, ms an hour | The chair's page, no phone, ms an hour |",
            "|---|---|---|"]
    labels = sorted({label for w in windows for name in ("paired", "alone") for label in w[name][2]})
    total = statistics.median(w["paired"][0] for w in windows)
    costs = [(statistics.median(w["paired"][2].get(label, 0) for w in windows),
              statistics.median(w["alone"][2].get(label, 0) for w in windows), label) for label in labels]
    for paired, alone, label in sorted(costs, reverse=True):
        if max(paired, alone) >= total / 100:
            rows.append(f"| {label} | {paired:.0f} | {alone:.0f} |")
    return "\n".join(rows)


def cpu_table(windows):
    spread = bench.spread
    rows = ["| Page | Renderers, ms an hour | Whole browser, ms an hour | Renderers / the page without a phone | "
            "Renderers / floor |", "|---|---|---|---|---|"]
    titles = (("paired", "The chair's page, one phone paired"), ("alone", "The chair's page, no phone"),
              ("floor", "The floor (bench/web_floor.html)"), ("phone", "The phone's page, following"))
    for name, title in titles:
        renderers = [w[name][0] for w in windows]
        whole = [w[name][1] for w in windows]
        to_alone = [w[name][0] / w["alone"][0] for w in windows]
        to_floor = [w[name][0] / w["floor"][0] for w in windows]
        rows.append(f"| {title} | {spread(renderers)} | {spread(whole)} | {spread(to_alone, 2)} | "
                    f"{spread(to_floor, 2)} |")
    met = statistics.median(w["paired"][0] / w["alone"][0] for w in windows) <= GOAL
    return "\n".join(rows), met


def measure_pairing(seconds, reader):
    """The codes with a Chromium phone, then the CPU windows with it paired,
    then the codes with a Firefox phone: (codes by phone, CPU windows)."""
    server = RecordingServer(PAGE)
    browsers = []
    try:
        paired = CameraChromium(server.origin)
        browsers.append(paired)
        phone, chromium_codes = pair_chromium_phone(paired, reader)
        browsers.append(phone)
        chromium_codes["engine"] = bench.browser_version()
        alone = CameraChromium(server.origin)
        browsers.append(alone)
        floor = bench.PlainBrowser(bench.FLOOR_URL, wait=False)
        browsers.append(floor)
        for b in (paired, alone):
            start_talk(b)
        floor.type("0,0,0" + test_page.ENTER + test_page.ENTER)
        wait_for(lambda: phone.js("return document.querySelector('#clock .time').textContent") != "0:00",
                 "the phone to follow the talk")
        for chair in (paired, alone):
            bench.set_clock_view(chair, False)
        bench.set_clock_view(floor, False)
        bench.match_clock(paired, floor)
        bench.match_clock(alone, floor)
        windows = measure_cpu(paired, alone, floor, phone, server.origin, seconds)
        if JOINED not in paired.status():
            raise AssertionError(f"the phone was lost in the windows: {paired.status()!r}")
        firefox_codes = pair_firefox_phone(alone, reader)
    finally:
        for b in browsers:
            b.close()
        server.close()
    return {"Chromium": chromium_codes, "Firefox": firefox_codes}, windows


# --- A bare data channel, for what the channel costs by itself ---------------------

BARE_PAGE = "web_bare_channel.html"
# The pairing's messages in a talk: the chair tells the phone the face at
# each second's change, the phone says that it is there once a second.
CHAIR_SENDS_MS, PHONE_SENDS_MS = 1000, 1000


def bare_pair(address, sending):
    """Two browsers whose bare pages are linked by a data channel: the one
    in the chair's place first."""
    pair = []
    try:
        for _ in range(2):
            pair.append(CameraChromium(address, wait=False))
            pair[-1].js_async("const done = arguments[0]; navigator.mediaDevices.getUserMedia({video: true})"
                              ".then((camera) => { camera.getTracks().forEach((t) => t.stop()); done(true); })")
        chair, phone = pair
        offer = chair.js_async("gather(null).then(arguments[0])")
        answer = phone.js_async("gather(arguments[0]).then(arguments[1])", offer)
        chair.js_async("takeAnswer(arguments[0]).then(() => arguments[1](true))", answer)
        for b in pair:
            b.wait(lambda b=b: b.js("return opened()"), timeout=PAIRING_LIMIT_S, what="the bare channel to open")
        if sending:
            chair.js("sendEvery(arguments[0])", CHAIR_SENDS_MS)
            phone.js("sendEvery(arguments[0])", PHONE_SENDS_MS)
    except BaseException:
        for b in pair:
            b.close()
        raise
    return pair


def measure_bare_channels(seconds):
    """PASSES windows, side by side, of the chair's side of a bare channel
    idle and of one with the pairing's messages, and of a blank page: for
    each, {who: (renderers' ms an hour, the whole browser's)}."""
    server = RecordingServer(HERE)
    browsers = []
    try:
        idle = bare_pair(server.origin + BARE_PAGE, sending=False)
        browsers += idle
        busy = bare_pair(server.origin + BARE_PAGE, sending=True)
        browsers += busy
        blank = CameraChromium(server.origin + BARE_PAGE + "?blank", wait=False)
        browsers.append(blank)
        who = {"idle": idle[0], "busy": busy[0], "blank": blank}
        windows = []
        for number in range(1, PASSES + 1):
            groups = [b.devtools.renderers((server.origin,)) for b in who.values()]
            groups += [process_tree(b) for b in who.values()]
            time.sleep(bench.SETTLE_S)
            print(f"bare channels, pass {number}, {seconds} s ...", file=sys.stderr)
            spent = bench.cpu_window(groups, seconds)
            windows.append({n: (sum(spent[i].values()), sum(spent[len(who) + i].values()))
                            for i, n in enumerate(who)})
            print("  " + ", ".join(f"{n} {r:.0f} ({w:.0f}) ms/h" for n, (r, w) in windows[-1].items()),
                  file=sys.stderr)
    finally:
        for b in browsers:
            b.close()
        server.close()
    return windows


def bare_table(windows):
    rows = ["| Page | Renderers, ms an hour | Whole browser, ms an hour |", "|---|---|---|"]
    titles = (("idle", "A bare data channel, no message"),
              ("busy", f"A bare data channel, a message out every {CHAIR_SENDS_MS} ms and in every "
                       f"{PHONE_SENDS_MS} ms"),
              ("blank", "A blank page, no connection"))
    for name, title in titles:
        rows.append(f"| {title} | {bench.spread([w[name][0] for w in windows])} | "
                    f"{bench.spread([w[name][1] for w in windows])} |")
    return "\n".join(rows)


# --- The tables ------------------------------------------------------------------

def kb(n):
    return f"{n / 1000:.1f}"


def weight_table(before_folder, before_loads, now_loads):
    rows = ["| Figure | Before the pairing (" + BEFORE_COMMIT + ") | Now |", "|---|---|---|"]
    columns = [(before_folder, before_loads), (PAGE, now_loads)]
    cells = []
    for folder, loads in columns:
        raw, packed, count = folder_weight(folder)
        first = [file_weight(folder, n) for n in loads["first"]]
        worker = [file_weight(folder, n) for n in loads["worker"]]
        pairing = [file_weight(folder, n) for n in loads["pairing"]]
        cells.append((f"{kb(raw)} in {count} files, {kb(packed)} gzipped",
                      f"{kb(sum(r for r, _ in first))}, {kb(sum(g for _, g in first))} gzipped: "
                      + ", ".join(loads["first"]),
                      f"{kb(sum(r for r, _ in worker))}, {kb(sum(g for _, g in worker))} gzipped: "
                      + (", ".join(loads["worker"]) or "none"),
                      (f"{kb(sum(r for r, _ in pairing))}, {kb(sum(g for _, g in pairing))} gzipped: "
                       + ", ".join(loads["pairing"]) + f"; of these, {len(loads['served after pairing'])} reached "
                       "the server") if loads["pairing"] else "no pairing"))
    labels = ("The page's folder (KB)", "A first load: the files the page asks for (KB)",
              "Fetched besides by its service worker as it installs (KB)",
              "Asked for by the page when the Speaker's phone button is pressed (KB)")
    for label, before, now in zip(labels, *cells):
        rows.append(f"| {label} | {before} | {now} |")
    early = [n for n in now_loads["first"] if n in PAIRING_FILES]
    rows.append(f"| Of {', '.join(PAIRING_FILES)}: asked for by the page on its first load | - | "
                f"{', '.join(early) or 'none'} |")
    return "\n".join(rows)


def codes_table(codes):
    rows = ["| Phone | Offer: bytes, digits, characters | Offer's code: version, modules a side | "
            "Answer: bytes, digits | Answer's code: version, modules a side | Answer's words: "
            "letters, groups |", "|---|---|---|---|---|---|"]
    for name, figures in codes.items():
        if isinstance(figures, str):
            rows.append(f"| {name}: not measured ({figures}) | | | | | |")
            continue
        offer, answer, words = figures["offer"], figures["answer"], figures["words"]
        rows.append(f"| {figures['engine']} | {offer['bytes']}, {offer['digits']}, {offer['characters']} | "
                    f"{offer['version']}, {offer['side'] - QUIET_MODULES} ({offer['side']} with the quiet zone) | "
                    f"{answer['bytes']}, {answer['digits']} | "
                    f"{answer['version']}, {answer['side'] - QUIET_MODULES} ({answer['side']} with the quiet zone) | "
                    f"{len(words.replace(' ', ''))}, {len(words.split())} ({len(words)} characters with the "
                    f"spaces) |")
    return "\n".join(rows)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    before_folder = sys.argv[1]
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else WINDOW_S
    began = time.monotonic()
    before_loads = load_figures(before_folder, pairs=False)
    now_loads = load_figures(PAGE, pairs=True)
    print(f"before: {before_loads}\nnow: {now_loads}", file=sys.stderr)
    reader = CodeReader()
    try:
        codes, windows = measure_pairing(seconds, reader)
    finally:
        reader.close()
    bare = bare_table(measure_bare_channels(seconds))
    cpu, met = cpu_table(windows)
    threads = thread_table(windows)
    weights = weight_table(before_folder, before_loads, now_loads)
    sizes = codes_table(codes)
    print(cpu + "\n\n" + threads + "\n\n" + bare + "\n\n" + weights + "\n\n" + sizes)
    print(f"The chair's page with a phone within {GOAL}x of it without: {'met' if met else 'NOT met'}",
          file=sys.stderr)
    minutes = (time.monotonic() - began) / 60
    when = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    section = (
        f"{MARK}\n## Pairing the speaker's phone: what it costs\n\n"
        f"Measured by `bench/web_pairing_cost.py` on {when} in headless {bench.browser_version()}, on cores "
        f"{bench.cores()} (`taskset`) of the shared machine; the whole run took {minutes:.0f} minutes. The pages "
        f"are served over http on 127.0.0.1 and opened at localhost; the chairs' Chromium has a fake camera "
        f"allowed (without a camera it names itself to the phone by an mDNS name alone), and the phone is a "
        f"second Chromium on the same machine, paired by its words typed into the chair's field.\n\n"
        f"CPU during a talk of 0,0,0 with the clock shown, counted as in the web page's figures above: every "
        f"thread of the renderer processes that hold the counted windows (the chair's page and its Worker; the "
        f"phone's speaker view), in {PASSES} windows of {seconds} s, {bench.SETTLE_S} s after the set-up, the "
        f"chair with a phone, the chair without one, the floor and the phone side by side, each in a browser of "
        f"its own; the median and, in brackets, the least and the most of the {PASSES}, ratios taken window by "
        f"window. The whole browser is every process of that browser (its browser process, network and GPU "
        f"processes, renderers), for a data channel's sockets are the network process's, not the renderer's. "
        f"Goal: the chair's page with a phone paired within {GOAL}x of it without: "
        f"**{'met' if met else 'not met'}**.\n\n" + cpu + "\n\n"
        "Where the chair's renderer CPU goes, with a phone and without: each thread's median, named as the "
        "kernel keeps the names, cut to 15 characters (threads below 1 % of the paired page's total are left "
        "out).\n\n" + threads + "\n\n"
        f"What a data channel costs by itself: `bench/web_bare_channel.html`, a page that holds one "
        f"connection and its channel and draws nothing, linked to a second browser's as the pairing links the "
        f"phone's, counted on the chair's side the same way, in {PASSES} windows of {seconds} s side by side: "
        f"with no message, and with messages at the pairing's rates in a talk (the chair tells the face at each "
        f"second's change, the phone says that it is there once a second).\n\n"
        + bare + "\n\n"
        f"The page's weight: every file of the built folder, in bytes and gzipped at level 9, for the page of "
        f"commit {BEFORE_COMMIT} (the one before the pairing) and now. What a first load fetches is recorded "
        f"twice: the page's own requests from Chromium's Network events (ChromeDriver's log), and every request "
        f"that reached the server, whose others are the service worker's as it installs and caches the page's "
        f"folder for offline use. The sizes are the files' (the server sends them uncompressed). On pressing "
        f"the Speaker's phone button the page imports qr.js, and fetches the decoder's WebAssembly at its first "
        f"look at the camera's picture; a page that its service worker controls has them from its cache.\n\n"
        + weights + "\n\n"
        "The pairing's codes, read from screenshots by the page's own decoder (`qr.js` in Node.js), their "
        "digits turned back to bytes by the page's `pair-code.js` (17 digits for every 7 bytes). The offer's "
        "text is the phone's page's URL on localhost (its port's digits among its characters) then the digits; "
        "the answer's, the digits alone. A code's "
        "side is 17 modules, and 4 more for each version past the first; the drawing adds a quiet zone of 4 "
        "modules each side. The words are the answer's bytes and a check byte, 5 bits a letter, in groups of "
        "five.\n\n" + sizes + "\n")
    performance_doc.write_section(MARK, section)


if __name__ == "__main__":
    main()
