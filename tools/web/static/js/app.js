// The console page: login, one view per family of queries, forms built from
// the request records the gateway describes, results as tiles, charts and
// tables. A view's address holds its form: #/family/query?field=value&pt=N.
import { api, ApiError } from './api.js';
import { FAMILIES, QUERIES, CHOICES, label } from './labels.js';
import { renderTable } from './table.js';
import { renderChart } from './chart.js';

const $ = (id) => document.getElementById(id);
const state = { session: null, catalogue: null, channels: [], batches: [] };

// ---- small helpers -----------------------------------------------------------
function el(tag, props = {}, ...children) {
  const e = document.createElement(tag);
  Object.assign(e, props);
  for (const c of children) e.append(c);
  return e;
}

function isoDay(d) {
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

function daysAgo(n) {
  const d = new Date();
  d.setDate(d.getDate() - n);
  return isoDay(d);
}

function notice(text) {
  $('notice').textContent = text;
  $('notice').hidden = !text;
}

let busyCount = 0;
async function busy(promise) {
  busyCount++;
  $('busy').hidden = false;
  try {
    return await promise;
  } finally {
    if (--busyCount === 0) $('busy').hidden = true;
  }
}

function productType() {
  return Number($('product').value);
}

// ---- session -----------------------------------------------------------------
function showLogin(message) {
  state.session = null;
  $('nav').hidden = true;
  $('who').hidden = true;
  $('view').hidden = true;
  $('login').hidden = false;
  $('login-error').textContent = message || '';
}

function sessionLost(e) {
  if (e instanceof ApiError && e.sessionLost) {
    showLogin(e.code === 'connection-lost' ? e.message : '会话已过期，请重新登录 (session expired)');
    return true;
  }
  return false;
}

async function enter(session) {
  // The lists below are asked with the selected product type: the session's own, unless the address says.
  const pt = parseHash().params.get('pt');
  $('product').value = pt !== null ? pt : String(session.productType);
  if (!state.catalogue) state.catalogue = (await api.catalogue()).types;
  await loadLists();
  state.session = session;
  $('login').hidden = true;
  $('nav').hidden = false;
  $('who').hidden = false;
  $('view').hidden = false;
  $('user').textContent = `${session.realName || session.account}（权限 ${session.authority}）`;
  $('user').title = session.account;
  route();
}

// Channel and batch lists for the forms' choices (types 12, 29 and 33).
async function loadLists() {
  const channels = new Set();
  try {
    const qc = await api.query('query-condition', {}, productType());
    for (const [k, v] of Object.entries(qc.reply || {}))
      if (/Channel$/.test(k)) v.forEach((c) => channels.add(c));
    const sc = await api.query('select-channel', {}, productType());
    (sc.reply.m_vecChannel || []).forEach((c) => channels.add(c));
    const bi = await api.query('base-info', {}, productType());
    state.batches = bi.reply.m_vecBatchName || [];
  } catch (e) {
    if (sessionLost(e)) throw e;
    notice('渠道列表读取失败 (lists unavailable): ' + e.message);
  }
  state.channels = [...channels];
}

// ---- forms -------------------------------------------------------------------
function describe(name) {
  return state.catalogue.find((t) => t.name === name);
}

const DATE_FIELDS = /Date$|^m_strToday$|^m_strMonthStart$/;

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
  if (CHOICES[n]) return CHOICES[n][0][0];
  if (field.type === 'i32') return '0';
  return '';
}

function inputFor(field, value) {
  const n = field.name;
  let input;
  if (n === 'm_strChannel' || n === 'm_strBatchName') {
    input = el('select');
    input.append(el('option', { value: '', textContent: '（全部）' }));
    for (const c of n === 'm_strChannel' ? state.channels : state.batches) input.append(el('option', { value: c, textContent: c }));
    if (value && ![...input.options].some((o) => o.value === value)) input.append(el('option', { value, textContent: value }));
  } else if (CHOICES[n]) {
    input = el('select');
    for (const [v, text] of CHOICES[n]) input.append(el('option', { value: v, textContent: text }));
    if (value && !CHOICES[n].some(([v]) => v === value)) input.append(el('option', { value, textContent: value }));
  } else if (DATE_FIELDS.test(n) && field.type === 'text') {
    input = el('input', { type: 'date' });
  } else if (field.type === 'i32') {
    input = el('input', { type: 'number', step: '1' });
  } else {
    input = el('input', { type: 'text' });
    if (n === 'm_strActivation') {
      input.setAttribute('list', 'activation-list');
    }
  }
  input.name = n;
  input.value = value;
  return input;
}

