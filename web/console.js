// The page as talkbell's console: a screen that shows what the program
// writes, a keyboard that types lines into it as a console does (echo,
// Backspace, Enter, Ctrl+Z, Ctrl+C), and a loudspeaker for its tones. The
// program itself runs in a Worker (program.js), so that a hidden tab's
// throttled timers cannot make a bell late.
"use strict";

const MAX_ROWS = 1000;          // rows kept on the screen; older ones scroll away
const MAX_LINE_BYTES = 4094;    // a typed line, as a terminal line holds it
const TONE_GAIN = 0.25;
const TONE_FADE_S = 0.005;      // no click at a tone's ends
// A tone is scheduled this far ahead of the audio clock: one due at once
// would lose the start that the audio thread has already rendered.
const TONE_LEAD_S = 0.02;
const AUDIO_IDLE_MS = 2000;     // the audio is suspended this long after its last use
const INTERRUPT_STATUS = 130;   // what a shell reports for a program ended by Ctrl+C
const KEYS_SENTINEL = " ";      // kept in the typing surface, so that Backspace on a phone always fires

const screenElement = document.getElementById("screen");
const consoleElement = document.getElementById("console");
const keys = document.getElementById("keys");
const statusElement = document.getElementById("status");
const restartButton = document.getElementById("restart");

// --- The screen ----------------------------------------------------------

// Rows of text and a cursor; each row is a span of the <pre>, with "\n"
// between rows, so that the console's innerText is the rows, top to bottom.
const screen = {rows: [], spans: [], row: 0, col: 0, dirty: new Set(), cursorRow: 0};

function clearScreen() {
  consoleElement.replaceChildren();
  screen.rows = [];
  screen.spans = [];
  screen.row = screen.col = screen.cursorRow = 0;
  rowsShown = 0;
  addRow();
  screen.dirty.add(0);
  render();
}

function addRow() {
  if (screen.rows.length > 0) consoleElement.append("\n");
  const span = document.createElement("span");
  consoleElement.append(span);
  screen.rows.push("");
  screen.spans.push(span);
  if (screen.rows.length > MAX_ROWS) {
    screen.spans[0].nextSibling.remove();  // its "\n"
    screen.spans.shift().remove();
    screen.rows.shift();
    screen.row--;
    screen.cursorRow--;
    screen.dirty = new Set([...screen.dirty].map((r) => r - 1).filter((r) => r >= 0));
  }
}

function putChar(ch) {
  let text = screen.rows[screen.row];
  if (screen.col > text.length) text += " ".repeat(screen.col - text.length);
  screen.rows[screen.row] = text.slice(0, screen.col) + ch + text.slice(screen.col + 1);
  screen.col++;
  screen.dirty.add(screen.row);
}

function newRow() {
  screen.row++;
  screen.col = 0;
  if (screen.row === screen.rows.length) addRow();
}

// Bytes as a console shows them: "\r" returns to the start of the row, "\n"
// starts a new one, and every printable byte overwrites the cell under the
// cursor.
function putBytes(bytes) {
  for (const byte of bytes) {
    switch (byte) {
      case 0x0d: screen.col = 0; break;
      case 0x0a: newRow(); break;
      case 0x08: screen.col = Math.max(0, screen.col - 1); break;
      case 0x09: screen.col = (Math.floor(screen.col / 8) + 1) * 8; break;
      default:
        if (byte >= 0x20 && byte !== 0x7f) putChar(String.fromCharCode(byte));
    }
  }
  scheduleRender();
}

function putText(text) {
  for (const ch of text) {
    if (ch === "\n") newRow();
    else putChar(ch);
  }
  scheduleRender();
}

// The cursor's row is drawn as the text before the cursor, the cell under
// it and the text after it: three nodes kept for the life of the page, whose
// text alone changes as a tick rewrites the row.
const cursorNodes = {before: new Text(), cell: document.createElement("span"), after: new Text()};
cursorNodes.cell.className = "cursor";
cursorNodes.cell.append(new Text(" "));

function setText(node, text) {
  if (node.data !== text) node.data = text;
}

function renderRow(index) {
  const span = screen.spans[index];
  const text = screen.rows[index];
  if (index !== screen.row) {
    if (span.childNodes.length === 1 && span.firstChild.nodeType === Node.TEXT_NODE) setText(span.firstChild, text);
    else span.replaceChildren(text);
    return;
  }
  if (cursorNodes.before.parentNode !== span) span.replaceChildren(cursorNodes.before, cursorNodes.cell, cursorNodes.after);
  setText(cursorNodes.before, text.slice(0, screen.col));
  setText(cursorNodes.cell.firstChild, text[screen.col] || " ");
  setText(cursorNodes.after, text.slice(screen.col + 1));
}

