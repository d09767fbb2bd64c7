// The page as talkbell's console: the program runs in a Worker
// (program.js), so that a hidden tab's throttled timers cannot make a bell
// late; what it writes goes to the screen, its tones to the loudspeaker,
// and the keyboard's lines to it. Served over http(s), the page also keeps
// itself for offline use. This file runs the program; the others serve it.
import {announceBells, announceEnd, announceRead, resetAnnouncer} from "./announcer.js";
import {clockBell, clockBellTimes, clockEnded, clockReset, clockTalkOver, clockTick, isSpeaking, secondsToRingingMinute, isTalking} from "./clock.js";
import {focusConsole} from "./focus.js";
import {connectKeys, programReads, resetTyping} from "./keys.js";
import {keepOffline} from "./offline.js";
import {talkbellProgram} from "./program.js";
import {recordBell, recordBellTimes, recordEnd, recordTalkStart} from "./record.js";
import {clearScreen, putBytes, render} from "./screen.js";
import {holdAudio, ring, silence, wakeAudio} from "./sound.js";
import {mirrorEnded} from "./second-screen.js";
import {noteUpdateReady, setStatus} from "./status.js";

const INTERRUPT_STATUS = 130;  // what a shell reports for a program ended by Ctrl+C
const TICK_LIMIT_STATUS = 0;  // the program stops itself at its tick limit
const REPORT_STATUS = 1;  // after its report of what it could not read
// A program that has written nothing this long after its start has not
// started: its first prompt takes well under a second.
const START_LIMIT_MS = 15000;
// During a talk the on-screen end button ends talkbell only when held, or
// pressed again within a few seconds.
const HOLD_TO_END_MS = 1000;
const CONFIRM_MS = 3000;
const PLAIN_END_LABEL = "Ctrl+C";
const TALK_END_LABEL = "Hold to end (Ctrl+C)";
const ARMED_LABEL = "Press again to end";
const END_LABELS = [PLAIN_END_LABEL, TALK_END_LABEL, ARMED_LABEL];

const restartButton = document.getElementById("restart");
const interruptButton = document.getElementById("interrupt");

// The Worker's script: the program's function, as a script of its own,
// behind a watch that tells the page when the program fails to start (its
// WebAssembly refused or damaged), which no error event would. A Worker
// made from a blob starts from a local file as well as from a server.
const programWatch = "self.addEventListener('unhandledrejection', (event) => postMessage({failed: " +
    "String(event.reason && event.reason.message || event.reason)}));";
const programURL = URL.createObjectURL(
  new Blob([programWatch + "(" + talkbellProgram.toString() + ")();"], {type: "text/javascript"}));
// `started`: the program has written. `reads`: the reads it has begun, the
// first for the bell times, each later one for the Enter of a talk. `hold`:
// the end button held during a talk; `armed`: pressed once, to be pressed
// again before `disarm` fires. `endingPointer`: a pointer's press of the end
// button ended talkbell, and it has not been pressed since.
const page = {program: null, started: false, startWatch: null, reads: 0, hold: null, armed: false, disarm: null,
              endingPointer: false};

const TICK_START = [0x0d, 0x54];  // "\rT": a tick record rewrites its row

function isTickRecord(bytes) {
  return bytes[0] === TICK_START[0] && bytes[1] === TICK_START[1];
}

// What the program waits for, in the chair's words.
const BELL_TIMES_STATUS = "Type three bell times in minutes (for example 10,12,15) and press Enter. " +
    "Ctrl+C ends talkbell.";
const READY_STATUS = "The bell times are set: Enter starts a talk. Ctrl+C ends talkbell.";
const TALK_STATUS = "A talk is timed. Ctrl+C, or the end button held for a second, ends talkbell itself.";
const TIME_OVER_STATUS = "The third bell has rung and the time over counts: Enter starts the next talk " +
    "with the same bell times. Ctrl+C ends talkbell.";
const RESTART_WORDS = "Press Enter or the button to start it again.";

function showTalking(talking) {
  if (!talking) holdAudio(Infinity);  // no bell to come
  showEndButton();
}

