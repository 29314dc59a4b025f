// Charts of a reply as its type's view says: per-day and per-hour series
// (oldest first, with the previous period of equal length dashed beside
// them when it was asked), a ranking as horizontal bars with every name, a
// funnel of its stages, or, for event lists, the events per day. Replies
// without lists get no chart: their tiles say it all.
import { label, unitOf, isSummable } from '../catalogue.js';
import { renderChart, renderRanking, renderFunnel } from '../chart.js';
import { el } from '../dom.js';
import { formatFigure, changeText } from '../format.js';
import { addDays, spanDays } from '../dates.js';

function numeric(v) {
  return typeof v === 'number' || (typeof v === 'string' && v.trim() !== '' && !Number.isNaN(Number(v)));
}

// Day and hour columns: charted oldest first, whatever order the reply has.
const TIME_AXIS = ['m_vecDate', 'm_vecHour'];

// The rows oldest first, and the index of the category column.
function arrange(view, table) {
  const { columns } = table;
  let rows = table.rows;
  let xi = view.x ? columns.indexOf(view.x) : columns.findIndex((c) => TIME_AXIS.includes(c));
  if (xi < 0) xi = columns.findIndex((c, i) => !rows.every((r) => numeric(r[i])));
  if (TIME_AXIS.includes(columns[xi])) rows = [...rows].sort((a, b) => String(a[xi]).localeCompare(String(b[xi])));
  return { rows, xi };
}

function seriesOf(view, columns, rows, xi, typeName) {
  const series = [];
  columns.forEach((c, i) => {
    if (i === xi || (view.skip || []).includes(c) || !rows.every((r) => r[i] === null || numeric(r[i]))) return;
    series.push({ name: c, unit: unitOf(c, typeName), data: rows.map((r) => (r[i] === null ? null : Number(r[i]))) });
  });
  return series;
}

// "This period against the one before" under a chart: each series' total
// (where it adds up) or daily average, with the change in percent.
function periodSummary(container, series, previous, typeName) {
  const list = el('ul', { className: 'period-compare', attrs: { 'aria-label': '与上一周期对比' } });
  series.forEach((s, k) => {
    const p = previous[k];
    if (!p) return;
    const sum = isSummable(s.name);
    const figure = (data) => {
      const vals = data.filter((v) => v !== null);
      const total = vals.reduce((a, b) => a + b, 0);
      return sum ? total : vals.length ? total / vals.length : null;
    };
    const now = figure(s.data), before = figure(p.data);
    const change = changeText(now, before);
    list.append(el('li', { dataset: { series: s.name, now: String(now), before: String(before) } },
      `${label(s.name, typeName)}${sum ? '合计' : '日均'}：本期 ${formatFigure(now, s.unit)}，上一周期 ${formatFigure(before, s.unit)}`,
      el('span', { className: 'change ' + (now >= before ? 'up' : 'down'), textContent: change ? `（${change}）` : '' })));
  });
  if (list.children.length) container.append(list);
}

// The previous period's series beside the current, day i against day i.
function withPrevious(series, previous) {
  return [...series, ...previous.map((p) => ({ ...p, title: `${label(p.name)}（上一周期）`, dashed: true }))];
}

