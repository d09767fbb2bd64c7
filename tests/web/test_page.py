"""The web page in a real browser: Chromium, WebKit or Firefox, the one that
TALKBELL_WEB_ENGINE names (chromium when it names none), driven as engines.py
says. A test that needs Chromium's own protocol (device emulation, the
accessibility tree, the performance log, its input events) runs in Chromium
only, and says so in the other engines.

The page is the one `make web` wrote (TALKBELL_WEB_PAGE names its
index.html). The tests type into it as the keyboard does, read the console
screen from the DOM (the element with id "console"), and take what the
program's Worker sent and what reached the audio destination from a small
script put into the page before its own (instrument.js). That script can
also run the Worker's clock fast, or move it forward.

Skipped when the engine, its driver or the sound server it needs is
missing, or the page is not built, unless TALKBELL_REQUIRE_ALL_SUITES=1.
"""

import contextlib
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import test_talkbell as console_tests  # noqa: E402  (the byte tables of the console suites)
import engines  # noqa: E402

PAGE = os.environ.get("TALKBELL_WEB_PAGE", os.path.join(HERE, "..", "..", "build-web", "index.html"))
REQUIRE_ALL = os.environ.get("TALKBELL_REQUIRE_ALL_SUITES") == "1"
ENGINE = os.environ.get("TALKBELL_WEB_ENGINE", "chromium")

# The page's clock, performance.now(), reads in whole milliseconds in Firefox
# and WebKit (finer in Chromium): times compared on it allow that much for
# each reading.
CLOCK_RESOLUTION_MS = 1

OPENING = ["talkbell 1.0 - a console bell timer for chairing talks", "(c) 2026 talkbell authors", "",
           "Set time, 1, 2 and 3 in min.", "Ex. 10,12,15"]
PROMPTS = ["Enter to start", "Press ctrl+C to abort"]
ENTER = "\n"
CTRL = {"\x03": "c", "\x04": "d", "\x1a": "z"}
ALT_KEY, CTRL_KEY, SHIFT_KEY = engines.ALT_KEY, engines.CTRL_KEY, engines.SHIFT_KEY


def unavailable(reason):
    if REQUIRE_ALL:
        raise AssertionError(f"required (TALKBELL_REQUIRE_ALL_SUITES=1) but {reason}")
    raise unittest.SkipTest(f"SKIPPED: {reason}")


def find_browser():
    reason = engines.missing(ENGINE)
    if not reason and ENGINE != "chromium":
        reason = console_tests.PulseAudioServer.missing()  # its sound goes through a server
    if reason:
        unavailable(f"{ENGINE}: {reason}")
    if not os.path.exists(PAGE):
        unavailable(f"the page is not built ({PAGE}): make web needs emscripten")


def chromium_only(why):
    """A test or a suite that needs Chromium's own protocol. (Not the
    suite-wide word "SKIPPED", which would report a whole suite skipped.)"""
    return unittest.skipIf(ENGINE != "chromium", f"Chromium only: it needs {why}")


# How long a page may take to load and show its opening, the program's
# WebAssembly compiled as it starts: about a second on an idle machine, and
# many times that on a loaded one of two cores.
OPENING_LIMIT_S = 60


