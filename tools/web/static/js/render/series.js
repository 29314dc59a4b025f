// Charts of a reply as its type's view says: per-day and per-hour series
// (oldest first), a ranking's first rows, or, for event lists, the events
// per day.
import { label } from '../catalogue.js';
import { renderChart } from '../chart.js';

function numeric(v) {
  return typeof v === 'number' || (typeof v === 'string' && v.trim() !== '' && !Number.isNaN(Number(v)));
}

// Day and hour columns: charted oldest first, whatever order the reply has.
const TIME_AXIS = ['m_vecDate', 'm_vecHour'];

// A reply without list rows: its number scalars as one series, named by its first text.
function renderScalars(container, type, reply, kind) {
  const keys = Object.keys(reply).filter((k) => k !== 'm_Error' && typeof reply[k] === 'number');
  if (!keys.length) return;
  const name = Object.keys(reply).find((k) => k !== 'm_Error' && typeof reply[k] === 'string' && reply[k]);
  renderChart(container, type.title, keys.map((k) => label(k, type.name)),
    [{ name: name ? reply[name] : type.name, data: keys.map((k) => reply[k]) }], kind, type.name);
}

export function renderSeries(container, type, answer) {
  const view = type.view;
  const { columns } = answer.table;
  let rows = answer.table.rows;
  if (!rows.length) return renderScalars(container, type, answer.reply, view.chart);
  let title = type.title;
  if (view.rank) {
    const ri = columns.indexOf(view.rank);
    rows = [...rows].sort((a, b) => Number(b[ri]) - Number(a[ri])).slice(0, view.top);
    title += `（${label(view.rank, type.name)}前${rows.length}名）`;
  }
  let xi = view.x ? columns.indexOf(view.x) : columns.findIndex((c) => TIME_AXIS.includes(c));
  if (xi < 0) xi = columns.findIndex((c, i) => !rows.every((r) => numeric(r[i])));
  if (TIME_AXIS.includes(columns[xi])) rows = [...rows].sort((a, b) => String(a[xi]).localeCompare(String(b[xi])));
  let x = xi >= 0 ? rows.map((r) => String(r[xi])) : rows.map((_, i) => `第${i + 1}周`);
  // The hours of one day: the clock time on the axis, the day in the title.
  if (columns[xi] === 'm_vecHour' && x.every((h) => h.length >= 16 && h.slice(0, 10) === x[0].slice(0, 10))) {
    title += ` ${x[0].slice(0, 10)}`;
    x = x.map((h) => h.slice(11, 16));
  }
  const series = [];
  columns.forEach((c, i) => {
    if (i === xi || (view.skip || []).includes(c) || !rows.every((r) => r[i] === null || numeric(r[i]))) return;
    series.push({ name: c, data: rows.map((r) => (r[i] === null ? null : Number(r[i]))) });
  });
  // Figures of a much smaller scale (ratios beside head counts) get the right-hand axis.
  const top = (s) => Math.max(0, ...s.data.map((v) => Math.abs(v || 0)));
  const largest = Math.max(0, ...series.map(top));
  for (const s of series) if (top(s) > 0 && top(s) * 20 < largest) s.axis = 1;
  if (series.length) renderChart(container, title, x, series, view.chart, type.name);
}

// Event lists drawn per day: events, and the price sum where there is one.
export function renderPerDay(container, type, reply) {
  const times = reply.m_vecEventTime;
  if (!Array.isArray(times) || !times.length) return;
  const days = new Map();
  times.forEach((t, i) => {
    const day = String(t).slice(0, 10);
    const d = days.get(day) || { count: 0, money: 0 };
    d.count++;
    if (reply.m_vecGoodsPrice) d.money += Number(reply.m_vecGoodsPrice[i]) || 0;
    days.set(day, d);
  });
  const x = [...days.keys()].sort();
  const series = [{ name: '每日次数', data: x.map((d) => days.get(d).count) }];
  if (reply.m_vecGoodsPrice) series.push({ name: '每日金额', data: x.map((d) => days.get(d).money), axis: 1 });
  renderChart(container, type.title + '（按日）', x, series, 'bar', type.name);
}