// The request record from the form: texts as they are, integers as numbers.
function formRequest(form, fields) {
  const request = {};
  for (const f of fields) {
    if (/Reserved/.test(f.name)) continue;
    const v = form.elements[f.name].value;
    if (f.type === 'i32') request[f.name] = Number.parseInt(v || '0', 10);
    else if (f.type === 'text') request[f.name] = v;
  }
  return request;
}

// ---- results -----------------------------------------------------------------
function numeric(v) {
  return typeof v === 'number' || (typeof v === 'string' && v.trim() !== '' && !Number.isNaN(Number(v)));
}

function renderTiles(container, reply) {
  const tiles = el('div', { className: 'tiles' });
  for (const [k, v] of Object.entries(reply)) {
    if (k === 'm_Error' || Array.isArray(v) || (v && typeof v === 'object')) continue;
    tiles.append(el('div', { className: 'tile', title: k },
      el('div', { className: 'label', textContent: label(k) }),
      el('div', { className: 'value', textContent: v === null ? '—' : String(v) })));
  }
  if (tiles.children.length) container.append(tiles);
}

function pct(now, before) {
  if (!before) return '';
  const p = ((now - before) / before) * 100;
  return ` (${p >= 0 ? '+' : ''}${p.toFixed(1)}%)`;
}

// Type 15: this month against last month, today against yesterday, per product generation.
function renderOverview(container, r) {
  const tiles = el('div', { className: 'tiles overview' });
  const tile = (title, key, now, before, beforeLabel) => {
    const t = el('div', { className: 'tile', title: key },
      el('div', { className: 'label', textContent: title }),
      el('div', { className: 'value', textContent: String(now ?? '—') }));
    if (before !== undefined) {
      const c = el('div', { className: 'compare ' + (now >= before ? 'up' : 'down') });
      c.textContent = `${beforeLabel} ${before}${pct(now, before)}`;
      t.append(c);
    }
    tiles.append(t);
  };
  for (const g of ['Pel4', 'Pel5']) {
    const gen = g === 'Pel4' ? '四代' : '五代';
    tile(`${gen} 本月付费`, `m_fThisMonthPay${g}`, r[`m_fThisMonthPay${g}`], r[`m_fLastMonthPay${g}`], '上月');
    tile(`${gen} 本月付费人数`, `m_iThisMonthPayer${g}`, r[`m_iThisMonthPayer${g}`], r[`m_iLastMonthPayer${g}`], '上月');
    tile(`${gen} 今日付费`, `m_fTodayPay${g}`, r[`m_fTodayPay${g}`], r[`m_fYesterdayPay${g}`], '昨日');
    tile(`${gen} 今日付费人数`, `m_iTodayPayer${g}`, r[`m_iTodayPayer${g}`], r[`m_iYesterdayPayer${g}`], '昨日');
    tile(`${gen} 区间付费`, `m_fRangePay${g}`, r[`m_fRangePay${g}`]);
    tile(`${gen} 区间付费人数`, `m_iRangePayer${g}`, r[`m_iRangePayer${g}`]);
    tile(`${gen} 累计付费人数`, `m_iTotalPayNum${g}`, r[`m_iTotalPayNum${g}`]);
  }
  tile('统计截至', 'm_strUpToTime', r.m_strUpToTime || '—');
  container.append(tiles);
}

// Records nested in the reply (the periods of type 27) as one table: a row each.
function renderNested(container, reply, name) {
  const nested = Object.entries(reply).filter(([, v]) => v && typeof v === 'object' && !Array.isArray(v));
  if (!nested.length) return;
  const columns = ['period', ...Object.keys(nested[0][1])];
  const rows = nested.map(([k, v]) => [label(k), ...Object.keys(nested[0][1]).map((c) => v[c])]);
  renderTable(container, columns, rows, name + '-periods');
}

// Day and hour columns: charted oldest first, whatever order the reply has.
const TIME_AXIS = ['m_vecDate', 'm_vecHour'];

