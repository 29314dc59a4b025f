// The payment overview: this month against last month, today against
// yesterday, per product generation.
import { el } from '../dom.js';
import { registerTypeView } from './registry.js';
import { renderBody } from './standard.js';

function pct(now, before) {
  if (!before) return '';
  const p = ((now - before) / before) * 100;
  return ` (${p >= 0 ? '+' : ''}${p.toFixed(1)}%)`;
}

function renderOverview(container, r) {
  const tiles = el('div', { className: 'tiles overview' });
  const tile = (title, key, now, before, beforeLabel) => {
    const t = el('div', { className: 'tile', title: key },
      el('div', { className: 'label', textContent: title }),
      el('div', { className: 'value', textContent: String(now ?? '—') }));
    if (before !== undefined) {
      const c = el('div', { className: 'compare ' + (now >= before ? 'up' : 'down') });
      c.textContent = `${beforeLabel} ${before}${pct(now, before)}`;
      t.append(c);
    }
    tiles.append(t);
  };
  for (const g of ['Pel4', 'Pel5']) {
    const gen = g === 'Pel4' ? '四代' : '五代';
    tile(`${gen} 本月付费`, `m_fThisMonthPay${g}`, r[`m_fThisMonthPay${g}`], r[`m_fLastMonthPay${g}`], '上月');
    tile(`${gen} 本月付费人数`, `m_iThisMonthPayer${g}`, r[`m_iThisMonthPayer${g}`], r[`m_iLastMonthPayer${g}`], '上月');
    tile(`${gen} 今日付费`, `m_fTodayPay${g}`, r[`m_fTodayPay${g}`], r[`m_fYesterdayPay${g}`], '昨日');
    tile(`${gen} 今日付费人数`, `m_iTodayPayer${g}`, r[`m_iTodayPayer${g}`], r[`m_iYesterdayPayer${g}`], '昨日');
    tile(`${gen} 区间付费`, `m_fRangePay${g}`, r[`m_fRangePay${g}`]);
    tile(`${gen} 区间付费人数`, `m_iRangePayer${g}`, r[`m_iRangePayer${g}`]);
    tile(`${gen} 累计付费人数`, `m_iTotalPayNum${g}`, r[`m_iTotalPayNum${g}`]);
  }
  tile('统计截至', 'm_strUpToTime', r.m_strUpToTime || '—');
  container.append(tiles);
}

registerTypeView('overview-pay', {
  render(container, type, answer) {
    renderOverview(container, answer.reply);
    renderBody(container, type, answer);
  },
});
