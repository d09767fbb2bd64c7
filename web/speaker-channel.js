// What the chair's page and the speaker view say to each other. They talk
// over a BroadcastChannel, which the browser opens only between pages of
// one origin (on a page opened from a file, only between the browser's
// local files): no window of another site can reach it, whatever it knows
// of the windows' names. Neither side holds the other's window, so either
// may reload, close or come back, and a new chair's page is found with
// nothing pressed. Every message taken is checked for its origin and its
// shape; anything else is ignored.
//
//   {kind: "hello", view}    a speaker view asks the chair's pages to answer
//   {kind: "clock", page, time, bells, overtime, ringing, state}
//                            a chair's page's clock face, now
//   {kind: "follow", page}   the chair pressed Speaker view on this page
//   {kind: "gone", page}     this chair's page is going
export const SPEAKER_CHANNEL = "talkbell-speaker-view";
// A speaker view asks this often; a chair's page that has not answered for
// PAGE_SILENT_MS has gone (closed, or its tab crashed).
export const HELLO_MS = 500;
export const PAGE_SILENT_MS = 1250;
// What talkbell is doing on the chair's page.
export const PAGE_STATES = ["running", "ended", "failed"];

const ID_LENGTH = 16;
const ID_PATTERN = /^[0-9a-z]{16}$/;
// A clock's face as the page draws it: "12:05", "+0:42", "-0:03", "***:**".
const TIME_PATTERN = /^[+-]?[0-9*]{1,6}:[0-9*]{2}$/;
const BELL_MARKS_MAX = 3;
// The origin a channel's message names: a page's own, or for local files,
// which have no origin to name, what the browser says for them.
const OWN_ORIGINS = location.protocol === "file:" ? ["null", "file://"] : [location.origin];
const FIELDS = {
  hello: {view: "id"},
  clock: {page: "id", time: "time", bells: "bells", overtime: "boolean", ringing: "boolean", state: "state"},
  follow: {page: "id"},
  gone: {page: "id"},
};

// A window's name for itself on the channel, for as long as it is loaded.
export function channelId() {
  const figures = [];
  const random = new Uint32Array(ID_LENGTH);
  crypto.getRandomValues(random);
  for (const value of random) figures.push((value % 36).toString(36));
  return figures.join("");
}

export function openChannel() {
  return typeof BroadcastChannel === "function" ? new BroadcastChannel(SPEAKER_CHANNEL) : null;
}

function fieldIsValid(type, value) {
  switch (type) {
    case "id": return typeof value === "string" && ID_PATTERN.test(value);
    case "time": return typeof value === "string" && TIME_PATTERN.test(value);
    case "bells": return Number.isInteger(value) && value >= 0 && value <= BELL_MARKS_MAX;
    case "boolean": return typeof value === "boolean";
    case "state": return PAGE_STATES.includes(value);
  }
  return false;
}

// The message of a channel event, or null for one that talkbell did not
// send: another origin's, a field too many or too few, of a wrong type.
export function readMessage(event) {
  return OWN_ORIGINS.includes(event.origin) ? checkMessage(event.data) : null;
}

// `message` if it is one that talkbell sends, else null.
export function checkMessage(message) {
  if (!message || typeof message !== "object" || Array.isArray(message)) return null;
  const fields = Object.hasOwn(FIELDS, message.kind) ? FIELDS[message.kind] : null;
  if (!fields) return null;
  const names = Object.keys(message);
  if (names.length !== Object.keys(fields).length + 1) return null;
  for (const name of names)
    if (name !== "kind" && !(Object.hasOwn(fields, name) && fieldIsValid(fields[name], message[name]))) return null;
  return message;
}
