// The loudspeaker and the visual bell: the program's tones through Web
// Audio, and the screen's frame lit while a tone sounds, so that a muted
// device still shows the bell.
import {screenElement} from "./screen.js";
import {mirrorRinging} from "./second-screen.js";

const TONE_GAIN = 0.25;
const TONE_FADE_S = 0.005;  // no click at a tone's ends
// A tone is scheduled this far ahead of the audio clock: one due at once
// would lose the start that the audio thread has already rendered.
const TONE_LEAD_S = 0.02;
// An audio context renders its first moments unevenly, new or resumed (a
// tone due in them would lose its start): no tone starts in them.
const AUDIO_WARM_UP_S = 0.05;
// A context that has never taken more than this to run again is woken only
// when a tone comes: its bell's first tone still starts within a tenth of
// a second of its tick. One slower, even once, is woken before a minute
// that rings: a fast start does not say the next will be (WebKit's clock
// stands for a second and more after some of its resumes, not all). The
// time runs until the audio clock keeps time, not until the state says it
// runs, which a browser may say while its clock stands.
const AUDIO_FAST_RESUME_MS = 40;
const AUDIO_CLOCK_CHECK_MS = 100;  // after the audio runs, its clock is checked this much later
const AUDIO_CLOCK_WAIT_MS = 5000;
const AUDIO_WAKE_LEAD_LEAST_S = 2;
const AUDIO_WAKE_MARGIN_MS = 1000;
const AUDIO_IDLE_MS = 2000;  // the audio is suspended this long after its last use
// A tone that had to wait for the audio to run never sounds over the next:
// at least this pause comes between two, so that a bell's tones can be
// counted.
const TONE_MIN_PAUSE_S = 0.25;
// A tone whose audio has not run this long after the program asked for it
// is dropped, as the console drops a bell it cannot play on time.
const TONE_LATE_LIMIT_MS = 3000;
// The test bell: one tone of the program's kind.
export const TEST_BELL_FREQUENCY = 200;
export const TEST_BELL_MS = 1000;

// `generation` moves on when the sound is cut, so that a tone whose audio
// was still resuming is not played after the cut. `held`: a bell may be
// due, and the audio runs for it. `waiting`: tones asked for while the audio
// was not running. `nextStart`: the audio clock's earliest start of the
// next tone. `running`, `runningSince`: whether the audio
// ran when last looked at, and its clock when it last began to run.
// `startAskedAt`: when the audio, not running, was last asked to run, on
// the page's clock; `startMs`: the longest a start has taken, null until
// one is known.
const sound = {audio: null, idle: null, tones: new Set(), ringEnd: 0, generation: 0, held: false, waiting: [],
               nextStart: 0, running: false, runningSince: 0, startAskedAt: null, startMs: null,
               clockCheck: null};

function resumeAudio() {
  if (sound.startAskedAt === null && sound.audio.state !== "running") sound.startAskedAt = performance.now();
  return sound.audio.resume().catch(() => {});  // refused: the bell is seen, not heard
}

// A context not yet timed as it resumes is resumed once, as soon as it has
// been suspended, to time it; it is then suspended again as idle.
function suspendAudio() {
  const audio = sound.audio;
  sound.startAskedAt = null;
  clearTimeout(sound.clockCheck);
  audio.suspend().then(() => {
    if (sound.audio === audio && sound.startMs === null && audio.state === "suspended") resumeAudio();
  }, () => {});
}

// Whether this context is known to run again fast enough to be woken only
// when a tone comes.
function startsFast() {
  return sound.startMs !== null && sound.startMs <= AUDIO_FAST_RESUME_MS;
}

// A running audio context costs CPU even in silence: it is suspended when
// no tone has sounded for a while and no bell is due. (A page that has
// had a gesture may resume it later without one.)
function idleAudioAfter(milliseconds) {
  clearTimeout(sound.idle);
  if (sound.held) return;
  const audio = sound.audio;
  const sounding = audio ? Math.max(0, (sound.nextStart - audio.currentTime) * 1000) : 0;
  sound.idle = setTimeout(() => {
    if (sound.audio && !sound.held) suspendAudio();
  }, Math.max(milliseconds, sounding) + AUDIO_IDLE_MS);
}

// How far ahead of a bell a context slow to run again is woken: as much as
// its longest start took, and a second more, in whole ticks, and never
// less than two ticks (until it has been timed).
function wakeLeadS() {
  const startMs = sound.startMs === null ? 0 : sound.startMs;
  return Math.max(AUDIO_WAKE_LEAD_LEAST_S, Math.ceil((startMs + AUDIO_WAKE_MARGIN_MS) / 1000));
}

// Some browsers take a second and more to resume a suspended context (a
// bell's first tone would come late, over the second): as a bell may come,
// such a context runs ahead of it and keeps running. One that resumes fast
// sleeps on.
export function holdAudio(secondsToBell) {
  const held = !startsFast() && secondsToBell <= wakeLeadS();
  if (held === sound.held) return;
  sound.held = held;
  if (!sound.audio) return;
  if (!held) {
    idleAudioAfter(0);
    return;
  }
  clearTimeout(sound.idle);
  if (sound.audio.state !== "running") resumeAudio();
}

