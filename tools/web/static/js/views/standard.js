// The standard view of an answer: figure tiles of the scalars, a chart as
// the type's view says (series, ranking, funnel) or the events per day, the
// nested records as one table, and the lists as a sortable table, which is
// also the chart's text alternative.
import { renderTiles } from '../render/tiles.js';
import { renderSeries, renderPerDay } from '../render/series.js';
import { renderNested } from '../render/nested.js';
import { renderTable } from '../table.js';

// The parts below the tiles, for views that draw their own figures.
export function renderBody(container, type, answer) {
  const before = container.querySelectorAll('.chart').length;
  if (type.view.chart) renderSeries(container, type, answer);
  else renderPerDay(container, type, answer.reply, answer.request, answer.previous);
  const caption = `${type.title}：数据表`;
  const table = renderNested(container, answer.reply, type.name, caption) ||
    (answer.table && answer.table.columns.length
      ? renderTable(container, answer.table.columns, answer.table.rows, type.name, type.name, caption) : null);
  // The chart's words are the table under it.
  const charts = [...container.querySelectorAll('.chart')].slice(before);
  const t = table && table.querySelector('table');
  for (const c of charts) {
    if (!t) continue;
    c.setAttribute('aria-describedby', t.id);
    c.setAttribute('aria-label', c.getAttribute('aria-label').replace(/（数据见下表）$/, '') + '（数据见下表）');
  }
}

export const standardView = {
  render(container, type, answer) {
    renderTiles(container, answer.reply, type.name);
    renderBody(container, type, answer);
  },
};
