"""The browsers the page is tested in, behind one small interface.

    session = launch("firefox", before_page=SOURCE)
    session.open(url); session.call(body, args); session.call(body, args, wait=True)
    session.press(key, text, modifiers); session.close()

`call` runs `body` as a function's body with `arguments` (and, with
wait=True, a callback as the last argument, whose value it returns); values
pass as JSON. `before_page` is script that runs in every document before the
page's own: Chromium and Firefox take it from their protocols; WebKit's
driver has no such command, so for WebKit the page is served by the test's
own server (`serve`), which puts the script in front of the page.

The engines:
- chromium: Debian's Chromium and ChromeDriver, through selenium, with
  Chromium's own protocol (CDP) open to the tests that need it;
- webkit: WebKitGTK's MiniBrowser through WebKitWebDriver, under Xvfb;
- firefox: Firefox ESR through the WebDriver BiDi it speaks itself, over a
  WebSocket (python3-websockets).
Firefox and WebKit play sound only through a sound server: the suites run a
PulseAudio null sink of their own for them (`sound_server`).

Every process that the suites start ends with them: a session that fails
in its set-up ends what it had started, `close` ends whatever is left of
the browser, and what still runs when the suite's process ends, however
it ends, is ended then (`started`).
"""

import asyncio
import atexit
import base64
import concurrent.futures
import contextlib
import functools
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ENGINES = ("chromium", "webkit", "firefox")
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
WINDOW = (1000, 800)
# Bounds on a browser's set-up, which a loaded machine of two cores meets
# with room: Firefox takes 5.5 s to start on an idle machine and three
# times that with four busy loops beside it on its two cores.
START_LIMIT_S = 120
# What a browser may take to answer one command, and to load a page.
COMMAND_LIMIT_S = 60

# The WebDriver key values of the keys that type no character.
KEY_VALUES = {"Enter": "\ue007", "Backspace": "\ue003", "Tab": "\ue004", "Escape": "\ue00c", "ArrowUp": "\ue013",
              "ArrowDown": "\ue015"}
CONTROL, ALT, SHIFT = "\ue009", "\ue00a", "\ue008"
ALT_KEY, CTRL_KEY, SHIFT_KEY = 1, 2, 8  # the modifier bits of a key event


def missing(engine):
    """Why the engine cannot run here, or None."""
    try:
        import selenium  # noqa: F401
    except ImportError:
        if engine != "firefox":
            return "selenium is not installed for this Python (python3-selenium)"
    if engine == "chromium":
        if not (os.environ.get("TALKBELL_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")) \
                or not (os.environ.get("TALKBELL_CHROMEDRIVER") or shutil.which("chromedriver")):
            return "Chromium and its driver are not installed (chromium, chromium-driver)"
    elif engine == "webkit":
        if not shutil.which("WebKitWebDriver") or not os.path.exists(MINIBROWSER):
            return "WebKitGTK's driver is not installed (webkit2gtk-driver)"
        if not shutil.which("Xvfb"):
            return "WebKit needs a display and Xvfb is not installed (xvfb)"
    elif engine == "firefox":
        if not shutil.which("firefox-esr"):
            return "Firefox is not installed (firefox-esr)"
        try:
            import websockets  # noqa: F401
        except ImportError:
            return "Firefox is driven over a WebSocket and python3-websockets is not installed"
    else:
        return f"no such engine: {engine} (one of {', '.join(ENGINES)})"
    return None


def call_source(body, arguments, wait):
    """A function that runs `body` with `arguments` and resolves to its
    value as JSON."""
    args = json.dumps(json.dumps(list(arguments)))
    if wait:
        run = f"new Promise((done) => (function () {{ {body}\n}}).apply(null, JSON.parse({args}).concat([done])))"
    else:
        run = f"(function () {{ {body}\n}}).apply(null, JSON.parse({args}))"
    return f"async function () {{ const v = await {run}; return JSON.stringify(v === undefined ? null : v); }}"


# A paste as the browser's own delivers it, for engines whose script may
# make one.
SYNTHETIC_PASTE = ("const data = new DataTransfer(); data.setData('text', arguments[0]);"
                   "document.getElementById('screen').dispatchEvent("
                   "new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}))")


# --- The processes a suite starts --------------------------------------------

