// The lines typed at the program's prompts, for Up and Down to bring back,
// as a console keeps them: for the page's life, across restarts of
// talkbell, and nowhere else (nothing of it is stored). Empty lines and a
// line typed twice in a row are kept once.

const MAX_LINES = 100;

// `lines`: oldest first, each the keys of a line. `at`: the line brought
// back, `lines.length` while none is; `draft`: the line being typed when
// Up was first pressed, given back by Down past the newest.
const history = {lines: [], at: 0, draft: []};

const sameKeys = (a, b) => a.length === b.length && a.every((key, i) => key.ch === b[i].ch);

export function rememberLine(keys) {
  const last = history.lines[history.lines.length - 1];
  if (keys.length && !(last && sameKeys(last, keys))) history.lines.push(keys.map(({ch, bytes}) => ({ch, bytes})));
  if (history.lines.length > MAX_LINES) history.lines.shift();
  history.at = history.lines.length;
  history.draft = [];
}

// The line before the one shown, or null at the oldest; `current` is what
// is being typed.
export function earlierLine(current) {
  if (history.at === 0) return null;
  if (history.at === history.lines.length) history.draft = current.map(({ch, bytes}) => ({ch, bytes}));
  history.at--;
  return history.lines[history.at];
}

// The line after the one shown, the draft past the newest, or null when
// none is shown.
export function laterLine() {
  if (history.at === history.lines.length) return null;
  history.at++;
  return history.at === history.lines.length ? history.draft : history.lines[history.at];
}
