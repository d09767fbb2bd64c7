// What a screen reader hears: the prompts as the program asks, each bell
// as it rings, and the end; never a tick. The console itself is not a live
// region: its tick row changes every second.
import {rowText, screen} from "./screen.js";

const BELL_WORDS = ["", "First bell", "Second bell", "Third bell"];

// `from`: the first row not yet announced, counted from the first row the
// screen had, so that it stays in its place as the oldest rows scroll away.
const announcer = {element: document.getElementById("announce"), from: 0, flip: false};

function announce(parts) {
  const text = parts.filter((part) => part).join(". ");
  if (!text) return;
  // The same words twice must still be heard: the text changes each time.
  announcer.flip = !announcer.flip;
  announcer.element.textContent = text + (announcer.flip ? "\u00a0" : "");
}

export function resetAnnouncer() {
  announcer.from = 0;
}

// The rows the program wrote since the last announcement, but its ticks.
function newRows() {
  const rows = [];
  for (let index = Math.max(0, announcer.from - screen.dropped); index <= screen.row && index < screen.rows.length;
       index++) {
    const text = rowText(index).trim();
    if (text && !text.startsWith("TIME")) rows.push(text);
  }
  announcer.from = screen.row + screen.dropped;
  return rows;
}


// What the operator typed has been heard as it was typed.
export function lineEchoed() {
  announcer.from = screen.row + screen.dropped;
}

// The bells that begin with a tone, as the program names them.
export function announceBells(bells) {
  announce(bells.map((bell) => BELL_WORDS[bell]));
}

export function announceRead() {
  announce(newRows());
}

export const announceEnd = announceRead;
