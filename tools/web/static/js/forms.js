// Query forms built from a type's request fields: an input per field as its
// wire type and catalogue entry say, the range presets, the dates of the
// latest data as defaults, checks of what staff typed before anything is
// sent, and the request record read back from the form.
import { el } from './dom.js';
import { label } from './catalogue.js';
import { listedValues } from './lists.js';
import { isDay, addDays, spanDays, monthStart, previousMonthStart, daysInMonth, PRESETS, presetRange,
  previousPeriod } from './dates.js';

const DATE_FIELDS = /Date$|^m_strToday$|^m_strMonthStart$/;
const START_FIELDS = ['m_strStartDate', 'm_strBeginDate'];
const SINGLE_DAY = ['m_strQueryDate', 'm_strToday', 'm_strBaseDate'];
// Derived from the day the overview counts as today, never typed.
const COMPUTED = ['m_strMonthStart', 'm_iLastMonthDays'];
const MAX_DAYS = 36600;

export const isDateField = (f) => DATE_FIELDS.test(f.name) && f.type === 'text';

// What a type's form does with dates: a range (start and end, or start and
// days), or one day; null when it has no dates.
export function dateShape(type) {
  const names = type.request.map((f) => f.name);
  const start = START_FIELDS.find((n) => names.includes(n));
  const single = SINGLE_DAY.find((n) => names.includes(n));
  // A day of its own (the overview's today, the preference's base day), with an optional range beside it.
  if (single) return { kind: 'day', day: single, range: start && names.includes('m_strEndDate') ? { start, end: 'm_strEndDate' } : null };
  if (start && names.includes('m_strEndDate')) return { kind: 'range', start, end: 'm_strEndDate' };
  if (start && names.includes('m_iDays')) return { kind: 'days', start };
  return start ? { kind: 'day', day: start, range: null } : null;
}

// Per-day views can be set beside the period of equal length before them.
export function comparable(type) {
  const shape = dateShape(type);
  const reply = type.reply.map((f) => f.name);
  return !!shape && !type.view.funnel && ((shape.kind === 'days' && reply.includes('m_vecDate')) ||
    (shape.kind === 'range' && reply.includes('m_vecEventTime')));
}

// The request of the period of equal length before the request's own.
export function previousRequest(type, request) {
  const shape = dateShape(type);
  const r = { ...request };
  if (shape.kind === 'days') {
    r[shape.start] = addDays(request[shape.start], -request.m_iDays);
  } else {
    [r[shape.start], r[shape.end]] = previousPeriod(request[shape.start], request[shape.end]);
  }
  return r;
}

// The overview's month start and last-month days follow its today.
function overviewDerived(today) {
  return { m_strMonthStart: monthStart(today), m_iLastMonthDays: String(daysInMonth(previousMonthStart(today))) };
}

// Field values for a range [from, to] in this type's form.
export function rangeValues(type, from, to) {
  const shape = dateShape(type);
  if (!shape) return {};
  if (shape.kind === 'range') return { [shape.start]: from, [shape.end]: to };
  if (shape.kind === 'days') return { [shape.start]: from, m_iDays: String(spanDays(from, to)) };
  const v = { [shape.day]: to };
  if (shape.day === 'm_strToday') Object.assign(v, overviewDerived(to));
  return v;
}

function defaultValue(field, dates) {
  const n = field.name;
  if (n in dates) return dates[n];
  if (n === 'm_iDays') return '7';
  if (field.choices) return field.choices[0][0];
  if (field.type === 'i32') return '0';
  return '';
}

function select(options, value) {
  const input = el('select');
  for (const [v, text] of options) input.append(el('option', { value: v, textContent: text }));
  if (value && !options.some(([v]) => v === value)) input.append(el('option', { value, textContent: value }));
  return input;
}

function inputFor(field, value) {
  const listed = listedValues(field.name);
  let input;
  if (listed) {
    input = select([['', '（全部）'], ...listed.map((c) => [c, c])], value);
  } else if (field.choices) {
    input = select(field.choices, value);
  } else if (isDateField(field)) {
    // Text in the one form staff and the server share, whatever the browser's locale.
    input = el('input', { type: 'text', inputMode: 'numeric', placeholder: 'YYYY-MM-DD', autocomplete: 'off' });
  } else if (field.type === 'i32') {
    input = el('input', { type: 'number', step: '1' });
  } else {
    input = el('input', { type: 'text' });
  }
  input.name = field.name;
  input.id = 'f-' + field.name;
  input.value = value;
  if (COMPUTED.includes(field.name)) {
    input.readOnly = true;
    input.title = '由"今天"推算 (follows the day counted as today)';
  }
  return input;
}

