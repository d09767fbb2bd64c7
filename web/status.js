// The status line under the screen: one sentence of what the page is doing
// and what the chair can do, and the notes that stay beside it (a new
// version ready, a screen that may sleep, a window that was blocked),
// written from this state alone.

const statusElement = document.getElementById("status");

// `main`: the sentence of the moment. The notes stay until the page is
// reloaded.
// `speakerViewBlocked` stays until the speaker view opens. `partsOff`: the
// parts of the page switched off after a failure, in the chair's words.
// `recordSetAside`: a stored record that the page could not read was put
// aside under another name; `recordLeftInPlace`: there was no room to, and
// it stays under its own.
// `typedAhead`: the keys that wait for the program's next read. `phones`:
// the pairing of a phone and the phones joined, in a sentence or two.
const status = {main: "", typedAhead: "", phones: "", updateReady: false, mayNotStayAwake: false, speakerViewBlocked: false, partsOff: [],
                recordSetAside: "", recordLeftInPlace: ""};

const UPDATE_READY = "A new version of talkbell is ready: it takes over when the page is reloaded.";
const SLEEP_WARNING = "This browser cannot keep the screen awake: set the device's screen not to lock " +
    "during the session.";
const recordSetAsideNote = (key) => `The stored record could not be read: it is kept aside as "${key}" ` +
    "in this browser's storage, and a new record is started.";
const recordLeftInPlaceNote = (key) => "The stored record could not be read, and there is no room to copy it: " +
    `it is left as it is under "${key}", and this session's record is kept only while the page is open.`;
const SPEAKER_VIEW_BLOCKED = "This browser blocked the speaker view's window: allow pop-ups for this page, " +
    "then press Speaker view again.";

function showStatus() {
  const parts = [status.main, status.typedAhead, status.phones];
  if (status.mayNotStayAwake) parts.push(SLEEP_WARNING);
  if (status.updateReady) parts.push(UPDATE_READY);
  if (status.speakerViewBlocked) parts.push(SPEAKER_VIEW_BLOCKED);
  for (const part of status.partsOff) parts.push(`${part} failed and is switched off; the talk and its bells go on.`);
  if (status.recordSetAside) parts.push(recordSetAsideNote(status.recordSetAside));
  if (status.recordLeftInPlace) parts.push(recordLeftInPlaceNote(status.recordLeftInPlace));
  const text = parts.filter((part) => part).join(" ");
  if (statusElement.textContent !== text) statusElement.textContent = text;
}

export function setStatus(main) {
  status.main = main;
  showStatus();
}

export function noteTypedAhead(words) {
  status.typedAhead = words;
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

// A part of the page failed: `name` in the chair's words ("The record").
export function noteAddOnOff(name) {
  if (!status.partsOff.includes(name)) status.partsOff.push(name);
  showStatus();
}

export function noteRecordSetAside(key) {
  status.recordSetAside = key;
  showStatus();
}

export function noteRecordLeftInPlace(key) {
  status.recordLeftInPlace = key;
  showStatus();
}

export function notePhones(words) {
  status.phones = words;
  showStatus();
}
