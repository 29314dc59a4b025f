// Draws an answer into the result box with its type's view, after the
// charts of the last answer there are disposed.
import { el } from '../dom.js';
import { disposeCharts } from '../chart.js';
import { serverErrorText } from '../errors.js';
import { viewFor } from './registry.js';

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
  viewFor(type).render(container, type, answer);
}
