// The home page: the day's key figures at once, each tile opening its view:
// payments and payers against the day before, people online now against
// the same hour the day before, and the new accounts of the day. "The day"
// is today, or the latest day with data where the data ends before today.
import { api } from '../api.js';
import { $, el, busy, productType } from '../dom.js';
import { disposeCharts } from '../chart.js';
import { formatFigure, changeText } from '../format.js';
import { addDays, localToday } from '../dates.js';
import { anchorDay, dataLags } from '../anchor.js';
import { savedViewsList } from '../saved.js';
import { sessionLost } from '../session.js';

function tile(id, title, unit, now, before, beforeLabel, href) {
  const change = changeText(now, before);
  const a = el('a', { className: 'tile home-tile', id, href, dataset: { now: String(now), before: String(before) } },
    el('div', { className: 'label', textContent: title }),
    el('div', { className: 'value', textContent: formatFigure(now, unit) }));
  if (before !== undefined)
    a.append(el('div', { className: 'compare ' + (now >= before ? 'up' : 'down'),
      textContent: `${beforeLabel} ${formatFigure(before, unit)}${change ? `（${change}）` : ''}` }));
  return a;
}

// The hour counted as now: the clock's today; on a past day, its last hour with anyone online.
function hourOf(hours, day) {
  if (day === localToday()) return new Date().getHours();
  for (let h = hours.length - 1; h >= 0; h--) if (hours[h] > 0) return h;
  return hours.length - 1;
}

export async function renderHome(catalogue) {
  const view = $('view');
  disposeCharts(view);
  view.replaceChildren();
  view.dataset.family = 'home';
  view.dataset.query = 'home';
  const day = anchorDay(), yesterday = addDays(day, -1);
  const pt = productType();
  view.append(el('h2', { className: 'view-title', textContent: `今日概况 ${day}` }));
  if (dataLags()) view.append(el('p', { className: 'anchor-note', textContent: `今天（${localToday()}）还没有数据：以下为最新数据日 ${day} 的数字。` }));
  const tiles = el('div', { className: 'tiles home', id: 'home-tiles' });
  const result = el('div', { className: 'result', id: 'result', attrs: { 'aria-live': 'polite' } });
  view.append(result, savedViewsList());
  const pay = (d) => api.query('pay', { m_strStartDate: d, m_strEndDate: d }, pt);
  const hours = (d) => api.query('hours-online', { m_strStartDate: d }, pt);
  try {
    const [pToday, pYesterday, hToday, hYesterday, accounts] = await busy(Promise.all([pay(day), pay(yesterday),
      hours(day), hours(yesterday), api.query('new-accounts', { m_strStartDate: yesterday, m_iDays: 2 }, pt)]));
    const online = (r) => r.reply.m_vecOnline || [];
    const hour = hourOf(online(hToday), day);
    const newOn = (d) => {
      const i = (accounts.reply.m_vecDate || []).indexOf(d);
      return i >= 0 ? accounts.reply.m_vecNewAdd[i] : 0;
    };
    const q = (o) => new URLSearchParams({ ...o, pt: String(pt), run: '1' });
    const hh = String(hour).padStart(2, '0') + ':00';
    tiles.append(
      tile('home-pay', '今日付费金额', '元', pToday.reply.m_iTotalMoney, pYesterday.reply.m_iTotalMoney, '昨日',
        `#/payments/pay?${q({ m_strStartDate: day, m_strEndDate: day })}`),
      tile('home-payers', '今日付费人数', '人', pToday.reply.m_iPayUserNum, pYesterday.reply.m_iPayUserNum, '昨日',
        `#/payments/pay?${q({ m_strStartDate: day, m_strEndDate: day })}`),
      tile('home-online', `在线人数（${hh}）`, '人', online(hToday)[hour] ?? 0, online(hYesterday)[hour] ?? 0, `昨日${hh}`,
        `#/lobby/hours-online?${q({ m_strStartDate: day })}`),
      tile('home-new', '今日新增账号', '个', newOn(day), newOn(yesterday), '昨日',
        `#/lobby/new-accounts?${q({ m_strStartDate: day, m_iDays: '1' })}`));
    result.replaceChildren(tiles);
  } catch (e) {
    if (!sessionLost(e)) result.replaceChildren(el('div', { className: 'reply-error', role: 'alert', textContent: e.message }));
  }
}