# Every browser, driver and server that a suite starts leads a session of
# its own (start_new_session), and what it starts stays in it: a browser's
# content processes, the browser that a driver starts. Killing a session's
# processes ends them all, whatever state the browser is in. A session is
# ended when its browser closes, when its set-up fails, at the suite's exit,
# and, should the suite's process be killed, by a watchdog that waits for
# the suite's process to end.
running = {}  # the leaders' processes by id, in the order started
ever_started = []  # the ids of every leader, those already ended too
watchdog = {"process": None}


def members(leader):
    """The living processes of the session that `leader` began."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                state, _, _, session = f.read().rsplit(")", 1)[1].split()[:4]
        except OSError:  # gone meanwhile
            continue
        if int(session) == leader and state not in ("Z", "X"):
            found.append(int(name))
    return found


def kill_session(leader, limit_s=10):
    """Kills every process of the session and waits until none lives."""
    deadline = time.monotonic() + limit_s
    while pids := members(leader):
        for pid in pids:
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
        if time.monotonic() > deadline:
            raise AssertionError(f"processes {pids} of the session of {leader} outlived SIGKILL for {limit_s} s")
        time.sleep(0.02)


def started(process):
    """Notes a process that leads a session of its own (started with
    start_new_session), so that the session is ended with the suite."""
    if watchdog["process"] is None:
        watchdog["process"] = subprocess.Popen(
            [sys.executable, "-c", "import sys; sys.path.insert(0, sys.argv[1]); import engines; engines.watch()",
             HERE], stdin=subprocess.PIPE, start_new_session=True)
    running[process.pid] = process
    ever_started.append(process.pid)
    tell_watchdog(process.pid)


def end_session(process):
    """Ends the session that `process` leads (what is left of it after the
    browser's own close) and reaps the process."""
    if process is None or process.pid not in running:
        return
    try:
        kill_session(process.pid)
    finally:
        process.wait()
        del running[process.pid]
        tell_watchdog(-process.pid)


def tell_watchdog(number):
    with contextlib.suppress(OSError):
        watchdog["process"].stdin.write(b"%d\n" % number)
        watchdog["process"].stdin.flush()


def end_every_session():
    for process in reversed(list(running.values())):
        with contextlib.suppress(AssertionError):
            end_session(process)
    if watchdog["process"]:
        watchdog["process"].stdin.close()
        watchdog["process"].wait()


atexit.register(end_every_session)


def watch():
    """The watchdog: reads the leaders started (and, negated, those ended)
    until the suite's process ends, then ends every session still running."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # a Ctrl+C reaches the suite, which ends its own
    leaders = []
    for line in sys.stdin.buffer:
        number = int(line)
        if number > 0:
            leaders.append(number)
        elif -number in leaders:
            leaders.remove(-number)
    for leader in leaders:
        with contextlib.suppress(AssertionError):
            kill_session(leader)


# --- The test's own server ---------------------------------------------------

# What the server puts in front of the page for an engine that cannot run
# script before it: one browser at a time runs in a suite.
served = {"before_page": ""}
BEFORE_PAGE_FILE = "__before_page.js"


def serve(folder, policy=None, host="127.0.0.1", port=0):
    """Serves the folder over http, as a plain static host does: file dates,
    no Cache-Control, and the content security policy if one is given; on
    `host`, an address of this machine's (or of the network namespace the
    suite runs in), and on `port`, or any free one. The server and the page's
    URL."""
    class Handler(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *arguments):
            pass

        def end_headers(self):
            if policy:
                self.send_header("Content-Security-Policy", policy)
            super().end_headers()

        def do_GET(self):
            path = self.path.split("?")[0]
            if path == "/" + BEFORE_PAGE_FILE:
                return self.reply(served["before_page"].encode(), "text/javascript")
            if path == "/index.html" and served["before_page"]:
                with open(os.path.join(folder, "index.html"), "rb") as f:
                    page = f.read()
                tag = b'<meta charset="utf-8">'
                return self.reply(page.replace(tag, tag + b'\n<script src="%s"></script>' % BEFORE_PAGE_FILE.encode(),
                                               1), "text/html")
            return super().do_GET()

        def reply(self, body, kind):
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    handler = functools.partial(Handler, directory=folder)
    server = http.server.ThreadingHTTPServer((host, port), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://{host}:{server.server_port}/index.html"


# --- The display and the sound server that WebKit and Firefox need -----------

shared = {"display": None, "sound": None}


def display():
    """An Xvfb display for the suite's process, started once."""
    if shared["display"] is None:
        read, write = os.pipe()
        process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten",
                                    "tcp"], pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        started(process)  # ended with the suite
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            end_session(process)
            raise AssertionError("Xvfb did not start")
        shared["display"] = process
        os.environ["DISPLAY"] = ":" + number
    return os.environ["DISPLAY"]


