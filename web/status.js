// The status line under the screen: one sentence of what the page is doing
// and what the chair can do, and the notes that stay beside it (a new
// version ready, a screen that may sleep), written from this state alone.

const statusElement = document.getElementById("status");

// `main`: the sentence of the moment. The notes stay until the page is
// reloaded.
const status = {main: "", updateReady: false, mayNotStayAwake: false};

const UPDATE_READY = "A new version of talkbell is ready: it takes over when the page is reloaded.";
const SLEEP_WARNING = "This browser cannot keep the screen awake: set the device's screen not to lock " +
    "during the session.";

function showStatus() {
  const parts = [status.main];
  if (status.mayNotStayAwake) parts.push(SLEEP_WARNING);
  if (status.updateReady) parts.push(UPDATE_READY);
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
