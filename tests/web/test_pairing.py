"""The speaker's phone paired with the chair's page, end to end: two
browsers on two hosts of the test's own (network namespaces joined by a
veth pair), the chair's page served from the chair's host, the phone
opening the URL of the chair's code, the chair's fake camera shown the
phone's answer. Then the phone follows the chair's talk, says so when the
chair's page goes, and takes nothing of a wrong shape; two hosts with no
way between them say that they cannot reach each other.

The pairing_rig module says how the hosts, the browsers and the camera
are made. Skipped, with the reason, when not root, without `ip netns`, a
browser, or the page (and its QR reader) built, unless
TALKBELL_REQUIRE_ALL_SUITES=1.
"""

import io
import os
import re
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import test_talkbell as console_tests  # noqa: E402
import engines  # noqa: E402
import test_page  # noqa: E402
from test_page import ENTER, PROMPTS, seconds_of  # noqa: E402
import network_namespaces  # noqa: E402
import pairing_rig  # noqa: E402
from pairing_rig import ORIGIN, Rig, parsed_offer  # noqa: E402

from PIL import Image  # noqa: E402

# The phone's words when the chair's page is gone, and when the two
# devices cannot reach each other: words about the network.
UNREACHABLE = r"(?i)network|reach"
# A phone says that the chair's page has gone within this long of its going
# (at once when the channel closes, after this long of silence otherwise)...
GONE_LIMIT_S = 3
# ... and the two devices that cannot reach each other say so this long
# after the answer is read.
UNREACHABLE_LIMIT_S = 20
# What the test's own reads add to a limit on a loaded machine of two
# cores: a poll of two browsers through their agents, each waiting its
# turn for a core.
POLL_ALLOWANCE_S = 1.5
# A talk whose bells come a minute apart, its clock moved to a few seconds
# before each.
BELLS = "1,2,3"
BEFORE_A_BELL_MS = 4000


def says(pattern, text):
    return re.search(pattern, text or "") is not None


def available(engine, codes=True):
    """Why a device of the engine cannot be paired here (or, without
    `codes`, put on the rig), or None."""
    reason = (pairing_rig.missing() if codes else network_namespaces.missing()) or engines.missing(engine)
    if not reason and engine != "chromium":
        reason = console_tests.PulseAudioServer.missing()
    if not reason and not os.path.exists(test_page.PAGE):
        reason = f"the page is not built ({test_page.PAGE}): make web needs emscripten"
    return reason


class PairingTest(unittest.TestCase):
    phone_engine = "chromium"
    linked = True

    def setUp(self):
        reason = available("chromium") or available(self.phone_engine)
        if reason:
            test_page.unavailable(reason)
        self.rig = Rig(self.phone_engine, self.linked)
        self.addCleanup(self.rig.close)
        self.chair = self.rig.chair

    def start_talk(self, bell_times=BELLS):
        # Pairing left the keys with its own controls: the chair clicks the
        # console, as a person would, to type there.
        self.chair.click("screen")
        self.chair.type(bell_times + ENTER)
        self.chair.wait_rows(lambda rows: rows[-3:-1] == PROMPTS)
        self.chair.type(ENTER)
        self.chair.wait_rows(lambda rows: rows[-1].startswith("TIME"))

    def offer(self):
        """Speaker's phone pressed: the offer's URL, read from its code."""
        self.rig.camera.show_nothing()
        self.chair.click("speakers-phone")
        return self.rig.offer_url()

    def watch(self, want, what, timeout):
        """The phone's face once `want(face)` holds, within `timeout`; until
        then, whenever both devices show a time, the phone's is the chair's
        to a tick. Also whether the phone was lit while the chair rang."""
        deadline, lit = time.monotonic() + timeout, False
        while True:
            chair, phone = self.rig.chair.face(), self.rig.phone.face()
            if want(phone):
                return phone, lit
            if chair["shown"] and phone["shown"] and chair["time"] and phone["time"]:
                self.assert_within_a_tick(chair, phone)
            lit = lit or (chair["ringing"] and phone["ringing"])
            if time.monotonic() > deadline:
                self.fail(f"{what}: not within {timeout} s; the phone: {phone}; the chair: {chair}")
            time.sleep(0.05)

    def assert_within_a_tick(self, chair, phone):
        # Two reads that straddle the third bell's tick read the talk's last
        # time and the time over's first: a tick apart too.
        if chair["over"] == phone["over"]:
            self.assertLessEqual(abs(seconds_of(chair["time"]) - seconds_of(phone["time"])), 1, (chair, phone))
        else:
            talk, over = (phone, chair) if chair["over"] else (chair, phone)
            self.assertTrue(seconds_of(talk["time"]) >= 59 and seconds_of(over["time"]) <= 1, (chair, phone))

    def move_to_before(self, minute):
        """The chair's clock moved to a few seconds before the minute, and
        both devices past the jump, which is not a tick."""
        shown = seconds_of(self.chair.face()["time"])
        self.chair.move_clock(minute * 60000 - BEFORE_A_BELL_MS - shown * 1000)
        after = minute * 60 - BEFORE_A_BELL_MS // 1000

        def moved(device):
            face = device.face()
            return face["over"] or seconds_of(face["time"] or "0:00") >= after
        for device in (self.chair, self.rig.phone):
            device.wait(lambda: moved(device), what=f"the clock moved to {after} s")

    def gone_within(self, what, started, limit_s):
        """Waits for the phone to hide the time and say why; how long that
        took from `started`."""
        def said(face):
            return face if face["said"] and not face["shown"] else None
        face = self.rig.phone.wait(lambda: said(self.rig.phone.face()), timeout=limit_s + POLL_ALLOWANCE_S,
                                   what=what)
        took = time.monotonic() - started
        self.assertLessEqual(took, limit_s + POLL_ALLOWANCE_S, (what, face))
        return face

    def follows(self, what):
        return self.rig.wait_following(what)


