// A request under way: a bar with the time it has run and a cancel button,
// in place of an overlay, so the rest of the page stays usable meanwhile.
import { el } from './dom.js';

function seconds(ms) {
  return (ms / 1000).toFixed(1) + ' 秒';
}

// Shows the bar in box while promise runs; onCancel is called (once) when the
// button is pressed. Resolves and rejects as promise does.
export async function running(box, promise, onCancel) {
  const started = performance.now();
  const elapsed = el('span', { className: 'elapsed', textContent: seconds(0) });
  const cancel = el('button', { type: 'button', className: 'cancel', textContent: '取消', title: 'cancel the query' });
  const bar = el('div', { className: 'running', role: 'status' },
    el('span', { className: 'spinner small' }), el('span', { textContent: '查询中… ' }), elapsed, cancel);
  cancel.onclick = async () => {
    cancel.disabled = true;
    cancel.textContent = '正在取消…';
    try {
      await onCancel();
    } catch (e) {
      cancel.textContent = '取消失败';
    }
  };
  box.append(bar);
  const timer = setInterval(() => { elapsed.textContent = seconds(performance.now() - started); }, 100);
  try {
    return await promise;
  } finally {
    clearInterval(timer);
    bar.remove();
  }
}
