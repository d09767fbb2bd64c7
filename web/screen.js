// The console's screen: rows of character cells and a cursor, drawn into
// #console as a console shows what is written to it.
const MAX_ROWS = 1000;  // rows kept on the screen; older ones scroll away
export const TAB_STOP = 8;

export const screenElement = document.getElementById("screen");
const consoleElement = document.getElementById("console");

// Each row is an array of cells, one whole character each (one outside the
// Basic Multilingual Plane too); each row is a span of the <pre>, with "\n"
// between rows, so that the console's innerText is the rows, top to bottom.
// `drawnWith`: what else is drawn in the screen's frame, such as the clock.
// `dropped`: the rows that have scrolled away since the screen was cleared.
export const screen = {rows: [], spans: [], row: 0, col: 0, dirty: new Set(), cursorRow: 0, rowsShown: 0,
                       renderPending: false, drawnWith: [], dropped: 0};

export function clearScreen() {
  consoleElement.replaceChildren();
  screen.rows = [];
  screen.spans = [];
  screen.row = screen.col = screen.cursorRow = 0;
  screen.rowsShown = 0;
  screen.dropped = 0;
  addRow();
  screen.dirty.add(0);
  render();
}

function addRow() {
  if (screen.rows.length > 0) consoleElement.append("\n");
  const span = document.createElement("span");
  consoleElement.append(span);
  screen.rows.push([]);
  screen.spans.push(span);
  if (screen.rows.length > MAX_ROWS) {
    screen.spans[0].nextSibling.remove();  // its "\n"
    screen.spans.shift().remove();
    screen.rows.shift();
    screen.row--;
    screen.cursorRow--;
    screen.dropped++;
    screen.dirty = new Set([...screen.dirty].map((r) => r - 1).filter((r) => r >= 0));
  }
}

export function rowText(index) {
  return screen.rows[index].join("");
}

function putChar(ch) {
  const cells = screen.rows[screen.row];
  while (cells.length < screen.col) cells.push(" ");
  cells[screen.col] = ch;
  screen.col++;
  screen.dirty.add(screen.row);
}

// Blanks the `count` cells before the cursor and moves it back over them.
export function eraseBack(count) {
  for (let i = 0; i < count && screen.col > 0; i++) {
    screen.col--;
    screen.rows[screen.row][screen.col] = " ";
  }
  screen.dirty.add(screen.row);
  scheduleRender();
}

function newRow() {
  screen.row++;
  screen.col = 0;
  if (screen.row === screen.rows.length) addRow();
}

// Bytes as a console shows them: "\r" returns to the start of the row, "\n"
// starts a new one, and every printable byte overwrites the cell under the
// cursor.
export function putBytes(bytes) {
  for (const byte of bytes) {
    switch (byte) {
      case 0x0d: screen.col = 0; break;
      case 0x0a: newRow(); break;
      case 0x08: screen.col = Math.max(0, screen.col - 1); break;
      case 0x09: screen.col = (Math.floor(screen.col / TAB_STOP) + 1) * TAB_STOP; break;
      default:
        if (byte >= 0x20 && byte !== 0x7f) putChar(String.fromCharCode(byte));
    }
  }
  scheduleRender();
}

export function putText(text) {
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
  const cells = screen.rows[index];
  if (index !== screen.row) {
    const text = cells.join("");
    if (span.childNodes.length === 1 && span.firstChild.nodeType === Node.TEXT_NODE) setText(span.firstChild, text);
    else span.replaceChildren(text);
    return;
  }
  if (cursorNodes.before.parentNode !== span) span.replaceChildren(cursorNodes.before, cursorNodes.cell, cursorNodes.after);
  setText(cursorNodes.before, cells.slice(0, screen.col).join(""));
  setText(cursorNodes.cell.firstChild, cells[screen.col] || " ");
  setText(cursorNodes.after, cells.slice(screen.col + 1).join(""));
}

// The screen is drawn once a frame, however many writes came in it. A
// hidden tab draws no frames, yet the clock it draws goes on to the
// speaker's screens: there it is drawn as soon as the task that wrote is
// done, by a message, which a hidden tab does not hold back as it does
// its timers.
const hiddenRender = new MessageChannel();

function renderIfPending() {
  if (!screen.renderPending) return;
  screen.renderPending = false;
  render();
}

hiddenRender.port1.onmessage = renderIfPending;

export function scheduleRender() {
  if (screen.renderPending) return;
  screen.renderPending = true;
  if (document.hidden) hiddenRender.port2.postMessage(null);
  else requestAnimationFrame(renderIfPending);
}

// A frame asked for just before the tab was hidden would not come until
// it is shown again.
document.addEventListener("visibilitychange", () => {
  if (document.hidden && screen.renderPending) hiddenRender.port2.postMessage(null);
});

function keepCursorInView() {
  screenElement.scrollTop = screenElement.scrollHeight;
}

export function render() {
  if (screen.cursorRow !== screen.row) {
    screen.dirty.add(screen.cursorRow);
    screen.dirty.add(screen.row);
    screen.cursorRow = screen.row;
  }
  screen.dirty.add(screen.row);
  for (const index of screen.dirty) if (index < screen.rows.length) renderRow(index);
  screen.dirty.clear();
  for (const draw of screen.drawnWith) draw();
  // Only a new row can move the screen; a rewritten one leaves it be.
  if (screen.rowsShown !== screen.rows.length) {
    screen.rowsShown = screen.rows.length;
    keepCursorInView();
  }
}

// The screen shows whole rows, the last ones: what its height leaves over a
// whole number of rows goes below the cursor's row (as --room-under-rows,
// which the clock view's strip, whole rows high, does without), so that no
// row is cut at the top once the rows have scrolled.
const ROUNDING_PX = 0.5;  // a rounding's worth, hidden in a row's leading

function fitWholeRows() {
  screenElement.style.removeProperty("--room-under-rows");
  const row = parseFloat(getComputedStyle(consoleElement).lineHeight);
  if (!(row > 0)) return;  // a line height the browser does not give in pixels
  const style = getComputedStyle(screenElement);
  const room = screenElement.getBoundingClientRect().height - parseFloat(style.borderTopWidth) -
      parseFloat(style.borderBottomWidth) - parseFloat(style.paddingBottom);
  const left = room - Math.floor((room + ROUNDING_PX) / row) * row;
  if (left > ROUNDING_PX) screenElement.style.setProperty("--room-under-rows", `${left}px`);
}

// The cursor's row is always the last: a smaller window, or a phone's
// keyboard coming up, keeps it in view. (The screen's outer size alone is
// watched: the padding that fits its rows changes only the inner one.)
new ResizeObserver(() => {
  fitWholeRows();
  keepCursorInView();
}).observe(screenElement, {box: "border-box"});