class ChromiumPhone(PairingTest):
    """The chair's Chromium and a phone's Chromium, paired by the codes."""

    def test_the_phone_follows_a_talk_with_bells(self):
        url = self.offer()
        origin, path, digits = parsed_offer(url)
        self.assertEqual(origin, ORIGIN, url)
        self.assertEqual(path, "/speaker.html", url)  # the chair's page's own folder
        self.assertRegex(digits, r"^[0-9]+$", url)
        self.rig.open_phone(url)
        self.rig.show_answer_to_camera()
        self.follows("the phone paired")
        self.start_talk()
        self.follow_the_bells()

    def follow_the_bells(self):
        for bell in (1, 2, 3):
            with self.subTest(bell=bell):
                self.move_to_before(bell)
                face, lit = self.watch(lambda face: face["bells"] == str(bell), f"bell {bell}'s marks",
                                       timeout=BEFORE_A_BELL_MS / 1000 + 10)
                if not lit:  # the marks may come a moment before the tone
                    self.watch(lambda face: face["ringing"] and self.chair.face()["ringing"],
                               f"bell {bell}'s light on the phone while the chair rings", timeout=10)
                face, _ = self.watch(lambda face: not self.chair.face()["ringing"] and not face["ringing"],
                                     f"bell {bell}'s tones", timeout=15)
                self.assertEqual(face["over"], bell == 3, face)
        face, _ = self.watch(lambda face: face["time"].startswith("+0:0") and seconds_of(face["time"]) >= 2,
                             "the time over", timeout=10)
        self.assertEqual((face["bells"], face["over"], face["said"]), ("3", True, ""), face)

    def test_the_typed_answer_pairs_as_the_code_does(self):
        url = self.offer()
        self.rig.open_phone(url)
        words = self.rig.phone.wait(lambda: self.rig.phone.js(
            "const w = document.getElementById('pair-answer-words'); return w && w.textContent.trim()"),
            timeout=pairing_rig.SHOW_LIMIT_S, what="the answer's words")
        self.chair.js("document.getElementById('pair-answer-text').scrollIntoView({block: 'nearest'})")  # as a chair scrolls to it
        self.chair.click("pair-answer-text")
        self.chair.type(words)
        self.chair.key("Enter", "Enter", 13, "\r")
        self.follows("the phone paired by the typed answer")
        self.start_talk()
        self.watch(lambda face: face["time"] not in ("", "0:00"), "the talk's time", timeout=10)

    def test_the_chair_page_reloaded_then_closed(self):
        self.rig.pair()
        self.start_talk()
        self.watch(lambda face: face["time"] not in ("", "0:00"), "the talk", timeout=10)
        started = time.monotonic()
        self.chair.js("window.__replacedDocument = true; setTimeout(() => location.reload(), 0)")
        self.gone_within("the chair's page reloaded", started, GONE_LIMIT_S)
        self.chair.wait_opening()
        with self.subTest("paired again"):
            self.rig.pair()
            self.start_talk()
            self.chair.move_clock(5000)  # a time the last talk never showed on the phone
            self.watch(lambda face: face["shown"] and seconds_of(face["time"]) >= 5, "the new talk", timeout=10)
        with self.subTest("closed"):
            chair_window = self.chair.session.window()
            elsewhere = self.chair.session.new_window("about:blank")
            self.chair.session.switch(chair_window)
            started = time.monotonic()
            self.chair.session.close_window()
            self.chair.session.switch(elsewhere)
            face = self.gone_within("the chair's page closed", started, GONE_LIMIT_S)
            self.assertNotEqual(face["said"], "")

    def test_the_chair_page_hidden_or_its_timers_held(self):
        # A chair's tab hidden behind another draws no frames, and after a
        # few minutes runs its timers once a minute: the phone still
        # follows it, between talks and in a talk.
        self.rig.pair()
        with self.subTest("timers held between talks"):
            self.chair.js("window.__intervalsHeld = true")
            self.stays_following(GONE_LIMIT_S + 3)
            self.chair.js("window.__intervalsHeld = false")
        with self.subTest("hidden in a talk"):
            self.start_talk()
            chair_window = self.chair.session.window()
            self.chair.session.new_window("about:blank", "tab")
            times = self.stays_following(GONE_LIMIT_S + 3)
            self.chair.session.switch(chair_window)
            self.assertEqual(self.chair.record("hidden")[:1], [True], "the chair's page was not hidden")
            # The talk's seconds went on on the phone.
            self.assertGreaterEqual(len({seconds_of(t) for t in times}), GONE_LIMIT_S + 1, times)

    def stays_following(self, seconds):
        """Watches the phone for `seconds`: it shows a time and says
        nothing throughout. The times it showed."""
        deadline, times = time.monotonic() + seconds, []
        while time.monotonic() < deadline:
            face = self.rig.phone.face()
            self.assertTrue(face["shown"] and face["said"] == "", face)
            times.append(face["time"])
            time.sleep(0.1)
        return times

    def test_a_message_of_a_wrong_shape_closes_the_channel(self):
        for name, message in WRONG_SHAPES.items():
            with self.subTest(wrong_shape=name):
                self.rig.pair()
                if not self.chair.rows()[-1].startswith("TIME"):
                    self.start_talk()
                self.watch(lambda face: face["shown"] and face["time"] != "", "the talk", timeout=10)
                closed_before = len(self.rig.phone.record("closed"))
                self.assertGreater(self.chair.js("return window.__sendOnChannel(arguments[0])", message), 0,
                                   "no open channel on the chair's page")
                started = time.monotonic()
                deadline = started + GONE_LIMIT_S + POLL_ALLOWANCE_S
                while len(self.rig.phone.record("closed")) == closed_before:
                    self.assertNotIn(WRONG_TIME, self.rig.phone.face()["time"], name)
                    self.assertLess(time.monotonic(), deadline, f"{name}: the phone kept the channel open")
                    time.sleep(0.05)
                face = self.gone_within(f"{name}: the phone's words", started, GONE_LIMIT_S)
                self.assertNotIn(WRONG_TIME, face["time"] + face["said"], name)
                self.assertNotIn(WRONG_WORDS, face["said"], name)


