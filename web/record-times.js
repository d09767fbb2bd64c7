// How the record's times read. Each is kept as the device's clock read it,
// in ISO 8601 with the offset of the time (`2026-12-20T14:05:09+01:00`): the
// CSV gives it so, and the table the clock time (14:05:09) under the date,
// which it says once for the talks of a day. The overrun is the time from
// the third bell to the talk's end, from those two times as kept, to the
// second, whatever the offset did between them (a change to summer time).

// The date, the clock time and the offset of a time as the record keeps it.
const STAMP = /^(\d{4}-\d\d-\d\d)T(\d\d:\d\d:\d\d)(?:[+-]\d\d:\d\d|Z)$/;
const WEEKDAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
const MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September",
                "October", "November", "December"];
const SHORT_MONTH_LENGTH = 3;
const MS_PER_SECOND = 1000;
const SECONDS_PER_MINUTE = 60;

// "2026-12-20", or "" for a field that is not a time as the record keeps it.
export function stampDate(stamp) {
  const parts = STAMP.exec(stamp);
  return parts ? parts[1] : "";
}

function dateParts(date) {
  const [year, month, day] = date.split("-").map(Number);
  return {year, month, day, weekday: new Date(Date.UTC(year, month - 1, day)).getUTCDay()};
}

// "Sunday 20 December 2026", of "2026-12-20".
export function dateWords(date) {
  const {year, month, day, weekday} = dateParts(date);
  return `${WEEKDAYS[weekday]} ${day} ${MONTHS[month - 1]} ${year}`;
}

// The time as the table shows it under the date `said`: its clock time,
// with its own date in front where that is another ("21 Dec 00:02:11", a
// talk past midnight); a field that is not a time, as it is.
export function shownTime(stamp, said) {
  const parts = STAMP.exec(stamp);
  if (!parts) return stamp;
  if (parts[1] === said) return parts[2];
  const {month, day} = dateParts(parts[1]);
  return `${day} ${MONTHS[month - 1].slice(0, SHORT_MONTH_LENGTH)} ${parts[2]}`;
}

// "1:31", from the third bell to the end; "" where either is missing, or
// the end comes first (a clock set back between them).
export function overrun(thirdBell, ended) {
  if (!STAMP.test(thirdBell) || !STAMP.test(ended)) return "";
  const seconds = (Date.parse(ended) - Date.parse(thirdBell)) / MS_PER_SECOND;
  if (!(seconds >= 0)) return "";
  const minutes = Math.floor(seconds / SECONDS_PER_MINUTE);
  return `${minutes}:${String(seconds - minutes * SECONDS_PER_MINUTE).padStart(2, "0")}`;
}
