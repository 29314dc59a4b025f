// "Export all" of a split type: the gateway writes the whole range as CSV,
// a day at a time, straight into a download (a plain link: the page holds
// none of it), while the page polls the export's progress.
import { api } from './api.js';
import { el } from './dom.js';

const POLL_MS = 400;

// A button that exports what the form asks; request() and productType() read the form.
export function exportButton(type, request, productType, statusBox) {
  const button = el('button', { type: 'button', className: 'export-all', textContent: '导出全部 CSV',
    title: 'export the whole range as CSV, a day at a time' });
  button.onclick = async () => {
    button.disabled = true;
    try {
      await runExport(type, request(), productType(), statusBox);
    } finally {
      button.disabled = false;
    }
  };
  return button;
}

async function runExport(type, request, productType, box) {
  const line = el('span', { className: 'export-progress' });
  const cancel = el('button', { type: 'button', className: 'cancel', textContent: '取消导出', title: 'cancel the export' });
  const bar = el('div', { className: 'export-bar', role: 'status' }, line, cancel);
  box.replaceChildren(bar);
  let started;
  try {
    started = await api.startExport(type.name, request, productType);
  } catch (e) {
    line.textContent = '导出失败：' + e.message;
    cancel.remove();
    return;
  }
  cancel.onclick = () => { cancel.disabled = true; api.cancelExport(started.id).catch(() => {}); };
  const link = el('a', { href: `/api/export/${started.id}.csv`, download: '' });
  document.body.append(link);
  link.click();
  link.remove();
  line.textContent = `导出中：0 / ${started.parts} 天，0 行`;
  for (;;) {
    await new Promise((r) => setTimeout(r, POLL_MS));
    let p;
    try {
      p = await api.exportProgress(started.id);
    } catch (e) {
      line.textContent = '导出进度不明：' + e.message;
      break;
    }
    const figures = `${p.partsDone} / ${p.parts} 天，${p.rows} 行`;
    bar.dataset.state = p.state;
    if (p.state === 'waiting' || p.state === 'running') {
      line.textContent = '导出中：' + figures;
      continue;
    }
    line.textContent = p.state === 'done' ? '导出完成：' + figures
      : p.state === 'cancelled' ? '导出已取消：' + figures
      : '导出失败：' + (p.error || p.state) + '（' + figures + '）';
    break;
  }
  cancel.remove();
}
