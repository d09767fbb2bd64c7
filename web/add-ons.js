// The parts that the page adds around the program (the record, the speaker
// view, the clock on top) run behind this guard. The tick, the clock, the
// tones and the visual bell come first and must never stop: a part that
// throws is switched off for the rest of the page's life, the status line
// says so, and the talk goes on without it.
import {noteAddOnOff} from "./status.js";

// The names of the parts switched off.
const addOns = {off: new Set()};

// `run` as part `name` (in the chair's words: "The record") calls it; once it has thrown, it
// is not called again.
export function guarded(name, run) {
  return (...args) => {
    if (addOns.off.has(name)) return undefined;
    try {
      return run(...args);
    } catch (error) {
      switchOff(name, error);
      return undefined;
    }
  };
}

function switchOff(name, error) {
  if (addOns.off.has(name)) return;
  addOns.off.add(name);
  console.error(`talkbell: ${name} switched off:`, error);  // for whoever looks into the failure
  noteAddOnOff(name);
}
