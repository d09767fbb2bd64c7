// The clock's face: the time, the bells rung as three marks and a phase
// colour, and the time over, drawn into a clock element: the page's own,
// the speaker view's, or the always-on-top window's, from the same figures.
export const BELL_MARKS = 3;
const FILLED_MARK = "\u25cf";
const EMPTY_MARK = "\u25cb";

// The face's parts, for a window that has none yet.
export const CLOCK_FACE_HTML = '<span class="time">0:00</span><span class="over">over time</span>' +
    '<span class="marks" aria-label="0 of 3 bells">\u25cb\u25cb\u25cb</span>';

// The time's text node is rewritten in place: a new node in its stead would
// be a change to the tree, which costs the browser a style recalculation
// every second.
function writeFaceText(element, text) {
  const node = element.firstChild;
  if (node && node.nodeType === Node.TEXT_NODE && !node.nextSibling) {
    if (node.data !== text) node.data = text;
  } else {
    element.replaceChildren(text);
  }
}

// Only what changed is written: a second's redraw touches the time's text
// alone.
export function drawClockFace(element, time, bells, overtime) {
  writeFaceText(element.querySelector(".time"), time);
  if (("overtime" in element.dataset) !== overtime) element.toggleAttribute("data-overtime", overtime);
  const shown = String(bells);
  if (element.dataset.bells !== shown) {
    element.dataset.bells = shown;
    const marks = element.querySelector(".marks");
    marks.textContent = FILLED_MARK.repeat(bells) + EMPTY_MARK.repeat(BELL_MARKS - bells);
    marks.setAttribute("aria-label", `${bells} of ${BELL_MARKS} bells`);
  }
}
