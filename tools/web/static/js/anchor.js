// The day the page's ranges are counted from: today, or the latest day with
// data when the data ends before today (learned once by the gateway), so a
// first visit opens on a month that has figures, and says so.
import { api } from './api.js';
import { localToday, monthStart } from './dates.js';

let latest = null;  // "YYYY-MM-DD" or null

export async function loadAnchor() {
  try {
    latest = (await api.latestData()).day;
  } catch {
    latest = null;  // the page works on from today
  }
}

export function anchorDay() {
  const today = localToday();
  return latest && latest < today ? latest : today;
}

// True when the data ends before today.
export function dataLags() {
  return !!latest && latest < localToday();
}

// The latest month with data, to its latest day.
export function anchorRange() {
  const day = anchorDay();
  return [monthStart(day), day];
}
