// Records nested in the reply (the periods of a preference) as one table: a row each.
import { label } from '../catalogue.js';
import { renderTable } from '../table.js';

export function renderNested(container, reply, typeName, caption) {
  const nested = Object.entries(reply).filter(([, v]) => v && typeof v === 'object' && !Array.isArray(v));
  if (!nested.length) return null;
  const keys = Object.keys(nested[0][1]);
  const columns = ['period', ...keys];
  const rows = nested.map(([k, v]) => [label(k, typeName), ...keys.map((c) => v[c])]);
  return renderTable(container, columns, rows, typeName + '-periods', typeName, caption);
}
