// Figures as people read them: thousands separators, the unit of the field
// (元, 人, 次 ...), fractions as percentages with one decimal, days as
// YYYY-MM-DD, 0/1 and true/false as 是/否. What a field is comes from the
// catalogue (its "unit"); the raw values stay as they are for sorting, sums
// and the CSV export.
import { label, unitOf } from './catalogue.js';

const numberFormat = new Intl.NumberFormat('zh-CN', { maximumFractionDigits: 2 });
const SLASH_DAY = /^(\d{1,2})\/(\d{1,2})\/(\d{4})(.*)$/;     // mm/dd/yyyy
const SLASH_YMD = /^(\d{4})\/(\d{1,2})\/(\d{1,2})(.*)$/;     // yyyy/mm/dd

function asNumber(v) {
  if (typeof v === 'number') return v;
  if (typeof v === 'string' && /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(v.trim())) return Number(v);
  return null;
}

export function formatNumber(n) { return numberFormat.format(n); }

export function formatPercent(fraction) { return (fraction * 100).toFixed(1) + '%'; }

export function formatDayText(s) {
  let m = SLASH_DAY.exec(s);
  if (m) return `${m[3]}-${m[1].padStart(2, '0')}-${m[2].padStart(2, '0')}${m[4]}`;
  m = SLASH_YMD.exec(s);
  if (m) return `${m[1]}-${m[2].padStart(2, '0')}-${m[3].padStart(2, '0')}${m[4]}`;
  return s;
}

// A value as a cell shows it (the unit is in the column's header). Texts
// that hold digits (user ids, phone numbers) stay as they are unless the
// column is one of figures (numberText, or a unit).
export function formatCell(v, unit, numberText = false) {
  if (v === null || v === undefined) return '';
  if (unit === '是否') {
    if (v === true || v === 1 || v === '1' || v === 'true') return '是';
    if (v === false || v === 0 || v === '0' || v === 'false') return '否';
  }
  const n = typeof v === 'number' || numberText || unit ? asNumber(v) : null;
  if (n !== null) return unit === '%' ? formatPercent(n) : formatNumber(n);
  if (typeof v === 'boolean') return v ? '是' : '否';
  if (typeof v === 'string') return formatDayText(v);
  return String(v);
}

// A value with its unit, as a tile shows it.
export function formatFigure(v, unit) {
  const text = formatCell(v, unit);
  if (text === '') return '—';
  return unit && unit !== '%' && unit !== '是否' && asNumber(v) !== null ? `${text} ${unit}` : text;
}

// A column's header: its label and its unit ("付费总额（元）").
export function headerText(name, typeName) {
  const unit = unitOf(name, typeName);
  const text = label(name, typeName);
  return unit && unit !== '是否' ? `${text}（${unit}）` : text;
}

// The change from before to now in percent, "+12.3%"; '' when before is 0.
export function changeText(now, before) {
  if (!before || now === null || now === undefined) return '';
  const p = ((now - before) / Math.abs(before)) * 100;
  return `${p >= 0 ? '+' : ''}${p.toFixed(1)}%`;
}