// The screen is drawn once a frame, however many writes came in it, and not
// at all while the tab is hidden.
let renderPending = false;
let rowsShown = 0;

function scheduleRender() {
  if (renderPending) return;
  renderPending = true;
  requestAnimationFrame(() => {
    renderPending = false;
    render();
  });
}

function render() {
  if (screen.cursorRow !== screen.row) {
    screen.dirty.add(screen.cursorRow);
    screen.dirty.add(screen.row);
    screen.cursorRow = screen.row;
  }
  screen.dirty.add(screen.row);
  for (const index of screen.dirty) if (index < screen.rows.length) renderRow(index);
  screen.dirty.clear();
  // Only a new row can move the screen; a rewritten one leaves it be.
  if (rowsShown !== screen.rows.length) {
    rowsShown = screen.rows.length;
    screenElement.scrollTop = screenElement.scrollHeight;
  }
}

// --- The loudspeaker and the visual bell ------------------------------------

let audio = null;
let audioIdle = null;
let ringEnd = 0;

// A running audio context costs CPU even in silence: it is suspended when
// no tone has sounded for a while, and resumed for the next tone. (A page
// that has had a gesture may resume it later without one.)
function idleAudioAfter(milliseconds) {
  clearTimeout(audioIdle);
  audioIdle = setTimeout(() => { if (audio) audio.suspend(); }, milliseconds + AUDIO_IDLE_MS);
}

// A browser lets a page sound only after a gesture: every key and tap wakes
// the audio.
function wakeAudio() {
  const Context = window.AudioContext || window.webkitAudioContext;
  if (!audio && Context) audio = new Context();
  if (!audio) return;
  if (audio.state === "suspended") audio.resume();
  idleAudioAfter(0);
}

function playTone(frequency, seconds) {
  const start = audio.currentTime + TONE_LEAD_S;
  const oscillator = audio.createOscillator();
  const gain = audio.createGain();
  oscillator.type = "square";
  oscillator.frequency.value = frequency;
  gain.gain.setValueAtTime(0, start);
  gain.gain.linearRampToValueAtTime(TONE_GAIN, start + TONE_FADE_S);
  gain.gain.setValueAtTime(TONE_GAIN, start + seconds - TONE_FADE_S);
  gain.gain.linearRampToValueAtTime(0, start + seconds);
  oscillator.connect(gain).connect(audio.destination);
  oscillator.start(start);
  oscillator.stop(start + seconds);
}

function ring(frequency, milliseconds) {
  if (audio && frequency > 0 && frequency < audio.sampleRate / 2) {
    if (audio.state === "running") playTone(frequency, milliseconds / 1000);
    else audio.resume().then(() => playTone(frequency, milliseconds / 1000));
    idleAudioAfter(milliseconds);
  }
  ringEnd = Math.max(ringEnd, performance.now() + milliseconds);
  screenElement.classList.add("ringing");
  setTimeout(() => {
    if (performance.now() >= ringEnd - 1) screenElement.classList.remove("ringing");
  }, milliseconds);
}

// --- The program ------------------------------------------------------------

// The Worker's script: the program's function, as a script of its own. A
// Worker made from a blob starts from a local file as well as from a server.
const programURL = URL.createObjectURL(
  new Blob(["(" + talkbellProgram.toString() + ")();"], {type: "text/javascript"}));
let program = null;

function start() {
  clearScreen();
  line.length = 0;
  restartButton.hidden = true;
  statusElement.textContent = "Type three bell times in minutes (for example 10,12,15) and press Enter; " +
      "Enter again starts a talk. Ctrl+C ends talkbell.";
  program = new Worker(programURL);
  program.onmessage = (event) => {
    const message = event.data;
    if ("write" in message) putBytes(message.bytes);
    else if ("tone" in message) ring(message.tone, message.duration);
    else if ("exit" in message) end(message.exit);
  };
  program.onerror = () => end("error");
}

function end(status) {
  if (!program) return;
  program.onmessage = null;
  program.terminate();
  program = null;
  render();  // the screen as the program left it, before the word that it has ended
  const how = status === INTERRUPT_STATUS ? "was ended by Ctrl+C (status 130)" :
              status === "error" ? "could not run in this browser" : `has ended with status ${status}`;
  statusElement.textContent = `talkbell ${how}. Press Enter or the button to start it again.`;
  restartButton.hidden = false;
}

// --- The keyboard -------------------------------------------------------