// How talkbell ended, in the chair's words, its status in brackets.
function endStatus(status) {
  if (status === INTERRUPT_STATUS) return `talkbell was ended with Ctrl+C (status ${status}).`;
  if (status === TICK_LIMIT_STATUS)
    return `talkbell stopped at its tick limit: a talk ran 30000 ticks without its third bell (status ${status}).`;
  if (status === REPORT_STATUS && page.reads <= 1)
    return `talkbell stopped: it could not read the bell times, see the report above (status ${status}).`;
  if (status === REPORT_STATUS)
    return `talkbell stopped: its input ended at the prompt, see the report above (status ${status}).`;
  return `talkbell stopped with status ${status}.`;
}

// The end button says what a press does now: during a talk and its time
// over it must be held, or pressed twice.
function showEndButton() {
  if (!isSpeaking()) disarmEnd();
  const label = !isSpeaking() ? PLAIN_END_LABEL : page.armed ? ARMED_LABEL : TALK_END_LABEL;
  if (interruptButton.textContent !== label) interruptButton.textContent = label;
}

// Why the program could not start, in the chair's words, where it is known.
function startFailure(reason) {
  const text = String(reason || "");
  // Chromium and WebKit name the policy, Firefox says "CSP".
  if (/Content.Security.Policy|\bCSP\b|unsafe-eval|wasm-eval/i.test(text))
    return "this page's security policy forbids WebAssembly";
  if (/CompileError|magic|section|expected|unexpected end/i.test(text)) return "its program arrived damaged";
  return text ? text : "its program did not answer";
}

function start() {
  clearScreen();
  resetTyping();
  resetAnnouncer();
  clockReset();
  disarmEnd();
  releaseEnd();
  page.started = false;
  page.reads = 0;
  mirrorEnded("");
  restartButton.hidden = true;
  showTalking(false);
  setStatus(BELL_TIMES_STATUS);
  if (typeof WebAssembly !== "object") {
    fail("this browser runs no WebAssembly");
    return;
  }
  const program = page.program = new Worker(programURL);
  clearTimeout(page.startWatch);
  page.startWatch = setTimeout(() => { if (!page.started) fail(""); }, START_LIMIT_MS);
  program.onmessage = (event) => {
    const message = event.data;
    if ("failed" in message) {
      fail(message.failed);
      return;
    }
    page.started = true;
    if ("write" in message) {
      putBytes(message.bytes);
      if (isTickRecord(message.bytes)) {
        const talkBegins = !isTalking();
        clockTick(message.bytes);
        holdAudio(secondsToRingingMinute());
        if (talkBegins) {
          showTalking(true);
          setStatus(TALK_STATUS);
          recordTalkStart();
        }
      }
    } else if ("tone" in message) {
      // The bell first; what the page keeps of it after.
      for (const bell of message.bells) clockBell(bell);
      ring(message.tone, message.duration);
      if (message.bells.length) announceBells(message.bells);
      for (const bell of message.bells) recordBell(bell);
    } else if ("bellTimes" in message) {
      clockBellTimes(message.bellTimes);
      recordBellTimes(message.bellTimes);
    } else if ("read" in message) {
      announceRead();
      page.reads++;
      const talkWasOn = isTalking();
      clockTalkOver();
      if (talkWasOn) showTalking(false);
      setStatus(talkWasOn ? TIME_OVER_STATUS : page.reads === 1 ? BELL_TIMES_STATUS : READY_STATUS);
      programReads();
    } else if ("exit" in message) {
      end(message.exit);
    }
  };
  program.onerror = (event) => fail(event.message);
}

function stopProgram() {
  if (!page.program) return false;
  clearTimeout(page.startWatch);
  page.program.onmessage = null;
  page.program.terminate();
  page.program = null;
  releaseEnd();
  disarmEnd();
  holdAudio(Infinity);
  return true;
}

function fail(reason) {
  if (!stopProgram()) return;
  clockEnded();
  showEndButton();
  mirrorEnded("failed");
  setStatus(`talkbell could not start in this browser: ${startFailure(reason)}. Press Enter or the button to try again.`);
  restartButton.hidden = false;
}

// How talkbell ended, in the record's words.
function endedBy(status) {
  if (status === INTERRUPT_STATUS) return "Ctrl+C";
  if (status === TICK_LIMIT_STATUS) return "tick limit";
  return `status ${status}`;
}

