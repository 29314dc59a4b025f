// The payment overview: the month to date against the same days of last
// month (a second request whose today is the same day a month before: its
// "this month" is exactly those days), today against yesterday, per
// product generation; the whole last month beside them for reference.
import { el } from '../dom.js';
import { label } from '../catalogue.js';
import { formatFigure, changeText } from '../format.js';
import { sameDayLastMonth, monthStart, daysInMonth, previousMonthStart } from '../dates.js';
import { registerTypeView } from './registry.js';
import { renderBody } from './standard.js';

function renderOverview(container, r, sameDays, typeName) {
  const tiles = el('div', { className: 'tiles overview' });
  const tile = (key, now, before, beforeLabel, extra) => {
    const unit = key.startsWith('m_f') ? '元' : '人';
    const t = el('div', { className: 'tile', title: key, dataset: { raw: String(now) } },
      el('div', { className: 'label', textContent: label(key, typeName) }),
      el('div', { className: 'value', textContent: formatFigure(now, unit) }));
    if (before !== undefined && before !== null) {
      const change = changeText(now, before);
      t.append(el('div', { className: 'compare ' + (now >= before ? 'up' : 'down'), dataset: { before: String(before) },
        textContent: `${beforeLabel} ${formatFigure(before, unit)}${change ? `（${change}）` : ''}` }));
    }
    if (extra) t.append(el('div', { className: 'compare whole', textContent: extra(unit) }));
    tiles.append(t);
  };
  for (const g of ['Pel4', 'Pel5']) {
    const month = (k) => (sameDays ? sameDays[k] : undefined);
    tile(`m_fThisMonthPay${g}`, r[`m_fThisMonthPay${g}`], month(`m_fThisMonthPay${g}`), '上月同期',
      (u) => `上月全月 ${formatFigure(r[`m_fLastMonthPay${g}`], u)}`);
    tile(`m_iThisMonthPayer${g}`, r[`m_iThisMonthPayer${g}`], month(`m_iThisMonthPayer${g}`), '上月同期',
      (u) => `上月全月 ${formatFigure(r[`m_iLastMonthPayer${g}`], u)}`);
    tile(`m_fTodayPay${g}`, r[`m_fTodayPay${g}`], r[`m_fYesterdayPay${g}`], '昨日');
    tile(`m_iTodayPayer${g}`, r[`m_iTodayPayer${g}`], r[`m_iYesterdayPayer${g}`], '昨日');
    tile(`m_fRangePay${g}`, r[`m_fRangePay${g}`]);
    tile(`m_iRangePayer${g}`, r[`m_iRangePayer${g}`]);
    tile(`m_iTotalPayNum${g}`, r[`m_iTotalPayNum${g}`]);
  }
  const upTo = el('div', { className: 'tile', title: 'm_strUpToTime' },
    el('div', { className: 'label', textContent: label('m_strUpToTime', typeName) }),
    el('div', { className: 'value', textContent: r.m_strUpToTime || '—' }));
  tiles.append(upTo);
  container.append(tiles);
}

registerTypeView('overview-pay', {
  // The same request a month earlier: its month to date is last month's same days.
  companion(request) {
    if (!/^\d{4}-\d{2}-\d{2}$/.test(request.m_strToday || '')) return null;
    const day = sameDayLastMonth(request.m_strToday);
    return { ...request, m_strToday: day, m_strMonthStart: monthStart(day),
      m_iLastMonthDays: daysInMonth(previousMonthStart(day)), m_strBeginDate: '', m_strEndDate: '' };
  },
  render(container, type, answer) {
    renderOverview(container, answer.reply, answer.companion && answer.companion.reply, type.name);
    renderBody(container, type, answer);
  },
});
