// The reply's scalars as figure tiles, each with its unit.
import { el } from '../dom.js';
import { label, unitOf } from '../catalogue.js';
import { formatFigure } from '../format.js';

export function renderTiles(container, reply, typeName) {
  const tiles = el('div', { className: 'tiles' });
  for (const [k, v] of Object.entries(reply)) {
    if (k === 'm_Error' || Array.isArray(v) || (v && typeof v === 'object')) continue;
    tiles.append(el('div', { className: 'tile', title: k, dataset: { raw: v === null ? '' : String(v) } },
      el('div', { className: 'label', textContent: label(k, typeName) }),
      el('div', { className: 'value', textContent: formatFigure(v, unitOf(k)) })));
  }
  if (tiles.children.length) container.append(tiles);
}
