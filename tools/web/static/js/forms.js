// Query forms built from a type's request fields: an input per field as its
// wire type and catalogue entry say, today's dates as defaults, and the
// request record read back from the form.
import { el } from './dom.js';
import { label } from './catalogue.js';
import { listedValues } from './lists.js';

const DATE_FIELDS = /Date$|^m_strToday$|^m_strMonthStart$/;

function isoDay(d) {
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

function daysAgo(n) {
  const d = new Date();
  d.setDate(d.getDate() - n);
  return isoDay(d);
}

function defaultValue(field) {
  const n = field.name;
  if (n === 'm_strEndDate' || n === 'm_strToday' || n === 'm_strQueryDate' || n === 'm_strBaseDate') return daysAgo(0);
  if (n === 'm_strMonthStart') return daysAgo(0).slice(0, 8) + '01';
  if (n === 'm_iLastMonthDays') {
    const d = new Date();
    return String(new Date(d.getFullYear(), d.getMonth(), 0).getDate());
  }
  if (DATE_FIELDS.test(n)) return daysAgo(6);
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
  } else if (DATE_FIELDS.test(field.name) && field.type === 'text') {
    input = el('input', { type: 'date' });
  } else if (field.type === 'i32') {
    input = el('input', { type: 'number', step: '1' });
  } else {
    input = el('input', { type: 'text' });
  }
  input.name = field.name;
  input.value = value;
  return input;
}

// The request fields a form shows: not the reserved ones, nor lists (the MAC list of type 7).
export function visibleFields(type) {
  return type.request.filter((f) => !/Reserved/.test(f.name) && f.type !== 'list<text>');
}

// The form of a type, filled from the address where it names a field.
export function buildForm(type, params) {
  const form = el('form', { className: 'query', id: 'query-form' });
  for (const f of visibleFields(type)) {
    const value = params.has(f.name) ? params.get(f.name) : defaultValue(f);
    const input = inputFor(f, value);
    form.append(el('label', { title: f.name }, label(f.name, type.name), input));
    // A text field whose values the help lists suggests them.
    if (input.type === 'text' && f.values) {
      const id = f.name + '-values';
      input.setAttribute('list', id);
      form.append(el('datalist', { id }, ...f.values.filter(([v]) => v !== 'other').map(([v]) => el('option', { value: v }))));
    }
  }
  form.append(el('button', { type: 'submit', textContent: '查询' }));
  return form;
}

// The form's fields as the address holds them.
export function formParams(form, type) {
  const q = new URLSearchParams();
  for (const f of visibleFields(type)) q.set(f.name, form.elements[f.name].value);
  return q;
}

// The request record from the form: texts as they are, integers as numbers.
export function formRequest(form, type) {
  const request = {};
  for (const f of type.request) {
    if (!form.elements[f.name]) continue;
    const v = form.elements[f.name].value;
    if (f.type === 'i32') request[f.name] = Number.parseInt(v || '0', 10);
    else if (f.type === 'text') request[f.name] = v;
  }
  return request;
}