# What the chair's page never sends: each must close the channel, and none
# may show on the phone.
WRONG_TIME, WRONG_WORDS = "13:37", "hacked"
WRONG_SHAPES = {
    "not JSON": WRONG_TIME,
    "a field too many": '{"kind": "clock", "time": "13:37", "bells": 3, "overtime": false, "ringing": true, '
                        '"state": "running", "words": "hacked"}',
    "bells as text": '{"kind": "clock", "time": "13:37", "bells": "3", "overtime": false, "ringing": true, '
                     '"state": "running"}',
    "a list": '["clock", "13:37", 3]',
    "a long text": '{"time": "' + "1" * 60000 + ':37"}',
}


class FirefoxPhone(ChromiumPhone):
    """The chair's Chromium and a phone's Firefox (which needs no camera)."""
    phone_engine = "firefox"


class FirefoxChair(unittest.TestCase):
    @unittest.skip("Firefox's fake camera (media.navigator.streams.fake) shows a picture of its own making, green "
                   "with a moving bar, and takes no file; a file reaches it only through a v4l2loopback device "
                   "(media.video_loopback_dev), which needs a kernel module these machines lack: the chair's camera "
                   "cannot be shown the phone's code")
    def test_firefox_as_the_chair(self):
        pass


class Unreachable(PairingTest):
    """The phone on a network with no way to the chair's host (it has the
    page from a copy at the same address): after the answer is read, both
    devices say that they cannot reach each other on this network."""
    linked = False

    def test_both_devices_say_they_cannot_reach_each_other(self):
        self.rig.open_phone(self.offer())
        self.rig.show_answer_to_camera()
        started = time.monotonic()
        deadline = started + UNREACHABLE_LIMIT_S + POLL_ALLOWANCE_S
        while True:
            phone, status = self.rig.phone.face(), self.chair.status()
            self.assertFalse(phone["shown"] and phone["time"] and phone["said"] == "",
                             f"the phone follows a chair it cannot reach: {phone}")
            if says(UNREACHABLE, phone["said"]) and says(UNREACHABLE, status):
                break
            self.assertLess(time.monotonic(), deadline,
                            f"not said within {UNREACHABLE_LIMIT_S} s: the phone: {phone}; the chair: {status!r}")
            time.sleep(0.1)