// The request fields a form shows: not the reserved ones, nor lists (the MAC list of type 7).
export function visibleFields(type) {
  return type.request.filter((f) => !/Reserved/.test(f.name) && f.type !== 'list<text>');
}

// The form of a type, filled from the address where it names a field, else
// from remembered values, else the range [from, to] of the latest data.
export function buildForm(type, params, anchorRange, remembered = {}) {
  const form = el('form', { className: 'query', id: 'query-form', noValidate: true });
  const dates = anchorRange ? rangeValues(type, anchorRange[0], anchorRange[1]) : {};
  const shape = dateShape(type);
  if (shape) {
    const presets = el('div', { className: 'presets', role: 'group', ariaLabel: '快捷日期范围' });
    for (const [id, text] of PRESETS) {
      presets.append(el('button', { type: 'button', textContent: text, className: 'preset', dataset: { preset: id },
        onclick: () => { applyRange(form, type, ...presetRange(id, form.dataset.anchor)); form.requestSubmit(); } }));
    }
    presets.append(el('button', { type: 'button', textContent: '自定义', className: 'preset', dataset: { preset: 'custom' },
      onclick: () => form.elements[shape.start || shape.day].focus() }));
    presets.append(el('span', { className: 'anchor-note', id: 'anchor-note' }));
    form.append(presets);
  }
  for (const f of visibleFields(type)) {
    const value = params.has(f.name) ? params.get(f.name) : f.name in remembered ? remembered[f.name] : defaultValue(f, dates);
    const input = inputFor(f, value);
    const error = el('span', { className: 'field-error', id: 'err-' + f.name, role: 'alert' });
    input.setAttribute('aria-describedby', error.id);
    const box = el('div', { className: 'field-box' }, el('label', { className: 'field', title: f.name }, label(f.name, type.name), input), error);
    form.append(box);
    // A text field whose values the help lists suggests them.
    if (input.type === 'text' && f.values && !isDateField(f)) {
      const id = f.name + '-values';
      input.setAttribute('list', id);
      box.append(el('datalist', { id }, ...f.values.filter(([v]) => v !== 'other').map(([v]) => el('option', { value: v }))));
    }
  }
  if (form.elements.m_strToday && form.elements.m_strMonthStart) {
    // Derived whatever an older address says, and again with every change of today.
    const derive = () => {
      if (isDay(form.elements.m_strToday.value)) setValues(form, overviewDerived(form.elements.m_strToday.value));
    };
    derive();
    form.elements.m_strToday.addEventListener('input', derive);
  }
  if (comparable(type)) {
    const box = el('input', { type: 'checkbox', name: 'cmp', id: 'f-cmp', checked: params.get('cmp') === '1' });
    form.append(el('div', { className: 'field-box compare-box' },
      el('label', { htmlFor: 'f-cmp', className: 'check' }, box, ' 对比上一周期')));
  }
  form.append(el('button', { type: 'submit', textContent: '查询', className: 'primary' }));
  return form;
}

function setValues(form, values) {
  for (const [k, v] of Object.entries(values)) if (form.elements[k]) form.elements[k].value = v;
}

export function applyRange(form, type, from, to) {
  setValues(form, rangeValues(type, from, to));
}

// The form's fields as the address holds them.
export function formParams(form, type) {
  const q = new URLSearchParams();
  for (const f of visibleFields(type)) q.set(f.name, form.elements[f.name].value);
  if (form.elements.cmp && form.elements.cmp.checked) q.set('cmp', '1');
  return q;
}

// The request record from the form: texts as they are, integers as numbers.
export function formRequest(form, type) {
  const request = {};
  for (const f of type.request) {
    if (!form.elements[f.name]) continue;
    const v = form.elements[f.name].value.trim();
    if (f.type === 'i32') request[f.name] = Number.parseInt(v || '0', 10);
    else if (f.type === 'text') request[f.name] = v;
  }
  return request;
}