def sound_server():
    """A PulseAudio null sink for the suite's process, started once, or why
    there is none; the browsers started after it play to it."""
    if shared["sound"] is None:
        sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
        from test_talkbell import PulseAudioServer
        reason = PulseAudioServer.missing()
        if reason:
            return reason
        server = PulseAudioServer()
        if not server.start():
            server.close()
            return "the PulseAudio server did not start"
        shared["sound"] = server
        started(server.process)
        os.environ["XDG_RUNTIME_DIR"] = server.runtime
        os.environ["PULSE_SERVER"] = "unix:" + os.path.join(server.runtime, "pulse", "native")
        process = server.process
        atexit.register(lambda: (server.close(), end_session(process)))
    return None


# --- Chromium ----------------------------------------------------------------

class SeleniumSession:
    """What a browser driven through selenium does alike in every engine."""
    driver = None
    service = None  # the driver's process, which starts the browser

    def open(self, url):
        self.driver.get(url)

    def url(self):
        return self.driver.current_url

    def call(self, body, arguments=(), wait=False):
        if wait:
            return self.driver.execute_async_script(body, *arguments)
        return self.driver.execute_script(body, *arguments)

    def paste(self, text):
        self.call(SYNTHETIC_PASTE, [text])

    # The windows of the browser, each by its handle: the one that `call`
    # and the keys go to is switched.
    def windows(self):
        return list(self.driver.window_handles)

    def window(self):
        return self.driver.current_window_handle

    def switch(self, handle):
        self.driver.switch_to.window(handle)

    def new_window(self, url, kind="window"):
        self.driver.switch_to.new_window(kind)
        self.driver.get(url)
        return self.driver.current_window_handle

    def close_window(self):
        self.driver.close()

    def refresh(self):
        self.driver.refresh()

    def click(self, x, y, pointer="mouse", hold_ms=0):
        self.driver.execute("actions", {"actions": click_actions(x, y, pointer, hold_ms)})

    def close(self):
        """Quits the browser and stops its driver, then ends what is left of
        them: after a failed set-up, or a driver that does not answer, all
        of it."""
        try:
            if self.driver:
                with contextlib.suppress(Exception):  # a browser already gone is closed
                    self.driver.quit()
            if self.service and getattr(self.service, "process", None):
                with contextlib.suppress(Exception):
                    self.service.stop()
        finally:
            end_driver(self.service)


def driver_service(service_class, path):
    """A selenium service whose driver leads a session of its own. Each of
    selenium's commands to a driver is bounded too (it waits for ever
    otherwise): a driver that hangs fails the test with a time-out."""
    from selenium.webdriver.remote.remote_connection import RemoteConnection
    RemoteConnection.set_timeout(START_LIMIT_S)
    return service_class(path, popen_kw={"start_new_session": True})


def end_driver(service):
    """Ends the session of a service's driver and the browser it started."""
    process = getattr(service, "process", None)
    if process is not None:
        if process.pid not in ever_started:
            started(process)
        end_session(process)


