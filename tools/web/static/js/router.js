// The address of a view, #/family/type?field=value&pt=N&run=1, and the view
// it shows: the family's menu, the type's form, its answer.
import { api } from './api.js';
import { $, el, notice, productType } from './dom.js';
import { families, describe } from './catalogue.js';
import { buildForm, formParams, formRequest, visibleFields } from './forms.js';
import { disposeCharts, loadChartLibrary } from './chart.js';
import { renderAnswer } from './views/answer.js';
import { familyExtension } from './views/registry.js';
import { state, sessionLost } from './session.js';
import { running } from './running.js';
import { PAGE_ROWS, pagedByDay, rowsLeftOut, renderDayTable } from './parts.js';
import { exportButton } from './export.js';

export function parseHash() {
  const [path, query = ''] = location.hash.replace(/^#\/?/, '').split('?');
  const [family, name] = path.split('/');
  return { family, name, params: new URLSearchParams(query) };
}

export function route(catalogue) {
  if (!state.session) return;
  let { family, name, params } = parseHash();
  const all = families();
  const fam = all.find((f) => f.id === family) || all[0];
  if (!fam.types.some((t) => t.name === name)) name = fam.types[0].name;
  if (params.has('pt')) $('product').value = params.get('pt');
  renderNav(all, fam.id);
  renderView(catalogue, fam, describe(name), params);
}

function renderNav(all, active) {
  $('nav').replaceChildren(...all.map((f) =>
    el('a', { href: `#/${f.id}`, textContent: f.title, className: f.id === active ? 'active' : '', id: 'nav-' + f.id })));
}

function renderView(catalogue, fam, type, params) {
  const view = $('view');
  disposeCharts(view);
  view.replaceChildren();
  view.dataset.family = fam.id;
  view.dataset.query = type.name;
  view.append(el('div', { className: 'queries' }, ...fam.types.map((t) =>
    el('a', { href: `#/${fam.id}/${t.name}${visibleFields(t).length ? '' : '?run=1'}`, textContent: t.title,
      title: t.name, className: t.name === type.name ? 'active' : '' }))));
  const form = buildForm(type, params);
  const status = el('div', { className: 'status', id: 'status' });
  const result = el('div', { className: 'result', id: 'result' });
  const exports = el('div', { className: 'exports', id: 'exports' });
  if (type.split) form.append(exportButton(type, () => formRequest(form, type), productType, exports));
  view.append(form, status, exports, result);
  const extend = familyExtension(fam.id);
  if (extend) view.append(extend(catalogue, state.session, sessionLost));

  let runs = 0;
  const run = async () => {
    notice('');
    const request = formRequest(form, type);
    const pt = productType();
    // A range of days of a split type whose rows are too many for the page:
    // its totals here, its rows a day at a time below.
    const split = pagedByDay(type, request);
    const mine = ++runs;
    try {
      const [answer] = await running(status, Promise.all([
        api.query(type.name, request, pt, split ? { maxRows: PAGE_ROWS } : {}), loadChartLibrary()]), () => api.cancel());
      if (mine !== runs || !result.isConnected) return;  // a later run, or another view, took the place
      const byDay = split && rowsLeftOut(answer);
      if (byDay) answer.table = null;
      renderAnswer(result, type, answer);
      if (byDay) renderDayTable(result, type, request, pt, answer.listsOmitted);
    } catch (e) {
      if (mine === runs && !sessionLost(e))
        result.replaceChildren(el('div', { className: 'reply-error', textContent: e.message }));
    }
  };
  form.onsubmit = (ev) => {
    ev.preventDefault();
    const q = formParams(form, type);
    q.set('pt', String(productType()));
    q.set('run', '1');
    const hash = `#/${fam.id}/${type.name}?${q}`;
    if (location.hash !== hash) history.pushState(null, '', hash);
    run();
  };
  if (params.get('run') === '1') run();
}
