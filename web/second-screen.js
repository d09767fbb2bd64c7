// The speaker's clock on a second screen: a window of the page's own
// (speaker.html), which the chair drags to the lectern's monitor or the
// projector and makes full screen there, and, where the browser has it, a
// small window of the clock kept on top of every other (Document
// Picture-in-Picture). Both show this page's clock face and its visual
// bell, and say when talkbell has ended here; neither writes to the
// program, and closing either changes nothing in the talk.
import {guarded} from "./add-ons.js";
import {CLOCK_FACE_HTML, drawClockFace} from "./clock-face.js";
import {tellPhones} from "./phone-link.js";
import {HELLO_MS, channelId, openChannel, readMessage} from "./speaker-channel.js";
import {noteSpeakerViewBlocked} from "./status.js";

const SPEAKER_PAGE = "speaker.html";
const SPEAKER_WINDOW = "talkbell-speaker";
const SPEAKER_FEATURES = "popup,width=960,height=540";
const ON_TOP_SIZE = {width: 360, height: 200};
// A speaker view that has not asked for this long is taken to be closed.
const VIEW_SILENT_MS = 4 * HELLO_MS;
const SPEAKER_VIEW = "The speaker view";
const CLOCK_ON_TOP = "The clock on top";

const speakerButton = document.getElementById("speaker-view");
const onTopButton = document.getElementById("clock-on-top");

// What the speaker sees: the face, the bell, and what talkbell is doing
// here (`state`). `viewAskedAt`: when a speaker view last asked, on the
// page's clock. `onTop`: the always-on-top window's clock. `message`: the
// one clock message sent, rewritten in place.
const mirror = {channel: openChannel(), viewAskedAt: -Infinity, onTop: null,
                message: {kind: "clock", page: channelId(), time: "0:00", bells: 0, overtime: false, ringing: false,
                          state: "running"}};

function hasSpeakerView() {
  return performance.now() - mirror.viewAskedAt < VIEW_SILENT_MS;
}

const tellSpeakerView = guarded(SPEAKER_VIEW, () => {
  if (mirror.channel && hasSpeakerView()) mirror.channel.postMessage(mirror.message);
});

// The clock on top says it in the speaker's words, as the speaker view does.
const ENDED_WORDS = {ended: "talkbell has ended on the chair's page.",
                     failed: "talkbell could not start on the chair's page."};

const drawOnTop = guarded(CLOCK_ON_TOP, () => {
  const onTop = mirror.onTop;
  if (!onTop) return;
  const message = mirror.message;
  const ended = message.state !== "running";
  drawClockFace(onTop.clock, message.time, message.bells, message.overtime);
  onTop.body.classList.toggle("ringing", message.ringing);
  onTop.body.classList.toggle("ended", ended);
  const words = ended ? ENDED_WORDS[message.state] : "";
  if (onTop.status.textContent !== words) onTop.status.textContent = words;
});

function show() {
  tellSpeakerView();
  tellPhones(mirror.message);
  drawOnTop();
}

export function mirrorClock(time, bells, overtime) {
  const message = mirror.message;
  if (time === message.time && bells === message.bells && overtime === message.overtime) return;
  Object.assign(message, {time, bells, overtime});
  show();
}

export function mirrorRinging(on) {
  if (on === mirror.message.ringing) return;
  mirror.message.ringing = on;
  show();
}

// What talkbell is doing here: "running", "ended" or "failed".
export function mirrorEnded(state) {
  mirror.message.state = state || "running";
  show();
}

// A speaker view already open (left from before a reload, or opened by
// another chair's page) is told to follow this page; otherwise one opens.
speakerButton.addEventListener("click", () => {
  if (mirror.channel && hasSpeakerView()) {
    mirror.channel.postMessage({kind: "follow", page: mirror.message.page});
    tellSpeakerView();
    noteSpeakerViewBlocked(false);
  } else {
    const opened = window.open(SPEAKER_PAGE, SPEAKER_WINDOW, SPEAKER_FEATURES);
    noteSpeakerViewBlocked(!opened);
  }
});

if (!mirror.channel) speakerButton.hidden = true;  // a browser without the channel has no speaker view

// A speaker view asks every half second (opened, reloaded, or left open
// across a reload of this page), and is answered at once.
if (mirror.channel) {
  mirror.channel.addEventListener("message", guarded(SPEAKER_VIEW, (event) => {
    const message = readMessage(event);
    if (!message || message.kind !== "hello") return;
    mirror.viewAskedAt = performance.now();
    mirror.channel.postMessage(mirror.message);
  }));
}

// A page that goes tells its speaker view, which says so rather than show
// a time that no longer runs. (A page whose tab crashes says nothing: the
// view finds it silent.)
window.addEventListener("pagehide", guarded(SPEAKER_VIEW, () => {
  if (mirror.channel) mirror.channel.postMessage({kind: "gone", page: mirror.message.page});
}));

// --- The clock on top of every window ----------------------------------------

function openOnTop() {
  window.documentPictureInPicture.requestWindow(ON_TOP_SIZE).then((view) => {
    const page = view.document;
    const style = page.createElement("link");
    style.rel = "stylesheet";
    style.href = new URL("style.css", location.href).href;
    page.head.append(style);
    page.title = "talkbell";
    page.body.className = "speaker on-top";
    const clock = page.createElement("div");
    clock.id = "clock";
    clock.setAttribute("role", "timer");
    clock.innerHTML = CLOCK_FACE_HTML;
    const status = page.createElement("p");
    status.id = "speaker-status";
    page.body.append(clock, status);
    mirror.onTop = {view, clock, status, body: page.body};
    view.addEventListener("pagehide", () => { if (mirror.onTop && mirror.onTop.view === view) mirror.onTop = null; });
    drawOnTop();
  }).catch(() => {});  // refused without a gesture: the button is pressed again
}

if ("documentPictureInPicture" in window) {
  onTopButton.hidden = false;
  onTopButton.addEventListener("click", openOnTop);
}
