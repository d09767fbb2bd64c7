// The record of the session: for each talk, when it started, when each of
// its bells rang, and when and how it ended (the next talk's start, or
// talkbell's end by Ctrl+C or at the tick limit), in local time. It is kept
// on this device only (localStorage), across reloads and restarts, until
// the chair clears it; shown on request, and copied out as CSV.
const STORAGE_KEY = "talkbell-record";
const CSV_NAME = "talkbell-record.csv";
const CSV_HEADER = ["talk", "started", "first bell", "second bell", "third bell", "ended", "ended by"];
const NEXT_TALK = "next talk";
const PAGE_CLOSED = "page closed";

const recordButton = document.getElementById("record");
const panel = document.getElementById("record-panel");
const table = document.getElementById("record-table");
const copyButton = document.getElementById("record-copy");
const downloadLink = document.getElementById("record-download");
const clearButton = document.getElementById("record-clear");
const note = document.getElementById("record-note");

// `talks`: oldest first, each {started, bells: [first, second, third],
// ended, endedBy}; "" where there is nothing yet. `timing`: the talk being
// timed or in its time over, which the next talk or the end closes.
const record = {talks: load(), timing: null};

function load() {
  try {
    const talks = JSON.parse(localStorage.getItem(STORAGE_KEY) || "[]");
    return Array.isArray(talks) ? talks.filter((talk) => talk && Array.isArray(talk.bells)) : [];
  } catch {
    return [];  // storage refused or damaged: the record starts afresh
  }
}

function save() {
  try {
    localStorage.setItem(STORAGE_KEY, JSON.stringify(record.talks));
  } catch {
    // Storage refused (a private window, a full disk): kept for this page.
  }
  if (!panel.hidden) showRecord();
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
  save();
}

// A talk's first tick: the talk before it ends here.
export function recordTalkStart() {
  closeTalk(NEXT_TALK);
  record.timing = {started: localTime(new Date()), bells: ["", "", ""], ended: "", endedBy: ""};
  record.talks.push(record.timing);
  save();
}

export function recordBell(bell) {
  const talk = record.timing;
  if (!talk || bell < 1 || bell > talk.bells.length || talk.bells[bell - 1]) return;
  talk.bells[bell - 1] = localTime(new Date());
  save();
}

// talkbell has ended: `endedBy` says how ("Ctrl+C", "tick limit").
export function recordEnd(endedBy) {
  closeTalk(endedBy);
}

window.addEventListener("pagehide", () => closeTalk(PAGE_CLOSED));

function rows() {
  return record.talks.map((talk, i) => [String(i + 1), talk.started, ...talk.bells, talk.ended, talk.endedBy]);
}

// A field with a comma, a quote or a line end is quoted, as CSV has it.
function csvField(text) {
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

export function recordCSV() {
  return [CSV_HEADER, ...rows()].map((row) => row.map(csvField).join(",")).join("\r\n") + "\r\n";
}

function showRecord() {
  const head = document.createElement("tr");
  for (const name of CSV_HEADER) {
    const cell = document.createElement("th");
    cell.scope = "col";
    cell.textContent = name;
    head.append(cell);
  }
  const body = rows().map((row) => {
    const line = document.createElement("tr");
    for (const value of row) {
      const cell = document.createElement("td");
      cell.textContent = value;
      line.append(cell);
    }
    return line;
  });
  table.tBodies[0].replaceChildren(...body);
  table.tHead.replaceChildren(head);
  table.caption.textContent = record.talks.length ? `${record.talks.length} talks, oldest first` : "No talk yet";
  downloadLink.download = CSV_NAME;
  downloadLink.href = "data:text/csv;charset=utf-8," + encodeURIComponent(recordCSV());
}

recordButton.addEventListener("click", () => {
  panel.hidden = !panel.hidden;
  recordButton.setAttribute("aria-expanded", String(!panel.hidden));
  note.textContent = "";
  if (!panel.hidden) showRecord();
});

copyButton.addEventListener("click", () => {
  const copied = navigator.clipboard && navigator.clipboard.writeText(recordCSV());
  if (!copied) {
    note.textContent = "This browser does not let the page copy: use the download link.";
    return;
  }
  copied.then(() => { note.textContent = "Copied as CSV."; },
              () => { note.textContent = "This browser did not allow the copy: use the download link."; });
});

clearButton.addEventListener("click", () => {
  record.talks = record.timing ? [record.timing] : [];  // the talk being timed stays
  save();
  note.textContent = "The record is cleared.";
});