class PairingHarness(unittest.TestCase):
    """The rig itself, without the page's pairing: both hosts reach the
    chair's page over their link and only there, a screenshot of an
    element, and the chair's camera seeing what the test shows it after
    the capture began."""

    def setUp(self):
        reason = available("chromium", codes=False)
        if reason:
            test_page.unavailable(reason)

    def make_rig(self, linked):
        self.rig = Rig("chromium", linked)
        self.addCleanup(self.rig.close)
        return self.rig

    def test_the_phone_loads_the_chair_page_over_the_link(self):
        rig = self.make_rig(linked=True)
        rig.open_phone(ORIGIN + "/speaker.html")
        rig.phone.wait(lambda: rig.phone.face()["said"], what="the speaker view's words")
        box = rig.phone.js(ELEMENT_BOX, "speaker-status")
        png = rig.phone.session.screenshot(box)
        self.assertEqual(Image.open(io.BytesIO(png)).size, (round(box["width"]), round(box["height"])))
        self.assertEqual(rig.phone.js("return location.origin"), ORIGIN)

    def test_the_chair_camera_sees_a_picture_shown_while_it_captures(self):
        rig = self.make_rig(linked=True)
        rig.chair.js_async(START_CAPTURE)
        for dark, light in ((0, 255), (255, 0)):
            with self.subTest(left=dark, right=light):
                rig.camera.show(halves(dark, light), fill=1.0)
                rig.chair.wait(lambda: halves_seen(rig.chair.js(SAMPLE_HALVES), dark, light),
                               what=f"the camera to see {dark} and {light}")


ELEMENT_BOX = ("const r = document.getElementById(arguments[0]).getBoundingClientRect();"
               "return {x: r.left, y: r.top, width: r.width, height: r.height}")
# The camera's stream in a video of the chair's page, once, as the page's
# own pairing takes it; and the mean grey of its left and right halves.
START_CAPTURE = ("const done = arguments[0]; navigator.mediaDevices.getUserMedia({video: {width: 1280, height: 720}})"
                 ".then(async (stream) => { const v = window.__testVideo = document.createElement('video');"
                 "v.muted = true; v.srcObject = stream; await v.play(); done(true); }, (e) => done(String(e)))")
SAMPLE_HALVES = ("const v = window.__testVideo, c = new OffscreenCanvas(v.videoWidth, v.videoHeight),"
                 "x = c.getContext('2d'); x.drawImage(v, 0, 0); const d = x.getImageData(0, 0, c.width, c.height).data;"
                 "const sums = [0, 0], counts = [0, 0];"
                 "for (let i = 0; i < d.length; i += 4 * 97) { const half = (i / 4) % c.width < c.width / 2 ? 0 : 1;"
                 "sums[half] += d[i]; counts[half]++; } return sums.map((s, i) => s / counts[i])")
# Chromium takes the file's grey for video levels (16 to 235), and
# stretches it to full range: black and white stay black and white.
GREY_TOLERANCE = 20


def halves(left, right):
    picture = Image.new("L", (640, 360), right)
    picture.paste(left, (0, 0, 320, 360))
    out = io.BytesIO()
    picture.save(out, "PNG")
    return out.getvalue()


def halves_seen(seen, left, right):
    return abs(seen[0] - left) < GREY_TOLERANCE and abs(seen[1] - right) < GREY_TOLERANCE


if __name__ == "__main__":
    unittest.main()