function end(status) {
  if (!stopProgram()) return;
  if (status === INTERRUPT_STATUS) silence();
  clockEnded();
  showEndButton();
  mirrorEnded("ended");
  recordEnd(endedBy(status));
  render();  // the screen as the program left it, before the word that it has ended
  announceEnd();
  setStatus(`${endStatus(status)} ${RESTART_WORDS}`);
  restartButton.hidden = false;
}

function interrupt() {
  end(INTERRUPT_STATUS);
}

connectKeys({
  running: () => page.program !== null,
  start,
  interrupt,
  send: (bytes) => { if (page.program) page.program.postMessage({line: bytes}); },
});

// --- The end button ----------------------------------------------------------

// At a prompt a press ends talkbell at once; during a talk, one slip of a
// thumb must not end it: a pointer holds the button for a second, and a
// key or a screen reader presses it twice within a few seconds.
function endNow() {
  releaseEnd();
  disarmEnd();
  interrupt();
}

function releaseEnd() {
  clearTimeout(page.hold);
  page.hold = null;
  showHold(false);
}

// While the button is held, a fill crosses it over the hold's time; let
// go, it empties at once.
interruptButton.style.setProperty("--hold-ms", `${HOLD_TO_END_MS}ms`);

function showHold(held) {
  interruptButton.classList.remove("holding");
  if (!held) return;
  void interruptButton.offsetWidth;  // a new hold's fill starts from empty
  interruptButton.classList.add("holding");
}

// The button is as wide as its widest label, so that a label that changes
// moves no button beside it.
function fitEndButtonToItsLabels() {
  const shown = interruptButton.textContent;
  let widest = 0;
  for (const label of END_LABELS) {
    interruptButton.textContent = label;
    widest = Math.max(widest, interruptButton.getBoundingClientRect().width);
  }
  interruptButton.textContent = shown;
  // In ems, so that it follows the text's size.
  interruptButton.style.minWidth = `${Math.ceil(widest) / parseFloat(getComputedStyle(interruptButton).fontSize)}em`;
}

fitEndButtonToItsLabels();

function disarmEnd() {
  clearTimeout(page.disarm);
  page.disarm = null;
  page.armed = false;
}

// A finger held on the button is captured by it, so that a small slide
// neither scrolls the page nor lets the button go.
interruptButton.addEventListener("pointerdown", (event) => {
  if (event.button !== 0) return;
  wakeAudio();
  if (!isSpeaking()) { endByPointer(); return; }
  releaseEnd();
  if (event.pointerType !== "mouse") interruptButton.setPointerCapture(event.pointerId);
  page.hold = setTimeout(endByPointer, HOLD_TO_END_MS);
  showHold(true);
});
for (const type of ["pointerup", "pointerleave", "pointercancel"]) interruptButton.addEventListener(type, releaseEnd);
interruptButton.addEventListener("contextmenu", (event) => event.preventDefault());  // a long press's menu

// The pointer that ended talkbell is let go over buttons that the end has
// moved (the restart button, shown in their row, can wrap it and bring
// itself under a finger): the click of that release presses none of them,
// and the keys go to the console, as after a click of the end button.
function endByPointer() {
  page.endingPointer = true;
  endNow();
  focusConsole();  // at once: a release outside any button makes no click
}
document.addEventListener("pointerdown", () => { page.endingPointer = false; }, true);
document.addEventListener("click", (event) => {
  if (!page.endingPointer || event.detail === 0) return;
  page.endingPointer = false;
  if (interruptButton.contains(event.target)) return;
  event.preventDefault();
  event.stopPropagation();
  focusConsole();
}, true);

interruptButton.addEventListener("click", (event) => {
  if (event.detail !== 0) return;  // a pointer's: handled as it was pressed
  wakeAudio();
  if (!isSpeaking() || page.armed) { endNow(); return; }
  page.armed = true;
  page.disarm = setTimeout(() => {
    page.armed = false;
    showEndButton();
  }, CONFIRM_MS);
  showEndButton();
});

restartButton.addEventListener("click", () => {
  wakeAudio();
  start();
  focusConsole();  // the button hides itself
});

// A reload or a closed tab during a talk or its time over is asked about
// first.
window.addEventListener("beforeunload", (event) => {
  if (!isSpeaking()) return;
  event.preventDefault();
  event.returnValue = "";
});

keepOffline(noteUpdateReady);
start();
focusConsole();