export function renderSeries(container, type, answer, tableId) {
  const view = type.view;
  const { columns } = answer.table;
  if (!answer.table.rows.length) return;
  let title = type.title;
  const { rows, xi } = arrange(view, answer.table);
  if (view.funnel) {
    // The stages' daily averages over the period, widest first.
    const stages = view.funnel.map((c) => {
      const i = columns.indexOf(c);
      const total = rows.reduce((a, r) => a + (Number(r[i]) || 0), 0);
      return { name: c, unit: unitOf(c), value: Math.round((total / rows.length) * 10) / 10 };
    });
    renderFunnel(container, `${title}（日均，${rows.length} 天）`, stages, type.name, { tableId });
    return;
  }
  if (view.rank) {
    const ri = columns.indexOf(view.rank);
    const top = [...rows].sort((a, b) => Number(b[ri]) - Number(a[ri])).slice(0, view.top);
    const series = seriesOf(view, columns, top, xi, type.name);
    renderRanking(container, `${title}（${label(view.rank, type.name)}前${top.length}名）`, top.map((r) => String(r[xi])),
      series.filter((s) => s.name === view.rank), type.name, { tableId });
    return;
  }
  let x = xi >= 0 ? rows.map((r) => String(r[xi])) : rows.map((_, i) => `第${i + 1}周`);
  let xName = xi >= 0 ? label(columns[xi], type.name) : '周';
  // The hours of one day: the clock time on the axis, the day in the title.
  if (columns[xi] === 'm_vecHour' && x.every((h) => h.length >= 16 && h.slice(0, 10) === x[0].slice(0, 10))) {
    title += ` ${x[0].slice(0, 10)}`;
    x = x.map((h) => h.slice(11, 16));
    xName = '时刻';
  }
  const series = seriesOf(view, columns, rows, xi, type.name);
  if (!series.length) return;
  // Figures of another unit (the online ratio beside head counts) get the right-hand axis.
  const first = series[0].unit;
  for (const s of series) if (s.unit !== first) s.axis = 1;
  let previous = [];
  if (answer.previous && answer.previous.table) {
    const before = arrange(view, answer.previous.table);
    previous = seriesOf(view, answer.previous.table.columns, before.rows, before.xi, type.name)
      .map((p) => ({ ...p, axis: series.find((s) => s.name === p.name)?.axis }));
    title += '（虚线：上一周期）';
  }
  renderChart(container, title, x, withPrevious(series, previous), view.chart, type.name, { xName, tableId });
  if (previous.length) periodSummary(container, series, previous, type.name);
}

// Events per day of [from, to]: their number, and the price sum where there is one.
function perDay(reply, from, to) {
  const times = reply.m_vecEventTime || [];
  const n = from && to ? spanDays(from, to) : 0;
  const days = new Map();
  for (let i = 0; i < n; i++) days.set(addDays(from, i), { count: 0, money: 0 });
  times.forEach((t, i) => {
    const day = String(t).slice(0, 10);
    const d = days.get(day) || { count: 0, money: 0 };
    d.count++;
    if (reply.m_vecGoodsPrice) d.money += Number(reply.m_vecGoodsPrice[i]) || 0;
    days.set(day, d);
  });
  const x = [...days.keys()].sort();
  return { x, counts: x.map((d) => days.get(d).count), money: x.map((d) => days.get(d).money) };
}

// Event lists drawn per day: events, and the price sum where there is one. request: the dates asked.
export function renderPerDay(container, type, reply, request, previous, tableId) {
  const times = reply.m_vecEventTime;
  if (!Array.isArray(times) || (!times.length && !previous)) return;
  const from = request && request.m_strStartDate, to = request && request.m_strEndDate;
  // Every day of the range when the previous period stands beside it (day i against day i); else the days with events.
  const cur = perDay(reply, previous ? from : '', previous ? to : '');
  const money = !!reply.m_vecGoodsPrice;
  const series = [{ name: 'perDayCount', title: '每日次数', unit: '次', data: cur.counts }];
  if (money) series.push({ name: 'perDayMoney', title: '每日金额', unit: '元', data: cur.money, axis: 1 });
  let title = type.title + '（按日）';
  if (previous) {
    const p = perDay(previous.reply, previous.request.m_strStartDate, previous.request.m_strEndDate);
    series.push({ name: 'perDayCount', title: '每日次数（上一周期）', unit: '次', data: p.counts, dashed: true });
    if (money) series.push({ name: 'perDayMoney', title: '每日金额（上一周期）', unit: '元', data: p.money, axis: 1, dashed: true });
    title += '（虚线：上一周期）';
  }
  renderChart(container, title, cur.x, series, 'bar', type.name, { xName: '日期', tableId });
  if (previous) {
    const list = el('ul', { className: 'period-compare', attrs: { 'aria-label': '与上一周期对比' } });
    const sum = (a) => a.reduce((x, y) => x + y, 0);
    const items = [['次数', '次', sum(series[0].data), sum(series[money ? 2 : 1].data)]];
    if (money) items.push(['金额', '元', sum(series[1].data), sum(series[3].data)]);
    for (const [name, unit, now, before] of items) {
      const change = changeText(now, before);
      list.append(el('li', { dataset: { series: name, now: String(now), before: String(before) } },
        `${name}合计：本期 ${formatFigure(now, unit)}，上一周期 ${formatFigure(before, unit)}`,
        el('span', { className: 'change ' + (now >= before ? 'up' : 'down'), textContent: change ? `（${change}）` : '' })));
    }
    container.append(list);
  }
}
