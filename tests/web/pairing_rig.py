"""Two devices on a network of their own, for pairing the chair's page with
the speaker's phone: each browser in a network namespace, the chair's
page served from the chair's host on its link's address, the chair's
Chromium with a fake camera that the test shows pictures to.

    rig = Rig(phone_engine="firefox")      # or linked=False: no way between them
    rig.chair.click("speakers-phone"); url = rig.offer_url()
    rig.open_phone(url); rig.camera.show(rig.answer_png())
    ...; rig.close()

The pages are those of the built page's folder (test_page.PAGE).
"""

import contextlib
import os
import shutil
import tempfile
import time
import urllib.parse

import test_page
from agent_session import AgentSession
from fake_camera import FakeCamera
from network_namespaces import Network
import network_namespaces
import qr_reader

PAGE_FOLDER = os.path.dirname(os.path.abspath(test_page.PAGE))
CHAIR_ADDRESS, PHONE_ADDRESS = "10.241.0.1", "10.241.0.2"
# A phone that has no way to the chair's host: its link leads to a host
# that forwards nothing (as does the chair's, at PHONE_ADDRESS).
ELSEWHERE_ADDRESS, LONELY_PHONE_ADDRESS = "10.241.0.5", "10.241.0.6"
# The namespaces are the test's own: any port is free in them.
PAGE_PORT = 8080
ORIGIN = f"http://{CHAIR_ADDRESS}:{PAGE_PORT}"

# Put before the pages' own scripts on both devices: every data channel
# the page makes or is given, when it opened and closed (on the machine's
# clock, which both browsers share), each message sent and each redraw of
# the clock's time; and a way for the test to send on the page's channel
# what the page never would.
CHANNEL_WATCH = """(() => {
  const now = () => performance.timeOrigin + performance.now();
  const record = window.__pairing = {opened: [], closed: [], sent: [], drawn: [], channels: [], described: [],
                                     hidden: []};
  document.addEventListener("visibilitychange", () => record.hidden.push(document.hidden));
  // The page's timers held, as a tab hidden for a while holds them: no
  // interval's callback runs while window.__intervalsHeld is set.
  const setInterval = window.setInterval;
  window.setInterval = (callback, ms, ...rest) =>
    setInterval(() => { if (!window.__intervalsHeld) callback(...rest); }, ms);
  const RealConnection = window.RTCPeerConnection;
  if (!RealConnection) return;
  const watch = (channel) => {
    record.channels.push(channel);
    channel.addEventListener("open", () => record.opened.push(now()));
    channel.addEventListener("close", () => record.closed.push(now()));
  };
  const create = RealConnection.prototype.createDataChannel;
  RealConnection.prototype.createDataChannel = function (...rest) {
    const channel = create.apply(this, rest);
    watch(channel);
    return channel;
  };
  window.RTCPeerConnection = class extends RealConnection {
    constructor(...rest) {
      super(...rest);
      this.addEventListener("datachannel", (e) => watch(e.channel));
    }
  };
  // When the page took the other device's description: for the chair's
  // page, the moment it read the phone's answer.
  const describe = RealConnection.prototype.setRemoteDescription;
  RealConnection.prototype.setRemoteDescription = function (description, ...rest) {
    record.described.push([now(), description && description.type]);
    return describe.call(this, description, ...rest);
  };
  const send = RTCDataChannel.prototype.send;
  RTCDataChannel.prototype.send = function (data) {
    record.sent.push([now(), typeof data === "string" ? data.slice(0, 200) : "(binary)"]);
    return send.call(this, data);
  };
  window.__sendOnChannel = (data) => {
    const open = record.channels.filter((c) => c.readyState === "open");
    for (const channel of open) send.call(channel, data);
    return open.length;
  };
  document.addEventListener("DOMContentLoaded", () => {
    const time = document.querySelector("#clock .time");
    if (!time) return;
    new MutationObserver(() => record.drawn.push([now(), time.textContent]))
        .observe(time, {characterData: true, childList: true, subtree: true});
  });
})();"""

