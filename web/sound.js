// The loudspeaker and the visual bell: the program's tones through Web
// Audio, and the screen's frame lit while a tone sounds, so that a muted
// device still shows the bell.
import {screenElement} from "./screen.js";

const TONE_GAIN = 0.25;
const TONE_FADE_S = 0.005;  // no click at a tone's ends
// A tone is scheduled this far ahead of the audio clock: one due at once
// would lose the start that the audio thread has already rendered.
const TONE_LEAD_S = 0.02;
// An audio context renders its first moments unevenly: no tone starts in them.
const AUDIO_WARM_UP_S = 0.1;
const AUDIO_IDLE_MS = 2000;  // the audio is suspended this long after its last use
// The test bell: one tone of the program's kind.
export const TEST_BELL_FREQUENCY = 200;
export const TEST_BELL_MS = 1000;

// `generation` moves on when the sound is cut, so that a tone whose audio
// was still resuming is not played after the cut.
const sound = {audio: null, idle: null, tones: new Set(), ringEnd: 0, generation: 0};

function resumeAudio() {
  return sound.audio.resume().catch(() => {});  // refused: the bell is seen, not heard
}

// A running audio context costs CPU even in silence: it is suspended when
// no tone has sounded for a while, and resumed for the next tone. (A page
// that has had a gesture may resume it later without one.)
function idleAudioAfter(milliseconds) {
  clearTimeout(sound.idle);
  sound.idle = setTimeout(() => {
    if (sound.audio) sound.audio.suspend().catch(() => {});
  }, milliseconds + AUDIO_IDLE_MS);
}

// A browser lets a page sound only after a gesture: every key and tap wakes
// the audio.
export function wakeAudio() {
  const Context = window.AudioContext || window.webkitAudioContext;
  // A phone's silent switch mutes the page's sound unless it asks to play.
  if (navigator.audioSession && navigator.audioSession.type !== "playback") navigator.audioSession.type = "playback";
  if (!sound.audio && Context) sound.audio = new Context();
  if (!sound.audio) return;
  if (sound.audio.state === "suspended") resumeAudio();
  idleAudioAfter(0);
}

function playTone(frequency, seconds) {
  const audio = sound.audio;
  const start = Math.max(audio.currentTime + TONE_LEAD_S, AUDIO_WARM_UP_S);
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

// The screen's frame, and in the clock view the whole view, while a tone
// sounds.
function showRinging(on) {
  screenElement.classList.toggle("ringing", on);
  document.body.classList.toggle("ringing", on);
}

export function ring(frequency, milliseconds) {
  const audio = sound.audio;
  if (audio && frequency > 0 && frequency < audio.sampleRate / 2) {
    const generation = sound.generation;
    if (audio.state === "running") playTone(frequency, milliseconds / 1000);
    else resumeAudio().then(() => {
      if (generation === sound.generation && audio.state === "running") playTone(frequency, milliseconds / 1000);
    });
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
  for (const oscillator of sound.tones) oscillator.stop();
  sound.tones.clear();
  sound.ringEnd = 0;
  showRinging(false);
}
