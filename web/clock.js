// The chair's clock: the elapsed time of the talk's last tick as M:SS, large
// enough to read from a lectern, the bells rung so far as three marks and a
// phase colour, as the program names them, and after the third bell the
// time over, +M:SS, on the page's own clock; a clock view that fills the
// screen with it; the screen kept awake through a talk; and a test bell for
// the room. None of it writes to the program or reads from it.
import {BELL_MARKS, drawClockFace} from "./clock-face.js";
import {scheduleRender, screen} from "./screen.js";
import {mirrorClock} from "./second-screen.js";
import {TEST_BELL_FREQUENCY, TEST_BELL_MS, ring, wakeAudio} from "./sound.js";
import {noteScreenMaySleep} from "./status.js";

const TICK_PATTERN = /TIME *(-?\d+|\*+): *(-?\d+|\*+)/;
// What every clock shows before a talk, and again once talkbell starts anew.
const RESTING_TIME = "0:00";

const clockElement = document.getElementById("clock");
const clockViewButton = document.getElementById("clock-view");
const testBellButton = document.getElementById("test-bell");

// `bells`: the highest bell rung in this talk. `due`: the text to draw.
// `tickAt`: when the last tick came, on the page's clock. `overFrom`: when
// the third bell's tick came, while the time over is shown; `overTimer`
// counts it.
// `toRingingMinute`: at the last tick, the seconds to the next minute if
// it may ring, else Infinity. `bellMinutes`: the minutes that ring, as the
// program read them; null until it has said, when any minute may.
const clock = {talking: false, bells: 0, due: RESTING_TIME, tick: RESTING_TIME, wakeLock: null, tickAt: 0,
               overFrom: null, overTimer: null, toRingingMinute: Infinity, bellMinutes: null};
const SECOND_MS = 1000;

// The figures of a tick row's match, as a clock shows them: "TIME   12: 5"
// is 12:05.
function clockText(match) {
  if (!match) return "";
  const [minutes, seconds] = [match[1], match[2]];
  if (minutes.startsWith("*") || seconds.startsWith("*")) return `${minutes}:${seconds}`;
  const negative = minutes.startsWith("-") || seconds.startsWith("-");
  const whole = (figure) => String(Math.abs(Number(figure)));
  return (negative ? "-" : "") + whole(minutes) + ":" + whole(seconds).padStart(2, "0");
}

// The time over after the third bell: "+2:05".
function overtimeText(milliseconds) {
  const seconds = Math.floor(milliseconds / SECOND_MS);
  return "+" + Math.floor(seconds / 60) + ":" + String(seconds % 60).padStart(2, "0");
}

// Drawn in the frame that draws the tick row, here and on a second screen.
function drawClock() {
  const over = clock.overFrom !== null;
  drawClockFace(clockElement, clock.due, clock.bells, over);
  mirrorClock(clock.due, clock.bells, over);
}

screen.drawnWith.push(drawClock);

export function isTalking() {
  return clock.talking;
}

// A talk runs, or the speaker is still speaking in its time over: the end
// button and a reload are guarded against a slip.
export function isSpeaking() {
  return clock.talking || clock.overFrom !== null;
}

// The screen stays awake while a talk runs, and while its time over shows.
function setTalking(talking) {
  clock.talking = talking;
  document.body.classList.toggle("talking", talking);
  testBellButton.disabled = talking;
  if (talking || clock.overFrom !== null) keepAwake();
  else letSleep();
}

function countOvertime() {
  const over = performance.now() - clock.overFrom;
  clock.due = overtimeText(over);
  scheduleRender();
  clock.overTimer = setTimeout(countOvertime, SECOND_MS - over % SECOND_MS);
}

function endOvertime() {
  if (clock.overFrom === null) return;
  clearTimeout(clock.overTimer);
  clock.overFrom = null;
  clock.due = clock.tick;
  scheduleRender();
}

export function clockTick(bytes) {
  clock.tickAt = performance.now();
  if (!clock.talking) {
    endOvertime();
    clock.bells = 0;
    document.body.classList.add("timed");
    setTalking(true);
  }
  const match = TICK_PATTERN.exec(String.fromCharCode(...bytes));
  clock.due = clock.tick = clockText(match);
  clock.toRingingMinute = match ? toRingingMinute(Number(match[1]), Number(match[2])) : Infinity;
  scheduleRender();
}