# What a device's clock shows, and what it says. The time over is the
# attribute's presence (the chair's page sets it empty), or "true".
FACE = ("const c = document.getElementById('clock'), s = document.getElementById('speaker-status');"
        "if (!c || !document.body) return {time: '', bells: '0', over: false, ringing: false, said: '', shown: false};"
        "const t = c.querySelector('.time');"
        "return {time: t ? t.textContent : '', bells: c.dataset.bells || '0',"
        "over: c.hasAttribute('data-overtime') && c.dataset.overtime !== 'false',"
        "ringing: document.body.classList.contains('ringing'), said: s ? s.textContent.trim() : '',"
        "shown: !!t && getComputedStyle(c).display !== 'none' && getComputedStyle(t).display !== 'none'"
        "       && getComputedStyle(c).visibility !== 'hidden' && t.getBoundingClientRect().width > 0}")

# The box in the viewport of a code: an svg, or the svg an element holds,
# scrolled into view; null until it is there and shown (an element shown
# before its code is drawn is not yet a code).
BOX = ("const e = document.querySelector(arguments[0]); if (!e) return null;"
       "const shown = e.matches('svg') ? e : e.querySelector('svg');"
       "if (!shown || getComputedStyle(e).display === 'none') return null; shown.scrollIntoView({block: 'nearest'});"
       "const r = shown.getBoundingClientRect(); if (r.width < 1 || r.height < 1) return null;"
       "return {x: r.left, y: r.top, width: r.width, height: r.height}")

# A code drawn edge to edge needs the quiet zone that paper gives it.
MARGIN_PX = 24
# How long a device may take to show a code or to pair, on a loaded machine.
SHOW_LIMIT_S = 30


def missing():
    """Why the pairing suites cannot run here, or None."""
    return network_namespaces.missing() or qr_reader.missing(PAGE_FOLDER)


class Device(test_page.Browser):
    """A browser with a page open in it, driven through an agent in its
    host; the same methods as the suites' own Browser."""

    def __init__(self, agent, engine, url, arguments=(), preferences=None, wait=True):
        self.agent, self.engine_name, self.arguments, self.preferences = agent, engine, arguments, preferences
        super().__init__(url=url, before_page=CHANNEL_WATCH, wait=wait)

    def launch(self):
        self.session = self.agent
        self.agent.launch(self.engine_name, self.scripts, self.arguments, self.preferences)
        self.driver = None
        self.engine = self.engine_name

    def face(self):
        return self.js(FACE)

    def record(self, field):
        return self.js("return window.__pairing ? window.__pairing[arguments[0]] : []", field)

    def screenshot_of(self, selector, margin=MARGIN_PX):
        """A PNG of the element (or the svg it holds) once it is shown."""
        box = self.wait(lambda: self.js(BOX, selector), timeout=SHOW_LIMIT_S, what=f"{selector} shown")
        box = {"x": max(0, box["x"] - margin), "y": max(0, box["y"] - margin),
               "width": box["width"] + 2 * margin, "height": box["height"] + 2 * margin}
        return self.session.screenshot(box)

    def wait(self, condition, timeout=10, what="the page"):
        """As the suites' wait, with this device's face and status in a
        failure's words rather than a console screen it may not have."""
        deadline = time.monotonic() + timeout
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > deadline:
                try:
                    seen = {"face": self.face(), "status": self.js(
                        "const s = document.getElementById('status'); return s ? s.textContent : null")}
                except Exception as e:  # nothing to read
                    seen = repr(e)
                raise AssertionError(f"waited {timeout} s for {what}; the {self.engine_name} device: {seen}")
            time.sleep(0.05)


