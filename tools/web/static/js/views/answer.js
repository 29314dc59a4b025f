// Draws an answer into the result box with its type's view, after the
// charts of the last answer there are disposed.
import { el } from '../dom.js';
import { disposeCharts } from '../chart.js';
import { serverErrorText } from '../errors.js';
import { viewFor } from './registry.js';
import { anchorDay, dataLags } from '../anchor.js';

// Nothing but zeros and empty lists: the conditions found no data.
function empty(reply) {
  return Object.entries(reply).every(([k, v]) => k === 'm_Error' || v === 0 || v === '' || v === null ||
    (Array.isArray(v) && v.length === 0) || (v && typeof v === 'object' && !Array.isArray(v) && empty(v)));
}

export function renderAnswer(container, type, answer) {
  disposeCharts(container);
  container.replaceChildren();
  const reply = answer.reply;
  if (!reply) {
    container.append(el('p', { textContent: '请求已发送（此类请求没有回复）' }));
    return;
  }
  if (typeof reply.m_Error === 'string' && reply.m_Error !== '0') {
    container.append(el('div', { className: 'reply-error', role: 'alert',
      textContent: '查询未成功：' + serverErrorText(reply.m_Error, type.name), title: reply.m_Error }));
  }
  if (reply.m_Error === '0' && empty(reply)) {
    container.append(el('p', { className: 'empty-note', role: 'status',
      textContent: `所选条件下没有数据${dataLags() ? `：数据截至 ${anchorDay()}` : ''}。` }));
  }
  viewFor(type).render(container, type, answer);
}
