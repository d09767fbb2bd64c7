// The record of the session: for each talk, the bell times the program
// read, when it started, when each of its bells rang, and when and how it
// ended (the next talk's start, or talkbell's end by Ctrl+C or at the tick
// limit), in local time, and its overrun. It is kept on this device only
// (localStorage), across reloads and restarts, until the chair clears it
// (which can be undone for a few seconds); shown on request, and copied out
// as CSV.
//
// The record runs behind the bell: the program's tick, its tones and the
// visual bell never wait for it, and a fault in it switches the record off
// (the status line says so) while the talk goes on. What the bell's path
// does here is small and the same however long the record is; the writing
// to storage and to the open table comes a moment after.
import {guarded} from "./add-ons.js";
import {dateWords, overrun, shownTime, stampDate} from "./record-times.js";
import {noteRecordLeftInPlace, noteRecordSetAside} from "./status.js";

const RECORD = "The record";  // in the chair's words, on the status line if it fails
const STORAGE_KEY = "talkbell-record";
// A stored record that this page does not write is kept under this name
// (then "-2", "-3"... when that is taken), never overwritten.
const SET_ASIDE_KEY = "talkbell-record-set-aside";
// The record keeps the newest talks, the oldest going first: a thousand
// talks is many days of sessions, and about 200 kB stored.
const MAX_TALKS = 1000;
// The page's own fields are at most 25 characters (a local time); a longer
// one is not the page's.
const MAX_FIELD_LENGTH = 64;
const BELLS_PER_TALK = 3;
// A change is written to storage and to the open table this long after it:
// past the frame that shows a bell's first tone, well before its next.
const WRITE_DELAY_MS = 250;
const CSV_NAME = "talkbell-record.csv";
// The table's columns and the CSV's, in the chair's words.
const COLUMNS = ["talk", "bell times", "started", "first bell", "second bell", "third bell", "ended", "overrun",
                 "ended by"];
// The talk's number, the row's header; then its fields.
const NUMBER_COLUMN = 0;
// A clear can be taken back this long, the chair's session going on
// meanwhile: no question stops it.
const UNDO_MS = 10000;
const NEXT_TALK = "next talk";
const PAGE_CLOSED = "page closed";
// A CSV field that begins so is a formula to a spreadsheet; a leading
// apostrophe makes it text.
const FORMULA_START = /^[=+\-@\t\r]/;

const recordButton = document.getElementById("record");
const panel = document.getElementById("record-panel");
const table = document.getElementById("record-table");
const copyButton = document.getElementById("record-copy");
const downloadLink = document.getElementById("record-download");
const clearButton = document.getElementById("record-clear");
const undoButton = document.getElementById("record-undo");
const note = document.getElementById("record-note");

// `talks`: oldest first, each {started, bells: [first, second, third],
// ended, endedBy, bellTimes: [first, second, third]}; "" where there is
// nothing yet, and no `bellTimes` in a talk kept before the record had
// them. `bellTimes`: the minutes the program read, for the talks it times.
// `timing`: the talk being timed or in its time over, which the next talk
// or the end closes. `storable`: false while a stored record that could not
// be read, nor copied aside, is left in its place. `writeTimer`: the write
// to come; `changed`: the talks changed since the table was last brought up
// to date. `shown`: the open table's talks in order, each {talk, line (its
// row), group (its date's)}; a group is {date, body}. `cleared`: the talks
// that a clear took, while it may be undone; `undoTimer` ends that.
const record = {talks: [], bellTimes: null, timing: null, storable: true, writeTimer: null, changed: new Set(),
                shown: [], cleared: [], undoTimer: null};

function isField(value) {
  return typeof value === "string" && value.length <= MAX_FIELD_LENGTH;
}

// A bell time as the program holds it, a 32-bit integer.
function isBellTime(value) {
  return Number.isInteger(value) && value >= -(2 ** 31) && value < 2 ** 31;
}

const TALK_FIELDS = ["started", "bells", "ended", "endedBy"];
// Kept since the record had them: a talk stored before has none.
const LATER_FIELDS = ["bellTimes"];

