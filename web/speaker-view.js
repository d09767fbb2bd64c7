// The speaker view: the clock of the chair's talkbell page, as that page
// shows it, large enough to fill any screen, lit while a tone sounds there.
// It never writes to the program. It follows one chair's page at a time:
// the first that answers, or the one where Speaker view was pressed last.
// When that page goes (reloaded, closed, gone to another site, its tab
// crashed) the view hides the time and says so, and follows the next
// talkbell page that answers.
import {drawClockFace} from "./clock-face.js";
import {keepOffline} from "./offline.js";
import {answerChair} from "./phone-answer.js";
import {HELLO_MS, PAGE_SILENT_MS, channelId, openChannel, readMessage} from "./speaker-channel.js";

const WAITING = "Waiting for the chair's page: open talkbell there and press Speaker view.";
const PAGE_GONE = "The chair's page has gone; waiting for it.";
const NO_CHANNEL = "This browser cannot show a speaker view: use the clock view on the chair's page.";
const STATE_WORDS = {running: "", ended: "talkbell has ended on the chair's page.",
                     failed: "talkbell could not start on the chair's page."};

const clockElement = document.getElementById("clock");
const statusElement = document.getElementById("speaker-status");

// A view that has just heard its page need not ask it (the page tells the
// time at every tick), but it asks at least this often, so that the page
// knows it is there.
const ASK_AT_LEAST_MS = 2 * HELLO_MS;

// A view opened from the chair's pairing code (on the speaker's phone) has
// the chair's offer in its address, and follows that page over the link
// the two make, not over the browser's channel.
const PAIRING_ADDRESS = /^#([0-9]+)$/;
const pairingOffer = PAIRING_ADDRESS.exec(location.hash);

// `following`: the chair's page followed, or null; `heardAt`: when it last
// spoke, and `askedAt` when this view last asked, on this window's clock;
// `silence`: the timer that finds the page silent. `wakeLock`: the screen
// kept on, on a phone.
const view = {channel: pairingOffer ? null : openChannel(), wakeLock: null, following: null, heardAt: 0,
              askedAt: -Infinity, silence: 0,
              hello: {kind: "hello", view: channelId()}};

function say(words) {
  document.body.classList.toggle("ended", words !== "");
  if (statusElement.textContent !== words) statusElement.textContent = words;
}

function lose(words) {
  view.following = null;
  document.body.classList.remove("ringing");
  say(words);
}

// The page's silence is found as soon as it has lasted PAGE_SILENT_MS, not
// at the next ask: found only every HELLO_MS, the time stayed up to half a
// second longer, two ticks behind the chair's page.
function watchSilence() {
  clearTimeout(view.silence);
  if (view.following === null) return;
  const left = view.heardAt + PAGE_SILENT_MS - performance.now();
  if (left > 0) view.silence = setTimeout(watchSilence, left);
  else lose(PAGE_GONE);
}

function heard() {
  view.heardAt = performance.now();
  watchSilence();
}

function ask() {
  const now = performance.now();
  if (view.following !== null && now - view.heardAt > PAGE_SILENT_MS) lose(PAGE_GONE);
  const heardLately = view.following !== null && now - view.heardAt < HELLO_MS;
  if (heardLately && now - view.askedAt < ASK_AT_LEAST_MS) return;
  view.askedAt = now;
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
    heard();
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
  heard();
  show(message);
}

// The phone's screen stays on while it shows the chair's clock (where the
// browser can keep it on: a page served over https).
function keepAwake() {
  if (view.wakeLock || document.visibilityState !== "visible" || !("wakeLock" in navigator)) return;
  view.wakeLock = navigator.wakeLock.request("screen").then((lock) => {
    lock.addEventListener("release", () => { view.wakeLock = null; });
    return lock;
  }).catch(() => { view.wakeLock = null; });
}

if (pairingOffer) {
  keepOffline(() => {});
  answerChair(pairingOffer[1], {show, lose, say, joined: () => say("")});
  keepAwake();
  document.addEventListener("visibilitychange", keepAwake);
  // The chair's new code, opened in this same tab, is a new pairing.
  window.addEventListener("hashchange", () => location.reload());
} else if (view.channel) {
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
