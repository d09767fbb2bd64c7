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
"""

import asyncio
import functools
import http.server
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ENGINES = ("chromium", "webkit", "firefox")
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
WINDOW = (1000, 800)
START_LIMIT_S = 30

# The WebDriver key values of the keys that type no character.
KEY_VALUES = {"Enter": "\ue007", "Backspace": "\ue003", "Tab": "\ue004", "Escape": "\ue00c"}
CONTROL, ALT = "\ue009", "\ue00a"
ALT_KEY, CTRL_KEY = 1, 2  # the modifier bits of a key event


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


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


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


# --- The test's own server ---------------------------------------------------

# What the server puts in front of the page for an engine that cannot run
# script before it: one browser at a time runs in a suite.
served = {"before_page": ""}
BEFORE_PAGE_FILE = "__before_page.js"


def serve(folder, policy=None):
    """Serves the folder over http, as a plain static host does: file dates,
    no Cache-Control, and the content security policy if one is given. The
    server and the page's URL."""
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
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_port}/index.html"


# --- The display and the sound server that WebKit and Firefox need -----------

shared = {"display": None, "sound": None}


def display():
    """An Xvfb display for the suite's process, started once."""
    if shared["display"] is None:
        read, write = os.pipe()
        process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten",
                                    "tcp"], pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            raise AssertionError("Xvfb did not start")
        shared["display"] = process
        os.environ["DISPLAY"] = ":" + number
        import atexit
        atexit.register(process.kill)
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
        os.environ["XDG_RUNTIME_DIR"] = server.runtime
        os.environ["PULSE_SERVER"] = "unix:" + os.path.join(server.runtime, "pulse", "native")
        import atexit
        atexit.register(server.close)
    return None


# --- Chromium ----------------------------------------------------------------

class SeleniumSession:
    """What a browser driven through selenium does alike in every engine."""
    driver = None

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

    def click(self, x, y):
        self.driver.execute("actions", {"actions": click_actions(x, y)})

    def close(self):
        self.driver.quit()


class ChromiumSession(SeleniumSession):
    engine = "chromium"
    preloads = True

    def __init__(self, before_page):
        from selenium import webdriver
        from selenium.webdriver.chrome.options import Options
        from selenium.webdriver.chrome.service import Service
        self.profile = tempfile.TemporaryDirectory()
        options = Options()
        options.binary_location = (os.environ.get("TALKBELL_CHROMIUM") or shutil.which("chromium")
                                   or shutil.which("chromium-browser"))
        for argument in ("--headless=new", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                         "--disable-component-update", "--disable-sync", "--window-size=%d,%d" % WINDOW,
                         "--autoplay-policy=no-user-gesture-required", "--user-data-dir=" + self.profile.name):
            options.add_argument(argument)
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium will not start as root without it
        options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
        driver = os.environ.get("TALKBELL_CHROMEDRIVER") or shutil.which("chromedriver")
        self.driver = webdriver.Chrome(service=Service(driver), options=options)
        for source in before_page:
            self.cdp("Page.addScriptToEvaluateOnNewDocument", source=source)

    def cdp(self, command, **parameters):
        return self.driver.execute_cdp_cmd(command, parameters)

    def press(self, key, code, vk, text, modifiers):
        event = dict(key=key, code=code, windowsVirtualKeyCode=vk, modifiers=modifiers)
        self.cdp("Input.dispatchKeyEvent", type="keyDown", text=text, **event)
        self.cdp("Input.dispatchKeyEvent", type="keyUp", **event)

    def close(self):
        super().close()
        self.profile.cleanup()


