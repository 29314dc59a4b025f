// Result tables: sortable by mouse and keyboard, filtered by a text box,
// paged, with a totals row for the columns that add up and CSV export.
import { isNumericText, unitOf, isSummable } from './catalogue.js';
import { el } from './dom.js';
import { formatCell, headerText } from './format.js';

const PAGE = 50;

function cellText(v) {
  if (v === null || v === undefined) return '';
  if (Array.isArray(v)) return v.map(cellText).join(' ');
  if (typeof v === 'object') return JSON.stringify(v);
  return String(v);
}

function compare(a, b, asNumbers) {
  const na = typeof a === 'number', nb = typeof b === 'number';
  if (na && nb) return a - b;
  if (asNumbers && a !== null && b !== null) return Number(a) - Number(b);
  if (a === null || a === undefined) return b === null || b === undefined ? 0 : -1;
  if (b === null || b === undefined) return 1;
  return cellText(a).localeCompare(cellText(b), 'zh-CN', { numeric: true });
}

// A text a spreadsheet would run as a formula starts with one of these;
// such a cell gets a leading ' (numbers stay numbers).
const FORMULA_START = /^[=+\-@\t\r]/;
const NUMBER = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

export function csvCell(v) {
  let s = cellText(v);
  if (typeof v !== 'number' && FORMULA_START.test(s) && !NUMBER.test(s)) s = "'" + s;
  return /[",\r\n]/.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s;
}

// CSV text with a byte-order mark, so spreadsheets read the Chinese text as UTF-8.
export function toCsv(headers, rows) {
  const quote = csvCell;
  const lines = [headers.map(quote).join(',')];
  for (const r of rows) lines.push(r.map(quote).join(','));
  return '\uFEFF' + lines.join('\r\n') + '\r\n';
}

function download(name, text) {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/csv;charset=utf-8' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

let tableCount = 0;

// A table of columns (field names) and rows; fileName names its CSV export;
// typeName, where given, the type whose labels the columns take; caption
// names the table (charts refer to it as their text alternative).
export function renderTable(container, columns, rows, fileName, typeName = undefined, caption = '') {
  const id = 'table-' + ++tableCount;
  const box = el('div', { className: 'table-box' });
  container.appendChild(box);
  const headers = columns.map((c) => headerText(c, typeName));
  const units = columns.map((c) => unitOf(c, typeName));
  // Right-aligned, and sorted by value: number columns and the text lists that hold numbers.
  const numericCol = columns.map((c, i) => isNumericText(c) ||
    (rows.length > 0 && rows.every((r) => r[i] === null || typeof r[i] === 'number')));
  const sumCol = columns.map((c, i) => isSummable(c) && numericCol[i]);
  const texts = rows.map((r) => r.map((v, k) => formatCell(v, units[k], numericCol[k])));
  let shown = rows.map((_, i) => i);  // filtered, in the sorted order
  let order = rows.map((_, i) => i);
  let sortCol = -1, sortDir = 1, page = 0, filter = '';

  const search = el('input', { type: 'search', id: id + '-filter', className: 'filter', placeholder: '在结果中查找' });
  const count = el('span', { className: 'row-count', attrs: { 'aria-live': 'polite' } });
  const csv = el('button', { type: 'button', className: 'csv', textContent: '导出 CSV', title: 'export as CSV' });
  csv.onclick = () => download(fileName + '.csv', toCsv(headers, shown.map((i) => rows[i])));
  box.append(el('div', { className: 'table-tools' },
    el('label', { htmlFor: search.id, className: 'filter-label' }, '筛选 ', search), count, csv));

  const prev = el('button', { type: 'button', textContent: '上一页', className: 'prev' });
  const next = el('button', { type: 'button', textContent: '下一页', className: 'next' });
  const pageInfo = el('span', { className: 'page-info' });
  box.append(el('div', { className: 'pager' }, prev, pageInfo, next));

  const table = el('table', { id });
  if (columns.length <= 3) table.className = 'narrow';  // a few columns read better side by side than spread out
  if (caption) table.createCaption().textContent = caption;
  const thead = table.createTHead().insertRow();
  const ths = columns.map((c, i) => {
    const th = el('th', { title: c, scope: 'col' });
    // A button in the header: sorted by click, Enter or Space.
    const button = el('button', { type: 'button', className: 'sort', textContent: headers[i] });
    button.onclick = () => sortBy(i);
    th.append(button);
    if (numericCol[i]) th.classList.add('num');
    thead.appendChild(th);
    return th;
  });
  const body = table.createTBody();
  const foot = sumCol.some(Boolean) ? table.createTFoot().insertRow() : null;
  box.appendChild(table);

  function sortBy(i) {
    sortDir = sortCol === i ? -sortDir : 1;
    sortCol = i;
    order.sort((a, b) => sortDir * compare(rows[a][i], rows[b][i], numericCol[i]) || a - b);
    ths.forEach((h, k) => {
      h.classList.toggle('asc', k === i && sortDir > 0);
      h.classList.toggle('desc', k === i && sortDir < 0);
      if (k === i) h.setAttribute('aria-sort', sortDir > 0 ? 'ascending' : 'descending');
      else h.removeAttribute('aria-sort');
    });
    refilter();
  }

  function refilter() {
    const term = filter.toLowerCase();
    shown = term ? order.filter((i) => texts[i].some((t) => t.toLowerCase().includes(term))) : [...order];
    page = 0;
    draw();
  }

  function drawTotals() {
    if (!foot) return;
    foot.replaceChildren();
    columns.forEach((c, k) => {
      const td = foot.insertCell();
      if (sumCol[k]) {
        const total = shown.reduce((a, i) => a + (Number(rows[i][k]) || 0), 0);
        td.textContent = formatCell(total, units[k]);
        td.className = 'num';
        td.dataset.total = String(total);
      }
    });
    if (!sumCol[0]) foot.cells[0].textContent = '合计';
  }

  function draw() {
    const pages = Math.max(1, Math.ceil(shown.length / PAGE));
    body.replaceChildren();
    for (const i of shown.slice(page * PAGE, (page + 1) * PAGE)) {
      const tr = body.insertRow();
      texts[i].forEach((text, k) => {
        const td = tr.insertCell();
        td.textContent = text;
        if (numericCol[k]) td.className = 'num';
      });
    }
    count.textContent = filter ? `共 ${shown.length} 行（筛选自 ${rows.length} 行）` : `共 ${rows.length} 行`;
    pageInfo.textContent = `第 ${page + 1} / ${pages} 页`;
    prev.disabled = page === 0;
    next.disabled = page + 1 >= pages;
    drawTotals();
  }
  search.oninput = () => { filter = search.value.trim(); refilter(); };
  prev.onclick = () => { if (page > 0) { page--; draw(); } };
  next.onclick = () => { if ((page + 1) * PAGE < shown.length) { page++; draw(); } };
  draw();
  return box;
}
