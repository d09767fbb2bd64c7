// The status line under the screen: one sentence of what the page is doing
// and what the chair can do, and the notes that stay beside it (a new
// version ready, a screen that may sleep, a window that was blocked),
// written from this state alone.

const statusElement = document.getElementById("status");

// `main`: the sentence of the moment. The notes stay until the page is
// reloaded.
// `speakerViewBlocked` stays until the speaker view opens.
const status = {main: "", updateReady: false, mayNotStayAwake: false, speakerViewBlocked: false};

const UPDATE_READY = "A new version of talkbell is ready: it takes over when the page is reloaded.";
const SLEEP_WARNING = "This browser cannot keep the screen awake: set the device's screen not to lock " +
    "during the session.";
const SPEAKER_VIEW_BLOCKED = "This browser blocked the speaker view's window: allow pop-ups for this page, " +
    "then press Speaker view again.";

function showStatus() {
  const parts = [status.main];
  if (status.mayNotStayAwake) parts.push(SLEEP_WARNING);
  if (status.updateReady) parts.push(UPDATE_READY);
  if (status.speakerViewBlocked) parts.push(SPEAKER_VIEW_BLOCKED);
  const text = parts.filter((part) => part).join(" ");
  if (statusElement.textContent !== text) statusElement.textContent = text;
}

export function setStatus(main) {
  status.main = main;
  showStatus();
}

export function noteUpdateReady() {
  status.updateReady = true;
  showStatus();
}

export function noteScreenMaySleep() {
  status.mayNotStayAwake = true;
  showStatus();
}

export function noteSpeakerViewBlocked(blocked) {
  status.speakerViewBlocked = blocked;
  showStatus();
}
