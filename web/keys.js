// The keyboard: lines typed into the console as a console takes them. Keys
// are echoed only while the program reads; keys typed while it is busy (in
// a talk) wait, said on the status line, and go to the program, echoed,
// when the read that takes them begins, so that the tick row shows only
// the time; until then Backspace takes them back one by one, Enters too.
// Enter, Backspace, Up and Down (the lines typed before), Ctrl+Z (the byte
// that ends the input), Ctrl+D (the end of input at the start of a line) and
// Ctrl+C (the end of the program) are the console's keys.
import {lineEchoed} from "./announcer.js";
import {earlierLine, laterLine, rememberLine} from "./line-history.js";
import {TAB_STOP, eraseBack, putText, screen, screenElement} from "./screen.js";
import {wakeAudio} from "./sound.js";
import {noteTypedAhead} from "./status.js";

const MAX_LINE_BYTES = 4094;  // a typed line, as a terminal line holds it
const KEYS_SENTINEL = " ";    // kept in the typing surface, so that Backspace on a phone always fires
const END_OF_INPUT = null;    // what goes to the program for Ctrl+D

const keys = document.getElementById("keys");
const utf8 = new TextEncoder();

// `line`: the keys of the line being typed, each with its bytes and, once
// echoed, its echo. `ahead`: whole lines ended before a read took them,
// oldest first, each its keys and its bytes (END_OF_INPUT for Ctrl+D).
// `tabLeaves`: Esc was the last key, and a Tab moves on from the console.
const typing = {line: [], ahead: [], reading: false, tabLeaves: false};

// What the keys do to the program: whether it runs, start it, end it as
// Ctrl+C does, and send it a line. The file that runs it connects these.
const program = {running: () => false, start: () => {}, interrupt: () => {}, send: () => {}};

export function connectKeys(to) {
  Object.assign(program, to);
}

export function resetTyping() {
  typing.line = [];
  typing.ahead = [];
  typing.reading = false;
  showTypedAhead();
}

function keysText(keys) {
  return keys.map((key) => key.ch === "\t" ? "Tab" : key.ch).join("");
}

// The keys that wait, in the chair's words: what they are, and what they
// will do.
function typedAheadWords() {
  const lines = typing.ahead.map((ahead) =>
    ahead.bytes === END_OF_INPUT ? "Ctrl+D" : ahead.keys.length ? `"${keysText(ahead.keys)}" and Enter` : "Enter");
  if (typing.line.length) lines.push(`"${keysText(typing.line)}"`);
  if (lines.length === 0) return "";
  const first = typing.ahead[0];
  const single = lines.length === 1 && first && first.keys.length === 0;
  const what = !first ? "they wait for this talk's prompt" :
      first.bytes === END_OF_INPUT ? "Ctrl+D ends talkbell's input at this talk's prompt" :
      lines.length === 1 ? "it starts the next talk at this one's prompt" :
      "the first line starts the next talk at this one's prompt";
  return `Typed ahead: ${lines.join(", then ")}; ${what}. ` +
      (single ? "Backspace takes it back." : "Backspace takes back the last key.");
}

function showTypedAhead() {
  noteTypedAhead(typing.reading ? "" : typedAheadWords());
}

function lineBytes() {
  return typing.line.reduce((count, key) => count + key.bytes.length, 0);
}

// A tab is echoed as the blanks up to the next tab stop.
function echoKey(key) {
  key.echo = key.ch === "\t" ? " ".repeat(TAB_STOP - screen.col % TAB_STOP) : key.ch;
  putText(key.echo);
}

function type(text) {
  for (const ch of text.replace(/\r\n?/g, "\n")) {  // a pasted "\r\n" is one line end
    if (ch === "\n") { enter(); continue; }
    if (!program.running()) continue;  // after the end only Enter counts
    const bytes = utf8.encode(ch);
    if ((ch < " " && ch !== "\t") || lineBytes() + bytes.length > MAX_LINE_BYTES) continue;
    addKey({ch, bytes, echo: ""});
  }
}

function addKey(key) {
  typing.line.push(key);
  if (typing.reading) echoKey(key);
  else showTypedAhead();
}