function renderSeries(container, name, answer, kind) {
  const query = QUERIES[name];
  const { columns } = answer.table;
  let rows = answer.table.rows;
  if (!rows.length) {
    if (name === 'active-accounts') {
      renderChart(container, query.title, [label('m_iActiveUser'), label('m_iActiveGuest')],
        [{ name: answer.reply.m_strDate || name, data: [answer.reply.m_iActiveUser, answer.reply.m_iActiveGuest] }], kind);
    }
    return;
  }
  let title = query.title;
  if (query.rank) {
    const ri = columns.indexOf(query.rank);
    rows = [...rows].sort((a, b) => Number(b[ri]) - Number(a[ri])).slice(0, query.top);
    title += `（${label(query.rank)}前${rows.length}名）`;
  }
  let xi = query.x ? columns.indexOf(query.x) : columns.findIndex((c) => TIME_AXIS.includes(c));
  if (xi < 0) xi = columns.findIndex((c, i) => !rows.every((r) => numeric(r[i])));
  if (TIME_AXIS.includes(columns[xi])) rows = [...rows].sort((a, b) => String(a[xi]).localeCompare(String(b[xi])));
  let x = xi >= 0 ? rows.map((r) => String(r[xi])) : rows.map((_, i) => `第${i + 1}周`);
  // The hours of one day: the clock time on the axis, the day in the title.
  if (columns[xi] === 'm_vecHour' && x.every((h) => h.length >= 16 && h.slice(0, 10) === x[0].slice(0, 10))) {
    title += ` ${x[0].slice(0, 10)}`;
    x = x.map((h) => h.slice(11, 16));
  }
  const series = [];
  columns.forEach((c, i) => {
    if (i === xi || (query.skip || []).includes(c) || !rows.every((r) => r[i] === null || numeric(r[i]))) return;
    series.push({ name: c, data: rows.map((r) => (r[i] === null ? null : Number(r[i]))) });
  });
  // Figures of a much smaller scale (ratios beside head counts) get the right-hand axis.
  const top = (s) => Math.max(0, ...s.data.map((v) => Math.abs(v || 0)));
  const largest = Math.max(0, ...series.map(top));
  for (const s of series) if (top(s) > 0 && top(s) * 20 < largest) s.axis = 1;
  if (series.length) renderChart(container, title, x, series, kind);
}

// Event lists (types 2, 3, 5, 32) drawn per day: events, and the price sum where there is one.
function renderPerDay(container, name, reply) {
  const times = reply.m_vecEventTime;
  if (!Array.isArray(times) || !times.length) return;
  const days = new Map();
  times.forEach((t, i) => {
    const day = String(t).slice(0, 10);
    const d = days.get(day) || { count: 0, money: 0 };
    d.count++;
    if (reply.m_vecGoodsPrice) d.money += Number(reply.m_vecGoodsPrice[i]) || 0;
    days.set(day, d);
  });
  const x = [...days.keys()].sort();
  const series = [{ name: '每日次数', data: x.map((d) => days.get(d).count) }];
  if (reply.m_vecGoodsPrice) series.push({ name: '每日金额', data: x.map((d) => days.get(d).money), axis: 1 });
  renderChart(container, QUERIES[name].title + '（按日）', x, series, 'bar');
}

function renderAnswer(container, name, answer) {
  container.replaceChildren();
  const reply = answer.reply;
  if (!reply) {
    container.append(el('p', { textContent: '请求已发送（此类请求没有回复）' }));
    return;
  }
  if (typeof reply.m_Error === 'string' && reply.m_Error !== '0') {
    container.append(el('div', { className: 'reply-error', textContent: '服务器报告错误：' + reply.m_Error }));
  }
  if (name === 'overview-pay') renderOverview(container, reply);
  else renderTiles(container, reply);
  const kind = QUERIES[name] && QUERIES[name].chart;
  if (kind) renderSeries(container, name, answer, kind);
  else renderPerDay(container, name, reply);
  renderNested(container, reply, name);
  if (answer.table && answer.table.columns.length) renderTable(container, answer.table.columns, answer.table.rows, name);
}

