// The address of a view, #/family/type?field=value&pt=N&run=1, and the view
// it shows: the family's menu, the type's form (from the address, else the
// account's last filters, else the latest month with data), its answer.
// #/home (and an empty address) is the home page.
import { api } from './api.js';
import { $, el, notice, productType } from './dom.js';
import { families, describe } from './catalogue.js';
import { buildForm, formParams, formRequest, formMistakes, showMistakes, formRange, visibleFields, comparable,
  previousRequest } from './forms.js';
import { disposeCharts, loadChartLibrary } from './chart.js';
import { renderAnswer } from './views/answer.js';
import { familyExtension, viewFor } from './views/registry.js';
import { renderHome } from './views/home.js';
import { saveViewForm } from './saved.js';
import { anchorDay, anchorRange, dataLags } from './anchor.js';
import { recallView, rememberView, recallCommon } from './remember.js';
import { state, sessionLost } from './session.js';
import { running } from './running.js';
import { PAGE_ROWS, pagedByDay, rowsLeftOut, renderDayTable } from './parts.js';
import { exportButton } from './export.js';

export function parseHash() {
  const [path, query = ''] = location.hash.replace(/^#\/?/, '').split('?');
  const [family, name] = path.split('/');
  return { family, name, params: new URLSearchParams(query) };
}

// The address of a form's view.
export function viewAddress(familyId, type, form) {
  const q = formParams(form, type);
  q.set('pt', String(productType()));
  q.set('run', '1');
  return `#/${familyId}/${type.name}?${q}`;
}

export function route(catalogue) {
  if (!state.session) return;
  let { family, name, params } = parseHash();
  const all = families();
  if (params.has('pt')) $('product').value = params.get('pt');
  if (!family || family === 'home') {
    renderNav(all, 'home');
    return renderHome(catalogue, all);
  }
  const fam = all.find((f) => f.id === family) || all[0];
  if (!fam.types.some((t) => t.name === name)) name = fam.types[0].name;
  renderNav(all, fam.id);
  renderView(catalogue, fam, describe(name), params);
}

function renderNav(all, active) {
  const links = [{ id: 'home', title: '首页' }, ...all].map((f) =>
    el('a', { href: `#/${f.id}`, textContent: f.title, className: f.id === active ? 'active' : '', id: 'nav-' + f.id }));
  for (const a of links) if (a.className === 'active') a.setAttribute('aria-current', 'page');
  $('nav').replaceChildren(...links);
}

function renderView(catalogue, fam, type, params) {
  const view = $('view');
  disposeCharts(view);
  view.replaceChildren();
  view.dataset.family = fam.id;
  view.dataset.query = type.name;
  view.append(el('h2', { className: 'view-title', textContent: `${fam.title} · ${type.title}` }));
  view.append(el('nav', { className: 'queries', attrs: { 'aria-label': fam.title + '的查询' } }, ...fam.types.map((t) => {
    const a = el('a', { href: `#/${fam.id}/${t.name}${visibleFields(t).length ? '' : '?run=1'}`, textContent: t.title,
      title: t.name, className: t.name === type.name ? 'active' : '' });
    if (t.name === type.name) a.setAttribute('aria-current', 'page');
    return a;
  })));
  const account = state.session.account;
  // Fields the address names win; a view opened bare takes the account's last filters for it.
  const addressed = visibleFields(type).some((f) => params.has(f.name));
  const common = recallCommon(account);
  const remembered = addressed ? {} : { ...(recallView(account, type.name) || {}) };
  if (!addressed && !recallView(account, type.name) && common.channel !== undefined) remembered.m_strChannel = common.channel;
  const range = !addressed && !recallView(account, type.name) && common.range ? common.range : anchorRange();
  const form = buildForm(type, params, range, remembered);
  form.dataset.anchor = anchorDay();
  const note = form.querySelector('#anchor-note');
  if (note && dataLags()) note.textContent = `数据截至 ${anchorDay()}，快捷范围以此日为准`;
  const status = el('div', { className: 'status', id: 'status' });
  const result = el('div', { className: 'result', id: 'result', attrs: { 'aria-live': 'polite' } });
  const exports = el('div', { className: 'exports', id: 'exports' });
  if (type.split) form.append(exportButton(type, () => formRequest(form, type), productType, exports));
  view.append(form, status, exports, saveViewForm(() => viewAddress(fam.id, type, form), type.title), result);
  const extend = familyExtension(fam.id);
  if (extend) view.append(extend(catalogue, state.session, sessionLost));

  let runs = 0;
  const run = async () => {
    notice('');
    if (!showMistakes(form, type, formMistakes(form, type))) return;
    const request = formRequest(form, type);
    const compare = comparable(type) && form.elements.cmp && form.elements.cmp.checked;
    const before = compare ? previousRequest(type, request) : null;
    // A view may need a second answer to draw (the overview's same days of last month).
    const view = viewFor(type);
    const companion = view.companion ? view.companion(request) : null;
    const pt = productType();
    // A range of days of a split type whose rows are too many for the page:
    // its totals here, its rows a day at a time below.
    const split = pagedByDay(type, request);
    const limit = split ? { maxRows: PAGE_ROWS } : {};
    const mine = ++runs;
    try {
      const [answer, previous, second] = await running(status, Promise.all([api.query(type.name, request, pt, limit),
        before ? api.query(type.name, before, pt, limit) : null, companion ? api.query(type.name, companion, pt) : null,
        loadChartLibrary()]), () => api.cancel());
      if (mine !== runs || !result.isConnected) return;  // a later run, or another view, took the place
      answer.request = request;
      if (previous) answer.previous = { ...previous, request: before };
      if (second) answer.companion = second;
      rememberView(account, type.name, formParams(form, type), formRange(form, type));
      const byDay = split && rowsLeftOut(answer);
      if (byDay) answer.table = null;
      renderAnswer(result, type, answer);
      if (byDay) renderDayTable(result, type, request, pt, answer.listsOmitted);
    } catch (e) {
      if (mine === runs && !sessionLost(e))
        result.replaceChildren(el('div', { className: 'reply-error', role: 'alert', textContent: e.message }));
    }
  };
  form.onsubmit = (ev) => {
    ev.preventDefault();
    if (!showMistakes(form, type, formMistakes(form, type))) return;
    const hash = viewAddress(fam.id, type, form);
    if (location.hash !== hash) history.pushState(null, '', hash);
    run();
  };
  if (params.get('run') === '1') run();
}
