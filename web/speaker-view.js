// The speaker view: the clock of the chair's talkbell page, as that page
// shows it, large enough to fill any screen, lit while a tone sounds there.
// It never writes to the program. It follows one chair's page at a time:
// the first that answers, or the one where Speaker view was pressed last.
// When that page goes (reloaded, closed, gone to another site, its tab
// crashed) the view hides the time and says so, and follows the next
// talkbell page that answers.
import {drawClockFace} from "./clock-face.js";
import {HELLO_MS, PAGE_SILENT_MS, channelId, openChannel, readMessage} from "./speaker-channel.js";

const WAITING = "Waiting for the chair's page: open talkbell there and press Speaker view.";
const PAGE_GONE = "The chair's page has gone; waiting for it.";
const NO_CHANNEL = "This browser cannot show a speaker view: use the clock view on the chair's page.";
const STATE_WORDS = {running: "", ended: "talkbell has ended on the chair's page.",
                     failed: "talkbell could not start on the chair's page."};

const clockElement = document.getElementById("clock");
const statusElement = document.getElementById("speaker-status");

// `following`: the chair's page followed, or null; `heardAt`: when it last
// spoke, on this window's clock.
const view = {channel: openChannel(), following: null, heardAt: 0, hello: {kind: "hello", view: channelId()}};

function say(words) {
  document.body.classList.toggle("ended", words !== "");
  if (statusElement.textContent !== words) statusElement.textContent = words;
}

function lose(words) {
  view.following = null;
  document.body.classList.remove("ringing");
  say(words);
}

function ask() {
  if (view.following !== null && performance.now() - view.heardAt > PAGE_SILENT_MS) lose(PAGE_GONE);
  view.channel.postMessage(view.hello);
}

function show(message) {
  drawClockFace(clockElement, message.time, message.bells, message.overtime);
  document.body.classList.toggle("ringing", message.ringing);
  say(STATE_WORDS[message.state]);
}

function take(event) {
  const message = readMessage(event);
  if (!message || message.kind === "hello") return;
  if (message.kind === "follow") {
    view.following = message.page;
    view.heardAt = performance.now();
    window.focus();
    return;
  }
  if (message.page !== view.following) {
    if (view.following !== null || message.kind !== "clock") return;
    view.following = message.page;
  }
  if (message.kind === "gone") {
    lose(PAGE_GONE);
    return;
  }
  view.heardAt = performance.now();
  show(message);
}

if (view.channel) {
  say(WAITING);
  view.channel.addEventListener("message", take);
  ask();
  setInterval(ask, HELLO_MS);
  // A hidden window's timers are slowed: shown again, it asks at once (and
  // hides a time it has not heard for a while until the page answers).
  document.addEventListener("visibilitychange", () => { if (document.visibilityState === "visible") ask(); });
} else {
  say(NO_CHANNEL);
}