// A talk as this page writes it, or wrote it before, and nothing else.
function isTalk(talk) {
  if (talk === null || typeof talk !== "object" || Array.isArray(talk)) return false;
  const names = Object.keys(talk);
  return TALK_FIELDS.every((name) => names.includes(name)) &&
      names.every((name) => TALK_FIELDS.includes(name) || LATER_FIELDS.includes(name)) &&
      isField(talk.started) && isField(talk.ended) && isField(talk.endedBy) &&
      Array.isArray(talk.bells) && talk.bells.length === BELLS_PER_TALK && talk.bells.every(isField) &&
      (!("bellTimes" in talk) ||
       Array.isArray(talk.bellTimes) && talk.bellTimes.length === BELLS_PER_TALK && talk.bellTimes.every(isBellTime));
}

// The talks of a stored record, or null when it is not what the page writes.
function readTalks(text) {
  let talks;
  try {
    talks = JSON.parse(text);
  } catch {
    return null;
  }
  return Array.isArray(talks) && talks.every(isTalk) ? talks : null;
}

function loadRecord() {
  let stored;
  try {
    stored = localStorage.getItem(STORAGE_KEY);
  } catch {
    return [];  // storage refused: the record is kept for this page
  }
  if (stored === null) return [];
  const talks = readTalks(stored);
  if (talks) return talks.slice(-MAX_TALKS);
  setAside(stored);
  return [];
}

function freeSetAsideKey() {
  let key = SET_ASIDE_KEY;
  for (let n = 2; localStorage.getItem(key) !== null; n++) key = `${SET_ASIDE_KEY}-${n}`;
  return key;
}

// A stored record the page cannot read is the chair's all the same: it is
// copied aside before a new one takes its place, or, where there is no
// room for the copy, left where it is and not written over.
function setAside(stored) {
  try {
    const key = freeSetAsideKey();
    localStorage.setItem(key, stored);
    localStorage.removeItem(STORAGE_KEY);
    noteRecordSetAside(key);
  } catch {
    record.storable = false;
    noteRecordLeftInPlace(STORAGE_KEY);
  }
}

function store() {
  if (!record.storable) return;
  try {
    localStorage.setItem(STORAGE_KEY, JSON.stringify(record.talks));
  } catch {
    // Storage refused (a private window, a full disk): kept for this page.
  }
}

// What has changed reaches storage and the open table now.
function writeOut() {
  clearTimeout(record.writeTimer);
  record.writeTimer = null;
  store();
  if (!panel.hidden) showChanges();
  record.changed.clear();
}

const writeLater = guarded(RECORD, writeOut);

function changed(talk) {
  record.changed.add(talk);
  if (record.writeTimer === null) record.writeTimer = setTimeout(writeLater, WRITE_DELAY_MS);
}

// "2026-12-20T21:48:06+01:00": ISO 8601 in the device's own time.
function localTime(date) {
  const two = (n) => String(n).padStart(2, "0");
  const offset = -date.getTimezoneOffset();
  const sign = offset < 0 ? "-" : "+";
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}T${two(date.getHours())}:` +
      `${two(date.getMinutes())}:${two(date.getSeconds())}${sign}${two(Math.floor(Math.abs(offset) / 60))}:` +
      `${two(Math.abs(offset) % 60)}`;
}

function closeTalk(endedBy) {
  const talk = record.timing;
  if (!talk) return;
  record.timing = null;
  talk.ended = localTime(new Date());
  talk.endedBy = endedBy;
  changed(talk);
}

// The program has read its bell times: the talks it times ring at these.
export const recordBellTimes = guarded(RECORD, (minutes) => {
  record.bellTimes = minutes.slice(0, BELLS_PER_TALK);
});

// A talk's first tick: the talk before it ends here.
export const recordTalkStart = guarded(RECORD, () => {
  closeTalk(NEXT_TALK);
  const talk = record.timing = {started: localTime(new Date()), bells: ["", "", ""], ended: "", endedBy: ""};
  if (record.bellTimes) talk.bellTimes = record.bellTimes.slice();
  record.talks.push(talk);
  if (record.talks.length > MAX_TALKS) record.talks.splice(0, record.talks.length - MAX_TALKS);
  changed(talk);
});

export const recordBell = guarded(RECORD, (bell) => {
  const talk = record.timing;
  if (!talk || bell < 1 || bell > talk.bells.length || talk.bells[bell - 1]) return;
  talk.bells[bell - 1] = localTime(new Date());
  changed(talk);
});

// talkbell has ended: `endedBy` says how ("Ctrl+C", "tick limit").
export const recordEnd = guarded(RECORD, (endedBy) => {
  closeTalk(endedBy);
});

// "10,12,15", as they are typed; "" for a talk kept without them.
function bellTimesText(talk) {
  return talk.bellTimes ? talk.bellTimes.join(",") : "";
}

// A talk's fields in the order of the columns, each time through `time`.
function fieldsOf(talk, i, time) {
  return [String(i + 1), bellTimesText(talk), time(talk.started), ...talk.bells.map(time), time(talk.ended),
          overrun(talk.bells[BELLS_PER_TALK - 1], talk.ended), talk.endedBy];
}

// The CSV's row: the times as they are kept.
function row(talk, i) {
  return fieldsOf(talk, i, (stamp) => stamp);
}

// A field with a comma, a quote or a line end is quoted, as CSV has it.
function csvField(text) {
  const plain = FORMULA_START.test(text) ? "'" + text : text;
  return /[",\r\n]/.test(plain) ? `"${plain.replace(/"/g, '""')}"` : plain;
}