function enter() {
  if (!program.running()) { program.start(); return; }
  const bytes = new Uint8Array(lineBytes() + 1);
  let at = 0;
  for (const key of typing.line) { bytes.set(key.bytes, at); at += key.bytes.length; }
  bytes[at] = 0x0a;
  endLine(bytes);
}

function endLine(bytes) {
  const keys = typing.line;
  typing.line = [];
  if (!typing.reading) {
    typing.ahead.push({keys, bytes});
    showTypedAhead();
    return;
  }
  typing.reading = false;
  program.send(bytes);
  if (bytes) {
    rememberLine(keys);
    putText("\n");
    lineEchoed();
  }
}

// A read of the program begins: it takes the first line typed ahead at
// once, or waits for the line being typed.
export function programReads() {
  if (typing.ahead.length === 0) {
    typing.reading = true;
    typing.line.forEach(echoKey);
    showTypedAhead();
    return;
  }
  const ahead = typing.ahead.shift();
  showTypedAhead();
  program.send(ahead.bytes);
  if (ahead.bytes === END_OF_INPUT) return;
  rememberLine(ahead.keys);
  ahead.keys.forEach(echoKey);
  putText("\n");
  lineEchoed();
}

// After the end the screen stays as the program left it. A line ended
// ahead of its read is taken back whole: its Enter goes, its keys are the
// line being typed again.
function backspace() {
  if (!program.running()) return;
  if (typing.line.length === 0 && !typing.reading && typing.ahead.length) {
    typing.line = typing.ahead.pop().keys;
    showTypedAhead();
    return;
  }
  const key = typing.line.pop();
  if (key && typing.reading) eraseBack([...key.echo].length);
  else if (key) showTypedAhead();
}

// At a prompt, the line being typed becomes one typed before, to be
// edited and sent; the program sees only what is sent.
function bringBack(keys) {
  if (!keys) return;
  eraseBack(typing.line.reduce((count, key) => count + [...key.echo].length, 0));
  typing.line = keys.map(({ch, bytes}) => ({ch, bytes, echo: ""}));
  typing.line.forEach(echoKey);
}

function control(letter) {
  switch (letter) {
    case "c": program.interrupt(); return true;
    case "z": if (program.running()) addKey({ch: "^Z", bytes: new Uint8Array([0x1a]), echo: ""}); return true;
    case "d":  // the end of input at the start of a line, as on a terminal
      if (program.running() && typing.line.length === 0) endLine(END_OF_INPUT);
      return true;
  }
  return false;
}

keys.value = KEYS_SENTINEL;

// A text field of the page's own (the words of a phone's answer) keeps
// its keys: none of them is the program's.
function isOwnField(target) {
  return target instanceof HTMLInputElement;
}

// Keys reach the page here, from the screen or from the touch screen's
// typing surface. The surface gets its characters as input (below); on the
// screen a key that makes a character types it, whatever modifiers made it
// (AltGr+3 and Option+3 make "#" on some layouts), and a Tab types a tab
// (Esc then Tab, or Shift+Tab, leaves the console, as the page says). A
// focused button takes its own Enter and Space; the system keeps Cmd's
// shortcuts.
document.addEventListener("keydown", (event) => {
  wakeAudio();
  if (event.isComposing || event.metaKey || isOwnField(event.target)) return;
  const key = event.key;
  const tabLeaves = typing.tabLeaves;
  typing.tabLeaves = key === "Escape";
  if (event.target instanceof HTMLButtonElement && (key === "Enter" || key === " ")) return;
  const character = [...key].length === 1;
  const shortcut = event.ctrlKey && !event.altKey;  // AltGr comes as Ctrl+Alt
  const copying = key.toLowerCase() === "c" && String(window.getSelection());
  let handled = true;
  if (shortcut) handled = character && !copying && control(key.toLowerCase());
  else if (key === "Enter") enter();
  else if (key === "Backspace") backspace();
  else if ((key === "ArrowUp" || key === "ArrowDown") && typing.reading && program.running())
    bringBack(key === "ArrowUp" ? earlierLine(typing.line) : laterLine());
  else if (event.target === keys) handled = false;
  else if (key === "Tab" && !event.shiftKey && event.target === screenElement && !tabLeaves) type("\t");
  else if (character) type(key);
  else handled = false;
  if (handled) event.preventDefault();
});

document.addEventListener("paste", (event) => {
  if (event.target === keys || isOwnField(event.target)) return;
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
