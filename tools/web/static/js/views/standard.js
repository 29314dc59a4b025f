// The standard view of an answer: figure tiles of the scalars, a chart as
// the type's view says (series, ranking) or the events per day, the nested
// records as one table, and the lists as a sortable table.
import { renderTiles } from '../render/tiles.js';
import { renderSeries, renderPerDay } from '../render/series.js';
import { renderNested } from '../render/nested.js';
import { renderTable } from '../table.js';

// The parts below the tiles, for views that draw their own figures.
export function renderBody(container, type, answer) {
  if (type.view.chart) renderSeries(container, type, answer);
  else renderPerDay(container, type, answer.reply);
  renderNested(container, answer.reply, type.name);
  if (answer.table && answer.table.columns.length)
    renderTable(container, answer.table.columns, answer.table.rows, type.name, type.name);
}

export const standardView = {
  render(container, type, answer) {
    renderTiles(container, answer.reply, type.name);
    renderBody(container, type, answer);
  },
};