function recordCSV() {
  return [COLUMNS, ...record.talks.map(row)].map((fields) => fields.map(csvField).join(",")).join("\r\n") +
      "\r\n";
}

// A talk's row: its number heads it, and each cell carries its column's
// name, which a narrow screen shows over the value.
function newLine(body) {
  const line = body.insertRow();
  COLUMNS.forEach((name, n) => {
    const cell = document.createElement(n === NUMBER_COLUMN ? "th" : "td");
    if (n === NUMBER_COLUMN) cell.scope = "row";
    cell.dataset.label = name;
    line.append(cell);
  });
  return line;
}

function fillLine(entry, i) {
  const fields = fieldsOf(entry.talk, i, (stamp) => shownTime(stamp, entry.group.date));
  fields.forEach((value, n) => {
    if (entry.line.cells[n].textContent !== value) entry.line.cells[n].textContent = value;
  });
}

// The talks of a day under their date, said once: a group of rows of its
// own, headed by the date. A talk whose start is not a time as the record
// keeps it stays under the date before.
function groupFor(talk) {
  const last = record.shown.length ? record.shown[record.shown.length - 1].group : null;
  const date = stampDate(talk.started) || (last ? last.date : "");
  if (last && last.date === date) return last;
  const group = {date, body: table.createTBody()};
  if (date) {
    const heading = document.createElement("th");
    heading.scope = "rowgroup";
    heading.colSpan = COLUMNS.length;
    heading.textContent = dateWords(date);
    const line = group.body.insertRow();
    line.className = "date";
    line.append(heading);
  }
  return group;
}

function captionWords(count) {
  if (count === 0) return "No talks yet";
  if (count === 1) return "One talk";
  const kept = count >= MAX_TALKS ? `; the record keeps the newest ${MAX_TALKS}` : "";
  return `${count} talks, oldest first${kept}`;
}

// The open table follows the record row by row: talks gone from its front
// (the oldest past the limit, or cleared) leave, with their date where no
// talk of it is left, and the rest are numbered again; new ones join at its
// end; of the others, only the rows of changed talks are written again.
function showChanges() {
  let gone = false;
  while (record.shown.length && record.shown[0].talk !== record.talks[0]) {
    const {line, group} = record.shown.shift();
    line.remove();
    if (!record.shown.length || record.shown[0].group !== group) group.body.remove();
    gone = true;
  }
  if (gone) record.shown.forEach((entry, i) => { entry.line.cells[NUMBER_COLUMN].textContent = String(i + 1); });
  for (const talk of record.changed) {
    const i = record.shown.findLastIndex((entry) => entry.talk === talk);
    if (i >= 0) fillLine(record.shown[i], i);
  }
  while (record.shown.length < record.talks.length) {
    const i = record.shown.length;
    const talk = record.talks[i];
    const group = groupFor(talk);
    const entry = {talk, line: newLine(group.body), group};
    record.shown.push(entry);
    fillLine(entry, i);
  }
  table.caption.textContent = captionWords(record.talks.length);
}

