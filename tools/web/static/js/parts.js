// The types whose range may be asked a day at a time (the catalogue's
// "split"): when the whole range has more rows than the page holds, its
// totals come from the one request over the range (the gateway leaves the
// lists out, or the server did for a reply too large to send) and the table
// pages through the range's days, last day first, so the page never holds
// more than one day's rows.
import { api } from './api.js';
import { el } from './dom.js';
import { renderTable } from './table.js';
import { running } from './running.js';
import { isDay, addDays } from './dates.js';


// The most rows a table holds at once.
export const PAGE_ROWS = 20000;

// The server's error text of a reply whose lists do not fit one frame (its
// totals kept): "返回数据过大：共N行，…".
const TOO_LARGE = /^返回数据过大/;

// Did the answer come without its rows (left out by the gateway, or by the
// server for a reply too large)? Not for any other error: a cancelled or
// failed query is not asked again day by day.
export function rowsLeftOut(answer) {
  if (answer.listsOmitted) return true;
  return !!answer.reply && TOO_LARGE.test(answer.reply.m_Error || '');
}

// The days of first..last, last first (as the gateway's export takes them);
// null when the range is not two dates in order.
export function dayParts(first, last) {
  if (!isDay(first) || !isDay(last) || last < first) return null;
  const days = [];
  for (let d = last; d >= first; d = addDays(d, -1)) days.push(d);
  return days;
}

// Is the request over more than one day of a split type? Then it is paged by day.
export function pagedByDay(type, request) {
  if (!type.split) return false;
  const days = dayParts(request[type.split.start], request[type.split.end]);
  return days !== null && days.length > 1;
}

// The table of one day at a time below the totals, with the day's pager.
export function renderDayTable(container, type, request, productType, rows) {
  const days = dayParts(request[type.split.start], request[type.split.end]);
  const box = el('div', { className: 'day-table' });
  if (rows) box.append(el('p', { className: 'day-note', textContent: `共 ${rows} 行，按天分页显示` }));
  const info = el('span', { className: 'day-info' });
  const prev = el('button', { type: 'button', textContent: '后一天', title: 'the next day' });
  const next = el('button', { type: 'button', textContent: '前一天', title: 'the day before' });
  const status = el('div', { className: 'day-status' });
  const table = el('div');
  box.append(el('div', { className: 'pager day-pager' }, prev, info, next), status, table);
  container.append(box);
  let at = 0, loading = 0;
  async function show(i) {
    at = i;
    const mine = ++loading;
    info.textContent = `第 ${i + 1} / ${days.length} 天：${days[i]}`;
    prev.disabled = i === 0;
    next.disabled = i + 1 >= days.length;
    const day = { ...request, [type.split.start]: days[i], [type.split.end]: days[i] };
    try {
      const answer = await running(status, api.query(type.name, day, productType), () => api.cancel());
      if (mine !== loading) return;  // a later day was asked meanwhile
      table.replaceChildren();
      if (answer.reply && answer.reply.m_Error !== '0')
        table.append(el('div', { className: 'reply-error', textContent: '服务器报告错误：' + answer.reply.m_Error }));
      else if (answer.table) renderTable(table, answer.table.columns, answer.table.rows, `${type.name}-${days[i]}`, type.name);
    } catch (e) {
      if (mine === loading) table.replaceChildren(el('div', { className: 'reply-error', textContent: e.message }));
    }
  }
  prev.onclick = () => at > 0 && show(at - 1);
  next.onclick = () => at + 1 < days.length && show(at + 1);
  show(0);
  return box;
}