// Is an empty value of this date field a choice the type offers ("empty = ...")?
const mayBeEmpty = (f) => /empty =/.test(f.help || '');

// What is wrong with the form, as [field, message] in Chinese; empty when nothing.
export function formMistakes(form, type) {
  const mistakes = [];
  const value = (n) => (form.elements[n] ? form.elements[n].value.trim() : '');
  const fields = visibleFields(type);
  for (const f of fields) {
    const v = value(f.name);
    if (isDateField(f)) {
      if (v && !isDay(v)) mistakes.push([f.name, `「${label(f.name, type.name)}」不是有效日期，请按 YYYY-MM-DD 填写`]);
    } else if (f.type === 'i32' && form.elements[f.name].tagName === 'INPUT' && v && !/^[+-]?\d+$/.test(v)) {
      mistakes.push([f.name, `「${label(f.name, type.name)}」须为整数`]);
    }
  }
  const shape = dateShape(type);
  const wrong = (n) => mistakes.some(([k]) => k === n);
  if (shape && (shape.kind === 'range' || shape.kind === 'days')) {
    const startField = type.request.find((f) => f.name === shape.start);
    const start = value(shape.start);
    const end = shape.kind === 'range' ? value(shape.end) : '';
    if (!start && (end || !mayBeEmpty(startField)))
      mistakes.push([shape.start, end ? `已填写「${label(shape.end, type.name)}」，请同时填写「${label(shape.start, type.name)}」`
        : `请填写「${label(shape.start, type.name)}」`]);
    if (shape.kind === 'range' && start && !end) mistakes.push([shape.end, `请填写「${label(shape.end, type.name)}」`]);
    if (shape.kind === 'range' && start && end && !wrong(shape.start) && !wrong(shape.end) && end < start)
      mistakes.push([shape.end, `「${label(shape.end, type.name)}」不能早于「${label(shape.start, type.name)}」`]);
    if (shape.kind === 'days') {
      const days = Number(value('m_iDays'));
      if (!wrong('m_iDays') && !(Number.isInteger(days) && days >= 1 && days <= MAX_DAYS))
        mistakes.push(['m_iDays', `「${label('m_iDays', type.name)}」须在 1 到 ${MAX_DAYS} 之间`]);
    }
  }
  if (shape && shape.kind === 'day') {
    if (!value(shape.day) && !mayBeEmpty(type.request.find((f) => f.name === shape.day)))
      mistakes.push([shape.day, `请填写「${label(shape.day, type.name)}」`]);
    if (shape.range) {
      const { start, end } = shape.range;
      const b = value(start), e = value(end);
      if (b && !e) mistakes.push([end, `请填写「${label(end, type.name)}」`]);
      if (!b && e) mistakes.push([start, `已填写「${label(end, type.name)}」，请同时填写「${label(start, type.name)}」`]);
      if (b && e && !wrong(start) && !wrong(end) && e < b)
        mistakes.push([end, `「${label(end, type.name)}」不能早于「${label(start, type.name)}」`]);
    }
  }
  return mistakes;
}

// Shows the mistakes next to their fields (and clears the others); true when there were none.
export function showMistakes(form, type, mistakes) {
  for (const f of visibleFields(type)) {
    const input = form.elements[f.name];
    const found = mistakes.find(([k]) => k === f.name);
    const error = form.querySelector('#err-' + f.name);
    error.textContent = found ? found[1] : '';
    if (found) input.setAttribute('aria-invalid', 'true');
    else input.removeAttribute('aria-invalid');
  }
  if (mistakes.length) form.elements[mistakes[0][0]].focus();
  return mistakes.length === 0;
}

// The range [from, to] the form asks for; null when it has no complete one.
export function formRange(form, type) {
  const shape = dateShape(type);
  const v = (n) => (form.elements[n] ? form.elements[n].value.trim() : '');
  if (!shape) return null;
  let range = null;
  if (shape.kind === 'range') range = [v(shape.start), v(shape.end)];
  else if (shape.kind === 'days') {
    const days = Number(v('m_iDays'));
    if (isDay(v(shape.start)) && days >= 1 && days <= 366) range = [v(shape.start), addDays(v(shape.start), days - 1)];
  } else range = [v(shape.day), v(shape.day)];
  return range && isDay(range[0]) && isDay(range[1]) && range[0] <= range[1] ? range : null;
}