def click_actions(x, y):
    """A mouse click at a point of the viewport, as WebDriver pointer actions."""
    return [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
             "actions": [{"type": "pointerMove", "x": x, "y": y, "origin": "viewport"},
                         {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]


def key_actions(key, text, modifiers):
    """A key press as WebDriver key actions, modifiers held around it."""
    value = KEY_VALUES.get(key, text or key)
    held = ([CONTROL] if modifiers & CTRL_KEY else []) + ([ALT] if modifiers & ALT_KEY else [])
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
        display()
        served["before_page"] = "\n;\n".join(before_page)
        options = Options()
        options.binary_location = MINIBROWSER
        options.add_argument("--automation")
        self.driver = webdriver.WebKitGTK(executable_path=shutil.which("WebKitWebDriver"), options=options)
        self.driver.set_window_size(*WINDOW)
        self.driver.set_script_timeout(30)

    def press(self, key, code, vk, text, modifiers):
        self.driver.execute("actions", {"actions": [{"type": "key", "id": "keyboard",
                                                     "actions": key_actions(key, text, modifiers)}]})

    def close(self):
        served["before_page"] = ""
        super().close()


# --- Firefox -----------------------------------------------------------------

class FirefoxSession:
    """Firefox ESR headless, driven over WebDriver BiDi: one WebSocket, one
    command at a time, answered by its id."""
    engine = "firefox"
    preloads = True

    PREFERENCES = {"media.autoplay.default": 0, "media.autoplay.blocking_policy": 0,
                   "browser.shell.checkDefaultBrowser": False, "datareporting.policy.dataSubmissionEnabled": False,
                   "browser.aboutwelcome.enabled": False, "app.update.disabledForTesting": True}

    def __init__(self, before_page):
        import websockets
        self.profile = tempfile.TemporaryDirectory()
        with open(os.path.join(self.profile.name, "user.js"), "w") as f:
            for name, value in self.PREFERENCES.items():
                f.write(f"user_pref({json.dumps(name)}, {json.dumps(value)});\n")
        port = free_port()
        self.process = subprocess.Popen(
            ["firefox-esr", "--headless", "--no-remote", "--profile", self.profile.name,
             "--remote-debugging-port", str(port), "--width", str(WINDOW[0]), "--height", str(WINDOW[1]),
             "about:blank"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()
        self.next_id = 0
        deadline = time.monotonic() + START_LIMIT_S
        while True:
            try:
                self.socket = self.run(self.connect(websockets, port))
                break
            except OSError:
                if time.monotonic() > deadline or self.process.poll() is not None:
                    self.close()
                    raise AssertionError("Firefox's WebDriver BiDi did not answer")
                time.sleep(0.2)
        self.command("session.new", capabilities={})
        self.context = self.command("browsingContext.getTree")["contexts"][0]["context"]
        self.command("browsingContext.setViewport", context=self.context,
                     viewport={"width": WINDOW[0], "height": WINDOW[1]})
        for source in before_page:
            self.command("script.addPreloadScript", functionDeclaration="() => {\n" + source + "\n}")

    @staticmethod
    async def connect(websockets, port):
        return await websockets.connect(f"ws://127.0.0.1:{port}/session", max_size=None)

    def run(self, coroutine, timeout=60):
        return asyncio.run_coroutine_threadsafe(coroutine, self.loop).result(timeout)

    async def exchange(self, message):
        await self.socket.send(json.dumps(message))
        while True:
            answer = json.loads(await self.socket.recv())
            if answer.get("id") == message["id"]:
                return answer

    def command(self, method, **parameters):
        self.next_id += 1
        answer = self.run(self.exchange({"id": self.next_id, "method": method, "params": parameters}))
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

    def click(self, x, y):
        self.command("input.performActions", context=self.context, actions=click_actions(x, y))

    def press(self, key, code, vk, text, modifiers):
        self.command("input.performActions", context=self.context,
                     actions=[{"type": "key", "id": "keyboard", "actions": key_actions(key, text, modifiers)}])

    def close(self):
        try:
            if getattr(self, "socket", None):
                self.command("browser.close")
        except Exception:  # a browser already gone is closed
            pass
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, 9)
            self.process.wait()
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join()
        self.loop.close()
        self.profile.cleanup()


SESSIONS = {"chromium": ChromiumSession, "webkit": WebKitSession, "firefox": FirefoxSession}


def launch(engine, before_page=()):
    if engine != "chromium":
        reason = sound_server()
        if reason:
            raise AssertionError(f"{engine} plays sound only through a sound server, and {reason}")
    return SESSIONS[engine](list(before_page))
