// Sortable, paged result tables with CSV export.
import { label, isNumericText } from './catalogue.js';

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

// A table of columns (field names) and rows; fileName names its CSV export;
// typeName, where given, the type whose labels the columns take.
export function renderTable(container, columns, rows, fileName, typeName = undefined) {
  const box = document.createElement('div');
  box.className = 'table-box';
  container.appendChild(box);
  const headers = columns.map((c) => label(c, typeName));
  // Right-aligned, and sorted by value: number columns and the text lists that hold numbers.
  const numericCol = columns.map((c, i) => isNumericText(c) ||
    (rows.length > 0 && rows.every((r) => r[i] === null || typeof r[i] === 'number')));
  let order = rows.map((_, i) => i);
  let sortCol = -1, sortDir = 1, page = 0;

  const bar = document.createElement('div');
  bar.className = 'pager';
  const count = document.createElement('span');
  count.className = 'row-count';
  count.textContent = `共 ${rows.length} 行`;
  const prev = document.createElement('button');
  prev.type = 'button';
  prev.textContent = '上一页';
  const next = document.createElement('button');
  next.type = 'button';
  next.textContent = '下一页';
  const pageInfo = document.createElement('span');
  pageInfo.className = 'page-info';
  const csv = document.createElement('button');
  csv.type = 'button';
  csv.className = 'csv';
  csv.textContent = '导出 CSV';
  csv.title = 'export as CSV';
  csv.onclick = () => download(fileName + '.csv', toCsv(headers, order.map((i) => rows[i])));
  bar.append(count, prev, pageInfo, next, csv);
  box.appendChild(bar);

  const table = document.createElement('table');
  if (columns.length <= 3) table.className = 'narrow';  // a few columns read better side by side than spread out
  const thead = table.createTHead().insertRow();
  columns.forEach((c, i) => {
    const th = document.createElement('th');
    th.textContent = headers[i];
    th.title = c;
    if (numericCol[i]) th.classList.add('num');
    th.onclick = () => {
      sortDir = sortCol === i ? -sortDir : 1;
      sortCol = i;
      order.sort((a, b) => sortDir * compare(rows[a][i], rows[b][i], numericCol[i]) || a - b);
      page = 0;
      thead.querySelectorAll('th').forEach((h, k) => {
        h.classList.toggle('asc', k === i && sortDir > 0);
        h.classList.toggle('desc', k === i && sortDir < 0);
      });
      draw();
    };
    thead.appendChild(th);
  });
  const body = table.createTBody();
  box.appendChild(table);

  const pages = Math.max(1, Math.ceil(rows.length / PAGE));
  function draw() {
    body.replaceChildren();
    for (const i of order.slice(page * PAGE, (page + 1) * PAGE)) {
      const tr = body.insertRow();
      rows[i].forEach((v, k) => {
        const td = tr.insertCell();
        td.textContent = cellText(v);
        if (numericCol[k]) td.className = 'num';
      });
    }
    pageInfo.textContent = `第 ${page + 1} / ${pages} 页`;
    prev.disabled = page === 0;
    next.disabled = page + 1 >= pages;
  }
  prev.onclick = () => { if (page > 0) { page--; draw(); } };
  next.onclick = () => { if (page + 1 < pages) { page++; draw(); } };
  draw();
  return box;
}