// The line being typed: what each key put into it, and what it echoed.
const line = [];
const utf8 = new TextEncoder();

function lineBytes() {
  return line.reduce((count, key) => count + key.bytes.length, 0);
}

function type(text) {
  for (const ch of text) {
    if (!program && ch !== "\n" && ch !== "\r") continue;  // after the end only Enter counts
    if (ch === "\n" || ch === "\r") { enter(); continue; }
    const bytes = utf8.encode(ch);
    if ((ch < " " && ch !== "\t") || lineBytes() + bytes.length > MAX_LINE_BYTES) continue;
    // A tab is echoed as the blanks up to the next tab stop.
    const echo = ch === "\t" ? " ".repeat(8 - screen.col % 8) : ch;
    line.push({bytes, echo});
    putText(echo);
  }
}

function send(bytes) {
  if (program) program.postMessage({line: bytes});
}

function enter() {
  if (!program) { start(); return; }
  putText("\n");
  const bytes = new Uint8Array(lineBytes() + 1);
  let at = 0;
  for (const key of line) { bytes.set(key.bytes, at); at += key.bytes.length; }
  bytes[at] = 0x0a;
  line.length = 0;
  send(bytes);
}

function backspace() {
  const key = line.pop();
  if (!key) return;
  for (let i = 0; i < key.echo.length; i++) {
    screen.col = Math.max(0, screen.col - 1);
    putChar(" ");
    screen.col--;
  }
  scheduleRender();
}

function control(letter) {
  switch (letter) {
    case "c": end(INTERRUPT_STATUS); return true;
    case "z": line.push({bytes: new Uint8Array([0x1a]), echo: "^Z"}); putText("^Z"); return true;
    case "d":  // the end of input at the start of a line, as on a terminal
      if (line.length === 0) send(null);
      return true;
  }
  return false;
}

keys.value = KEYS_SENTINEL;

// Keys reach the page here, from the screen or from the touch screen's
// typing surface. The surface gets its characters as input (below); on the
// screen a printable key types itself, and a Tab types a tab (Shift+Tab
// leaves the console).
document.addEventListener("keydown", (event) => {
  wakeAudio();
  if (event.isComposing || event.altKey || event.metaKey) return;
  const key = event.key;
  const copying = key.toLowerCase() === "c" && String(window.getSelection());
  let handled = true;
  if (event.ctrlKey) handled = key.length === 1 && !copying && control(key.toLowerCase());
  else if (key === "Enter") enter();
  else if (key === "Backspace") backspace();
  else if (event.target === keys) handled = false;
  else if (key === "Tab" && !event.shiftKey) type("\t");
  else if (key.length === 1) type(key);
  else handled = false;
  if (handled) event.preventDefault();
});

document.addEventListener("paste", (event) => {
  if (event.target === keys) return;
  type(event.clipboardData.getData("text"));
  event.preventDefault();
});

// What a phone's on-screen keyboard typed arrives here.
function takeTyped() {
  const value = keys.value;
  keys.value = KEYS_SENTINEL;
  if (value.length < KEYS_SENTINEL.length) backspace();
  else type(value.startsWith(KEYS_SENTINEL) ? value.slice(KEYS_SENTINEL.length) : value);
}

keys.addEventListener("input", (event) => {
  wakeAudio();
  if (!event.isComposing) takeTyped();
});
keys.addEventListener("compositionend", takeTyped);

// A tap brings up the on-screen keyboard; a click keeps the keys on the
// screen, unless text is being selected there.
let lastPointer = "mouse";
screenElement.addEventListener("pointerdown", (event) => { lastPointer = event.pointerType; });
screenElement.addEventListener("click", () => {
  wakeAudio();
  if (String(window.getSelection())) return;
  if (lastPointer === "touch" || lastPointer === "pen") keys.focus({preventScroll: true});
  else screenElement.focus({preventScroll: true});
});
document.getElementById("interrupt").addEventListener("click", () => {
  wakeAudio();
  end(INTERRUPT_STATUS);
  screenElement.focus({preventScroll: true});
});
restartButton.addEventListener("click", () => {
  wakeAudio();
  start();
  screenElement.focus({preventScroll: true});
});

// Served over http(s), the page installs as an app and works offline once
// loaded; from a local file it needs neither (and a browser fetches no
// manifest from a file).
if (location.protocol.startsWith("http")) {
  const manifest = document.createElement("link");
  manifest.rel = "manifest";
  manifest.href = "manifest.webmanifest";
  document.head.append(manifest);
  if ("serviceWorker" in navigator) navigator.serviceWorker.register("service-worker.js");
}

start();
screenElement.focus({preventScroll: true});