class ChromiumSession(SeleniumSession):
    engine = "chromium"
    preloads = True

    def __init__(self, before_page, arguments=()):
        from selenium import webdriver
        from selenium.webdriver.chrome.options import Options
        from selenium.webdriver.chrome.service import Service
        self.profile = tempfile.TemporaryDirectory()
        options = Options()
        options.binary_location = (os.environ.get("TALKBELL_CHROMIUM") or shutil.which("chromium")
                                   or shutil.which("chromium-browser"))
        for argument in ("--headless=new", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                         "--disable-component-update", "--disable-sync", "--window-size=%d,%d" % WINDOW,
                         "--autoplay-policy=no-user-gesture-required", "--user-data-dir=" + self.profile.name,
                         *arguments):
            options.add_argument(argument)
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium will not start as root without it
        options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
        driver = os.environ.get("TALKBELL_CHROMEDRIVER") or shutil.which("chromedriver")
        self.service = driver_service(Service, driver)
        try:
            self.driver = webdriver.Chrome(service=self.service, options=options)
            started(self.service.process)
            for source in before_page:
                self.cdp("Page.addScriptToEvaluateOnNewDocument", source=source)
        except BaseException:  # a set-up that fails ends what it started
            self.close()
            raise

    def cdp(self, command, **parameters):
        return self.driver.execute_cdp_cmd(command, parameters)

    def screenshot(self, box):
        """A PNG of a box of the page's viewport, in CSS pixels. (Chromium's
        clip is on the document: it moves with the page's scroll.)"""
        scroll_x, scroll_y = self.driver.execute_script("return [scrollX, scrollY]")
        clip = dict(box, x=box["x"] + scroll_x, y=box["y"] + scroll_y, scale=1)
        return base64.b64decode(self.cdp("Page.captureScreenshot", format="png", clip=clip,
                                         captureBeyondViewport=True)["data"])

    def press(self, key, code, vk, text, modifiers):
        event = dict(key=key, code=code, windowsVirtualKeyCode=vk, modifiers=modifiers)
        self.cdp("Input.dispatchKeyEvent", type="keyDown", text=text, **event)
        self.cdp("Input.dispatchKeyEvent", type="keyUp", **event)

    def close(self):
        try:
            super().close()
        finally:
            self.profile.cleanup()


def click_actions(x, y, pointer="mouse", hold_ms=0):
    """A click (or with pointer "touch", a tap) at a point of the viewport,
    held down for `hold_ms`, as WebDriver pointer actions."""
    held = [{"type": "pause", "duration": hold_ms}] if hold_ms else []
    return [{"type": "pointer", "id": pointer, "parameters": {"pointerType": pointer},
             "actions": [{"type": "pointerMove", "x": x, "y": y, "origin": "viewport"},
                         {"type": "pointerDown", "button": 0}, *held, {"type": "pointerUp", "button": 0}]}]


def key_actions(key, text, modifiers):
    """A key press as WebDriver key actions, modifiers held around it."""
    value = KEY_VALUES.get(key, text or key)
    held = [name for name, bit in ((CONTROL, CTRL_KEY), (ALT, ALT_KEY), (SHIFT, SHIFT_KEY)) if modifiers & bit]
    return ([{"type": "keyDown", "value": v} for v in held] + [{"type": "keyDown", "value": value},
            {"type": "keyUp", "value": value}] + [{"type": "keyUp", "value": v} for v in reversed(held)])


# --- WebKit ------------------------------------------------------------------

class WebKitSession(SeleniumSession):
    """MiniBrowser under Xvfb. Its pages are served by `serve`, which puts
    the script before the page's own."""
    engine = "webkit"
    preloads = False

    def __init__(self, before_page):
        from selenium import webdriver
        from selenium.webdriver.webkitgtk.options import Options
        from selenium.webdriver.webkitgtk.service import Service
        display()
        served["before_page"] = "\n;\n".join(before_page)
        options = Options()
        options.binary_location = MINIBROWSER
        options.add_argument("--automation")
        # The driver started here rather than by webdriver.WebKitGTK, which
        # neither gives it a session of its own nor stops it when the
        # browser's session cannot be made.
        self.service = driver_service(Service, shutil.which("WebKitWebDriver"))
        try:
            self.service.start()
            started(self.service.process)
            self.driver = webdriver.Remote(command_executor=self.service.service_url, options=options)
            self.driver.set_window_size(*WINDOW)
            self.driver.set_script_timeout(30)
        except BaseException:  # a set-up that fails ends what it started
            self.close()
            raise

    def press(self, key, code, vk, text, modifiers):
        self.driver.execute("actions", {"actions": [{"type": "key", "id": "keyboard",
                                                     "actions": key_actions(key, text, modifiers)}]})

    def close(self):
        served["before_page"] = ""
        super().close()


# --- Firefox -----------------------------------------------------------------