// A browser lets a page sound only after a gesture: every key and tap wakes
// the audio.
export function wakeAudio() {
  const Context = window.AudioContext || window.webkitAudioContext;
  // A phone's silent switch mutes the page's sound unless it asks to play.
  if (navigator.audioSession && navigator.audioSession.type !== "playback") navigator.audioSession.type = "playback";
  if (!sound.audio && Context) {
    sound.audio = new Context();
    sound.audio.addEventListener("statechange", playWaiting);
  }
  if (!sound.audio) return;
  if (sound.audio.state !== "running") resumeAudio();
  idleAudioAfter(0);
}

// Each tone on the audio clock: as soon as it may start, and after the one
// before it.
function playTone(frequency, seconds) {
  const audio = sound.audio;
  noteAudioState();
  const start = Math.max(audio.currentTime + TONE_LEAD_S, sound.runningSince + AUDIO_WARM_UP_S, sound.nextStart);
  sound.nextStart = start + seconds + TONE_MIN_PAUSE_S;
  const oscillator = audio.createOscillator();
  const gain = audio.createGain();
  oscillator.type = "square";
  oscillator.frequency.value = frequency;
  gain.gain.setValueAtTime(0, start);
  gain.gain.linearRampToValueAtTime(TONE_GAIN, start + TONE_FADE_S);
  gain.gain.setValueAtTime(TONE_GAIN, start + seconds - TONE_FADE_S);
  gain.gain.linearRampToValueAtTime(0, start + seconds);
  oscillator.connect(gain).connect(audio.destination);
  oscillator.onended = () => sound.tones.delete(oscillator);
  sound.tones.add(oscillator);
  oscillator.start(start);
  oscillator.stop(start + seconds);
}

// Whichever comes first, the state's event or the resume's promise, notes
// when the audio began to run.
function noteAudioState() {
  const running = sound.audio.state === "running";
  if (running && !sound.running) sound.runningSince = sound.audio.currentTime;
  if (running && sound.startAskedAt !== null) {
    timeAudioStart(sound.startAskedAt);
    sound.startAskedAt = null;
  }
  sound.running = running;
}

// How long the audio took to start: until it ran, and then for as long as
// its clock fell behind the page's, or stood (a clock that stands may then
// catch up at once, behind by nothing), looked at every
// AUDIO_CLOCK_CHECK_MS for up to AUDIO_CLOCK_WAIT_MS.
function timeAudioStart(askedAt) {
  const audio = sound.audio;
  const ranAt = performance.now();
  const ranFrom = audio.currentTime;
  const looked = {at: ranAt, clock: ranFrom, stoodUntil: ranAt};
  const look = () => {
    if (sound.audio !== audio || audio.state !== "running") return;
    const now = performance.now();
    const movedMs = (audio.currentTime - looked.clock) * 1000;
    const stands = movedMs < (now - looked.at) / 2;
    if (stands) looked.stoodUntil = now;
    if (stands && now - ranAt < AUDIO_CLOCK_WAIT_MS) {
      Object.assign(looked, {at: now, clock: audio.currentTime});
      sound.clockCheck = setTimeout(look, AUDIO_CLOCK_CHECK_MS);
      return;
    }
    const behindMs = Math.max(0, now - ranAt - (audio.currentTime - ranFrom) * 1000, looked.stoodUntil - ranAt);
    sound.startMs = Math.max(sound.startMs === null ? 0 : sound.startMs, ranAt - askedAt + behindMs);
    idleAudioAfter(0);
  };
  clearTimeout(sound.clockCheck);
  sound.clockCheck = setTimeout(look, AUDIO_CLOCK_CHECK_MS);
}

// The tones that waited, in order, once the audio runs.
function playWaiting() {
  if (!sound.audio) return;
  noteAudioState();
  if (!sound.running) return;
  const now = performance.now();
  for (const tone of sound.waiting.splice(0)) {
    if (tone.generation === sound.generation && now - tone.askedAt <= TONE_LATE_LIMIT_MS)
      playTone(tone.frequency, tone.seconds);
  }
  idleAudioAfter(0);
}

// The screen's frame, in the clock view the whole view, and the speaker's
// clock, while a tone sounds.
function showRinging(on) {
  screenElement.classList.toggle("ringing", on);
  document.body.classList.toggle("ringing", on);
  mirrorRinging(on);
}

export function ring(frequency, milliseconds) {
  const audio = sound.audio;
  if (audio && frequency > 0 && frequency < audio.sampleRate / 2) {
    const tone = {frequency, seconds: milliseconds / 1000, generation: sound.generation, askedAt: performance.now()};
    if (audio.state === "running") playTone(tone.frequency, tone.seconds);
    else {
      sound.waiting.push(tone);
      resumeAudio().then(playWaiting);
    }
    idleAudioAfter(milliseconds);
  }
  sound.ringEnd = Math.max(sound.ringEnd, performance.now() + milliseconds);
  showRinging(true);
  setTimeout(() => {
    if (performance.now() >= sound.ringEnd - 1) showRinging(false);
  }, milliseconds);
}

// Cuts the tone that sounds and any that is scheduled, as the end of a
// console process ends its tone.
export function silence() {
  sound.generation++;
  sound.waiting.length = 0;
  for (const oscillator of sound.tones) oscillator.stop();
  sound.tones.clear();
  sound.nextStart = 0;
  sound.ringEnd = 0;
  showRinging(false);
}