class Browser:
    """One browser of the suite's engine with the page open in it."""

    def __init__(self, url=None, speed=1, mobile=False, before_page="", wait=True, opening_limit_s=OPENING_LIMIT_S):
        find_browser()
        with open(os.path.join(HERE, "instrument.js")) as f:
            scripts = [f.read().replace("SPEED", repr(speed))]
        if before_page:  # a stand-in of a browser's interface, put in before the page's scripts
            scripts.append(before_page)
        self.scripts, self.mobile, self.engine = scripts, mobile, ENGINE
        self.server = None
        self.launch()
        try:
            self.open(url or self.page_url(), wait, opening_limit_s)
        except BaseException:  # no test will close it: a set-up that fails ends the browser here
            self.close()
            raise

    def launch(self):
        self.session = engines.launch(ENGINE, self.scripts)
        try:
            self.driver = getattr(self.session, "driver", None)  # selenium's, where the engine has one
            if self.mobile:
                self.cdp("Emulation.setDeviceMetricsOverride", width=360, height=740, deviceScaleFactor=3,
                         mobile=True)
                self.cdp("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=5)
        except BaseException:
            self.session.close()
            raise

    def page_url(self):
        """The built page: from its file, or where the engine cannot run a
        script before the page's own, from the test's server, which puts
        it in front."""
        if self.session.preloads:
            return "file://" + os.path.abspath(PAGE)
        self.server, url = engines.serve(os.path.dirname(PAGE))
        return url

    def open(self, url, wait=True, limit_s=OPENING_LIMIT_S):
        """Loads `url` in a new document and, with `wait`, waits until the
        program shows its opening there."""
        # The document that the page replaces is marked, so that its screen
        # is never taken for the new one's.
        with contextlib.suppress(Exception):  # a document that runs no script has no screen either
            self.js("window.__replacedDocument = true")
        self.address = url
        self.session.open(url)
        if wait:
            self.wait_opening(limit_s)

    def wait_opening(self, limit_s=OPENING_LIMIT_S):
        """Waits for the opening of a page that has just loaded. Until its
        document and console are there, a read of the screen may fail, as
        the engine replaces the document: that is not yet the opening."""
        failure = None

        def opening():
            nonlocal failure
            try:
                return not self.js("return window.__replacedDocument === true") and self.rows()[:5] == OPENING
            except Exception as e:  # an engine's words for a document that is being replaced
                failure = e
                return False
        try:
            self.wait(opening, timeout=limit_s, what="the opening")
        except AssertionError as e:
            raise AssertionError(f"{e}; the last read failed with: {failure!r}" if failure else str(e)) from None

    def reload(self):
        """Loads the page again, in a new document, and waits for its opening."""
        self.open(self.session.url())

    def fresh_page(self):
        """The page afresh, for a test that needs nothing of the page before
        it: a reload. A navigation that the engine fails is tried once more;
        and where the browser has gone (WebKitGTK's web process has crashed
        in a reload under load, in its audio worklet thread, and its driver
        ended the session), the page is opened in a browser started anew,
        with a word on standard error."""
        for attempt in range(2):
            try:
                self.open(self.address, wait=False)
                break
            except Exception as e:  # the engine's navigation failed
                failure = e
            try:
                self.js("return 1")
            except Exception:  # nor does the browser answer
                sys.stderr.write(f"\nthe browser ended in a reload ({failure!r}); the page in a new one\n")
                with contextlib.suppress(Exception):
                    self.session.close()
                self.launch()
                self.open(self.address, wait=False)
                break
        else:
            raise failure
        self.wait_opening()

    def close(self):
        try:
            self.session.close()
        finally:
            if self.server:
                self.server.shutdown()
                self.server.server_close()

    def cdp(self, command, **parameters):
        return self.session.cdp(command, **parameters)

    def js(self, script, *arguments):
        return self.session.call(script, arguments)

    def js_async(self, script, *arguments):
        """Runs script whose last argument is the callback that gives its
        value."""
        return self.session.call(script, arguments, wait=True)

    def rows(self):
        """The console screen's rows, top to bottom, trailing blanks trimmed."""
        return [row.rstrip() for row in self.js("return document.getElementById('console').innerText").split("\n")]

    def status(self):
        return self.js("return document.getElementById('status').textContent")

    def wait(self, condition, timeout=10, what="the page"):
        deadline = time.monotonic() + timeout
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > deadline:
                try:
                    screen = self.rows()[-8:]
                except Exception as e:  # no screen to read
                    screen = repr(e)
                raise AssertionError(f"waited {timeout} s for {what}; screen: {screen}")
            time.sleep(0.05)

    def wait_rows(self, predicate, timeout=10):
        return self.wait(lambda: (lambda rows: rows if predicate(rows) else None)(self.rows()), timeout,
                         "the screen")

    def key(self, key, code, vk, text="", ctrl=False, modifiers=None):
        if modifiers is None:
            modifiers = CTRL_KEY if ctrl else 0
        self.session.press(key, code, vk, text, modifiers)

    def type(self, text):
        """Types text key by key, as a hardware keyboard does: "\\n" is the
        Enter key, "\\t" the Tab key, and Ctrl+C, Ctrl+D and Ctrl+Z those
        keys."""
        for ch in text:
            if ch == ENTER:
                self.key("Enter", "Enter", 13, "\r")
            elif ch == "\t":
                self.key("Tab", "Tab", 9)
            elif ch in CTRL:
                letter = CTRL[ch]
                self.key(letter, "Key" + letter.upper(), ord(letter.upper()), ctrl=True)
            elif ch.isdigit():
                self.key(ch, "Digit" + ch, ord(ch), ch)
            elif ch.isascii() and ch.isalpha():
                self.key(ch, "Key" + ch.upper(), ord(ch.upper()), ch)
            else:  # a key of its own; the page reads the character it types
                self.key(ch, "Space" if ch == " " else "Comma", 32 if ch == " " else 188, ch)

    def click(self, element_id, pointer="mouse", hold_ms=0):
        """Clicks the element in its middle, as a mouse does (or taps it, as
        a finger does), held down for `hold_ms`."""
        x, y = self.js("const r = document.getElementById(arguments[0]).getBoundingClientRect();"
                       "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]", element_id)
        self.session.click(x, y, pointer, hold_ms)

    def backspace(self):
        self.key("Backspace", "Backspace", 8)

    def paste(self, text):
        """Pastes text into the screen, as the browser's paste does."""
        self.session.paste(text)

    def report(self):
        """The two rows of the run-time error report that ended the program."""
        self.wait(lambda: "status 1" in self.status(), what="the end")
        rows = self.rows()
        at = next(i for i, row in enumerate(rows) if row.startswith("run-time error"))
        return rows[at:at + 2]

    def wait_talk_end(self, minute, timeout):
        """The screen once a talk has ended at its third bell, in `minute`:
        the last tick, then the prompts."""
        tick = "TIME%5d:" % minute
        return self.wait_rows(lambda rows: rows[-3:-1] == PROMPTS and rows[-4].startswith(tick), timeout)

    def move_clock(self, milliseconds):
        """Moves the program's clock forward."""
        self.js("window.__moveClock(arguments[0])", milliseconds)

    def ringing(self):
        """Whether the visual bell is on."""
        return self.js("return document.getElementById('screen').classList.contains('ringing')")

    def messages(self, kind=None):
        messages = self.js("return window.__talkbell.messages")
        return [m for m in messages if kind is None or m[1] == kind]

    def ticks(self):
        """(arrival in ms, the tick record's body) for every tick record."""
        return [(m[0], m[3][1:]) for m in self.messages("write") if m[3].startswith("\rTIME")]


class PageTest(unittest.TestCase):
    speed = 1
    mobile = False
    before_page = ""

    def setUp(self):
        self.page = Browser(speed=self.speed, mobile=self.mobile, before_page=self.before_page)
        self.addCleanup(self.page.close)

    def start_talk(self, bell_times):
        self.page.type(bell_times + ENTER)
        self.page.wait_rows(lambda rows: rows[-3:-1] == PROMPTS)
        self.page.type(ENTER)
        self.page.wait_rows(lambda rows: rows[-1].startswith("TIME"))


# A suite's process that launches a browser, says which sessions of
# processes it started, and waits to be killed.
LAUNCH_AND_WAIT = """
import sys
sys.path.insert(0, sys.argv[1])
import engines
session = engines.launch(sys.argv[2])
print(" ".join(map(str, engines.running)), flush=True)
sys.stdin.read()
"""


class BrowserSession(unittest.TestCase):
    """What the driver layer keeps to: a browser started is always ended,
    when a set-up fails after the launch and when the suite's process is
    killed, as CTest kills it at its time limit; a command given up on
    leaves the next answered."""

    def assertEnded(self, sessions):
        """Every process of the sessions ends (a killed process takes a
        moment to go)."""
        deadline = time.monotonic() + 10
        while any(engines.members(leader) for leader in sessions) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual({leader: engines.members(leader) for leader in sessions},
                         {leader: [] for leader in sessions})

    def test_a_set_up_that_fails_after_the_launch_leaves_no_process(self):
        find_browser()
        before = len(engines.ever_started)
        # A page whose program cannot start: its opening never shows.
        with self.assertRaises(AssertionError) as failure:
            Browser(before_page="window.Worker = class { constructor() { throw new Error('no Worker'); } };",
                    opening_limit_s=3)
        self.assertIn("the opening", str(failure.exception))
        suite_wide = {process.pid for process in (engines.shared["display"],
                                                  getattr(engines.shared["sound"], "process", None)) if process}
        sessions = [leader for leader in engines.ever_started[before:] if leader not in suite_wide]
        self.assertTrue(sessions)  # the browser's, or its driver's
        self.assertEnded(sessions)
        self.assertEqual([leader for leader in sessions if leader in engines.running], [])

    def test_a_killed_suite_leaves_no_process(self):
        find_browser()
        suite = subprocess.Popen([sys.executable, "-c", LAUNCH_AND_WAIT, HERE, ENGINE], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(suite.stdin.close)
        self.addCleanup(suite.stdout.close)
        launched, _, _ = select.select([suite.stdout], [], [], engines.START_LIMIT_S + OPENING_LIMIT_S)
        sessions = [int(leader) for leader in suite.stdout.readline().split()] if launched else []
        suite.kill()
        suite.wait()
        self.assertTrue(sessions, "the suite's process did not launch the browser")
        # Its browser, its driver, and the sound server and the display that
        # it started for them.
        self.assertEnded(sessions)

    @unittest.skipIf(ENGINE != "firefox", "Firefox only: the other engines' commands go through selenium")
    def test_a_command_given_up_leaves_the_next_answered(self):
        page = Browser()
        self.addCleanup(page.close)
        session = page.session
        late = engines.call_source("return new Promise((done) => setTimeout(done, 3000))", [], False)
        with self.assertRaises(AssertionError) as given_up:
            session.command("script.callFunction", limit_s=1, functionDeclaration=late, awaitPromise=True,
                            target={"context": session.context}, resultOwnership="none")
        self.assertIn("within 1 s", str(given_up.exception))
        # The answer of the command given up comes during the next one's.
        self.assertEqual(page.js_async("setTimeout(() => arguments[0](42), 3500)"), 42)
        self.assertEqual(page.js("return 6 * 7"), 42)


class Dialogue(PageTest):

    def test_opening_prompts_and_the_tick_row_rewritten_in_place(self):
        self.assertEqual(self.page.js("return document.activeElement.id"), "screen")  # focus on the console
        self.assertEqual(self.page.rows(), OPENING + [""])
        self.page.type("10,12,15" + ENTER)
        expected = OPENING + ["10,12,15"] + PROMPTS + [""]
        self.page.wait_rows(lambda rows: rows == expected)
        self.page.type(ENTER)
        rows = self.page.wait_rows(lambda rows: rows[-1].startswith("TIME"))
        self.assertEqual(rows, OPENING + ["10,12,15"] + PROMPTS + ["", "TIME    0: 0"])
        # A later tick (a busy machine may show any second of the first
        # ten) rewrites the same row.
        later = self.page.wait_rows(lambda rows: re.fullmatch(r"TIME    0: [1-9]", rows[-1]), timeout=30)
        self.assertEqual(later[:-1], rows[:-1])

    def test_backspace_edits_the_line_and_bell_times_may_span_lines(self):
        self.page.type("10,13")
        self.page.backspace()
        self.page.type("2" + ENTER + "15" + ENTER)
        self.assertEqual(self.page.wait_rows(lambda rows: rows[-3:-1] == PROMPTS)[5:7], ["10,12", "15"])

    def test_backspace_changes_what_the_program_reads(self):
        # The report shows the bytes that the program got, not the echo.
        self.page.type("10,13")
        self.page.backspace()
        self.page.type("2x" + ENTER)
        self.assertEqual(self.page.report(),
                         ["run-time error F6101: READ(CON)", '- "x" cannot be part of a whole number: 12x'])

    def test_a_character_beyond_the_basic_plane_is_one_cell(self):
        self.page.key("\U0001F600", "", 0, "\U0001F600")
        self.page.type("1")
        self.page.wait_rows(lambda rows: rows[-1] == "\U0001F6001")
        self.page.backspace()
        self.page.backspace()
        self.page.wait_rows(lambda rows: rows[-1] == "")
        self.page.type("1x" + ENTER)
        self.assertEqual(self.page.report()[1], '- "x" cannot be part of a whole number: 1x')

    def test_ctrl_c_ends_at_once_at_a_prompt_and_during_a_talk(self):
        self.page.type("\x03")
        self.page.wait(lambda: "ended with Ctrl+C" in self.page.status())
        self.assertEqual(self.page.rows(), OPENING + [""])
        # Enter starts the program again; Ctrl+C during a talk leaves the
        # tick row as it stood and writes nothing more.
        self.page.type(ENTER)
        self.page.wait_rows(lambda rows: rows == OPENING + [""])
        self.start_talk("0,0,0")
        self.page.type("\x03")
        stopped = self.page.rows()
        time.sleep(1.5)
        self.assertEqual(self.page.rows(), stopped)
        self.assertTrue(stopped[-1].startswith("TIME    0:"), stopped)
        self.assertIn("ended with Ctrl+C", self.page.status())


class Keys(PageTest):
    """The keys a console takes, and the page's own: a focused button, the
    characters of AltGr and Option, a paste, a line's limit."""

    def reload(self):
        self.page.fresh_page()

    def test_a_focused_button_takes_its_enter_and_space(self):
        for key, code, vk, text in (("Enter", "Enter", 13, "\r"), (" ", "Space", 32, " ")):
            with self.subTest(key=key):
                self.reload()
                self.page.js("document.getElementById('interrupt').focus()")
                self.page.key(key, code, vk, text)
                # Firefox's driver keys press no focused button (a person's
                # do): there, only that the console took nothing.
                if ENGINE == "firefox":
                    time.sleep(0.5)
                else:
                    self.page.wait(lambda: "ended with Ctrl+C" in self.page.status(), what="the button")
                self.assertEqual(self.page.rows(), OPENING + [""])

    @unittest.skipIf(ENGINE == "webkit", "not in WebKit: its driver types a key held with Alt as the key "
                     "without Shift, where a keyboard's AltGr and Option give the character")
    def test_a_character_made_with_altgr_or_option_is_typed(self):
        for modifiers in (CTRL_KEY | ALT_KEY, ALT_KEY):  # AltGr on Windows; Option on a Mac
            with self.subTest(modifiers=modifiers):
                self.reload()
                self.page.type("16")
                self.page.key("#", "Digit3", 51, "#", modifiers=modifiers)
                self.page.type("1G" + ENTER)
                self.assertEqual(self.page.report()[1], '- "G" cannot be part of a whole number: 16#1G')

    def test_a_pasted_windows_line_end_is_one_enter(self):
        self.page.paste("10,12,15\r\n")
        self.page.wait_rows(lambda rows: rows[-3:-1] == PROMPTS)
        time.sleep(1.5)
        self.assertEqual(self.page.rows()[-4:], ["10,12,15"] + PROMPTS + [""])  # no talk started
        self.page.type(ENTER)
        self.page.wait_rows(lambda rows: rows[-1].startswith("TIME"))

    def test_up_and_down_bring_back_the_lines_typed_before(self):
        up, down = ("ArrowUp", "ArrowUp", 38), ("ArrowDown", "ArrowDown", 40)
        self.page.type("8;9;10" + ENTER)
        self.assertTrue(self.page.report()[0].startswith("run-time error"))
        self.page.type(ENTER)  # talkbell again, the line kept
        self.page.wait_rows(lambda rows: rows == OPENING + [""])
        self.page.type("7")
        for key, shown in ((up, "8;9;10"), (up, "8;9;10"), (down, "7"), (down, "7"), (up, "8;9;10")):
            self.page.key(*key)
            self.page.wait_rows(lambda rows: rows[-1] == shown, timeout=5)
        for _ in range(5):
            self.page.backspace()
        self.page.type(",9,10" + ENTER)
        self.page.wait_rows(lambda rows: rows[-3:-1] == PROMPTS)
        self.assertEqual(self.page.rows(), OPENING + ["8,9,10"] + PROMPTS + [""])
        self.page.key(*up)  # the line that starts a talk is any line: what was sent comes back
        self.page.wait_rows(lambda rows: rows[-1] == "8,9,10", timeout=5)

    def test_a_line_holds_4094_bytes(self):
        self.page.paste("1" * 5000)
        self.page.wait_rows(lambda rows: len(rows[-1]) >= 4094)
        self.assertEqual(len(self.page.rows()[-1]), 4094)
        self.page.type(ENTER)
        self.assertEqual(self.page.report()[0], "run-time error F6407: READ(CON)")


class TypedAhead(PageTest):
    """Keys typed during a talk wait, unechoed, for the read that takes
    them: the tick row shows the time alone. The clock runs ten times fast."""
    speed = 10

    def test_keys_typed_in_a_talk_are_echoed_by_the_next_read(self):
        self.start_talk("0,0,1")
        self.page.type("xyz")
        self.page.backspace()
        for _ in range(10):
            self.assertRegex(self.page.rows()[-1], r"^TIME    0: ?\d+$")
            time.sleep(0.1)
        self.page.type(ENTER)  # the line that starts the next talk, typed ahead
        rows = self.page.wait_rows(lambda rows: "xy" in rows and rows[-1].startswith("TIME"), timeout=30)
        at = rows.index("xy")
        self.assertEqual(rows[at - 2:at], PROMPTS)
        self.assertTrue(rows[at - 3].startswith("TIME    1:"), rows)


    def test_keys_waiting_are_said_and_backspace_takes_them_back(self):
        self.start_talk("0,0,2")  # twelve seconds to type in
        steps = [
            (ENTER, 'Typed ahead: Enter; it starts the next talk at this one\'s prompt. Backspace takes it back.'),
            ("\b", ""),
            ("ab", 'Typed ahead: "ab"; they wait for this talk\'s prompt. Backspace takes back the last key.'),
            (ENTER + "c", 'Typed ahead: "ab" and Enter, then "c"; the first line starts the next talk'),
            ("\b\b", 'Typed ahead: "ab"; they wait'),  # the "c", then the Enter
            ("\b\b", ""),
        ]
        for keys, words in steps:
            for key in keys:
                self.page.backspace() if key == "\b" else self.page.type(key)
            if words:
                self.page.wait(lambda: words in self.page.status(), timeout=5, what=words)
            else:
                self.page.wait(lambda: "Typed ahead" not in self.page.status(), timeout=5, what="no key waiting")
            self.assertRegex(self.page.rows()[-1], r"^TIME    [01]: ?\d+$")
        # Nothing waits: the talk ends at its bell, and no other starts.
        rows = self.page.wait_talk_end(2, timeout=60)
        self.page.wait(lambda: "time over" in self.page.status(), what="the time over")
        time.sleep(1)
        self.assertEqual(self.page.rows(), rows)
        self.assertNotIn("Typed ahead", self.page.status())


class Controls(PageTest):
    """The page's buttons and link: after a pointer's press the keys go to
    the console; a control reached by the keyboard keeps the focus, and Tab
    and Shift+Tab move on from it."""
    CONTROLS = ["test-bell", "record", "record-copy", "record-download", "record-clear"]

    def active(self):
        return self.page.js("return document.activeElement.id")

    def test_the_focus_after_a_pointer_and_after_a_key(self):
        # The record's own controls shown; the link makes no download here.
        self.page.js("document.getElementById('record').click();"
                     "document.getElementById('record-download').addEventListener('click', (e) => e.preventDefault())")
        for control in self.CONTROLS:
            with self.subTest(control=control, by="pointer"):
                self.page.js("document.getElementById('screen').focus()")
                self.page.click(control)
                self.page.wait(lambda: self.active() == "screen", what=f"the focus back after {control}")
                if control == "record":
                    self.page.click(control)  # shown again
            with self.subTest(control=control, by="key"):
                # A press without a pointer, as Enter or a screen reader makes it.
                self.page.js("const c = document.getElementById(arguments[0]); c.focus(); "
                             "c.addEventListener('click', (e) => e.preventDefault(), {once: true}); c.click()",
                             control)
                self.assertEqual(self.active(), control)
                if control == "record":
                    self.page.js("document.getElementById('record').click()")  # shown again

    def test_tab_and_shift_tab_move_through_the_controls(self):
        self.page.js("document.getElementById('record').click()")
        rows = self.page.rows()
        order = self.page.js("return [...document.querySelectorAll('footer button, footer a')]"
                             ".filter((c) => c.getClientRects().length).map((c) => c.id)")
        # From the console, Esc then Tab moves on to the first control.
        self.page.js("document.getElementById('screen').focus()")
        self.page.key("Escape", "Escape", 27)
        self.page.type("\t")
        self.page.wait(lambda: self.active() == order[0], what="Esc and Tab to leave the console")
        for control, after in zip(order[1:4], order[2:5]):
            self.page.js("document.getElementById(arguments[0]).focus()", control)
            self.page.type("\t")
            self.page.wait(lambda: self.active() == after, what=f"Tab from {control}")
            self.page.key("Tab", "Tab", 9, modifiers=SHIFT_KEY)
            self.page.wait(lambda: self.active() == control, what=f"Shift+Tab back to {control}")
        self.assertEqual(self.page.rows(), rows)  # no tab typed into the console
        # The link's focus ring is the buttons' (in an engine that takes a
        # driver's Tab for the keyboard's: Firefox does not).
        ring = ("const s = getComputedStyle(document.activeElement);"
                "return [s.outlineStyle, parseFloat(s.outlineWidth), s.outlineOffset, s.outlineColor,"
                "        document.activeElement.matches(':focus-visible')]")
        self.page.js("document.getElementById('record-copy').focus()")
        self.page.type("\t")
        self.page.wait(lambda: self.active() == "record-download", what="Tab to the link")
        link = self.page.js(ring)
        self.page.type("\t")
        self.page.wait(lambda: self.active() == "record-clear", what="Tab to the next button")
        button = self.page.js(ring)
        if link[4] or button[4]:
            self.assertEqual(link, button)
            self.assertNotEqual(link[0], "none")


class StatusWords(PageTest):
    """The status line follows the program: what it waits for now, and at
    the end what happened. The clock runs ten times fast."""
    speed = 10
    STATES = [
        ("first prompt", "", "Type three bell times in minutes"),
        ("bell times typed", "0,0,1" + ENTER, "The bell times are set: Enter starts a talk."),
        ("talk", ENTER, "A talk is timed. Ctrl+C, or the end button held for a second, ends talkbell itself."),
        ("time over", "", "The third bell has rung and the time over counts: Enter starts the next talk"),
        ("Ctrl+C", "\x03", "talkbell was ended with Ctrl+C (status 130). Press Enter or the button"),
        ("a failed input", ENTER + "8;9;10" + ENTER,
         "talkbell stopped: it could not read the bell times, see the report above (status 1)."),
        ("end of input at a prompt", ENTER + "1,2,3" + ENTER + "\x04",
         "talkbell stopped: its input ended at the prompt, see the report above (status 1)."),
    ]

    def test_the_words_at_each_state(self):
        for state, keys, words in self.STATES:
            with self.subTest(state=state):
                self.page.type(keys)
                self.page.wait(lambda: words in self.page.status(), timeout=30, what=state)
                for other in self.STATES:
                    if other[2] != words:
                        self.assertNotIn(other[2], self.page.status())


@chromium_only("its window resized by selenium")
class Layout(PageTest):

    def test_a_smaller_window_keeps_the_tick_row_in_view(self):
        self.page.driver.set_window_size(1000, 768)
        self.page.type(ENTER * 30 + "0,0,0" + ENTER)
        self.page.wait_rows(lambda rows: rows[-3:-1] == PROMPTS)
        self.page.type(ENTER)
        self.page.wait_rows(lambda rows: rows[-1].startswith("TIME"))
        self.page.driver.set_window_size(1000, 400)
        in_view = ("const s = document.getElementById('screen').getBoundingClientRect();"
                   "const c = document.querySelector('#console .cursor').getBoundingClientRect();"
                   "return s.height < 400 && c.top >= s.top - 1 && c.bottom <= s.bottom + 1;")
        self.page.wait(lambda: self.page.js(in_view), timeout=5, what="the tick row in view")


@chromium_only("the accessibility tree (Accessibility.getFullAXTree)")
class ScreenReader(PageTest):
    """What the accessibility tree gives a screen reader: a text box to type
    into, and announcements of the prompts, the bells and the end, never of
    a tick. The clock runs sixty times fast."""
    speed = 60

    def test_prompts_bells_and_the_end_are_announced_and_no_tick(self):
        self.page.js("window.__spoken = []; new MutationObserver(() => window.__spoken.push("
                     "document.getElementById('announce').textContent.trim())).observe("
                     "document.getElementById('announce'), {childList: true, characterData: true, subtree: true})")
        self.start_talk("1,2,3")
        self.page.wait_talk_end(3, timeout=30)
        self.page.type("\x03")
        self.page.wait(lambda: "ended with Ctrl+C" in self.page.status())
        spoken = self.page.js("return window.__spoken")
        self.assertEqual([s for s in spoken if "bell" in s], ["First bell", "Second bell", "Third bell"])
        self.assertIn("Enter to start. Press ctrl+C to abort", spoken)
        self.assertFalse([s for s in spoken if "TIME" in s], spoken)
        nodes = self.page.cdp("Accessibility.getFullAXTree")["nodes"]

        def value(node, key):
            return (node.get(key) or {}).get("value")
        textboxes = [n for n in nodes if value(n, "role") == "textbox" and value(n, "name") == "talkbell console"]
        self.assertEqual(len(textboxes), 1)
        live = [n for n in nodes for p in n.get("properties", []) if p["name"] == "live"
                and p["value"]["value"] != "off"]
        ticking = [n for n in live if "TIME" in str(value(n, "name"))]
        self.assertEqual(ticking, [])


class InterruptedTone(PageTest):

    def test_ctrl_c_cuts_the_tone_that_sounds(self):
        self.page.js("window.__rejections = 0; addEventListener('unhandledrejection', () => window.__rejections++)")
        self.start_talk("0,0,1")
        self.page.move_clock(58000)
        self.page.wait(self.page.ringing, timeout=10, what="the bell")
        time.sleep(0.3)
        self.page.type("\x03")
        time.sleep(1.5)
        sounds = self.page.js("return window.__talkbell.sounds")
        self.assertEqual(len(sounds), 1, sounds)
        self.assertLess(sounds[0]["end"] - sounds[0]["start"], 0.6, sounds)
        self.assertFalse(self.page.ringing())
        self.assertEqual(self.page.js("return window.__rejections"), 0)


# A wake lock that records what the page asks of it, and the lines the
# page sends to the program.
RECORDING_STAND_INS = """
  window.__wakeLock = [];
  const held = new Set();
  const lock = () => {
    const sentinel = new EventTarget();
    sentinel.release = () => {
      held.delete(sentinel); window.__wakeLock.push("release"); return Promise.resolve(); };
    held.add(sentinel);
    return sentinel;
  };
  // As a browser does, a hidden page loses its lock.
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState !== "hidden") return;
    for (const sentinel of held) sentinel.dispatchEvent(new Event("release"));
    held.clear();
  });
  Object.defineProperty(navigator, "wakeLock", {value: {request: (type) => {
    window.__wakeLock.push("request " + type); return Promise.resolve(lock()); }}});
  // A phone's audio session, which the page must ask to play through the
  // silent switch before its first tone.
  Object.defineProperty(navigator, "audioSession", {value: {type: "auto"}});
  window.__sent = 0;
  const send = Worker.prototype.postMessage;
  Worker.prototype.postMessage = function (message) {
    if (message && "line" in message) window.__sent++;
    return send.apply(this, arguments);
  };
"""

CLOCK_TEXT = ("const r = document.createRange(); r.selectNodeContents(document.querySelector('#clock .time'));"
              "const b = r.getBoundingClientRect(); return [b.left, b.top, b.right, b.bottom, b.height,"
              "r.getClientRects().length, innerWidth, innerHeight];")


class Hall(PageTest):
    """The page as the chair's instrument: the clock, its view, the screen
    kept awake and the test bell."""
    before_page = RECORDING_STAND_INS

    def clock(self):
        return self.page.js("return document.querySelector('#clock .time').textContent")

    def test_the_clock_shows_each_tick_as_the_row_does(self):
        # Minutes of one, two and three figures, as the row shows them.
        self.assertEqual(self.clock(), "0:00")
        self.start_talk("0,0,0")
        for moved, figures in ((0, 1), (10, 2), (90, 3)):  # to minute 0, 10, then 100
            self.page.move_clock(moved * 60000)
            seen = set()
            deadline = time.monotonic() + 3
            while time.monotonic() < deadline:
                row, text = self.page.js("return [document.getElementById('console').innerText.split('\\n').pop(),"
                                         "document.querySelector('#clock .time').textContent]")
                minutes, seconds = re.match(r"TIME +(\d+): *(\d+)", row).groups()
                if len(minutes) == figures:
                    self.assertEqual(text, f"{int(minutes)}:{int(seconds):02d}")
                    seen.add(text)
                time.sleep(0.05)
            self.assertGreaterEqual(len(seen), 2, (figures, seen))

    def measure(self):
        # The widest time, written and measured in one script: the talk's
        # tick rewrites the clock each second, and one that came between
        # the two had the width of "0:07" taken for that of "999:59".
        left, top, right, bottom, height, lines, width, tall = self.page.js(
            "document.querySelector('#clock .time').textContent = '999:59';" + CLOCK_TEXT)
        self.assertEqual(lines, 1)  # unwrapped
        self.assertTrue(left >= 0 and top >= 0 and right <= width and bottom <= tall, (left, top, right, bottom))
        return height, right - left, width, tall

    @chromium_only("device emulation (Emulation.setDeviceMetricsOverride)")
    def test_the_clock_is_large_in_both_layouts_at_four_sizes(self):
        self.start_talk("0,0,0")
        sizes = {}
        for width, height in ((360, 740), (740, 360), (1366, 768), (1920, 1080)):
            with self.subTest(size=(width, height)):
                self.page.cdp("Emulation.setDeviceMetricsOverride", width=width, height=height,
                              deviceScaleFactor=1, mobile=width < 800)
                self.page.wait(lambda: self.page.js("return [innerWidth, innerHeight]") == [width, height],
                               what="the page at its new size")
                self.page.js("document.body.classList.remove('clock-view')")
                text_height, _, w, h = self.measure()
                self.assertGreaterEqual(text_height, 0.2 * min(w, h))
                # The console keeps room for a few rows, its cursor in view
                # once the screen has seen its new size, a frame after it.
                screen = self.page.wait(lambda: (lambda s: s if s[1] else None)(self.page.js(
                    "const s = document.getElementById('screen').getBoundingClientRect();"
                    "const c = document.querySelector('#console .cursor').getBoundingClientRect();"
                    "return [s.height, c.bottom <= s.bottom + 1]")), what="the cursor in view")
                self.assertGreaterEqual(screen[0], 60)
                self.page.js("document.body.classList.add('clock-view')")
                view_height, view_width, w, h = self.measure()
                self.assertTrue(view_height >= 0.5 * h or view_width >= 0.6 * w, (view_height, view_width))
                sizes[(width, height)] = (round(text_height), round(view_height), round(view_width))
        print("clock text heights (normal, view) and widths (view), px:", sizes)

    def test_the_clock_view_button_and_the_keys_in_it(self):
        self.page.click("clock-view")
        self.assertTrue(self.page.js("return document.body.classList.contains('clock-view')"))
        self.start_talk("0,0,0")  # Enter still reaches the console
        self.page.type("\x03")
        self.page.wait(lambda: "ended with Ctrl+C" in self.page.status())

    def bells_seen(self):
        return self.page.js("return window.__bells")

    def test_the_bells_on_the_clock_and_a_fresh_count_next_talk(self):
        self.page.js("window.__bells = []; new MutationObserver(() => window.__bells.push("
                     "document.getElementById('clock').dataset.bells)).observe("
                     "document.getElementById('clock'), {attributes: true, attributeFilter: ['data-bells']})")
        if self.page.engine == "chromium":  # the marks are seen without colour
            self.page.cdp("Emulation.setEmulatedMedia", features=[{"name": "forced-colors", "value": "active"}])
        marks = []
        self.start_talk("0,0,1")
        marks.append(self.page.js("return document.querySelector('#clock .marks').textContent"))
        self.page.move_clock(58000)
        self.page.wait_talk_end(1, timeout=20)
        time.sleep(0.2)
        marks.append(self.page.js("return document.querySelector('#clock .marks').textContent"))
        self.assertEqual(self.bells_seen(), ["3"])  # the one bell of 0,0,1 is the third
        self.assertNotEqual(marks[0], marks[1])  # the marks differ without colour too
        self.page.type(ENTER)
        self.page.wait(lambda: self.bells_seen()[-1:] == ["0"], what="the next talk's count")

    @chromium_only("a tab hidden behind a second one, which Chromium's driver gives")
    def test_the_screen_stays_awake_through_a_talk(self):
        self.start_talk("0,0,1")
        self.page.wait(lambda: self.page.js("return window.__wakeLock").count("request screen") == 1)
        first = self.page.driver.current_window_handle
        self.page.driver.switch_to.new_window("tab")  # hidden: the lock is lost
        time.sleep(0.5)
        self.page.driver.switch_to.window(first)
        self.page.wait(lambda: self.page.js("return window.__wakeLock").count("request screen") == 2,
                       what="the lock asked again")
        self.page.move_clock(58000)
        self.page.wait_talk_end(1, timeout=20)
        # The time over still shows the speaker the clock; the end lets the
        # screen sleep.
        self.assertNotEqual(self.page.js("return window.__wakeLock")[-1], "release")
        self.page.type("\x03")
        self.page.wait(lambda: self.page.js("return window.__wakeLock")[-1] == "release", what="the release")

    def test_a_test_bell_rings_without_the_program(self):
        # The page's first gesture makes its audio, which Firefox takes a
        # second and more to run: the tone starts when it runs. (Chromium's
        # may run before the tap that notes the tone is in place.)
        self.page.js("window.__talkbell.audioWaitsForTap = true")
        self.page.click("test-bell")
        self.page.wait(lambda: len(self.page.js("return window.__talkbell.rings")) == 2, what="the visual bell")
        self.page.wait(lambda: self.page.js("const s = window.__talkbell.sounds;"
                                            "return s.length && s[0].end - s[0].start > 0.99"), timeout=5,
                       what="the tone")
        sounds = self.page.js("return window.__talkbell.sounds")
        self.assertEqual(len(sounds), 1, sounds)
        length = sounds[0]["end"] - sounds[0]["start"]
        self.assertAlmostEqual(length, 1.0, delta=0.02)
        self.assertAlmostEqual(sounds[0]["flips"] / 2 / length, 200, delta=2)
        self.assertEqual(len(self.page.js("return window.__talkbell.rings")), 2)  # the visual bell, on and off
        self.assertEqual(self.page.rows(), OPENING + [""])
        self.assertEqual(self.page.js("return window.__sent"), 0)
        self.assertEqual(self.page.js("return navigator.audioSession.type"), "playback")


class ClockTruth(PageTest):
    """The large clock tells the speaker what the program does: the bell
    that rings, from its first tone, as the program names it; the time over
    after the third bell; in the clock view a tone lights the view."""
    before_page = RECORDING_STAND_INS + """
      window.__bells = []; window.__spoken = [];
      document.addEventListener("DOMContentLoaded", () => {
        const clock = document.getElementById("clock"), announce = document.getElementById("announce");
        new MutationObserver(() => window.__bells.push([performance.now(), clock.dataset.bells]))
          .observe(clock, {attributes: true, attributeFilter: ["data-bells"]});
        new MutationObserver(() => window.__spoken.push(announce.textContent.trim()))
          .observe(announce, {childList: true, characterData: true, subtree: true});
      });
    """

    def shown_seconds(self):
        row = self.page.rows()[-1]
        minutes, seconds = re.match(r"TIME +(\d+): *(\d+)", row).groups()
        return int(minutes) * 60 + int(seconds)

    def ring_minute(self, minute, tones_before, tones):
        """Moves the program's clock to just before the minute and waits for
        its tones to end."""
        self.page.move_clock((minute * 60 - 2 - self.shown_seconds()) * 1000)
        self.page.wait(lambda: len(self.page.messages("tone")) >= tones_before + tones, timeout=20,
                       what=f"the tones of minute {minute}")
        time.sleep(1.3)

    def bells_during(self, start, end):
        """The values data-bells took from `start` to `end` (page ms), the
        value it had at `start` first."""
        changes = self.page.js("return window.__bells")
        before = [value for at, value in changes if at <= start]
        return ([before[-1]] if before else ["0"]) + [value for at, value in changes if start < at <= end]

    def test_the_clock_shows_the_bell_that_rings_from_its_first_tone(self):
        cases = (("1,2,3", [(1, 1, "1"), (2, 2, "2"), (3, 3, "3")], ["First bell", "Second bell", "Third bell"]),
                 ("0,0,1", [(1, 3, "3")], ["Third bell"]),
                 ("2*1,2", [(1, 3, "2"), (2, 3, "3")], ["First bell. Second bell", "Third bell"]))
        for bell_times, minutes, spoken in cases:
            with self.subTest(bell_times=bell_times):
                self.page.fresh_page()
                self.start_talk(bell_times)
                self.page.wait_rows(lambda rows: rows[-1].startswith("TIME"))
                heard = 0
                for minute, tones, bells in minutes:
                    self.ring_minute(minute, heard, tones)
                    asked = self.page.messages("tone")[heard:heard + tones]
                    heard += tones
                    # From the frame after the first tone's message (drawn
                    # within 200 ms on a loaded machine) to the end of the
                    # minute's last tone, one value: the bell's.
                    first, last = asked[0][0] + 200, asked[-1][0] + 1000
                    self.assertEqual(self.bells_during(first, last), [bells], (minute, asked))
                said = [s for s in self.page.js("return window.__spoken") if re.search(r"(First|Second|Third) bell", s)]
                self.assertEqual(said, spoken)

    def test_after_the_third_bell_the_clock_counts_the_time_over(self):
        self.start_talk("0,0,1")
        self.page.wait_rows(lambda rows: rows[-1].startswith("TIME"))
        self.page.move_clock(57000)
        self.page.wait(lambda: self.page.messages("tone"), timeout=10, what="the third bell")
        self.page.wait(lambda: self.page.js("return document.getElementById('clock').hasAttribute('data-overtime')"),
                       timeout=2, what="the time over")
        seen = []
        deadline = time.monotonic() + 7
        while time.monotonic() < deadline:
            seen.append(self.page.js("const c = document.getElementById('clock');"
                                     "return [c.querySelector('.time').textContent, c.hasAttribute('data-overtime'),"
                                     "getComputedStyle(c.querySelector('.over')).display, getComputedStyle(c).color];"))
            time.sleep(0.2)
        texts = [text for text, *_ in seen]
        self.assertEqual(texts[0][:4], "+0:0", seen[:3])
        for later in ("+0:03", "+0:05"):
            self.assertIn(later, texts)
        self.assertTrue(all(over and display != "none" for _, over, display, _ in seen), seen[:3])
        third_phase = self.page.js("document.getElementById('clock').dataset.bells = '3';"
                                   "document.getElementById('clock').removeAttribute('data-overtime');"
                                   "return getComputedStyle(document.getElementById('clock')).color")
        self.assertEqual(seen[-1][3], third_phase)
        # The next talk's first tick ends it.
        self.page.wait_rows(lambda rows: rows[-3:-1] == PROMPTS)
        self.page.type(ENTER)
        self.page.wait(lambda: self.page.js("const c = document.getElementById('clock');"
                                            "return !c.hasAttribute('data-overtime') &&"
                                            "/^0:0\\d$/.test(c.querySelector('.time').textContent)"),
                       what="the next talk's clock")

    @chromium_only("forced colours emulated (Emulation.setEmulatedMedia)")
    def test_in_the_clock_view_a_tone_lights_the_view_itself(self):
        self.page.js("document.documentElement.requestFullscreen = () => Promise.reject(new TypeError('no'))")
        self.page.js("document.getElementById('clock-view').click()")
        self.assertEqual(self.page.js("return document.querySelector('#clock .time').textContent"), "0:00")
        for colours in ("none", "active"):
            with self.subTest(forced_colours=colours):
                self.page.cdp("Emulation.setEmulatedMedia", features=[{"name": "forced-colors", "value": colours}])
                view = ("const after = getComputedStyle(document.body, '::after');"
                        "return [getComputedStyle(document.body).backgroundColor, after.borderTopStyle,"
                        "parseFloat(after.borderTopWidth), Math.min(innerWidth, innerHeight)];")
                quiet = self.page.js(view)
                self.page.js("document.getElementById('test-bell').click()")
                time.sleep(0.3)
                lit = self.page.js(view)
                self.assertTrue(lit[1] == "solid" and lit[2] >= 0.02 * lit[3], lit)
                if colours == "none":
                    self.assertNotEqual(lit[0], quiet[0])
                self.assertNotEqual(quiet[1], "solid", quiet)
                time.sleep(1.2)
                self.assertEqual(self.page.js(view), quiet)


# Where the parts of the page lie, in the viewport's pixels.
PARTS = """
  const box = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
  const text = (e) => { const r = document.createRange(); r.selectNodeContents(e); return box(r); };
  const parts = {time: text(document.querySelector('#clock .time')), marks: text(document.querySelector('#clock .marks')),
                 cursor: box(document.querySelector('#console .cursor')), status: text(document.getElementById('status'))};
  for (const b of document.querySelectorAll('footer button')) if (!b.hidden) parts[b.id] = box(b);
  return [parts, innerWidth, innerHeight];
"""


# Where the screen shows its rows: the top and bottom of its inner box, and
# of each line of text in the console that is not blank; and where the
# clock and its parts lie, in the viewport's pixels.
ROWS_AND_CLOCK = """
  const screen = document.getElementById('screen'), s = screen.getBoundingClientRect();
  const top = s.top + screen.clientTop, lines = [];
  for (const row of document.getElementById('console').children) {
    const r = document.createRange(); r.selectNodeContents(row);
    for (const line of r.getClientRects()) if (line.width > 0) lines.push([line.top, line.bottom]);
  }
  const clock = document.getElementById('clock'), c = clock.getBoundingClientRect(), parts = {};
  for (const part of clock.children) {
    if (getComputedStyle(part).display === 'none') continue;
    const r = document.createRange(); r.selectNodeContents(part); const b = r.getBoundingClientRect();
    parts[part.className] = [b.top, b.bottom];
  }
  return {shown: [top, top + screen.clientHeight], lines, screenTop: s.top, clock: [c.top, c.bottom], parts};
"""
# A line cut by more than this shows the cut; up to it, it lies in the
# line's leading.
CUT_PX = 1


@chromium_only("device emulation (Emulation.setDeviceMetricsOverride)")
class ClockLayout(PageTest):
    """At a phone's sizes and a laptop's, in the normal layout and the
    clock view, the time, the marks, the cursor's row, the status line and
    every button are inside the view and apart; the screen (the clock
    view's strip) shows whole rows, the last ones, with no part of the
    clock under it, nor cut off by its own box."""

    def assertWholeRowsAndAClearClock(self):
        seen = self.page.js(ROWS_AND_CLOCK)
        top, bottom = seen["shown"]
        for line_top, line_bottom in seen["lines"]:
            scrolled_away = line_bottom <= top + CUT_PX
            self.assertTrue(scrolled_away or (line_top >= top - CUT_PX and line_bottom <= bottom + CUT_PX),
                            ("a row cut", (line_top, line_bottom), seen))
        self.assertLessEqual(seen["lines"][-1][1], bottom + CUT_PX, ("the last row out of view", seen))
        for name, (part_top, part_bottom) in seen["parts"].items():
            self.assertLessEqual(part_bottom, seen["screenTop"] + 0.5, (name, "under the screen", seen))
            clock_top, clock_bottom = seen["clock"]
            self.assertTrue(part_top >= clock_top - 0.5 and part_bottom <= clock_bottom + 0.5,
                            (name, "cut off by the clock's box", seen))

    def test_every_part_is_inside_the_view_and_apart_at_four_sizes(self):
        self.page.type(ENTER * 30)  # rows enough to fill the screen at every size
        self.start_talk("0,0,0")
        self.page.wait_rows(lambda rows: rows[-1].startswith("TIME"))
        self.page.js("document.querySelector('#clock .time').textContent = '999:59'")
        for width, height in ((360, 740), (740, 360), (1366, 768), (1920, 1080)):
            for view in ("normal", "clock view"):
                with self.subTest(size=(width, height), view=view):
                    self.page.cdp("Emulation.setDeviceMetricsOverride", width=width, height=height,
                                  deviceScaleFactor=1, mobile=width < 800)
                    self.page.wait(lambda: self.page.js("return [innerWidth, innerHeight]") == [width, height],
                                   what="the page at its new size")
                    # The layout follows the class at once; the screen keeps its
                    # last row in view once it has seen its new size.
                    self.page.js("document.body.classList.toggle('clock-view', arguments[0])", view != "normal")
                    self.page.wait(lambda: self.page.js(
                        "const s = document.getElementById('screen');"
                        "return s.scrollHeight - s.scrollTop - s.clientHeight < 1"), what="the last row in view")
                    # The screen fits its rows to its new size as the frame is drawn.
                    self.page.js_async("requestAnimationFrame(() => requestAnimationFrame(arguments[0]))")
                    self.assertWholeRowsAndAClearClock()
                    parts, w, h = self.page.js(PARTS)
                    for name, (left, top, right, bottom) in parts.items():
                        self.assertTrue(left >= -0.5 and top >= -0.5 and right <= w + 0.5 and bottom <= h + 0.5,
                                        (name, parts[name], w, h))
                    names = sorted(parts)
                    for i, a in enumerate(names):
                        for b in names[i + 1:]:
                            (al, at, ar, ab), (bl, bt, br, bb) = parts[a], parts[b]
                            apart = ar <= bl + 0.5 or br <= al + 0.5 or ab <= bt + 0.5 or bb <= at + 0.5
                            self.assertTrue(apart, (a, parts[a], b, parts[b]))


class WithoutWakeLock(PageTest):
    before_page = "delete Navigator.prototype.wakeLock;"

    def test_the_status_line_says_the_screen_may_sleep(self):
        # In every talk, and beside what the status line says at the end,
        # through a restart of the program.
        self.start_talk("0,0,0")
        self.page.wait(lambda: "cannot keep the screen awake" in self.page.status(), what="the warning")
        self.assertIn("Ctrl+C", self.page.status())  # what the chair can do in a talk
        self.page.type("\x03")
        self.page.wait(lambda: "ended with Ctrl+C" in self.page.status(), what="the end")
        self.assertIn("cannot keep the screen awake", self.page.status())
        self.page.type(ENTER)
        self.start_talk("0,0,0")
        self.page.wait_rows(lambda rows: rows[-1].startswith("TIME"))
        self.assertIn("cannot keep the screen awake", self.page.status())


class InputTables(PageTest):
    """The console suites' tables of accepted bell times and failures, typed
    into the page."""

    def reload(self):
        self.page.fresh_page()

    def test_accepted_forms_start_the_talk(self):
        for lines in console_tests.InputTables.ACCEPTED:
            with self.subTest(lines=lines):
                self.reload()
                self.page.type("".join(line.decode("latin-1") + ENTER for line in lines))
                self.page.wait_rows(lambda rows: rows[-3:-1] == PROMPTS)
                self.page.type(ENTER)
                self.page.wait_rows(lambda rows: rows[-1].startswith("TIME"))

    def test_failures_show_their_report(self):
        cases = [(line, number) for line, number in console_tests.InputTables.FAILURES]
        cases += [("1" * 131, b"F6407"), ("10,12,15\x1a", b"F6501")]  # a console line; Ctrl+Z
        for line, number in cases:
            text = line.decode("latin-1") if isinstance(line, bytes) else line
            with self.subTest(line=text):
                self.reload()
                self.page.type(text + ENTER)
                self.page.wait(lambda: "status 1" in self.page.status())
                rows = self.page.rows()
                self.assertIn(f"run-time error {number.decode()}: READ(CON)", rows)
                self.assertEqual(self.page.messages("exit")[-1][2], 1)

    def test_a_console_line_holds_130_characters(self):
        self.page.type("1,2," + " " * 125 + "3" + ENTER)
        self.page.wait_rows(lambda rows: rows[-3:-1] == PROMPTS)


# Notes each call to run or suspend the audio, on the page's clock; a run
# is held up by __resumeDelay ms, and __ranAt notes when each one ran.
AUDIO_CALLS = """
  window.__resumeDelay = 0; window.__ranAt = []; window.__audioCalls = [];
  const resume = AudioContext.prototype.resume, suspend = AudioContext.prototype.suspend;
  AudioContext.prototype.resume = function () {
    window.__audioCalls.push(["resume", performance.now()]);
    return new Promise((done) => setTimeout(done, window.__resumeDelay)).then(() => resume.call(this))
      .then(() => { window.__ranAt.push(performance.now()); });
  };
  AudioContext.prototype.suspend = function () {
    window.__audioCalls.push(["suspend", performance.now()]);
    return suspend.call(this);
  };
"""


def audio_runs_asked(page, after_ms, before_ms):
    return [at for call, at in page.js("return window.__audioCalls") if call == "resume" and after_ms <= at < before_ms]


def wait_audio_asleep(page):
    """Waits until the page has let its audio sleep, with no call to run it
    since (the page may run it once, as soon as it first sleeps, to time
    it)."""
    page.wait(lambda: page.js(
        "const calls = window.__audioCalls, last = calls[calls.length - 1];"
        "return window.__talkbell.audio.state === 'suspended' && last && last[0] === 'suspend' &&"
        "  performance.now() - last[1] > 500"), timeout=20, what="the audio asleep")


def tick_at(page, body_prefix):
    return next(at for at, body in page.ticks() if body.startswith(body_prefix))


class WholeTalk(PageTest):
    """Bell times 0,0,1 on the real clock: the three tones of the first
    minute as they reach the audio destination, then the prompts again."""
    before_page = AUDIO_CALLS

    def test_three_tones_at_the_first_minute(self):
        self.start_talk("0,0,1")
        rows = self.page.wait_talk_end(1, timeout=75)
        self.assertRegex(rows[-4], r"^TIME    1: [01]$")
        time.sleep(0.5)
        sounds = self.page.js("return window.__talkbell.sounds")
        asked = self.page.messages("tone")
        self.assertEqual([(m[2], m[3]) for m in asked], [(200, 1000)] * 3)
        self.assertEqual(len(sounds), 3, sounds)
        for sound in sounds:
            length = sound["end"] - sound["start"]
            self.assertAlmostEqual(length, 1.0, delta=0.02)
            self.assertAlmostEqual(sound["flips"] / 2 / length, 200, delta=2)
        for before, after in zip(sounds, sounds[1:]):
            # The pause; each tone starts as its message arrives, so a busy
            # page thread moves it by as much as it holds the message up.
            self.assertAlmostEqual(after["start"] - before["end"], 1.0, delta=0.25)
        for sound, message in zip(sounds, asked):
            self.assertLess(sound["start"] - message[4], 0.1)  # onset after the program asked
        # On the page's clock too, which runs whether or not the audio does:
        # the first tone is heard within 0.1 s of the minute's tick, not
        # before it. The moment heard comes from a reading of the page's
        # clock and one of the audio clock, which moves a render quantum at
        # a time, and the tick's arrival from one of the page's clock: each
        # is as coarse as its clock.
        tick = tick_at(self.page, "TIME    1:")
        heard = self.page.js("return window.__heardAt(arguments[0])", sounds[0]["start"])
        quantum_ms = 128 * 1000 / self.page.js("return window.__talkbell.audio.sampleRate")
        resolution = 2 * CLOCK_RESOLUTION_MS + quantum_ms
        self.assertTrue(heard is not None and -resolution <= heard - tick < 100, (heard, tick, resolution))
        # Chromium's audio keeps time within a few milliseconds of a resume,
        # and sleeps until the tone comes; WebKit's clock stands for a second
        # after its state says it runs, and Firefox takes over a second to
        # run: theirs is woken in the seconds before the minute.
        early = audio_runs_asked(self.page, tick_at(self.page, "TIME    0:50"), tick)
        self.assertEqual(bool(early), ENGINE != "chromium", early)
        # The visual bell: on for each tone, off in each pause.
        rings = self.page.js("return window.__talkbell.rings")
        self.assertEqual([on for _, on in rings], [True, False] * 3)
        for (on, _), (off, _) in zip(rings[::2], rings[1::2]):
            self.assertAlmostEqual(off - on, 1000, delta=250)


class SlowAudio(PageTest):
    """An audio context that takes its time to run again, as a phone's may
    after a call or a browser's after the system took the sound: each tone
    starts when the audio runs, after the one before it, never over it, and
    a tone that waited longer than the console's late limit is dropped. Such
    a context is woken in the seconds before a minute that rings, and only
    then."""
    before_page = AUDIO_CALLS
    LATE_LIMIT_MS = 3000

    def move_to_second(self, second):
        """Moves the clock so that the next tick shows about this second."""
        last = self.page.ticks()[-1][1]
        self.page.move_clock((second - int(last[-2:])) * 1000)

    def test_woken_before_a_minute_that_rings_and_no_other(self):
        self.page.js("window.__resumeDelay = 300")
        self.start_talk("0,2,3")
        # The audio has run for the keys, been timed as it runs again, and
        # sleeps.
        wait_audio_asleep(self.page)
        self.move_to_second(56)
        self.page.wait_rows(lambda rows: rows[-1].startswith("TIME    1:"), timeout=20)
        self.move_to_second(56)
        self.page.wait(lambda: self.page.messages("tone"), timeout=20, what="minute 2's bell")
        ticks = self.page.ticks()
        minute_1, minute_2 = tick_at(self.page, "TIME    1:"), tick_at(self.page, "TIME    2:")
        self.assertEqual(audio_runs_asked(self.page, tick_at(self.page, "TIME    0:5"), minute_1), [])
        # Woken in minute 1's last seconds, as far ahead as this audio needs.
        last_seconds = tick_at(self.page, "TIME    1:5")
        self.assertEqual(audio_runs_asked(self.page, minute_1, last_seconds), [])
        self.assertTrue(audio_runs_asked(self.page, last_seconds, minute_2), ticks[-6:])

    def test_a_bell_after_a_slow_resume_is_heard_tone_by_tone(self):
        # The audio wakes before the minute, or as the tone comes where it
        # has run again fast. A context that takes 1 s to run loses no
        # tone; one that takes 5.5 s (more in a browser slow to resume)
        # drops the tones that waited longer than the limit.
        for delay_ms, dropped in ((1000, False), (5500, True)):
            with self.subTest(resume_ms=delay_ms):
                self.page.fresh_page()
                self.start_talk("0,0,1")
                # The talk's audio runs (a browser may take a second for it)
                # before the system takes it.
                self.page.wait(lambda: self.page.js("return window.__talkbell.audio.state") == "running",
                               what="the talk's audio")
                self.page.js("window.__resumeDelay = arguments[0]; window.__ranAt = [];"
                             "return window.__talkbell.audio.suspend()", delay_ms)
                self.page.wait(lambda: self.page.js("return window.__talkbell.audio.state") == "suspended")
                self.page.move_clock(58000)
                self.page.wait_talk_end(1, timeout=20)
                self.page.wait(lambda: self.page.js("return window.__ranAt.length") >= 1, what="the audio to run")
                time.sleep(2.5)
                ran = self.page.js("return window.__ranAt[0]")
                asked = [m[0] for m in self.page.messages("tone")]
                self.assertEqual(ran - asked[0] > self.LATE_LIMIT_MS, dropped, (ran, asked))
                sounds = self.page.js("return window.__talkbell.sounds")
                self.assertEqual(len(sounds), len([a for a in asked if ran - a <= self.LATE_LIMIT_MS]), (sounds, ran, asked))
                for sound in sounds:
                    self.assertAlmostEqual(sound["end"] - sound["start"], 1.0, delta=0.02)
                for before, after in zip(sounds, sounds[1:]):
                    self.assertGreaterEqual(after["start"] - before["end"], 0.2, sounds)


class FastTalks(PageTest):
    """The Worker's clock sixty times fast: a longer talk's bell pattern,
    and the tick limit."""
    speed = 60

    def test_bell_pattern_of_a_four_minute_talk(self):
        self.start_talk("2,3,4")
        self.page.wait_talk_end(4, timeout=30)
        # Each tone under the minute of the tick before it; a loaded machine
        # may hold the Worker up for a good part of a fast minute, so the
        # tones' own times are only ever later than the program's pauses.
        minute, tones = None, {}
        for message in self.page.messages():
            if message[1] == "write" and message[3].startswith("\rTIME"):
                minute = int(message[3][5:10])
            elif message[1] == "tone":
                tones.setdefault(minute, []).append(message[-1] / 1000)  # the Worker's (fast) seconds
        self.assertEqual({m: len(t) for m, t in tones.items()}, {2: 1, 3: 2, 4: 3})
        # A browser's clock has a grain of a millisecond or so: 0.06 s here.
        for bell in tones.values():
            self.assertTrue(all(b - a >= 1.8 for a, b in zip(bell, bell[1:])), bell)


class TickLimit(PageTest):
    speed = 2000

    def test_a_talk_of_30000_ticks_stops(self):
        self.start_talk("0,0,0")
        self.page.wait(lambda: "status 0" in self.page.status(), timeout=240)
        self.assertIn("talkbell stopped at its tick limit: a talk ran 30000 ticks without its third bell",
                      self.page.status())
        rows = self.page.rows()
        # The message on the row below the last tick, then one empty row.
        # Each tick moves the time on by a second at least, and by more
        # whenever a loaded machine makes a tick of half a millisecond late.
        minutes = re.fullmatch(r"TIME +(\d+):[ \d]\d", rows[-4])
        self.assertTrue(minutes and int(minutes[1]) >= 499, rows[-4])
        self.assertEqual(rows[-3:], ["Stop - Program terminated.", "", ""])
        self.assertEqual(len(self.page.ticks()), 30000)


def hidden_bell(page):
    """Starts a talk with bell times 0,0,1, moves the program's clock so that
    minute 1 comes in a few seconds, hides the tab behind a second one until
    the talk is over, and returns what happened while it was hidden: the
    tick lateness (ms past 1000 between ticks) and how late each tone of the
    bell sounded after the minute began (ms)."""
    page.type("0,0,1" + ENTER)
    page.wait_rows(lambda rows: rows[-3:-1] == PROMPTS)
    page.type(ENTER)
    page.wait_rows(lambda rows: rows[-1].startswith("TIME"))
    offset = 54000
    page.move_clock(offset)
    first = page.driver.current_window_handle
    page.driver.switch_to.new_window("tab")  # the talk's tab is hidden now
    time.sleep(15)
    page.driver.switch_to.window(first)
    messages = page.messages()
    ticks = [m for m in messages if m[1] == "write" and m[3].startswith("\rTIME")]
    start_second = ticks[0][4] // 1000
    minute_begins = start_second * 1000 + 60000 - offset  # on the page's clock
    lateness = [b[0] - a[0] - 1000 for a, b in zip(ticks, ticks[1:]) if a[5] and b[5]
                and not a[3].startswith("\rTIME    1:")]  # not across the bell
    tones = [m for m in messages if m[1] == "tone"]
    sounds = page.js("return window.__talkbell.sounds")
    bell = [m[5] + (s["start"] - m[4]) * 1000 - minute_begins for s, m in zip(sounds, tones)]
    return {"hidden": all(m[-1] for m in tones), "tick_lateness": lateness, "bell_lateness": bell,
            "sounds": len(sounds)}


@chromium_only("a tab hidden behind a second one, which Chromium's driver gives")
class HiddenTab(PageTest):
    """A tab hidden behind another still ticks every second and rings the
    bell when its minute begins."""

    def test_a_hidden_tab_rings_on_time(self):
        seen = hidden_bell(self.page)
        self.assertTrue(seen["hidden"], "the page did not become hidden")
        self.assertEqual(seen["sounds"], 3)
        self.assertTrue(0 <= seen["bell_lateness"][0] < 1500, seen)
        lateness = sorted(seen["tick_lateness"])
        self.assertLess(lateness[len(lateness) // 2], 50, seen)


# The relative luminance of a CSS colour and the contrast of two, as WCAG
# reckons them; a colour with alpha is laid over the paper.
CONTRAST = """
  const rgb = (css) => css.match(/[\\d.]+/g).map(Number);
  const over = (css, paper) => { const [r, g, b, a = 1] = rgb(css), p = rgb(paper);
    return [r, g, b].map((c, i) => c * a + p[i] * (1 - a)); };
  const luminance = (c) => { const [r, g, b] = c.map((v) => { v /= 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; }); return 0.2126 * r + 0.7152 * g + 0.0722 * b; };
  window.__contrast = (a, b, paper) => { const [x, y] = [luminance(over(a, paper)), luminance(over(b, paper))];
    return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05); };
"""


class PageFaults(PageTest):
    """The page's own behaviour around the program: a talk kept from one
    slip, both colour schemes, a screen left as the program left it, the
    announcer after many rows, the clock view's Escape, and no globals."""
    before_page = CONTRAST

    def ended(self):
        return "ended with Ctrl+C" in self.page.status()

    def button_centre(self, selector):
        return self.page.js("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                            "return [r.left + r.width / 2, r.top + r.height / 2];", selector)

    def press(self, selector, seconds):
        x, y = self.button_centre(selector)
        common = dict(x=x, y=y, button="left", clickCount=1)
        self.page.cdp("Input.dispatchMouseEvent", type="mousePressed", **common)
        time.sleep(seconds)
        self.page.cdp("Input.dispatchMouseEvent", type="mouseReleased", **common)

    def asks_before_unload(self):
        return self.page.js("const e = new Event('beforeunload', {cancelable: true});"
                            "window.dispatchEvent(e); return e.defaultPrevented")

    @chromium_only("its pointer events held for a time (Input.dispatchMouseEvent)")
    def test_a_talk_is_not_lost_to_one_slip(self):
        self.assertFalse(self.asks_before_unload())
        self.start_talk("0,0,0")
        self.page.wait_rows(lambda rows: rows[-1].startswith("TIME"))
        self.assertTrue(self.asks_before_unload())
        # A tap, and a key or a screen reader's press, on the end button.
        self.press("#interrupt", 0.1)
        self.page.js("document.getElementById('interrupt').click()")
        time.sleep(1.5)
        self.assertFalse(self.ended())
        self.assertIn("end", self.page.js("return document.getElementById('interrupt').textContent").lower())
        # Pressed again, or held for a second, it ends talkbell.
        self.page.js("document.getElementById('interrupt').click()")
        self.page.wait(self.ended, what="the end")
        self.page.type(ENTER)
        self.start_talk("0,0,0")
        self.page.wait_rows(lambda rows: rows[-1].startswith("TIME"))
        self.press("#interrupt", 1.3)
        self.page.wait(self.ended, what="the end")
        self.assertFalse(self.asks_before_unload())
        # At a prompt one tap ends it at once.
        self.page.type(ENTER)
        self.page.wait_rows(lambda rows: rows == OPENING + [""])
        self.press("#interrupt", 0.05)
        self.page.wait(self.ended, timeout=0.5, what="the end at once")

    @chromium_only("colour schemes emulated (Emulation.setEmulatedMedia)")
    def test_both_colour_schemes_read_well_and_show_the_bell_and_the_focus(self):
        for scheme in ("dark", "light"):
            with self.subTest(scheme=scheme):
                self.page.cdp("Emulation.setEmulatedMedia",
                              features=[{"name": "prefers-color-scheme", "value": scheme}])
                colours = self.page.js("""
                  const style = (e, pseudo) => getComputedStyle(e, pseudo);
                  const paper = style(document.body).backgroundColor;
                  const clock = document.getElementById('clock'), screen = document.getElementById('screen');
                  const pairs = {text: style(document.body).color, status: style(document.getElementById('status')).color};
                  for (const bells of ['0', '1', '2', '3']) { clock.dataset.bells = bells; pairs['clock ' + bells] = style(clock).color; }
                  screen.classList.add('ringing');
                  const ringing = [style(screen).borderTopColor, style(screen).backgroundColor];
                  screen.classList.remove('ringing');
                  const button = document.getElementById('test-bell');
                  button.focus();
                  const focus = [style(button).outlineWidth, style(button).outlineColor, style(button).outlineStyle];
                  const contrast = {};
                  for (const [name, colour] of Object.entries(pairs)) contrast[name] = __contrast(colour, paper, paper);
                  // The end button's label over the fill that crosses it as it is held.
                  const end = document.getElementById('interrupt'), fill = style(end, '::before').backgroundColor;
                  return {paper, contrast, heldLabel: __contrast(style(end).color, fill, fill), fill,
                          ringing: __contrast(ringing[0], paper, paper),
                          ringingText: __contrast(pairs.text, ringing[1], paper),
                          focusWidth: parseFloat(focus[0]), focusStyle: focus[2], focus: __contrast(focus[1], paper, paper)};
                """)
                for name, contrast in colours["contrast"].items():
                    self.assertGreaterEqual(contrast, 4.5, (name, colours))
                self.assertGreaterEqual(colours["ringing"], 3, colours)  # the visual bell's frame
                self.assertGreaterEqual(colours["ringingText"], 4.5, colours)
                self.assertGreaterEqual(colours["heldLabel"], 4.5, colours)
                self.assertGreaterEqual(colours["focusWidth"], 2, colours)
                self.assertNotEqual(colours["focusStyle"], "none", colours)
                self.assertGreaterEqual(colours["focus"], 3, colours)

    @chromium_only("forced colours emulated (Emulation.setEmulatedMedia)")
    def test_in_forced_colours_a_tone_lights_the_screen_and_the_cursor_shows(self):
        # Each change of the screen's class, with its frame's contrast on
        # the paper as it was drawn then.
        self.page.js("""
          const screen = document.getElementById('screen');
          window.__frames = [];
          new MutationObserver(() => { const paper = getComputedStyle(document.body).backgroundColor;
            __frames.push([screen.classList.contains('ringing'), __contrast(getComputedStyle(screen).borderTopColor, paper, paper)]);
          }).observe(screen, {attributes: true, attributeFilter: ['class']});
        """)
        frame = ("const paper = getComputedStyle(document.body).backgroundColor;"
                 "return __contrast(getComputedStyle(document.getElementById('screen')).borderTopColor, paper, paper)")
        # The cursor's block, or where the screen has not the focus, its outline.
        cursor = """
          const style = getComputedStyle(document.querySelector('#console .cursor'));
          const paper = getComputedStyle(document.body).backgroundColor;
          const outline = style.outlineStyle === 'none' ? 1 : __contrast(style.outlineColor, paper, paper);
          return Math.max(__contrast(style.backgroundColor, paper, paper), outline);
        """
        for scheme in ("dark", "light"):
            with self.subTest(scheme=scheme):
                self.page.cdp("Emulation.setEmulatedMedia", features=[{"name": "forced-colors", "value": "active"},
                                                                      {"name": "prefers-color-scheme", "value": scheme}])
                self.page.js("window.__frames = []")
                quiet = self.page.js(frame)
                self.assertLess(quiet, 1.5)  # no frame to be seen between tones
                self.page.js("document.getElementById('test-bell').click()")
                frames = self.page.wait(lambda: (lambda f: f if [r for r, _ in f] == [True, False] else None)(
                    self.page.js("return window.__frames")), what="the tone's start and end")
                self.assertGreaterEqual(frames[0][1], 3, frames)  # lit by the tone
                self.assertEqual(frames[1][1], quiet, frames)  # and quiet after it
                for focus in ("screen", "test-bell"):
                    self.page.js("document.getElementById(arguments[0]).focus()", focus)
                    self.assertGreaterEqual(self.page.js(cursor), 3, ("the cursor", focus))

    def test_backspace_after_the_end_leaves_the_screen_as_it_was(self):
        self.page.type("10,12")
        self.page.wait_rows(lambda rows: rows[-1] == "10,12")
        self.page.type("\x03")
        self.page.wait(self.ended, what="the end")
        for _ in range(3):
            self.page.backspace()
        time.sleep(0.3)
        self.assertEqual(self.page.rows()[-1], "10,12")

    def test_the_prompt_is_still_announced_after_1100_rows(self):
        self.page.paste("\n" * 1100)
        self.page.wait_rows(lambda rows: len(rows) >= 1000)
        self.page.type("1,2,3" + ENTER)
        self.page.wait(lambda: "Enter to start" in self.page.js("return document.getElementById('announce').textContent"),
                       what="the announcement")

    def test_escape_leaves_a_clock_view_that_is_not_full_screen(self):
        # Full screen refused, as on an iPhone, which has none for a page.
        self.page.js("document.documentElement.requestFullscreen = () => Promise.reject(new TypeError('refused'))")
        self.page.js("document.getElementById('clock-view').click()")
        self.assertTrue(self.page.js("return document.body.classList.contains('clock-view')"))
        self.page.key("Escape", "Escape", 27)
        self.page.wait(lambda: not self.page.js("return document.body.classList.contains('clock-view')"),
                       what="the normal view")

    def test_the_page_defines_no_globals_of_its_own(self):
        # (An element's id names it on the window: those are the browser's.)
        self.assertEqual(self.page.js("return ['start', 'end', 'type', 'ring', 'page', 'sound', 'typing', 'announcer',"
                                      "'talkbellProgram'].filter((name) => name in window)"), [])
        self.assertTrue(self.page.js("return window.screen instanceof Screen"))


def seconds_of(text):
    """The seconds of a clock's M:SS or +M:SS."""
    minutes, seconds = text.lstrip("+").split(":")
    return int(minutes) * 60 + int(seconds)


# (A window whose document is still loading has no clock yet: nothing shown.)
FACE = ("const c = document.getElementById('clock'), s = document.getElementById('speaker-status');"
        "if (!c || !document.body) return {time: '', bells: '0', over: false, ringing: false, said: '', shown: false};"
        "return {time: c.querySelector('.time').textContent, bells: c.dataset.bells,"
        "over: c.hasAttribute('data-overtime'), ringing: document.body.classList.contains('ringing'),"
        "said: s ? s.textContent : '', shown: getComputedStyle(c).display !== 'none'}")


GONE = "The chair's page has gone; waiting for it."

# A page of another site in the chair's tab: it finds the speaker view by its
# window's name (a click lends it the gesture that window.open may need) and
# tries to make it show its own time, by the window's messages and by a
# channel of the same name.
HOSTILE_PAGE = """<!DOCTYPE html><title>another site</title><body style="height: 100vh">
<script>
const face = {kind: "clock", page: "aaaaaaaaaaaaaaaa", time: "13:37", bells: 3, overtime: false, ringing: true,
              state: "running"};
const old = {talkbellClock: true, time: "13:37", bells: 3, overtime: false, ringing: true, ended: "hacked"};
let view = null;
document.body.addEventListener("click", () => { view = window.open("", "talkbell-speaker"); });
setInterval(() => {
  new BroadcastChannel("talkbell-speaker-view").postMessage(face);
  if (view) for (const message of [face, old, {talkbellClosed: true}]) view.postMessage(message, "*");
}, 100);
</script>"""

# Messages of the wrong shape, posted on the speaker view's channel from the
# chair's own origin.
WRONG_SHAPES = {
    "an unknown kind": {"kind": "clocks", "page": "PAGE", "time": "13:37"},
    "a field too many": {"kind": "clock", "page": "PAGE", "time": "13:37", "bells": 3, "overtime": False,
                         "ringing": True, "state": "running", "words": "hello"},
    "a field missing": {"kind": "clock", "page": "PAGE", "time": "13:37", "bells": 3, "overtime": False,
                        "ringing": True},
    "bells as text": {"kind": "clock", "page": "PAGE", "time": "13:37", "bells": "3", "overtime": False,
                      "ringing": True, "state": "running"},
    "a time of words": {"kind": "clock", "page": "PAGE", "time": "the talk is over", "bells": 3,
                        "overtime": False, "ringing": True, "state": "running"},
    "a long time": {"kind": "clock", "page": "PAGE", "time": "1" * 5000 + ":37", "bells": 3,
                    "overtime": False, "ringing": True, "state": "running"},
    "an unknown state": {"kind": "clock", "page": "PAGE", "time": "13:37", "bells": 3, "overtime": False,
                         "ringing": True, "state": "<b>hacked</b>"},
    "a page's name too long": {"kind": "gone", "page": "PAGE" + "x"},
    "an array": ["clock", "13:37"],
}


class SpeakerView(PageTest):
    """The speaker view, a window of its own: the page's clock within one
    tick, its bells and time over, the bell lit during a tone, caught up at
    once when reloaded; when the chair's page goes, words for the speaker
    instead of a stale time, and the clock of the next talkbell page that
    runs; nothing from another site or of a wrong shape taken."""

    def open_speaker_view(self):
        session = self.page.session
        self.main = session.window()
        self.page.click("speaker-view")
        self.page.wait(lambda: len(session.windows()) == 2, what="the speaker view's window")
        self.speaker = next(h for h in session.windows() if h != self.main)
        self.page.wait(lambda: self.face(self.speaker)["shown"], what="the speaker's clock")
        self.on_main()

    def face(self, window):
        self.page.session.switch(window)
        return self.page.js(FACE)

    def on_main(self):
        if self.main in self.page.session.windows():
            self.page.session.switch(self.main)

    def chair_seconds(self):
        """The seconds of the chair's page's clock, or None where it shows none."""
        if self.main not in self.page.session.windows():
            return None
        chair = self.face(self.main)
        return seconds_of(chair["time"]) if chair["time"] and not chair["time"].startswith("*") else None

    def watch(self, want, what, timeout=2.0, silent_at=None):
        """The speaker view's face once `want(face)` holds, within `timeout`
        seconds; until then every time it shows is the chair's page's, to a
        tick: no more than a tick behind the chair's clock read before it,
        nor ahead of the one read after. A chair's page that has fallen
        silent runs on without a word to the view, which keeps the last time
        it heard until it finds the silence: that time is the one the page
        showed as it fell silent (`silent_at`) or, if that one was still on
        its way, the one before."""
        deadline = time.monotonic() + timeout
        while True:
            before = self.chair_seconds() if silent_at is None else None
            view = self.face(self.speaker)
            if want(view):
                self.on_main()
                return view
            if view["shown"] and silent_at is not None:
                self.assertIn(seconds_of(silent_at) - seconds_of(view["time"]), (0, 1),
                              f"{what}: the view shows a time the chair's page did not show as it fell silent "
                              f"({silent_at}): {view}")
            elif view["shown"]:
                after = self.chair_seconds()
                if before is not None and after is not None:
                    self.assertLessEqual(before - seconds_of(view["time"]), 1,
                                         f"{what}: the view is behind the chair's page ({before} s): {view}")
                    self.assertLessEqual(seconds_of(view["time"]) - after, 1,
                                         f"{what}: the view is ahead of the chair's page ({after} s): {view}")
            if time.monotonic() > deadline:
                self.fail(f"{what}: not within {timeout} s; the view: {view}")

    def following(self, what, time_of=None):
        """The view shows the chair's page's clock, at `time_of` if given."""
        def shows(view):
            return view["shown"] and view["said"] == "" and (time_of is None or view["time"] == time_of)
        return self.watch(shows, what)

    def gone(self, what, silent_at=None):
        return self.watch(lambda view: view["said"] == GONE and not view["shown"], what, silent_at=silent_at)

    def test_the_speaker_view_follows_the_page_through_a_talk_with_bells(self):
        self.open_speaker_view()
        self.start_talk("0,0,1")
        self.page.move_clock(56000)
        # The clock's jump is not a tick: the windows are compared from after it.
        self.page.wait(lambda: seconds_of(self.face(self.main)["time"]) >= 56, what="the moved clock")
        self.page.wait(lambda: seconds_of(self.face(self.speaker)["time"]) >= 56, what="the moved clock on the view")
        lit, deadline, samples = False, time.monotonic() + 12, 0
        while time.monotonic() < deadline:
            main, speaker = self.face(self.main), self.face(self.speaker)
            # Within one tick: the same time, or the one before or after. Two
            # reads that straddle the third bell's tick read the talk's last
            # time and the time over's first: a tick apart too.
            if main["time"] and speaker["time"]:
                if main["over"] == speaker["over"]:
                    self.assertLessEqual(abs(seconds_of(main["time"]) - seconds_of(speaker["time"])), 1,
                                         (main, speaker))
                else:
                    talk, over = (speaker, main) if main["over"] else (main, speaker)
                    self.assertTrue(seconds_of(talk["time"]) >= 59 and seconds_of(over["time"]) <= 1, (main, speaker))
                self.assertLessEqual(abs(int(main["bells"]) - int(speaker["bells"])), 3)
                samples += 1
            lit = lit or (main["ringing"] and speaker["ringing"])
            time.sleep(0.1)
        self.assertTrue(lit, "the speaker view was never lit during a tone")
        self.assertGreater(samples, 20)
        speaker = self.face(self.speaker)
        self.assertEqual((speaker["bells"], speaker["over"]), ("3", True), speaker)
        self.assertTrue(speaker["time"].startswith("+0:"), speaker)
        self.assertFalse(speaker["ringing"])
        # talkbell ended and started again: 0:00, no marks, no time over.
        self.on_main()
        self.page.type("\x03")
        self.page.type(ENTER)
        self.page.wait_rows(lambda rows: rows == OPENING + [""])
        view = self.watch(lambda view: view["time"] == "0:00", "the restart")
        self.assertEqual((view["bells"], view["over"], view["said"], view["shown"]), ("0", False, "", True), view)

    def test_the_chair_page_going_and_coming_back(self):
        session = self.page.session
        self.open_speaker_view()

        def reload_chair():
            session.switch(self.main)
            self.page.reload()

        def talk():
            self.start_talk("0,0,1")
            self.page.move_clock(5000)  # a time the chair's page, reloaded, no longer shows
            self.page.wait(lambda: (lambda view: view["shown"] and view["time"] >= "0:05")(self.face(self.speaker)),
                           what="the talk on the view")
            self.on_main()

        def time_over():
            talk()
            self.page.move_clock(58000)
            self.page.wait(lambda: self.face(self.main)["over"], timeout=20, what="the time over")
            self.on_main()
            self.watch(lambda view: view["over"] and view["shown"], "the time over")

        def after_the_end():
            self.page.type("\x03")
            self.watch(lambda view: "ended" in view["said"] and not view["shown"], "the end")

        for name, before in (("during a talk", talk), ("during the time over", time_over),
                             ("after the end", after_the_end)):
            with self.subTest(chair_reloaded=name):
                before()
                reload_chair()
                self.following(f"reloaded {name}", "0:00")
        with self.subTest("the speaker view reloaded"):
            talk()
            session.switch(self.speaker)
            session.refresh()
            self.following("the view reloaded")
        with self.subTest("the chair's page silent, as a crashed tab is"):
            # The time is read in the same turn of the page's events: every
            # message sent before holds it or an earlier one.
            silent_at = self.page.js("BroadcastChannel.prototype.postMessage = () => {};"
                                     "return document.getElementById('clock').querySelector('.time').textContent")
            self.gone("silent", silent_at)
            reload_chair()
            self.following("back after the silence", "0:00")

    @chromium_only("a tab hidden behind a second one, which Chromium's driver gives")
    def test_a_hidden_chair_page_still_leads_the_view(self):
        # A tab hidden behind another draws no frames; its clock still
        # reaches the view, tick by tick.
        session = self.page.session
        self.open_speaker_view()
        self.start_talk("1,2,3")
        self.following("the talk")
        self.page.js("window.__hidden = [];"
                     "document.addEventListener('visibilitychange', () => window.__hidden.push(document.hidden))")
        in_front = session.new_window("about:blank", "tab")
        seconds, deadline = set(), time.monotonic() + 4
        while time.monotonic() < deadline:
            view = self.face(self.speaker)
            self.assertTrue(view["shown"] and view["said"] == "", view)
            seconds.add(seconds_of(view["time"]))
            time.sleep(0.1)
        session.switch(in_front)
        session.close_window()
        self.on_main()
        self.assertEqual(self.page.js("return window.__hidden")[:1], [True], "the chair's page was not hidden")
        self.assertGreaterEqual(len(seconds), 3, seconds)
        self.following("the page shown again")

    def test_a_closed_chair_page_then_a_new_one(self):
        session = self.page.session
        self.open_speaker_view()
        self.start_talk("0,0,0")
        self.following("the talk")
        url = session.url()
        session.close_window()
        self.gone("closed")
        self.main = session.new_window(url)
        self.page.wait_rows(lambda rows: rows[:5] == OPENING)
        self.following("a new chair's page", "0:00")
        # Speaker view pressed there reaches the view already open.
        self.page.click("speaker-view")
        self.start_talk("0,0,0")
        self.following("the new page's talk", None)
        self.assertEqual(len(session.windows()), 2)

    def test_nothing_from_another_site_or_of_a_wrong_shape_is_taken(self):
        session = self.page.session
        self.open_speaker_view()
        self.start_talk("0,0,0")
        self.following("the talk")
        page_id = self.page.js("return new Promise((done) => { const c = new BroadcastChannel("
                               "'talkbell-speaker-view'); c.onmessage = (e) => { if (e.data.kind === 'clock') {"
                               "c.close(); done(e.data.page); } }; c.postMessage({kind: 'hello', "
                               "view: 'bbbbbbbbbbbbbbbb'}); })")
        for name, message in WRONG_SHAPES.items():
            with self.subTest(wrong_shape=name):
                text = json.dumps(message).replace("PAGE", page_id)
                self.page.js("new BroadcastChannel('talkbell-speaker-view').postMessage(JSON.parse(arguments[0]))", text)
                session.switch(self.speaker)
                self.page.js("window.postMessage(JSON.parse(arguments[0]), '*')", text)
                view = self.following(name)
                self.assertNotEqual(view["time"], "13:37")
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        with open(os.path.join(folder, "index.html"), "w") as f:
            f.write(HOSTILE_PAGE)
        server, url = engines.serve(folder)
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        session.switch(self.main)
        session.open(url)
        self.gone("gone to another site")
        session.switch(self.main)
        session.click(20, 20)
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            view = self.face(self.speaker)
            self.assertEqual((view["said"], view["shown"]), (GONE, False), view)
            self.assertNotEqual(view["time"], "13:37")

    def test_a_reloaded_speaker_view_catches_up_and_shows_the_end(self):
        session = self.page.session
        self.start_talk("0,0,0")
        self.open_speaker_view()
        session.switch(self.speaker)
        session.refresh()
        started = time.monotonic()
        self.page.wait(lambda: self.page.js(FACE)["time"] not in ("", "0:00"), what="the time after a reload")
        self.assertLess(time.monotonic() - started, 1.5)
        self.on_main()
        self.page.type("\x03")
        self.page.wait(lambda: "ended with Ctrl+C" in self.page.status(), what="the end")
        ended = self.page.wait(lambda: (lambda f: f if f["said"] else None)(self.face(self.speaker)),
                               what="the end on the speaker view")
        self.assertIn("ended", ended["said"])
        self.assertFalse(ended["shown"], "a stale time is shown")
        # Reloaded after the end, it says so at once: the page answers.
        session.refresh()
        self.page.wait(lambda: "ended" in self.page.js(FACE)["said"], timeout=1.5, what="the end after a reload")
        # Closing it changes nothing on the page.
        session.close_window()
        self.on_main()
        self.page.type(ENTER)
        self.start_talk("0,0,0")

    def test_a_failing_speaker_view_is_switched_off_and_the_bell_rings(self):
        self.open_speaker_view()
        self.page.js("BroadcastChannel.prototype.postMessage = () => { throw new Error('a broken channel'); }")
        self.start_talk("0,0,1")
        self.page.move_clock(57000)
        self.page.wait_talk_end(1, timeout=30)
        self.page.wait(lambda: len(self.page.js("return window.__talkbell.sounds")) == 3, timeout=5,
                       what="the third tone heard")
        self.assertIn("The speaker view failed and is switched off; the talk and its bells go on.",
                      self.page.status())
        self.assertTrue(self.page.js("return document.querySelector('#clock .time').textContent").startswith("+0:"))
        self.gone("the switched-off page, silent")

    @chromium_only("a blocked window, which Chromium's driver counts")
    def test_a_blocked_window_is_said_on_the_status_line(self):
        self.page.js("window.open = () => null")
        self.page.click("speaker-view")
        self.page.wait(lambda: "blocked the speaker view" in self.page.status(), what="the status line")
        self.assertEqual(len(self.page.driver.window_handles), 1)


END_LABELS = {"guarded": "Hold to end (Ctrl+C)", "armed": "Press again to end", "plain": "Ctrl+C"}


@chromium_only("its count of style recalculations (Performance.getMetrics)")
class QuietSecond(PageTest):
    """A second's redraw rewrites text and nothing else, in every clock the
    speaker may watch: a node put in the tree, an attribute, a class or a
    style written each second makes the browser recalculate style every
    second of every talk."""
    TICKS = 3

    def restyles(self):
        """The style recalculations of the window the driver is on, while
        its clock shows TICKS new times, counted from just after a redraw."""
        self.page.cdp("Performance.enable")

        def clock():
            return self.page.js("return document.querySelector('#clock .time').textContent")

        def recalculations():
            metrics = self.page.cdp("Performance.getMetrics")["metrics"]
            return next(m["value"] for m in metrics if m["name"] == "RecalcStyleCount")
        first = clock()
        self.page.wait(lambda: clock() != first, what="a new time")
        seen, before = [clock()], recalculations()

        def ticked():
            time_now = clock()
            if time_now != seen[-1]:
                seen.append(time_now)
            return len(seen) > self.TICKS
        self.page.wait(ticked, timeout=self.TICKS + 10, what=f"{self.TICKS} ticks")
        return recalculations() - before, seen

    def assertQuiet(self, where):
        with self.subTest(where):
            count, seen = self.restyles()
            self.assertEqual(count, 0, f"{where}: {count} style recalculations while the clock showed {seen}")

    def test_no_style_is_recalculated_as_the_seconds_pass(self):
        session = self.page.session
        main = session.window()
        self.page.js("document.documentElement.requestFullscreen = () => Promise.reject(new TypeError('no'))")
        self.start_talk("0,0,1")
        self.assertQuiet("a talk, the clock shown")
        self.page.js("document.getElementById('clock-view').click()")
        self.assertQuiet("a talk in the clock view")
        self.page.js("document.getElementById('clock-view').click()")
        self.page.js("document.getElementById('speaker-view').click()")
        self.page.wait(lambda: len(session.windows()) == 2, what="the speaker view's window")
        speaker = next(h for h in session.windows() if h != main)
        session.switch(speaker)
        self.page.wait(lambda: self.page.js(FACE)["shown"], what="the speaker's clock")
        self.assertQuiet("the speaker view")
        session.switch(main)
        self.assertQuiet("a talk with the speaker view open")
        # The third bell: once its tones and the talk's end are over, the
        # page counts the time over on its own clock.
        self.page.move_clock(57000)
        self.page.wait_talk_end(1, timeout=20)
        self.page.wait(lambda: self.page.js("return !document.body.classList.contains('talking') &&"
                                            "!document.body.classList.contains('ringing') &&"
                                            "document.getElementById('clock').hasAttribute('data-overtime')"),
                       timeout=10, what="the time over, quiet")
        self.assertQuiet("the time over")
        session.switch(speaker)
        self.assertQuiet("the time over in the speaker view")


class EndGuard(PageTest):
    """The end button and a reload, guarded through a talk and its time over
    alike; a restart of talkbell starts from a clock at 0:00 and a button
    that nothing armed."""

    def label(self):
        return self.page.js("return document.getElementById('interrupt').textContent")

    def past_the_hold(self):
        """Returns once the page's own clock has passed the time that a held
        button takes to end talkbell."""
        self.page.js_async("setTimeout(arguments[0], 1200)")

    def ended(self):
        return self.page.wait(lambda: "ended with Ctrl+C" in self.page.status() and "Press Enter" in self.page.status(),
                              what="the end")

    def asks_before_unload(self):
        return self.page.js("const e = new Event('beforeunload', {cancelable: true}); dispatchEvent(e);"
                            "return e.defaultPrevented")

    def press_by_keyboard(self):
        """A press with no pointer: Enter on the focused button, or where the
        driver's keys do not activate a button (Firefox's), the press a
        screen reader makes."""
        self.page.js("document.getElementById('interrupt').focus()")
        if self.page.engine == "chromium":
            self.page.key("Enter", "Enter", 13, "\r")
        else:
            self.page.js("document.getElementById('interrupt').click()")

    def time_over(self):
        self.start_talk("0,0,1")
        self.page.move_clock(58000)
        self.page.wait(lambda: self.page.js("return document.getElementById('clock').hasAttribute('data-overtime')"),
                       timeout=20, what="the time over")
        self.page.wait_rows(lambda rows: rows[-3:-1] == PROMPTS)

    def test_the_time_over_is_guarded_as_the_talk_is(self):
        presses = {
            "a tap": lambda: self.page.click("interrupt", pointer="touch"),
            "a click": lambda: self.page.click("interrupt"),
            "one key": self.press_by_keyboard,
        }
        ends = {
            "a finger held": lambda: self.page.click("interrupt", pointer="touch", hold_ms=1500),
            "a mouse held": lambda: self.page.click("interrupt", hold_ms=1500),
            "two keys": lambda: (self.press_by_keyboard(), self.press_by_keyboard()),
        }
        for name, end in ends.items():
            with self.subTest(ended_by=name):
                self.page.reload()
                self.time_over()
                self.assertEqual(self.label(), END_LABELS["guarded"])
                self.assertTrue(self.asks_before_unload())
                for press_name, press in presses.items():
                    press()
                    self.past_the_hold()
                    self.assertIn(self.label(), (END_LABELS["guarded"], END_LABELS["armed"]), press_name)
                    self.assertNotIn("Press Enter", self.page.status(), f"{press_name} ended talkbell")
                    self.page.wait(lambda: self.label() == END_LABELS["guarded"], timeout=5, what="the arm to pass")
                end()
                self.ended()
                self.assertEqual(self.label(), END_LABELS["plain"])
                self.assertFalse(self.asks_before_unload())

    # The fill across the end button as it is sampled every 25 ms of the
    # page: [the button's presses so far, whether the last is held down
    # while talkbell runs, the fill's width, 0 to 1]. (The release may come
    # over another element, once the end has moved the buttons.)
    SAMPLE_THE_FILL = """
      const button = document.getElementById('interrupt');
      window.__fill = []; let presses = 0, down = false;
      button.addEventListener('pointerdown', () => { presses++; down = true; }, true);
      for (const type of ['pointerup', 'pointercancel']) document.addEventListener(type, () => { down = false; }, true);
      const width = () => { const m = /matrix\(([^,]+)/.exec(getComputedStyle(button, '::before').transform);
                            return m ? Number(m[1]) : 0; };
      setInterval(() => __fill.push([presses, down && !document.getElementById('status').textContent.includes('Press Enter'),
                                     width()]), 25);
    """

    def fill_of_press(self, press):
        """The fill's widths while the press was held with talkbell
        running, and after it."""
        samples = [(held, width) for n, held, width in self.page.js("return window.__fill") if n == press]
        return [width for held, width in samples if held], [width for held, width in samples if not held]

    def test_a_held_button_fills_as_it_is_held_and_empties_when_let_go(self):
        # Without motion the fill steps, but it still shows the hold's progress.
        motions = ("no-preference", "reduce") if self.page.engine == "chromium" else ("as the browser has it",)
        for motion in motions:
            for pointer in ("mouse", "touch"):
                with self.subTest(motion=motion, pointer=pointer):
                    self.page.reload()
                    if self.page.engine == "chromium":
                        self.page.cdp("Emulation.setEmulatedMedia",
                                      features=[{"name": "prefers-reduced-motion", "value": motion}])
                    self.start_talk("0,0,0")
                    self.page.js(self.SAMPLE_THE_FILL)
                    self.page.click("interrupt", pointer=pointer, hold_ms=600)  # let go early
                    held, after = self.page.wait(lambda: (lambda h, a: (h, a) if a else None)(*self.fill_of_press(1)),
                                                 what="the fill after the early let-go")
                    self.assertTrue(any(0 < width < 1 for width in held), held)
                    self.assertEqual(held, sorted(held))
                    self.assertEqual(set(after), {0}, after)  # emptied at once
                    self.assertNotIn("Press Enter", self.page.status())
                    self.page.click("interrupt", pointer=pointer, hold_ms=1500)  # to the end
                    self.ended()
                    held, _ = self.fill_of_press(2)
                    self.assertGreaterEqual(len({width for width in held if 0 < width < 1}), 2, held)
                    self.assertEqual(held, sorted(held))
                    # The release, over whatever button the end has moved under
                    # it, pressed nothing: talkbell has not started again.
                    self.page.js_async("setTimeout(arguments[0], 300)")
                    self.assertIn("Press Enter", self.page.status())

    def test_every_button_keeps_its_place_and_size_whatever_the_end_button_says(self):
        # Each shown button's box, its top from the end button's, as the
        # status line above them may take a line more or less.
        boxes = ("const top = document.getElementById('interrupt').getBoundingClientRect().top, boxes = {};"
                 "for (const b of document.querySelectorAll('footer button')) if (!b.hidden && b.offsetWidth) {"
                 "  const r = b.getBoundingClientRect(); boxes[b.id] = [r.left, r.top - top, r.width, r.height]; }"
                 "return boxes;")
        seen = {}
        self.page.wait(lambda: self.label() == END_LABELS["plain"], what="the plain label")
        seen["plain"] = self.page.js(boxes)
        self.start_talk("0,0,0")
        self.page.wait(lambda: self.label() == END_LABELS["guarded"], what="the guarded label")
        seen["guarded"] = self.page.js(boxes)
        self.press_by_keyboard()
        self.page.wait(lambda: self.label() == END_LABELS["armed"], what="the button armed")
        seen["armed"] = self.page.js(boxes)
        for label in ("guarded", "armed"):
            for name, box in seen["plain"].items():
                self.assertTrue(all(abs(a - b) < 0.5 for a, b in zip(box, seen[label][name])),
                                (name, END_LABELS[label], box, seen[label][name]))

    def test_a_restart_shows_0_00_and_carries_no_armed_button(self):
        self.start_talk("0,0,1")
        self.page.move_clock(58000)
        self.page.wait(lambda: self.page.js("return document.getElementById('clock').hasAttribute('data-overtime')"),
                       timeout=20, what="the time over")
        self.press_by_keyboard()  # armed, then ended otherwise
        self.page.wait(lambda: self.label() == END_LABELS["armed"], what="the button armed")
        armed_at = time.monotonic()
        self.page.type("\x03")
        self.ended()
        self.page.js("document.getElementById('screen').focus()")
        self.page.type(ENTER)
        self.page.wait_rows(lambda rows: rows[-2:] == OPENING[-1:] + [""])
        face = self.page.js(FACE)
        self.assertEqual((face["time"], face["bells"], face["over"]), ("0:00", "0", False), face)
        self.assertEqual(self.label(), END_LABELS["plain"])
        self.start_talk("0,0,0")
        self.assertEqual(self.label(), END_LABELS["guarded"])
        # A new arm is not undone by the old one's timer, which would have
        # run out 3 s after the first press.
        self.press_by_keyboard()
        self.page.wait(lambda: self.label() == END_LABELS["armed"], what="the button armed again")
        armed_again_at = time.monotonic()
        self.page.wait(lambda: time.monotonic() - armed_at > 3.2, timeout=10, what="the old arm's time")
        if time.monotonic() - armed_again_at < 2.9:  # else the new arm itself may have run out
            self.assertEqual(self.label(), END_LABELS["armed"])
        else:
            print("the restart took too long to check the old arm's timer:", time.monotonic() - armed_at)
        self.press_by_keyboard()
        self.press_by_keyboard()
        self.ended()


# Document Picture-in-Picture as the browser gives it, on a window of the
# page's own.
ON_TOP_STAND_IN = """
  window.documentPictureInPicture = {requestWindow: (size) =>
    Promise.resolve(window.open("", "on-top", `popup,width=${size.width},height=${size.height}`))};
"""


@chromium_only("two windows, which selenium's window handles give")
class ClockOnTop(PageTest):
    """The clock kept on top of every window, where the browser has Document
    Picture-in-Picture (a stand-in here, which opens a window selenium can
    see), and no button where it has none."""
    before_page = ON_TOP_STAND_IN

    def test_the_button_shows_only_where_the_browser_has_it(self):
        without = Browser(before_page="delete window.documentPictureInPicture;")
        self.addCleanup(without.close)
        self.assertEqual(without.js("return 'documentPictureInPicture' in window"), False)
        self.assertTrue(without.js("return document.getElementById('clock-on-top').hidden"))
        self.assertFalse(self.page.js("return document.getElementById('clock-on-top').hidden"))

    def test_the_clock_on_top_follows_the_page(self):
        driver = self.page.driver
        main = driver.current_window_handle
        self.page.click("clock-on-top")
        self.page.wait(lambda: len(driver.window_handles) == 2, what="the window on top")
        on_top = next(h for h in driver.window_handles if h != main)
        self.start_talk("0,0,0")
        time.sleep(1.2)
        text = self.page.js("return document.querySelector('#clock .time').textContent")
        driver.switch_to.window(on_top)
        face = self.page.js(FACE)
        self.assertLessEqual(abs(seconds_of(face["time"]) - seconds_of(text)), 1, (face, text))
        self.assertTrue(face["shown"])
        self.assertEqual(self.page.js("return document.body.className"), "speaker on-top")


# Put in before the page's scripts: the page's storage as a test asks for
# it in the address (`talkbell-test`: an expression of the stored texts by
# their names, and whether the record's own fault is wanted), set from the
# document itself, as a write just before a load may not reach it; the
# fault is a clock that cannot say its time zone, which only the record
# asks for.
STORED_RECORD = """
  try {
    const setup = new URLSearchParams(location.search).get("talkbell-test");
    if (setup !== null) {
      const {entries, fault} = JSON.parse(setup);
      localStorage.clear();
      for (const [key, text] of Object.entries((0, eval)(entries))) localStorage.setItem(key, text);
      if (fault) Date.prototype.getTimezoneOffset = () => { throw new RangeError("no time zone (the test's fault)"); };
    }
  } catch (error) {}  // a document without storage
"""
RECORD_KEY = "talkbell-record"
SET_ASIDE_KEY = "talkbell-record-set-aside"
SET_ASIDE = 'The stored record could not be read: it is kept aside as "{}"'
LEFT_IN_PLACE = 'there is no room to copy it: it is left as it is under "talkbell-record"'
RECORD_OFF = "The record failed and is switched off; the talk and its bells go on."
A_TALK = {"started": "2026-12-20T14:05:09+01:00", "bells": ["2026-12-20T14:15:09+01:00", "", ""],
          "ended": "2026-12-20T14:21:40+01:00", "endedBy": "next talk"}
# (An expression.) `count` talks as the page writes them, an hour apart.
MANY_TALKS = """JSON.stringify(Array.from({length: %d}, (_, n) => {
  const at = (minutes) =>
    new Date(Date.UTC(2025, 0, 1) + n * 3600e3 + minutes * 60e3).toISOString().slice(0, 19) + "+00:00";
  return {started: at(0), bells: [at(10), at(12), at(15)], ended: at(17), endedBy: "next talk"};
}))"""


# The record's columns, in the table and the CSV.
COLUMNS = ["talk", "bell times", "started", "first bell", "second bell", "third bell", "ended", "overrun",
           "ended by"]
ISO_TIME = re.compile(r"(\d{4}-\d\d-\d\d)T(\d\d:\d\d:\d\d)[+-]\d\d:\d\d")


def date_words(date):
    """The date in words, "Sunday 20 December 2026" of "2026-12-20"."""
    import datetime
    day = datetime.date.fromisoformat(date)
    return f"{day:%A} {day.day} {day:%B} {day.year}"


def m_ss(seconds):
    return f"{seconds // 60}:{seconds % 60:02d}"


def datetime_of(stamp):
    """A time of the record, in seconds since 1970."""
    import datetime
    return datetime.datetime.fromisoformat(stamp).timestamp()


def clock_times(row):
    """A CSV row as the table shows it, its times all of the date said."""
    return [ISO_TIME.fullmatch(field).group(2) if ISO_TIME.fullmatch(field) else field for field in row]


def many_started(n):
    """When talk n of MANY_TALKS started."""
    import datetime
    return (datetime.datetime(2025, 1, 1) + datetime.timedelta(hours=n)).isoformat() + "+00:00"


def a_talk(**fields):
    return {**A_TALK, **fields}


def text_of(value):
    """A stored record as an expression: the JSON of `value`."""
    return json.dumps(json.dumps(value))


class StoredRecordTest(PageTest):
    before_page = STORED_RECORD

    def put(self, stored, fault=False, beside=None):
        """Loads the page with only `stored` (an expression of its text, or
        None) as its stored record, and `beside` (names and expressions)
        beside it; with the record's own fault or not."""
        from urllib.parse import urlencode
        entries = {**({RECORD_KEY: stored} if stored else {}), **(beside or {})}
        expression = "({" + ", ".join(f"{json.dumps(key)}: {text}" for key, text in entries.items()) + "})"
        setup = json.dumps({"entries": expression, "fault": fault})
        self.page.open(self.page.session.url().split("?")[0] + "?" + urlencode({"talkbell-test": setup}))

    def stored(self, key=RECORD_KEY):
        return self.page.js("return localStorage.getItem(arguments[0])", key)

    def stored_as(self, key, expression):
        """Whether what is stored under `key` is the text of `expression`."""
        return self.page.js(f"return localStorage.getItem(arguments[0]) === ({expression})", key)

    def close_page(self):
        """What the page does when it is closed (its pagehide), in this document."""
        self.page.js("window.dispatchEvent(new PageTransitionEvent('pagehide', {persisted: false}))")

    def open_record(self):
        """Opens the panel, and puts the keys back on the screen."""
        self.page.click("record")
        self.page.wait(lambda: not self.page.js("return document.getElementById('record-panel').hidden"))
        self.page.js("document.getElementById('screen').focus()")

    def table(self):
        """The talks' rows, as their cells read."""
        return self.page.js("return [...document.querySelectorAll('#record-table tbody tr:not(.date)')]"
                            ".map((tr) => [...tr.cells].map((td) => td.textContent))")

    def groups(self):
        """Each group of rows: its date, then its talks' numbers."""
        return self.page.js("return [...document.getElementById('record-table').tBodies]"
                            ".map((body) => [...body.rows].map((tr) => tr.cells[0].textContent))")

    def caption(self):
        return self.page.js("return document.querySelector('#record-table caption').textContent")

    def csv(self):
        """The download link's CSV, as the link is about to be used, parsed as
        a spreadsheet would."""
        import csv
        import io
        from urllib.parse import unquote
        href = self.page.js("const link = document.getElementById('record-download');"
                            "link.dispatchEvent(new PointerEvent('pointerdown')); return link.href")
        self.assertTrue(href.startswith("data:text/csv;charset=utf-8,"), href[:80])
        return list(csv.reader(io.StringIO(unquote(href.split(",", 1)[1]), newline="")))


class StoredRecord(StoredRecordTest):
    """What the page reads of a stored record and what it writes out of it:
    a record that is not what the page writes is set aside under a name of
    its own, never lost, and a new one started, while one written before the
    record kept the bell times still reads; the caption counts the talks; the
    table says the clock times under their date, the CSV the times as kept,
    and both the overrun; the newest 1000 talks are kept; the CSV's fields
    that a spreadsheet would run are made text."""

    def test_a_record_the_page_does_not_write_is_set_aside(self):
        def one(**fields):
            return text_of([a_talk(**fields)])
        without_ended = {name: value for name, value in A_TALK.items() if name != "ended"}
        damaged = (
            ("not JSON: a write cut short", json.dumps(json.dumps([A_TALK])[:-9])),
            ("empty", '""'),
            ("JSON, not a list of talks", text_of(A_TALK)),
            ("null", '"null"'),
            ("a talk that is null, after a good one", text_of([A_TALK, None])),
            ("a talk that is a list", text_of([list(A_TALK.values())])),
            ("started a number", one(started=1766235909)),
            ("started a list", one(started=[2026, 12, 20])),
            ("started null", one(started=None)),
            ("bells a string", one(bells="2026-12-20T14:15:09+01:00")),
            ("two bells", one(bells=["", ""])),
            ("four bells", one(bells=["", "", "", ""])),
            ("a bell a number", one(bells=["", 12, ""])),
            ("a bell null", one(bells=[None, "", ""])),
            ("ended missing", text_of([without_ended])),
            ("ended by an object", one(endedBy={"by": "Ctrl+C"})),
            ("ended by true", one(endedBy=True)),
            ("bell times a string", one(bellTimes="10,12,15")),
            ("two bell times", one(bellTimes=[10, 12])),
            ("bell times null", one(bellTimes=None)),
            ("a bell time not whole", one(bellTimes=[10, 12.5, 15])),
            ("a bell time a string", one(bellTimes=[10, "12", 15])),
            ("a bell time beyond the program's", one(bellTimes=[10, 12, 2 ** 31])),
            ("a field the page does not write", one(speaker="Ada Lovelace")),
            ("a field longer than the page writes", one(ended="2026-12-20T14:21:40+01:00" * 3)),
            ("a very large field", f"JSON.stringify([{{...{json.dumps(A_TALK)}, ended: '9'.repeat(5e5)}}])"),
        )
        fine = (
            ("no talk", text_of([])),
            ("talks as the page wrote them before the bell times",
             text_of([A_TALK, a_talk(endedBy="tick limit"), a_talk(bells=["", "", ""], ended="", endedBy="")])),
            ("talks with the bell times the program read",
             text_of([a_talk(bellTimes=[10, 12, 15]), a_talk(bellTimes=[-2 ** 31, 0, 2 ** 31 - 1]), A_TALK])),
            ("fields a spreadsheet would run", one(started="=1+2", endedBy="@SUM(A1)")),
        )
        for case, stored in damaged + fine:
            with self.subTest(case=case):
                self.put(stored)
                status = self.page.status()
                self.open_record()
                if (case, stored) in fine:
                    self.assertNotIn("could not be read", status)
                    self.assertTrue(self.stored_as(RECORD_KEY, stored))
                    self.assertEqual(len(self.table()), len(json.loads(self.stored())))
                    continue
                self.assertIn(SET_ASIDE.format(SET_ASIDE_KEY), status)
                self.assertTrue(self.stored_as(SET_ASIDE_KEY, stored))  # kept as it was
                self.assertIn(self.stored(), (None, "[]"))  # and a new record in its place
                self.assertEqual((self.caption(), self.table()), ("No talks yet", []))
        # One more is kept beside the first, which stays.
        first, second = damaged[0][1], damaged[1][1]
        self.put(second, beside={SET_ASIDE_KEY: first})
        self.assertIn(SET_ASIDE.format(SET_ASIDE_KEY + "-2"), self.page.status())
        self.assertTrue(self.stored_as(SET_ASIDE_KEY, first) and self.stored_as(SET_ASIDE_KEY + "-2", second))

    def test_the_caption_counts_the_talks_in_words(self):
        for stored, words in (([], "No talks yet"), ([A_TALK], "One talk"),
                              ([A_TALK, A_TALK], "2 talks, oldest first")):
            with self.subTest(talks=len(stored)):
                self.put(text_of(stored))
                self.open_record()
                self.assertEqual(self.caption(), words)

    def test_the_table_shows_clock_times_under_their_date_and_the_csv_iso_8601(self):
        stored = [
            # Past midnight: the times of the next day say their date.
            {"started": "2026-12-20T23:52:08+01:00", "bellTimes": [10, 12, 15],
             "bells": ["2026-12-21T00:02:08+01:00", "2026-12-21T00:04:08+01:00", "2026-12-21T00:07:08+01:00"],
             "ended": "2026-12-21T00:09:39+01:00", "endedBy": "next talk"},
            # Kept before the record had the bell times; ended before its bells.
            {"started": "2026-12-21T00:09:39+01:00", "bells": ["", "", ""], "ended": "2026-12-21T00:10:02+01:00",
             "endedBy": "Ctrl+C"},
            # Summer time began in its time over.
            {"started": "2027-03-28T01:44:30+01:00", "bellTimes": [5, 10, 15],
             "bells": ["2027-03-28T01:49:30+01:00", "2027-03-28T01:54:30+01:00", "2027-03-28T01:59:30+01:00"],
             "ended": "2027-03-28T03:01:05+02:00", "endedBy": "page closed"},
            # Back to a date said before; an overrun past the hour.
            a_talk(bellTimes=[10, 0, 10], bells=["2026-12-20T14:15:09+01:00", "", "2026-12-20T14:15:09+01:00"],
                   ended="2026-12-20T15:28:40+01:00"),
            # The end before the third bell (the device's clock set back),
            # and a talk kept in its time over.
            a_talk(bells=["", "", "2026-12-20T15:00:00+01:00"], ended="2026-12-20T14:59:00+01:00"),
            a_talk(bells=["", "", "2026-12-20T15:00:00+01:00"], ended="", endedBy=""),
        ]
        self.put(text_of(stored))
        self.open_record()
        self.assertEqual(self.table(), [
            ["1", "10,12,15", "23:52:08", "21 Dec 00:02:08", "21 Dec 00:04:08", "21 Dec 00:07:08", "21 Dec 00:09:39",
             "2:31", "next talk"],
            ["2", "", "00:09:39", "", "", "", "00:10:02", "", "Ctrl+C"],
            ["3", "5,10,15", "01:44:30", "01:49:30", "01:54:30", "01:59:30", "03:01:05", "1:35", "page closed"],
            ["4", "10,0,10", "14:05:09", "14:15:09", "", "14:15:09", "15:28:40", "73:31", "next talk"],
            ["5", "", "14:05:09", "", "", "15:00:00", "14:59:00", "", "next talk"],
            ["6", "", "14:05:09", "", "", "15:00:00", "", "", ""]])
        self.assertEqual(self.groups(), [["Sunday 20 December 2026", "1"], ["Monday 21 December 2026", "2"],
                                         ["Sunday 28 March 2027", "3"], ["Sunday 20 December 2026", "4", "5", "6"]])
        overruns = ["2:31", "", "1:35", "73:31", "", ""]
        self.assertEqual(self.csv(), [COLUMNS] + [
            [str(n), ",".join(map(str, talk.get("bellTimes", []))), talk["started"], *talk["bells"], talk["ended"],
             overrun, talk["endedBy"]] for n, (talk, overrun) in enumerate(zip(stored, overruns), 1)])

    def test_the_record_keeps_the_newest_1000_talks(self):
        self.put(MANY_TALKS % 20000)
        self.open_record()
        self.assertEqual(self.caption(), "1000 talks, oldest first; the record keeps the newest 1000")
        rows, csv = self.table(), self.csv()[1:]
        self.assertEqual(len(rows), 1000)
        self.assertEqual(((csv[0][0], csv[0][2]), (csv[-1][0], csv[-1][2])),
                         (("1", many_started(19000)), ("1000", many_started(19999))))
        self.assertEqual(rows, [clock_times(row) for row in csv])
        # A new talk: the oldest goes, and the talks are numbered from the
        # new oldest, under the dates they had.
        self.start_talk("0,0,1")
        self.page.wait(lambda: self.table()[-1][1] == "0,0,1", what="the new talk's row")
        now, csv_now = self.table(), self.csv()[1:]
        self.assertEqual(len(now), 1000)
        self.assertEqual([row[0] for row in now], [str(n) for n in range(1, 1001)])
        self.assertEqual([row[1:] for row in now[:-1]], [row[1:] for row in rows[1:]])
        self.assertEqual(now, [clock_times(row) for row in csv_now])
        groups = self.groups()
        self.page.click("record")
        self.open_record()  # drawn afresh
        self.assertEqual(self.groups(), groups)
        self.close_page()
        talks = json.loads(self.stored())
        self.assertEqual(len(talks), 1000)
        self.assertEqual((talks[0]["started"], talks[-1]["started"], talks[-1]["endedBy"]),
                         (csv[1][2], csv_now[-1][2], "page closed"))

    def test_fields_that_a_spreadsheet_would_run_are_text_in_the_csv(self):
        stored = [a_talk(started="=1+2", bells=["+SUM(A1:A9)", "-2+3", "@NOW()"], ended="\t=A1", endedBy="\r=A2"),
                  a_talk(started='=HYPERLINK("http://example.com/?a,b","open")', bells=["a=b", " =1", ""],
                         ended="2026-12-20T14:21:40-05:00", endedBy="page closed"),
                  a_talk(endedBy="Ctrl+C"), a_talk(endedBy="tick limit"), a_talk(endedBy="status 1"),
                  a_talk(bellTimes=[-1, 2, 3])]
        self.put(text_of(stored))
        self.open_record()
        own = ["14:05:09", "14:15:09", "", "", "14:21:40", ""]  # A_TALK's times, and its overrun
        self.assertEqual(self.table(), [
            ["1", "", "=1+2", "+SUM(A1:A9)", "-2+3", "@NOW()", "\t=A1", "", "\r=A2"],
            ["2", "", stored[1]["started"], "a=b", " =1", "", "20 Dec 14:21:40", "", "page closed"],
            ["3", "", *own, "Ctrl+C"], ["4", "", *own, "tick limit"], ["5", "", *own, "status 1"],
            ["6", "-1,2,3", *own, "next talk"]])
        csv = self.csv()
        self.assertEqual(csv[0], COLUMNS)
        self.assertEqual(csv[1], ["1", "", "'=1+2", "'+SUM(A1:A9)", "'-2+3", "'@NOW()", "'\t=A1", "", "'\r=A2"])
        self.assertEqual(csv[2], ["2", "", "'" + stored[1]["started"], "a=b", " =1", "",
                                  "2026-12-20T14:21:40-05:00", "", "page closed"])
        # The page's own fields as they are, but a bell time below zero first.
        def fields(talk):
            return [talk["started"], *talk["bells"], talk["ended"], "", talk["endedBy"]]
        self.assertEqual(csv[3:6], [[str(n), "", *fields(talk)] for n, talk in enumerate(stored[2:5], 3)])
        self.assertEqual(csv[6], ["6", "'-1,2,3", *fields(stored[5])])


# Talks as a phone must show them whole: dated past midnight, every way a
# talk ends, the longest bell times the program holds, and a field as long
# as the page reads, in one word.
PHONE_TALKS = [
    a_talk(bellTimes=[100, 120, 150], started="2026-12-20T23:40:09+01:00",
           bells=["2026-12-21T01:20:09+01:00", "2026-12-21T01:40:09+01:00", "2026-12-21T02:10:09+01:00"],
           ended="2026-12-21T02:21:40+01:00", endedBy="page closed"),
    a_talk(bellTimes=[-2 ** 31, -2 ** 31, -2 ** 31], endedBy="tick limit"),
    a_talk(bellTimes=[10, 12, 15], endedBy="Ctrl+C"),
    a_talk(endedBy="status 1"),
    a_talk(endedBy="x" * 64),
]

# Where the record's parts are on the screen: what is wider than its box,
# what lies outside the panel across, each talk's cells that show no name
# or are cut short, and the clear button's and the download link's boxes.
RECORD_FIT = """
  const box = (e) => e.getBoundingClientRect();
  const panel = document.getElementById('record-panel'), rows = panel.querySelector('.record-rows') || panel;
  const p = box(panel);
  const named = (e) => e.id || e.dataset.label || e.tagName.toLowerCase();
  return {
    wider: [document.documentElement, panel, rows].filter((e) => e.scrollWidth > e.clientWidth)
      .map((e) => `${named(e)}: ${e.scrollWidth} px in ${e.clientWidth}`),
    outside: [...panel.querySelectorAll('*')].filter((e) => e.getClientRects().length)
      .filter((e) => box(e).left < p.left - 0.5 || box(e).right > p.right + 0.5).map(named),
    unnamed: [...panel.querySelectorAll('tbody tr:not(.date) td')]
      .filter((td) => getComputedStyle(td, '::before').content !== JSON.stringify(td.dataset.label)).map(named),
    cut: [...panel.querySelectorAll('tbody tr:not(.date) > *')]
      .filter((cell) => !cell.getClientRects().length || cell.scrollWidth > cell.clientWidth + 0.5).map(named),
    clear: [box(document.getElementById('record-clear')).top, box(document.getElementById('record-clear')).bottom],
    download: box(document.getElementById('record-download')).bottom, panel: [p.top, p.bottom],
    rowsBottom: box(rows).bottom,
  };
"""


@chromium_only("a phone's screen emulated, and the download link's data, read from Chromium")
class Record(StoredRecordTest):
    """The record of a session as a chair reads it: the bell times that the
    program read and each talk's overrun, in the table and the CSV, kept
    across a reload; every field of a talk on a phone's width, with nothing
    to scroll across; a clear that can be undone for a few seconds."""

    def test_the_bell_times_read_and_the_overrun_in_the_table_and_the_csv(self):
        self.start_talk("2*1,2")  # a repeat count: the program reads 1,1,2
        self.page.move_clock(117000)
        self.page.wait_talk_end(2, timeout=30)
        self.page.type(ENTER)  # the next talk: the first one ends here
        self.page.wait(lambda: self.page.js("return document.body.classList.contains('talking')"))
        self.page.type("\x03")  # before its bells
        self.page.wait(lambda: "ended with Ctrl+C" in self.page.status())
        self.open_record()
        csv = self.csv()
        self.assertEqual(csv[0], COLUMNS)
        self.assertEqual(len(csv), 3, csv)
        first, second = csv[1], csv[2]
        self.assertEqual((first[:2], first[8]), (["1", "1,1,2"], "next talk"), first)
        times = [ISO_TIME.fullmatch(value) for value in first[2:7]]
        self.assertTrue(all(times), first)
        seconds = [datetime_of(value) for value in first[2:7]]
        self.assertEqual(seconds, sorted(seconds), first)  # started, the three bells, ended
        self.assertEqual(first[7], m_ss(int(seconds[4] - seconds[3])), first)  # from the third bell to the end
        self.assertEqual((second[:2], second[3:6], second[7:]), (["2", "1,1,2"], ["", "", ""], ["", "Ctrl+C"]),
                         second)
        self.assertTrue(ISO_TIME.fullmatch(second[2]) and ISO_TIME.fullmatch(second[6]), second)
        self.assertLessEqual(seconds[4], datetime_of(second[2]))  # the next talk's start ended the first
        # The table: the clock times under the date of the first talk
        # (and of the second, should midnight have come between).
        dates = [ISO_TIME.fullmatch(first[2]).group(1), ISO_TIME.fullmatch(second[2]).group(1)]
        self.assertEqual([group[0] for group in self.groups()], [date_words(date) for date in sorted(set(dates))])
        if len(set(dates)) == 1 and all(ISO_TIME.fullmatch(v).group(1) == dates[0] for v in first[2:7] + second[6:7]):
            self.assertEqual(self.table(), [clock_times(row) for row in csv[1:]])
        self.assertEqual(self.page.js("return [...document.querySelectorAll('#record-table thead th[scope=col]')]"
                                      ".map((th) => th.textContent)"), COLUMNS)
        # Across a reload and a restart of the program.
        table = self.table()
        self.page.reload()
        self.open_record()
        self.assertEqual((self.csv(), self.table()), (csv, table))

    def test_every_field_of_a_talk_shows_on_a_phone_with_nothing_to_scroll_across(self):
        self.page.cdp("Emulation.setDeviceMetricsOverride", width=360, height=740, deviceScaleFactor=3, mobile=True)
        without_bell_times = [{name: value for name, value in talk.items() if name != "bellTimes"}
                              for talk in PHONE_TALKS]
        for case, talks in (("kept before the bell times", without_bell_times), ("with them", PHONE_TALKS)):
            with self.subTest(case=case):
                self.put(text_of(talks))
                self.open_record()
                fit = self.page.js(RECORD_FIT)
                self.assertEqual((fit["wider"], fit["outside"], fit["unnamed"], fit["cut"]), ([], [], [], []), fit)
                self.assertEqual(len(self.table()), len(talks))
                # The clear button whole in the panel, below the rows that
                # scroll and on a line of its own, apart from the download.
                top, bottom = fit["panel"]
                self.assertTrue(top <= fit["rowsBottom"] <= fit["clear"][0] and fit["clear"][1] <= bottom, fit)
                self.assertGreaterEqual(fit["clear"][0], fit["download"], fit)

    def undo_shown(self):
        return self.page.js("const undo = document.getElementById('record-undo'); return Boolean(undo && !undo.hidden)")

    def test_a_clear_can_be_undone_for_a_few_seconds_and_then_stays(self):
        stored = [A_TALK, a_talk(endedBy="Ctrl+C")]
        self.put(text_of(stored))
        self.start_talk("0,0,1")  # the talk being timed stays through a clear
        self.open_record()
        self.page.wait(lambda: len(self.table()) == 3, what="the talk's row")
        table, csv, groups = self.table(), self.csv(), self.groups()
        self.page.click("record-clear")
        self.assertTrue(self.undo_shown())
        self.assertEqual(self.table(), [["1", *table[2][1:]]])
        self.assertEqual((self.caption(), len(json.loads(self.stored()))), ("One talk", 1))
        self.assertEqual(self.groups(), [groups[-1][:1] + ["1"]])
        self.page.click("record-undo")
        self.assertEqual((self.table(), self.csv(), self.groups()), (table, csv, groups))
        self.assertEqual(json.loads(self.stored())[:2], stored)
        self.assertFalse(self.undo_shown())
        # A clear left alone stays: its undo goes, and so it is after a reload.
        self.page.click("record-clear")
        self.assertTrue(self.undo_shown())
        self.page.wait(lambda: not self.undo_shown(), timeout=60, what="the undo to go")
        self.assertEqual(len(self.table()), 1)
        self.page.type("\x03")
        self.page.wait(lambda: "ended with Ctrl+C" in self.page.status())
        self.page.open(self.page.session.url().split("?")[0])  # the page without the test's record
        self.open_record()
        self.page.wait(lambda: [row[0] for row in self.table()] == ["1"], what="the talk kept over the reload")
        self.assertEqual(self.csv()[1][2], csv[3][2])  # the talk that was being timed


class RecordBehindTheBell(StoredRecordTest):
    """The tick, the clock, the tones and the visual bell never wait for the
    record, nor stop with it: over a damaged stored record, over a record
    that fails, and with a long one, the panel open and closed."""
    before_page = STORED_RECORD + """
      // When the visual bell comes on, and when the frame that shows it begins.
      window.__bellShown = [];
      document.addEventListener("DOMContentLoaded", () => {
        const screen = document.getElementById("screen");
        let ringing = false;
        new MutationObserver(() => {
          const now = screen.classList.contains("ringing");
          if (now && !ringing) {
            const on = performance.now();
            requestAnimationFrame(() => window.__bellShown.push([on, performance.now()]));
          }
          ringing = now;
        }).observe(screen, {attributes: true, attributeFilter: ["class"]});
      });
    """

    def clock_time(self):
        return self.page.js("return document.querySelector('#clock .time').textContent")

    def asks_before_unload(self):
        return self.page.js("const e = new Event('beforeunload', {cancelable: true});"
                            "window.dispatchEvent(e); return e.defaultPrevented")

    def heard(self, count):
        """The tones heard, once `count` have been heard to their end."""
        def sounds():
            heard = self.page.js("return window.__talkbell.sounds")
            done = len(heard) >= count and heard[count - 1]["end"] - heard[count - 1]["start"] > 0.98
            return heard if done else None
        return self.page.wait(sounds, what=f"{count} tones heard")

    def test_the_talk_goes_on_over_a_damaged_or_failing_record(self):
        # (case, the stored record as an expression, the record's own
        # fault, what the status line says)
        SET_ASIDE_WORDS = SET_ASIDE.format(SET_ASIDE_KEY)
        cases = (
            ("a field of the wrong type", text_of([a_talk(started=[2026, 12])]), False, SET_ASIDE_WORDS),
            ("not JSON", json.dumps(json.dumps([A_TALK])[:-9]), False, SET_ASIDE_WORDS),
            # Too large to be copied beside itself in the browser's storage.
            ("very large", "JSON.stringify([{started: '2'.repeat(3e6), bells: ['', '', ''], ended: '', endedBy: ''}])",
             False, LEFT_IN_PLACE),
            ("none, and the record fails", None, True, RECORD_OFF),
        )
        for case, stored, fault, words in cases:
            for panel_open in (False, True):
                with self.subTest(case=case, panel_open=panel_open):
                    self.put(stored, fault=fault)
                    if panel_open:
                        self.open_record()
                    self.start_talk("0,0,1")
                    # The clock ticks, and the page knows that a talk runs.
                    self.page.wait(lambda: re.fullmatch(r"0:0[1-9]", self.clock_time()), what="the clock's ticks")
                    self.assertTrue(self.asks_before_unload())
                    self.page.move_clock(57000)
                    self.page.wait_talk_end(1, timeout=20)
                    sounds = self.heard(3)
                    self.assertEqual((len(sounds), len(self.page.messages("tone"))), (3, 3), sounds)
                    rings = self.page.wait(lambda: (lambda r: r if len(r) >= 6 else None)(
                        self.page.js("return window.__talkbell.rings")), what="the visual bell")
                    self.assertEqual([on for _, on in rings], [True, False] * 3)
                    self.page.wait(lambda: self.page.js(
                        "return document.getElementById('clock').hasAttribute('data-overtime')"), what="the time over")
                    status = self.page.status()
                    self.assertIn(words, status)
                    self.assertEqual(RECORD_OFF in status, fault, status)
                    if panel_open and not fault:  # the new record's talk, its third bell rung
                        third_bell = COLUMNS.index("third bell")
                        self.page.wait(lambda: (lambda rows: len(rows) == 1 and rows[0][third_bell])(self.table()),
                                       what="the talk's row")
                    self.close_page()
                    if fault:
                        self.assertIsNone(self.stored())
                    elif words == LEFT_IN_PLACE:
                        self.assertTrue(self.stored_as(RECORD_KEY, stored))
                    else:
                        self.assertTrue(self.stored_as(SET_ASIDE_KEY, stored))
                        talk, = json.loads(self.stored())
                        self.assertTrue(talk["bells"][2] and talk["endedBy"] == "page closed", talk)

    def first_tones(self, bell_times, minutes):
        """How late the visual bell came on, and the frame that shows it
        began, after each bell's first tone arrived (ms), the bells rung at
        `minutes` (each with its count of tones)."""
        self.start_talk(bell_times)
        asked = 0
        late = []
        for minute, tones in minutes:
            shown = re.match(r"TIME +(\d+): *(\d+)", self.page.rows()[-1]).groups()
            self.page.move_clock((minute * 60 - 2 - int(shown[0]) * 60 - int(shown[1])) * 1000)
            self.page.wait(lambda: len(self.page.messages("tone")) >= asked + tones, timeout=20,
                           what=f"the tones of minute {minute}")
            first = self.page.messages("tone")[asked][0]
            asked += tones
            on, frame = self.page.wait(lambda: next((shown for shown in self.page.js("return window.__bellShown")
                                                     if shown[0] >= first), None), what="the visual bell")
            late.append((on - first, frame - first))
        return late

    def test_the_first_tone_is_shown_as_soon_with_20000_talks_stored_as_with_none(self):
        bound_ms = 40  # a frame and more on a loaded machine
        figures = {}
        for stored in (0, 20000):
            for panel_open in (False, True):
                self.put(MANY_TALKS % stored)
                if panel_open:
                    self.open_record()
                figures[stored, panel_open] = self.first_tones("1,2,3", ((1, 1), (2, 2), (3, 3)))
        for (stored, panel_open), late in figures.items():
            print(f"\n{stored} talks stored, the panel {'open' if panel_open else 'closed'}: the visual bell on, "
                  f"and its frame, ms after each bell's first tone: {[(round(a), round(b)) for a, b in late]}",
                  file=sys.stderr)
        for panel_open in (False, True):
            with self.subTest(panel_open=panel_open):
                none, many = figures[0, panel_open], figures[20000, panel_open]
                for measure in (0, 1):
                    self.assertLess(min(late[measure] for late in many),
                                    min(late[measure] for late in none) + bound_ms, (none, many))


WEB = os.path.join(HERE, "..", "..", "web")
SCRIPTS = {"console.js": "talkbell.js", "speaker-view.js": "speaker.js"}  # the files that run, and what the build joins


class PageFiles(unittest.TestCase):
    """The page's files: its modules, each importing from the one file of
    its concept, in imports that run one way, under the file that runs the
    program; and one list of what the page is, which the build, the page
    and the service worker agree on."""

    def imports(self):
        graph = {}
        for name in os.listdir(WEB):
            if name.endswith(".js") and name not in ("platform-web.js", "service-worker.js"):
                with open(os.path.join(WEB, name)) as f:
                    text = f.read()
                graph[name] = re.findall(r'^import \{[^}]*\} from "\./([a-z_-]+\.js)";$', text, re.M)
        return graph

    def test_the_modules_import_one_way_from_the_file_that_runs_the_program(self):
        # Two files run: the page's (console.js) and the speaker view's.
        graph = self.imports()
        imported = {i for deps in graph.values() for i in deps}
        self.assertEqual(sorted(set(graph) - set(SCRIPTS) - imported - {"program.js"}), [])
        self.assertEqual([entry for entry in SCRIPTS if entry in imported], [])
        done = set()
        for entry in SCRIPTS:
            done |= self.reached(graph, entry)
        self.assertEqual(done - {"program.js"}, set(graph))

    def reached(self, graph, entry):
        """The modules that `entry` imports, itself among them; a circle fails."""
        done = set()

        def visit(name, path):
            self.assertNotIn(name, path, "imports in a circle: " + " > ".join(path + [name]))
            if name in done or name == "program.js":
                done.add(name)
                return
            for imported in graph[name]:
                visit(imported, path + [name])
            done.add(name)
        visit(entry, [])
        return done

    def test_the_build_the_page_and_the_service_worker_list_the_same_files(self):
        if not os.path.exists(PAGE):
            unavailable(f"the page is not built ({PAGE}): make web needs emscripten")
        folder = os.path.dirname(PAGE)
        files = sorted(os.listdir(folder))
        with open(os.path.join(folder, "service-worker.js")) as f:
            cached = re.findall(r'"([^"]+)"', re.search(r"const FILES = \[([^\]]*)\]", f.read()).group(1))
        self.assertEqual(sorted(cached), sorted(["./"] + [n for n in files if n != "service-worker.js"]))
        for page in ("index.html", "speaker.html"):
            with open(os.path.join(folder, page)) as f:
                named = re.findall(r'(?:src|href)="([^":#]+)"', f.read())
            self.assertEqual([n for n in named if n not in files], [], page)
        graph = self.imports()
        for entry, script in SCRIPTS.items():
            with open(os.path.join(folder, script)) as f:
                joined = re.findall(r"^// --- (\S+\.js)$", f.read(), re.M)
            self.assertEqual(sorted(joined), sorted(self.reached(graph, entry) - {"program.js"}), script)


class Offline(unittest.TestCase):

    @chromium_only("its performance log of network requests")
    def test_a_local_file_makes_no_network_request(self):
        page = Browser()
        self.addCleanup(page.close)
        page.type("0,0,0" + ENTER + ENTER)
        page.wait_rows(lambda rows: rows[-1].startswith("TIME"))
        urls = [re.search(r'"url":"([^"]*)"', entry["message"]).group(1)
                for entry in page.driver.get_log("performance") if '"Network.requestWillBeSent"' in entry["message"]]
        self.assertTrue(urls)
        self.assertEqual([u for u in urls if u.split(":")[0] in ("http", "https", "ws", "wss")], [])
        self.assertTrue(any(u.endswith("/build-web/index.html") or u.endswith("/index.html") for u in urls))

    def serve(self, folder, policy=None):
        return engines.serve(folder, policy)

    def open_controlled(self, url):
        """The page from `url`, once its service worker controls it: the
        worker claims the page as it becomes active, once it has cached the
        page's files."""
        page = Browser(url=url)
        self.addCleanup(page.close)
        page.wait(lambda: page.js("return !!navigator.serviceWorker.controller"), timeout=60,
                  what="the service worker to control the page")
        return page

    def test_served_over_http_it_reloads_without_the_server(self):
        server, url = self.serve(os.path.dirname(PAGE))
        page = self.open_controlled(url)
        self.assertTrue(page.js("return document.querySelector('link[rel=manifest]') !== null"))
        server.shutdown()
        server.server_close()
        # No server any more, nor the browser's own HTTP cache: every file
        # of the page comes from the offline cache, or not at all.
        if page.engine == "chromium":
            page.cdp("Network.clearBrowserCache")
        page.reload()
        self.assertEqual(page.rows(), OPENING + [""])
        files = sorted(set(os.listdir(os.path.dirname(PAGE))) - {"service-worker.js"})
        failed = page.js_async(
            "const done = arguments[arguments.length - 1];"
            "Promise.all(arguments[0].map((name) => fetch(name).then((r) => r.ok ? null : name, () => name)))"
            ".then((names) => done(names.filter((name) => name)));", files)
        self.assertEqual(failed, [], "files not served from the offline cache")

    def test_served_over_http_it_draws_and_reads_pairing_codes_without_the_server(self):
        # The QR code module and its decoder's WebAssembly come from the
        # page's own folder, through the offline cache: an offer's code
        # drawn as the page draws it, painted on a canvas and read back.
        server, url = self.serve(os.path.dirname(PAGE))
        page = self.open_controlled(url)
        server.shutdown()
        server.server_close()
        if page.engine == "chromium":
            page.cdp("Network.clearBrowserCache")
        page.reload()
        text = ("http://192.168.1.20:8000/talkbell/speaker.html#", "0123456789" * 15 + "42")
        read = page.js_async(
            "const [prefix, digits, done] = arguments;"
            "import('./qr.js').then(async (qr) => {"
            "  const svg = qr.drawQrCode(prefix, digits);"
            "  const side = qr.qrModules(prefix, digits) * 4;"
            "  const blob = new Blob([new XMLSerializer().serializeToString(svg)], {type: 'image/svg+xml'});"
            "  const image = new Image(side, side);"
            "  image.src = URL.createObjectURL(blob);"
            "  await image.decode();"
            "  const canvas = document.createElement('canvas');"
            "  canvas.width = canvas.height = side;"
            "  const context = canvas.getContext('2d');"
            "  context.drawImage(image, 0, 0, side, side);"
            "  return qr.readQrCode(context.getImageData(0, 0, side, side));"
            "}).then(done, (error) => done('failed: ' + error));", *text)
        self.assertEqual(read, "".join(text))

    def site(self):
        """A copy of the page's folder to serve."""
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        site = os.path.join(folder.name, "site")
        shutil.copytree(os.path.dirname(PAGE), site)
        return site

    def test_a_program_that_cannot_start_says_why(self):
        damaged = self.site()
        with open(os.path.join(damaged, "talkbell.js")) as f:
            script = f.read()
        self.assertIn("AGFzbQ", script)  # the WebAssembly's magic number, in base64
        with open(os.path.join(damaged, "talkbell.js"), "w") as f:
            f.write(script.replace("AGFzbQ", "AAAAAA"))
        # A policy that allows the page's scripts and its Worker, but not
        # WebAssembly; and a program damaged in transit.
        for folder, policy, why in ((os.path.dirname(PAGE), "script-src 'self' blob:", "security policy"),
                                    (damaged, None, "damaged")):
            with self.subTest(why=why):
                server, url = self.serve(folder, policy)
                self.addCleanup(server.server_close)
                self.addCleanup(server.shutdown)
                page = Browser(url=url, wait=False)
                self.addCleanup(page.close)
                page.wait(lambda: "could not start" in page.status(), timeout=20, what="the failure")
                self.assertIn(why, page.status())
                self.assertFalse(page.js("return document.getElementById('restart').hidden"))

    def test_other_apps_caches_on_the_same_host_are_kept(self):
        site = self.site()
        server, url = self.serve(site)
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        page = self.open_controlled(url)
        page.js_async("const done = arguments[0];"
                                         "caches.open('another-app').then((c) => c.put('x', new Response('x'))).then(done)")
        old = page.js_async("caches.keys().then(arguments[0])")
        with open(os.path.join(site, "service-worker.js")) as f:
            worker = f.read().replace('CACHE_PREFIX + "', 'CACHE_PREFIX + "next-')
        with open(os.path.join(site, "service-worker.js"), "w") as f:
            f.write(worker)
        page.open(url)
        page.wait(lambda: not set(old) - {"another-app"} & set(
            page.js_async("caches.keys().then(arguments[0])")), timeout=15,
            what="the old version's cache to go")
        self.assertIn("another-app", page.js_async("caches.keys().then(arguments[0])"))

    def test_a_new_build_reaches_the_page_within_two_reloads(self):
        # Files some days old, which a browser's HTTP cache keeps for hours.
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        site = os.path.join(folder.name, "site")
        shutil.copytree(os.path.dirname(PAGE), site)

        def age(days):
            for name in os.listdir(site):
                when = time.time() - days * 86400
                os.utime(os.path.join(site, name), (when, when))
        age(5)
        server, url = self.serve(site)
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        page = self.open_controlled(url)
        # The next build: a changed script and, as every build has, a
        # service worker of its own.
        with open(os.path.join(site, "talkbell.js"), "a") as f:
            f.write("\nwindow.__build = 'next';\n")
        with open(os.path.join(site, "service-worker.js")) as f:
            worker = f.read().replace('CACHE_PREFIX + "', 'CACHE_PREFIX + "next-')
        with open(os.path.join(site, "service-worker.js"), "w") as f:
            f.write(worker)
        age(4)
        page.open(url)  # the old page, which finds the new version and says so
        page.wait(lambda: "new version" in page.status(), timeout=15, what="the new version")
        self.assertIsNone(page.js("return window.__build"))
        page.open(url)
        self.assertEqual(page.js("return window.__build"), "next")


@chromium_only("touch and a phone's screen emulated (Emulation, Input.dispatchTouchEvent)")
class Phone(PageTest):
    """A phone-sized screen with touch: a tap brings up the keyboard, which
    types the bell times and Enter."""
    mobile = True

    def test_a_tap_and_the_on_screen_keyboard_start_a_talk(self):
        self.page.js("document.activeElement.blur()")
        self.page.cdp("Input.dispatchTouchEvent", type="touchStart", touchPoints=[{"x": 180, "y": 200}])
        self.page.cdp("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])
        self.page.wait(lambda: self.page.js("return document.activeElement.id") == "keys", what="the focus")
        self.page.cdp("Input.insertText", text="0,0,1")
        self.page.cdp("Input.insertText", text="\n")  # as an on-screen keyboard's Enter arrives
        self.page.wait_rows(lambda rows: rows[-3:-1] == PROMPTS)
        self.page.cdp("Input.insertText", text="\n")
        self.page.wait_rows(lambda rows: rows[-1].startswith("TIME"))
        self.assertLessEqual(self.page.js("return document.documentElement.scrollWidth"), 360)

    def test_a_tap_turns_the_clock_view_on(self):
        self.page.js("document.getElementById('keys').focus()")
        self.page.cdp("Input.insertText", text="0,0,0\n")
        self.page.wait_rows(lambda rows: rows[-3:-1] == PROMPTS)
        button = self.page.js("const b = document.getElementById('clock-view').getBoundingClientRect();"
                              "return [b.left + b.width / 2, b.top + b.height / 2]")
        self.page.cdp("Input.dispatchTouchEvent", type="touchStart", touchPoints=[{"x": button[0], "y": button[1]}])
        self.page.cdp("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])
        self.page.wait(lambda: self.page.js("return document.body.classList.contains('clock-view')"),
                       what="the clock view")
        self.page.js("document.getElementById('keys').focus()")
        self.page.cdp("Input.insertText", text="\n")  # Enter from the on-screen keyboard
        self.page.wait_rows(lambda rows: rows[-1].startswith("TIME"))
        self.page.js("document.querySelector('#clock .time').textContent = '999:59'")
        time.sleep(0.2)
        left, top, right, bottom, height, lines, width, tall = self.page.js(CLOCK_TEXT)
        self.assertEqual(lines, 1)
        self.assertTrue(height >= 0.5 * tall or right - left >= 0.6 * width, (height, right - left))


    def test_the_speakers_phone_code_at_a_laptops_size_and_a_phones(self):
        # Drawn at 10 px a module for a webcam at arm's length, the offer's
        # code is 530 px wide: on a phone's screen it is as wide as the
        # screen. (A page served over http, where a phone may be paired.)
        server, url = engines.serve(os.path.dirname(PAGE))
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        page = Browser(url=url, mobile=True)
        self.addCleanup(page.close)
        page.click("speakers-phone")
        for width, height in ((1366, 768), (360, 740)):
            with self.subTest(size=(width, height)):
                page.cdp("Emulation.setDeviceMetricsOverride", width=width, height=height,
                         deviceScaleFactor=1, mobile=width < 800)
                page.wait(lambda: page.js("return [innerWidth, innerHeight]") == [width, height],
                          what="the page at its new size")
                box = page.wait(lambda: page.js(
                    "const svg = document.querySelector('#pair-offer svg'); if (!svg) return null;"
                    "const r = svg.getBoundingClientRect();"
                    "return {left: r.left, right: r.right, px: r.width / svg.viewBox.baseVal.width,"
                    "        page: document.documentElement.scrollWidth}"), timeout=30, what="the offer's code")
                if width > 1000:
                    self.assertGreaterEqual(box["px"], 10, box)
                self.assertTrue(0 <= box["left"] and box["right"] <= width, box)
                self.assertLessEqual(box["page"], width, box)


if __name__ == "__main__":
    unittest.main()