function showRecord() {
  const head = document.createElement("tr");
  for (const name of COLUMNS) {
    const cell = document.createElement("th");
    cell.scope = "col";
    cell.textContent = name;
    head.append(cell);
  }
  table.tHead.replaceChildren(head);
  for (const body of [...table.tBodies]) body.remove();
  record.shown = [];
  showChanges();
  makeDownload();
}

// The download's text is made when it may be used, not at every change.
function makeDownload() {
  downloadLink.download = CSV_NAME;
  downloadLink.href = "data:text/csv;charset=utf-8," + encodeURIComponent(recordCSV());
}

function setUpRecord() {
  record.talks = loadRecord();

  // What has changed is written before the page goes, or hides (a hidden
  // page may be discarded without a word). A page where nothing changed
  // writes nothing, nor over what another tab of the page has written.
  window.addEventListener("pagehide", guarded(RECORD, () => {
    closeTalk(PAGE_CLOSED);
    if (record.writeTimer !== null) writeOut();
  }));
  document.addEventListener("visibilitychange", guarded(RECORD, () => {
    if (document.visibilityState === "hidden" && record.writeTimer !== null) writeOut();
  }));

  recordButton.addEventListener("click", guarded(RECORD, () => {
    panel.hidden = !panel.hidden;
    recordButton.setAttribute("aria-expanded", String(!panel.hidden));
    note.textContent = "";
    if (!panel.hidden) showRecord();
  }));

  // A pointer, a key's focus or a click on the link: the text is made
  // before the browser takes it.
  for (const type of ["pointerdown", "focus", "click"]) {
    downloadLink.addEventListener(type, guarded(RECORD, makeDownload));
  }

  copyButton.addEventListener("click", guarded(RECORD, () => {
    const copied = navigator.clipboard && navigator.clipboard.writeText(recordCSV());
    if (!copied) {
      note.textContent = "This browser does not let the page copy: use the download link.";
      return;
    }
    copied.then(() => { note.textContent = "Copied as CSV."; },
                () => { note.textContent = "This browser did not allow the copy: use the download link."; });
  }));

  clearButton.addEventListener("click", guarded(RECORD, clearRecord));
  undoButton.addEventListener("click", guarded(RECORD, undoClear));
}

function talksWords(count) {
  return count === 1 ? "one talk" : `${count} talks`;
}

// The record is cleared at once, and stays so if the page goes; for a few
// seconds the talks it took can be put back, without a question in the
// chair's way meanwhile. The talk being timed stays.
function clearRecord() {
  const taken = record.talks.filter((talk) => talk !== record.timing);
  record.talks = record.timing ? [record.timing] : [];
  writeOut();
  if (!panel.hidden) makeDownload();
  if (!taken.length && !record.cleared.length) {
    note.textContent = "The record is cleared.";
    return;
  }
  record.cleared = [...record.cleared, ...taken];  // a second clear is undone with the first
  clearTimeout(record.undoTimer);
  record.undoTimer = setTimeout(guarded(RECORD, endUndo), UNDO_MS);
  undoButton.hidden = false;
  note.textContent = `The record is cleared (${talksWords(record.cleared.length)}). ` +
      `Undo within ${UNDO_MS / 1000} seconds puts ${record.cleared.length === 1 ? "it" : "them"} back.`;
}

// The talks cleared go back before those kept or begun since.
function undoClear() {
  if (!record.cleared.length) return;
  const back = record.cleared.length;
  record.talks = [...record.cleared, ...record.talks].slice(-MAX_TALKS);
  endUndo();
  writeOut();
  if (!panel.hidden) showRecord();
  note.textContent = `The clear is undone: ${talksWords(back)} back in the record.`;
}

function endUndo() {
  clearTimeout(record.undoTimer);
  record.undoTimer = null;
  record.cleared = [];
  const focused = document.activeElement === undoButton;
  undoButton.hidden = true;
  if (focused) clearButton.focus();  // not lost with the button
  if (note.textContent.startsWith("The record is cleared")) note.textContent = "The record is cleared.";
}

guarded(RECORD, setUpRecord)();
