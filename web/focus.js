// Where the focus goes after a control is used. A chair who clicks a
// button goes on typing into the console (the next Enter starts the next
// talk, not the button again); one who reached the button with the
// keyboard stays on it, to press it again or Tab on.
import {screenElement} from "./screen.js";

const controls = document.querySelector("footer");

export function focusConsole() {
  screenElement.focus({preventScroll: true});
}

controls.addEventListener("click", (event) => {
  const control = event.target.closest("button, a");
  if (!control || event.detail === 0) return;  // a key's press, or a screen reader's
  focusConsole();
});