class FirefoxSession:
    """Firefox ESR headless, driven over WebDriver BiDi: one WebSocket, its
    answers given to the commands by their ids."""
    engine = "firefox"
    preloads = True

    PREFERENCES = {"media.autoplay.default": 0, "media.autoplay.blocking_policy": 0,
                   "browser.shell.checkDefaultBrowser": False, "datareporting.policy.dataSubmissionEnabled": False,
                   "browser.aboutwelcome.enabled": False, "app.update.disabledForTesting": True}

    def __init__(self, before_page, preferences=None):
        self.process = self.socket = self.reader = None
        self.preferences = dict(self.PREFERENCES, **(preferences or {}))
        self.profile = tempfile.TemporaryDirectory()
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()
        self.next_id = 0
        self.answers = {}  # the commands waiting, by id
        try:
            self.start(before_page)
        except BaseException:  # a set-up that fails ends what it started
            self.close()
            raise

    def start(self, before_page):
        import websockets
        with open(os.path.join(self.profile.name, "user.js"), "w") as f:
            for name, value in self.preferences.items():
                f.write(f"user_pref({json.dumps(name)}, {json.dumps(value)});\n")
        # Port 0: Firefox takes a free port and names it in its profile once
        # it listens. (A port picked here can be taken by another process
        # before a slow Firefox binds it.)
        self.process = subprocess.Popen(
            ["firefox-esr", "--headless", "--no-remote", "--profile", self.profile.name,
             "--remote-debugging-port", "0", "--width", str(WINDOW[0]), "--height", str(WINDOW[1]),
             "about:blank"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        started(self.process)
        deadline = time.monotonic() + START_LIMIT_S
        while True:
            try:
                port = self.listening_port()
                if port:
                    self.run(self.connect(websockets, port), COMMAND_LIMIT_S, "accept the WebSocket")
                    break
            except OSError:  # not yet listening
                pass
            if self.process.poll() is not None:
                raise AssertionError(f"Firefox ended ({self.process.returncode}) before its WebDriver BiDi answered")
            if time.monotonic() > deadline:
                raise AssertionError(f"Firefox's WebDriver BiDi did not answer within {START_LIMIT_S} s")
            time.sleep(0.1)
        # A new session waits for Firefox's first window.
        self.command("session.new", limit_s=START_LIMIT_S, capabilities={})
        self.context = self.command("browsingContext.getTree")["contexts"][0]["context"]
        self.command("browsingContext.setViewport", context=self.context,
                     viewport={"width": WINDOW[0], "height": WINDOW[1]})
        for source in before_page:
            self.command("script.addPreloadScript", functionDeclaration="() => {\n" + source + "\n}")

    def listening_port(self):
        """The port that Firefox's WebDriver BiDi listens on, once it does."""
        try:
            with open(os.path.join(self.profile.name, "WebDriverBiDiServer.json")) as f:
                return json.load(f)["ws_port"]
        except (OSError, ValueError, KeyError):  # not yet, or half written
            return None

    async def connect(self, websockets, port):
        # No keep-alive pings: the socket is local, each command has its own
        # limit, and a pong late on a busy machine would close it.
        self.socket = await websockets.connect(f"ws://127.0.0.1:{port}/session", max_size=None, ping_interval=None)
        self.reader = asyncio.get_running_loop().create_task(self.read())

    async def read(self):
        """Gives each answer to the command of its id. An answer that comes
        after its command was given up, and an event, are dropped."""
        try:
            async for text in self.socket:
                answer = json.loads(text)
                waiting = self.answers.pop(answer.get("id"), None)
                if waiting and not waiting.done():
                    waiting.set_result(answer)
        except Exception:  # the connection broke: the commands waiting fail below
            pass
        finally:
            for waiting in self.answers.values():
                if not waiting.done():
                    waiting.set_exception(ConnectionError("Firefox's WebDriver BiDi connection closed"))

    async def disconnect(self):
        if self.socket:
            await self.socket.close()
        if self.reader:
            self.reader.cancel()
            with contextlib.suppress(asyncio.CancelledError):
                await self.reader

    def run(self, coroutine, limit_s, what):
        """Runs the coroutine on the socket's loop, for at most `limit_s`."""
        future = asyncio.run_coroutine_threadsafe(coroutine, self.loop)
        try:
            return future.result(limit_s)
        except concurrent.futures.TimeoutError:
            future.cancel()
            raise AssertionError(f"Firefox did not {what} within {limit_s} s") from None

    async def exchange(self, message):
        if self.reader.done():
            raise ConnectionError("Firefox's WebDriver BiDi connection closed")
        answer = self.answers[message["id"]] = asyncio.get_running_loop().create_future()
        try:
            await self.socket.send(json.dumps(message))
            return await answer
        finally:
            self.answers.pop(message["id"], None)

    def command(self, method, limit_s=COMMAND_LIMIT_S, **parameters):
        self.next_id += 1
        answer = self.run(self.exchange({"id": self.next_id, "method": method, "params": parameters}), limit_s,
                          f"answer {method}")
        if answer.get("type") == "error":
            raise AssertionError(f"{method}: {answer.get('error')}: {answer.get('message')}")
        return answer["result"]

    def open(self, url):
        self.command("browsingContext.navigate", context=self.context, url=url, wait="complete")

    def url(self):
        tree = self.command("browsingContext.getTree", root=self.context)
        return tree["contexts"][0]["url"]

    def call(self, body, arguments=(), wait=False):
        result = self.command("script.callFunction", functionDeclaration=call_source(body, arguments, wait),
                              awaitPromise=True, target={"context": self.context}, resultOwnership="none")
        if result["type"] == "exception":
            raise AssertionError("script failed: " + result["exceptionDetails"].get("text", ""))
        return json.loads(result["result"]["value"])

    def paste(self, text):
        """Firefox gives a script's paste event no data: the text goes to
        the clipboard, as a user's script may put it there, and Ctrl+V
        pastes it."""
        self.command("script.callFunction", functionDeclaration=call_source(
            "return navigator.clipboard.writeText(arguments[0])", [text], False),
            awaitPromise=True, target={"context": self.context}, userActivation=True)
        self.press("v", "KeyV", 86, "v", CTRL_KEY)

    def click(self, x, y, pointer="mouse", hold_ms=0):
        self.command("input.performActions", context=self.context, actions=click_actions(x, y, pointer, hold_ms))

    def screenshot(self, box):
        """A PNG of a box of the page's viewport, in CSS pixels."""
        shot = self.command("browsingContext.captureScreenshot", context=self.context, origin="viewport",
                            clip=dict(box, type="box"))
        return base64.b64decode(shot["data"])

    def windows(self):
        return [context["context"] for context in self.command("browsingContext.getTree", maxDepth=0)["contexts"]]

    def window(self):
        return self.context

    def switch(self, handle):
        self.context = handle

    def new_window(self, url, kind="window"):
        self.context = self.command("browsingContext.create", type=kind)["context"]
        self.open(url)
        return self.context

    def close_window(self):
        self.command("browsingContext.close", context=self.context)

    def refresh(self):
        self.command("browsingContext.reload", context=self.context, wait="complete")

    def press(self, key, code, vk, text, modifiers):
        self.command("input.performActions", context=self.context,
                     actions=[{"type": "key", "id": "keyboard", "actions": key_actions(key, text, modifiers)}])

    def close(self):
        """Closes Firefox, and ends what is left of it: after a failed
        set-up, or a browser that does not answer, all of it."""
        if self.loop.is_closed():
            return
        try:
            closed = False
            if self.reader and not self.reader.done():
                with contextlib.suppress(Exception):  # a browser already gone is closed
                    self.command("browser.close", limit_s=10)
                    closed = True
            if closed:
                with contextlib.suppress(subprocess.TimeoutExpired):
                    self.process.wait(10)  # it ends by itself once closed
            end_session(self.process)
        finally:
            with contextlib.suppress(Exception):
                self.run(self.disconnect(), 10, "close the WebSocket")
            self.loop.call_soon_threadsafe(self.loop.stop)
            self.thread.join()
            self.loop.close()
            self.profile.cleanup()


SESSIONS = {"chromium": ChromiumSession, "webkit": WebKitSession, "firefox": FirefoxSession}


def launch(engine, before_page=(), arguments=(), preferences=None):
    """A session of the engine. `arguments` are Chromium's command-line
    arguments beyond the suites' own, `preferences` Firefox's."""
    if engine != "chromium":
        reason = sound_server()
        if reason:
            raise AssertionError(f"{engine} plays sound only through a sound server, and {reason}")
    if engine == "chromium":
        return ChromiumSession(list(before_page), arguments)
    if engine == "firefox":
        return FirefoxSession(list(before_page), preferences)
    return SESSIONS[engine](list(before_page))