// A bell rings only as the minutes grow to its time, its first tone with
// that minute's first tick. The minutes are the elapsed seconds over 60,
// truncated: counting up from below zero (a clock set back), a minute
// begins one second after its seconds were 0. A figure too wide for its
// field is read as any minute.
function toRingingMinute(minutes, seconds) {
  if (!Number.isFinite(seconds)) return Infinity;
  const negative = minutes < 0 || seconds < 0;
  const mayRing = !Number.isFinite(minutes) || clock.bellMinutes === null || clock.bellMinutes.includes(minutes + 1);
  return mayRing ? (negative ? 1 - seconds : 60 - seconds) : Infinity;
}

// The program has read its bell times: only their minutes ring.
export function clockBellTimes(times) {
  clock.bellMinutes = times.slice();
}

// The seconds to the next minute, at the last tick, if it may ring; else
// Infinity. The audio may be woken that much ahead of its bell.
export function secondsToRingingMinute() {
  return clock.toRingingMinute;
}

// Bell n begins, at the tick just come: the clock shows the highest bell of
// the talk from its first tone; from the third the time over counts.
export function clockBell(bell) {
  clock.bells = Math.min(BELL_MARKS, Math.max(clock.bells, bell));
  if (bell === BELL_MARKS && clock.overFrom === null) {
    clock.overFrom = clock.tickAt;
    countOvertime();
  }
  scheduleRender();
}

// The prompts are back: the talk is over, and the clock keeps its last
// time, or counts the time over, until the next talk's first tick.
export function clockTalkOver() {
  if (clock.talking) setTalking(false);
}

// talkbell starts anew: no talk has been timed yet.
export function clockReset() {
  endOvertime();
  clock.due = clock.tick = RESTING_TIME;
  clock.bells = 0;
  clock.toRingingMinute = Infinity;
  clock.bellMinutes = null;
  scheduleRender();
}

// The program has ended: nothing is counted any more.
export function clockEnded() {
  endOvertime();
  clockTalkOver();
  letSleep();
}

// --- The screen kept awake ---------------------------------------------------

function keepAwake() {
  if (clock.wakeLock || document.visibilityState !== "visible") return;
  if (!("wakeLock" in navigator)) { noteScreenMaySleep(); return; }
  const asked = navigator.wakeLock.request("screen");
  clock.wakeLock = asked;
  asked.then((lock) => {
    if (clock.wakeLock !== asked) { lock.release().catch(() => {}); return; }  // the talk ended meanwhile
    clock.wakeLock = lock;
    lock.addEventListener("release", () => { if (clock.wakeLock === lock) clock.wakeLock = null; });
  }).catch(() => {
    if (clock.wakeLock === asked) clock.wakeLock = null;
    noteScreenMaySleep();
  });
}

function letSleep() {
  const lock = clock.wakeLock;
  clock.wakeLock = null;
  if (lock && typeof lock.release === "function") lock.release().catch(() => {});
}

// A hidden page loses its lock; a talk that still runs asks again.
document.addEventListener("visibilitychange", () => {
  if (document.visibilityState === "visible" && clock.talking) keepAwake();
});

// --- The clock view and the test bell ---------------------------------------

function setClockView(on) {
  document.body.classList.toggle("clock-view", on);
  clockViewButton.setAttribute("aria-pressed", String(on));
}

clockViewButton.addEventListener("click", () => {
  wakeAudio();
  const on = !document.body.classList.contains("clock-view");
  setClockView(on);
  if (on && document.documentElement.requestFullscreen && !document.fullscreenElement)
    document.documentElement.requestFullscreen().catch(() => {});
  else if (!on && document.fullscreenElement) document.exitFullscreen().catch(() => {});
});

// Leaving full screen by the browser's own key leaves the clock view too;
// where the view is not full screen (refused, or a phone without it for a
// page), Escape leaves it.
document.addEventListener("fullscreenchange", () => {
  if (!document.fullscreenElement) setClockView(false);
});
document.addEventListener("keydown", (event) => {
  if (event.key === "Escape" && !document.fullscreenElement && document.body.classList.contains("clock-view"))
    setClockView(false);
});

testBellButton.addEventListener("click", () => {
  wakeAudio();
  if (!clock.talking) ring(TEST_BELL_FREQUENCY, TEST_BELL_MS);
});