// ---- views -------------------------------------------------------------------
function parseHash() {
  const [path, query = ''] = location.hash.replace(/^#\/?/, '').split('?');
  const [family, name] = path.split('/');
  return { family, name, params: new URLSearchParams(query) };
}

function route() {
  if (!state.session) return;
  let { family, name, params } = parseHash();
  const fam = FAMILIES.find((f) => f.id === family) || FAMILIES[0];
  if (!fam.queries.includes(name)) name = fam.queries[0];
  if (params.has('pt')) $('product').value = params.get('pt');
  renderNav(fam.id);
  renderView(fam, name, params);
}

function renderNav(active) {
  $('nav').replaceChildren(...FAMILIES.map((f) =>
    el('a', { href: `#/${f.id}`, textContent: f.title, className: f.id === active ? 'active' : '', id: 'nav-' + f.id })));
}

// The request fields a form shows: not the reserved ones, nor lists (the MAC list of type 7).
function visibleFields(type) {
  return type.request.filter((f) => !/Reserved/.test(f.name) && f.type !== 'list<text>');
}

function renderView(fam, name, params) {
  const view = $('view');
  view.replaceChildren();
  view.dataset.family = fam.id;
  view.dataset.query = name;
  view.append(el('div', { className: 'queries' }, ...fam.queries.map((q) =>
    el('a', { href: `#/${fam.id}/${q}${visibleFields(describe(q)).length ? '' : '?run=1'}`, textContent: QUERIES[q].title,
      title: q, className: q === name ? 'active' : '' }))));
  const t = describe(name);
  const form = el('form', { className: 'query', id: 'query-form' });
  const fields = visibleFields(t);
  for (const f of fields) {
    const value = params.has(f.name) ? params.get(f.name) : defaultValue(f);
    form.append(el('label', { title: f.name }, label(f.name), inputFor(f, value)));
  }
  form.append(el('datalist', { id: 'activation-list' }, el('option', { value: '已激活' }), el('option', { value: '未激活' })));
  form.append(el('button', { type: 'submit', textContent: '查询' }));
  const result = el('div', { className: 'result', id: 'result' });
  view.append(form, result);
  if (fam.id === 'channels') view.append(channelEditor());

  const run = async () => {
    notice('');
    const request = formRequest(form, t.request);
    try {
      const answer = await busy(api.query(name, request, productType()));
      renderAnswer(result, name, answer);
    } catch (e) {
      if (!sessionLost(e)) result.replaceChildren(el('div', { className: 'reply-error', textContent: e.message }));
    }
  };
  form.onsubmit = (ev) => {
    ev.preventDefault();
    const q = new URLSearchParams();
    for (const f of fields) q.set(f.name, form.elements[f.name].value);
    q.set('pt', String(productType()));
    q.set('run', '1');
    const hash = `#/${fam.id}/${name}?${q}`;
    if (location.hash !== hash) history.pushState(null, '', hash);
    run();
  };
  if (params.get('run') === '1') run();
}

// The list editor of the generation-5 channels (types 29 and 30), for
// accounts whose authority allows edits; the gateway checks it again.
function channelEditor() {
  const box = el('div', { className: 'editor', id: 'channel-editor' });
  if (!state.session.canEdit) {
    box.append(el('p', { textContent: `渠道编辑需要权限 ${state.session.editAuthority} 以上。` }));
    box.id = 'channel-editor-locked';
    return box;
  }
  const list = el('ul');
  const status = el('p', { className: 'error' });
  const edit = async (handleType, channel, oldChannel = '') => {
    status.textContent = '';
    try {
      const r = await busy(api.query('handle-channel',
        { m_iHandleType: handleType, m_strChannel: channel, m_strOldChannel: oldChannel }, productType()));
      if (r.reply.m_Error !== '0') status.textContent = '服务器报告错误：' + r.reply.m_Error;
    } catch (e) {
      if (!sessionLost(e)) status.textContent = e.message;
    }
    await load();
  };
  const load = async () => {
    const r = await busy(api.query('select-channel', {}, productType()));
    list.replaceChildren(...r.reply.m_vecChannel.map((c) => {
      const input = el('input', { value: c });
      return el('li', {}, input,
        el('button', { type: 'button', textContent: '修改', onclick: () => edit(0, input.value, c) }),
        el('button', { type: 'button', textContent: '删除', onclick: () => edit(1, c) }));
    }));
  };
  const add = el('input', { placeholder: '新渠道', name: 'new-channel' });
  box.append(el('h3', { textContent: '五代渠道编辑' }), list,
    el('div', {}, add, el('button', { type: 'button', textContent: '添加', id: 'add-channel',
      onclick: () => add.value && edit(2, add.value) })), status);
  load().catch((e) => sessionLost(e) || (status.textContent = e.message));
  return box;
}

// ---- start -------------------------------------------------------------------
$('login').onsubmit = async (ev) => {
  ev.preventDefault();
  const f = ev.target;
  $('login-error').textContent = '';
  try {
    const session = await busy(api.login(f.account.value, f.password.value, productType()));
    f.password.value = '';
    await enter(session);
  } catch (e) {
    f.password.value = '';
    $('login-error').textContent = e.message;
  }
};

$('logout').onclick = async () => {
  try {
    await api.logout();
  } finally {
    showLogin('已退出登录');
  }
};

window.addEventListener('hashchange', () => route());

(async () => {
  try {
    const session = await api.session();
    await enter(session);
  } catch (e) {
    showLogin(e instanceof ApiError && e.code === 'no-session' ? '' : e.message);
  }
})();
