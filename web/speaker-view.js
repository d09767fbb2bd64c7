// The speaker view: the clock of the talkbell page that opened this window,
// as that page shows it, large enough to fill any screen, lit while a tone
// sounds there. It never writes to the program. A view whose page has gone
// says so instead of showing a time that no longer runs, and asks the
// page again until one answers (a reloaded page does).
import {drawClockFace} from "./clock-face.js";

// The page is asked again this often while it does not answer.
const HELLO_MS = 1000;
const NO_PAGE = "The speaker view shows the clock of talkbell's page: open it there, with the Speaker view button.";
const PAGE_GONE = "talkbell's page is closed or reloading: this view follows it again once it is back.";

const clockElement = document.getElementById("clock");
const statusElement = document.getElementById("speaker-status");
const MESSAGE_ORIGIN = location.protocol === "file:" ? "*" : location.origin;

// `answered`: the page has answered since its last word that it goes.
const view = {answered: false};

function say(words) {
  document.body.classList.toggle("ended", words !== "");
  if (statusElement.textContent !== words) statusElement.textContent = words;
}

function hello() {
  const page = window.opener;
  if (!page || page.closed) {
    view.answered = false;
    say(page ? PAGE_GONE : NO_PAGE);
    return;
  }
  if (!view.answered) page.postMessage({talkbellSpeakerHello: true}, MESSAGE_ORIGIN);
}

window.addEventListener("message", (event) => {
  if (event.source !== window.opener || !event.data) return;
  const message = event.data;
  if (message.talkbellClosed) {
    view.answered = false;
    say(PAGE_GONE);
  } else if (message.talkbellClock) {
    view.answered = true;
    drawClockFace(clockElement, String(message.time), Number(message.bells) || 0, message.overtime === true);
    document.body.classList.toggle("ringing", message.ringing === true);
    say(String(message.ended || ""));
  }
});

hello();
setInterval(hello, HELLO_MS);
