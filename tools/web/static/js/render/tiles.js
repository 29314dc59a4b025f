// The reply's scalars as figure tiles.
import { el } from '../dom.js';
import { label } from '../catalogue.js';

export function renderTiles(container, reply, typeName) {
  const tiles = el('div', { className: 'tiles' });
  for (const [k, v] of Object.entries(reply)) {
    if (k === 'm_Error' || Array.isArray(v) || (v && typeof v === 'object')) continue;
    tiles.append(el('div', { className: 'tile', title: k },
      el('div', { className: 'label', textContent: label(k, typeName) }),
      el('div', { className: 'value', textContent: v === null ? '—' : String(v) })));
  }
  if (tiles.children.length) container.append(tiles);
}
