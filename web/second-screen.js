// The speaker's clock on a second screen: a window of the page's own
// (speaker.html), which the chair drags to the lectern's monitor or the
// projector and makes full screen there, and, where the browser has it, a
// small window of the clock kept on top of every other (Document
// Picture-in-Picture). Both show this page's clock face and its visual
// bell, and say when talkbell has ended here; neither writes to the
// program, and closing either changes nothing in the talk.
import {CLOCK_FACE_HTML, drawClockFace} from "./clock-face.js";
import {screenElement} from "./screen.js";
import {noteSpeakerViewBlocked} from "./status.js";

const SPEAKER_PAGE = "speaker.html";
const SPEAKER_WINDOW = "talkbell-speaker";
const SPEAKER_FEATURES = "popup,width=960,height=540";
const ON_TOP_SIZE = {width: 360, height: 200};

const speakerButton = document.getElementById("speaker-view");
const onTopButton = document.getElementById("clock-on-top");

// What the speaker sees: the face, the bell and, once talkbell has ended
// here, the words that say so. `speaker`: the speaker view's window, once
// it has opened or said hello. `onTop`: the always-on-top window's clock.
// `message`: the one message sent, rewritten in place.
const mirror = {time: "", bells: 0, overtime: false, ringing: false, ended: "", speaker: null, onTop: null,
                message: {talkbellClock: true, time: "", bells: 0, overtime: false, ringing: false, ended: ""}};

// A page opened from a file has no origin to name: its messages go to any
// window, and the speaker view checks that they come from its opener.
const MESSAGE_ORIGIN = location.protocol === "file:" ? "*" : location.origin;

function show() {
  const speaker = mirror.speaker;
  if (speaker && speaker.closed) mirror.speaker = null;
  else if (speaker) {
    Object.assign(mirror.message, {time: mirror.time, bells: mirror.bells, overtime: mirror.overtime,
                                   ringing: mirror.ringing, ended: mirror.ended});
    speaker.postMessage(mirror.message, MESSAGE_ORIGIN);
  }
  const onTop = mirror.onTop;
  if (onTop) {
    drawClockFace(onTop.clock, mirror.time, mirror.bells, mirror.overtime);
    onTop.body.classList.toggle("ringing", mirror.ringing);
    onTop.body.classList.toggle("ended", mirror.ended !== "");
    if (onTop.status.textContent !== mirror.ended) onTop.status.textContent = mirror.ended;
  }
}

function isMirrored() {
  return mirror.speaker !== null || mirror.onTop !== null;
}

export function mirrorClock(time, bells, overtime) {
  if (time === mirror.time && bells === mirror.bells && overtime === mirror.overtime) return;
  mirror.time = time;
  mirror.bells = bells;
  mirror.overtime = overtime;
  if (isMirrored()) show();
}

export function mirrorRinging(on) {
  if (on === mirror.ringing) return;
  mirror.ringing = on;
  if (isMirrored()) show();
}

// "" while talkbell runs; what to say once it has ended.
export function mirrorEnded(words) {
  mirror.ended = words;
  if (isMirrored()) show();
}

speakerButton.addEventListener("click", () => {
  const opened = window.open(SPEAKER_PAGE, SPEAKER_WINDOW, SPEAKER_FEATURES);
  noteSpeakerViewBlocked(!opened);
  if (opened) mirror.speaker = opened;  // it says hello once loaded, and is answered
  screenElement.focus({preventScroll: true});
});

// A speaker view that loads (opened, reloaded, or left open across a
// reload of this page) says hello, and is brought up to date at once.
window.addEventListener("message", (event) => {
  const message = event.data;
  if (!message || message.talkbellSpeakerHello !== true || !event.source) return;
  if (MESSAGE_ORIGIN !== "*" && event.origin !== location.origin) return;
  mirror.speaker = event.source;
  show();
});

// A page that goes tells its speaker view, which says so rather than show
// a time that no longer runs.
window.addEventListener("pagehide", () => {
  if (mirror.speaker && !mirror.speaker.closed)
    mirror.speaker.postMessage({talkbellClosed: true}, MESSAGE_ORIGIN);
});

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
    show();
  }).catch(() => {});  // refused without a gesture: the button is pressed again
}

if ("documentPictureInPicture" in window) {
  onTopButton.hidden = false;
  onTopButton.addEventListener("click", () => {
    openOnTop();
    screenElement.focus({preventScroll: true});
  });
}
