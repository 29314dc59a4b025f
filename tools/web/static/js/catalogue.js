// The request catalogue as the gateway serves it (/api/catalogue): the
// families in menu order, every type with its title, view and flags, and
// the fields of its records with their Chinese labels, choices and help.
// Everything the page knows of a type comes from here.
import { api } from './api.js';

let catalogue = null;
const labels = new Map();       // field name -> label, over every record
const numericText = new Set();  // text lists that hold numbers
const typeLabels = new Map();   // type name -> Map(field path -> label), where a type says its own
const units = new Map();        // field name -> unit ("元", "人", "%", "是否")
const summable = new Set();     // fields whose rows add up

function index(fields, own, prefix = '') {
  for (const f of fields) {
    if (f.label) {
      if (!labels.has(f.name)) labels.set(f.name, f.label);
      own.set(prefix + f.name, f.label);
    }
    if (f.numeric) numericText.add(f.name);
    if (f.unit) units.set(f.name, f.unit);
    if (f.summable) summable.add(f.name);
    if (f.fields) index(f.fields, own, prefix + f.name + '.');
  }
}

export async function loadCatalogue() {
  if (catalogue) return catalogue;
  const c = await api.catalogue();
  for (const t of c.types) {
    const own = new Map();
    index(t.request, own);
    index(t.reply, own);
    typeLabels.set(t.name, own);
  }
  catalogue = c;
  return c;
}

// The families with the types listed in their menus: the types that only
// read (an edit has its own place in its family's view), in catalogue order.
export function families() {
  return catalogue.families.map((f) => ({ ...f, types: catalogue.types.filter((t) => t.family === f.id && !t.writes) }));
}

export function describe(name) {
  return catalogue.types.find((t) => t.name === name);
}

// The Chinese label of a field (or of "list.field"), as type names it where
// it is given; the bare name when there is none.
// Columns the page makes itself (the periods of a preference, one row each).
const PAGE_COLUMNS = new Map([['period', '时段']]);

export function label(name, typeName) {
  if (PAGE_COLUMNS.has(name)) return PAGE_COLUMNS.get(name);
  const own = typeName && typeLabels.get(typeName);
  if (own && own.has(name)) return own.get(name);
  if (labels.has(name)) return labels.get(name);
  const dot = name.lastIndexOf('.');
  // A column of a list of records: the record field's own label, the list's when it has none.
  if (dot >= 0) return labels.get(name.slice(dot + 1)) || label(name.slice(0, dot)) + '·' + label(name.slice(dot + 1));
  return name.replace(/^(m_|_)(str|i|f|b|vec)?/, '');
}

// Text lists that hold numbers: right-aligned and sorted as numbers in tables.
export function isNumericText(name) {
  return numericText.has(name.slice(name.lastIndexOf('.') + 1));
}

const bare = (name) => name.slice(name.lastIndexOf('.') + 1);

// The unit a field's figures are in ('' for none).
export function unitOf(name) {
  return units.get(bare(name)) || '';
}

// Do the rows of this column add up to a total worth showing?
export function isSummable(name) {
  return summable.has(bare(name));
}

// The product types as [value, name], in order.
export function productTypes() {
  return catalogue ? catalogue.productTypes : [];
}
