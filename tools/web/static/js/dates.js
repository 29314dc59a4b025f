// Days as the forms write them, "YYYY-MM-DD", and the ranges staff pick:
// the presets, the previous period of equal length, month arithmetic.
// Worked in UTC so a day is always 24 hours whatever the browser's zone.

const DAY = /^(\d{4})-(\d{2})-(\d{2})$/;
const MS = 86400000;

export function isDay(text) {
  const m = DAY.exec(text || '');
  if (!m) return false;
  const d = new Date(Date.UTC(+m[1], +m[2] - 1, +m[3]));
  return d.getUTCFullYear() === +m[1] && d.getUTCMonth() === +m[2] - 1 && d.getUTCDate() === +m[3];
}

const toTime = (text) => { const [y, m, d] = text.split('-').map(Number); return Date.UTC(y, m - 1, d); };
const fromTime = (t) => new Date(t).toISOString().slice(0, 10);

export function addDays(text, n) { return fromTime(toTime(text) + n * MS); }
// Days from a to b, b included (1 for the same day).
export function spanDays(a, b) { return Math.round((toTime(b) - toTime(a)) / MS) + 1; }
export function monthStart(text) { return text.slice(0, 8) + '01'; }
export function daysInMonth(text) {
  const [y, m] = text.split('-').map(Number);
  return new Date(Date.UTC(y, m, 0)).getUTCDate();
}
export function previousMonthStart(text) { return monthStart(addDays(monthStart(text), -1)); }
// The same day of the month before, the month's last where it is shorter (03-31 -> 02-28).
export function sameDayLastMonth(text) {
  const first = previousMonthStart(text);
  const day = Math.min(Number(text.slice(8, 10)), daysInMonth(first));
  return first.slice(0, 8) + String(day).padStart(2, '0');
}

export function localToday() {
  const d = new Date();
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

// The presets, each a range [from, to] relative to the anchor day (today,
// or the latest day with data where the data ends before today).
export const PRESETS = [
  ['today', '今天', (a) => [a, a]],
  ['yesterday', '昨天', (a) => [addDays(a, -1), addDays(a, -1)]],
  ['last7', '最近7天', (a) => [addDays(a, -6), a]],
  ['last30', '最近30天', (a) => [addDays(a, -29), a]],
  ['month', '本月', (a) => [monthStart(a), a]],
  ['lastMonth', '上月', (a) => { const f = previousMonthStart(a); return [f, addDays(monthStart(a), -1)]; }],
];

export function presetRange(id, anchor) {
  const p = PRESETS.find(([k]) => k === id);
  return p ? p[2](anchor) : null;
}

// The period of equal length just before [from, to].
export function previousPeriod(from, to) {
  const n = spanDays(from, to);
  return [addDays(from, -n), addDays(from, -1)];
}