class Rig:
    def __init__(self, phone_engine="chromium", linked=True):
        self.phone_engine, self.linked = phone_engine, linked
        self.chair = self.phone = None
        self.folder = tempfile.mkdtemp(prefix="talkbell-pairing-")
        self.network = Network().__enter__()
        try:
            self.build_network()
            self.camera = FakeCamera(self.folder)
            self.chair_agent = AgentSession(self.network, self.chair_host)
            self.chair_agent.serve(PAGE_FOLDER, CHAIR_ADDRESS, PAGE_PORT)
            self.phone_agent = AgentSession(self.network, self.phone_host)
            if not linked:  # the page's URL answers there all the same, from a copy of the page
                self.phone_agent.serve(PAGE_FOLDER, CHAIR_ADDRESS, PAGE_PORT)
            self.open_chair()
        except BaseException:
            self.close()
            raise

    def build_network(self):
        self.chair_host = self.network.host("chair")
        self.phone_host = self.network.host("phone")
        if self.linked:
            self.network.link(self.chair_host, CHAIR_ADDRESS, self.phone_host, PHONE_ADDRESS)
            self.network.route_by_default(self.chair_host, PHONE_ADDRESS)
            self.network.route_by_default(self.phone_host, CHAIR_ADDRESS)
        else:
            # Each device on a network of its own, whose router leads
            # nowhere.
            elsewhere = self.network.host("elsewhere")
            self.network.link(self.chair_host, CHAIR_ADDRESS, elsewhere, PHONE_ADDRESS)
            self.network.link(self.phone_host, LONELY_PHONE_ADDRESS, elsewhere, ELSEWHERE_ADDRESS)
            self.network.route_by_default(self.chair_host, PHONE_ADDRESS)
            self.network.route_by_default(self.phone_host, ELSEWHERE_ADDRESS)
            self.network.add_address(self.phone_host, CHAIR_ADDRESS)

    def open_chair(self):
        # A page of a plain http address is not a secure context, which the
        # camera needs: the test's address is taken for one.
        arguments = self.camera.arguments() + ["--unsafely-treat-insecure-origin-as-secure=" + ORIGIN]
        self.chair = Device(self.chair_agent, "chromium", ORIGIN + "/index.html", arguments)

    def open_phone(self, url):
        """The phone opens the offer's URL, as its camera's app does."""
        if self.phone is None:
            self.phone = Device(self.phone_agent, self.phone_engine, url, wait=False)
        else:
            # A code scanned opens its URL in a page of its own: not a move
            # within the page already open, which a new fragment alone is.
            self.phone.open("about:blank", wait=False)
            self.phone.open(url, wait=False)

    def offer_url(self):
        """The URL in the chair's offer code, read from a screenshot of it."""
        png = self.chair.screenshot_of("#pair-offer")
        url = qr_reader.read_qr(png, PAGE_FOLDER)
        if url is None:
            raise AssertionError(f"no code read from the offer (kept as {self.keep('offer.png', png)})")
        return url

    def answer_png(self):
        return self.phone.screenshot_of("#pair-answer")

    def show_answer_to_camera(self):
        self.camera.show(self.answer_png())

    def pair(self):
        """The whole pairing as a person does it: Speaker's phone pressed,
        the offer's URL opened on the phone, its answer held up to the
        chair's camera. The offer's URL."""
        self.camera.show_nothing()
        self.chair.click("speakers-phone")
        url = self.offer_url()
        self.open_phone(url)
        self.show_answer_to_camera()
        self.wait_following("the phone paired")
        return url

    def wait_following(self, what, limit_s=SHOW_LIMIT_S):
        try:
            return self.phone.wait(lambda: (lambda f: f if f["shown"] and f["said"] == "" else None)(
                self.phone.face()), timeout=limit_s, what=what)
        except AssertionError as e:
            raise AssertionError(f"{e}; the chair's status: {self.chair.status()!r}") from None

    def keep(self, name, data):
        """Keeps a picture that failed, past the rig's end: its path."""
        folder = tempfile.mkdtemp(prefix="talkbell-pairing-failed-")
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def close(self):
        try:
            for agent in ("phone_agent", "chair_agent"):
                if getattr(self, agent, None):
                    with contextlib.suppress(Exception):
                        getattr(self, agent).close()
        finally:
            self.network.close()
            shutil.rmtree(self.folder, ignore_errors=True)


def parsed_offer(url):
    """The offer's URL in parts: where it leads, and its digits."""
    parts = urllib.parse.urlsplit(url)
    return f"{parts.scheme}://{parts.netloc}", parts.path, parts.fragment
