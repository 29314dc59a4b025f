// The staff console in a real browser: headless Chromium driven by
// puppeteer-core against a real KorvexSvr and korvex-web on generated demo
// data. Figures on the page are checked against korvex-query's answers to the
// same requests. Run by CTest (node --test); needs KORVEX_BIN_DIR and
// KORVEX_SOURCE_DIR.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { freePort, waitForPort } from '../support/processes.mjs';

const bin = process.env.KORVEX_BIN_DIR;
const src = process.env.KORVEX_SOURCE_DIR;
assert.ok(bin && src, 'KORVEX_BIN_DIR and KORVEX_SOURCE_DIR must be set');
const require = createRequire(path.join(src, 'tools/web/package.json'));
const puppeteer = require('puppeteer-core');
const run = promisify(execFile);

process.env.TZ = 'Asia/Shanghai';
const shots = process.env.KORVEX_SHOTS_DIR || path.join(bin, 'console-shots');
const work = fs.mkdtempSync(path.join(bin, 'browser-test-'));
const downloads = path.join(work, 'downloads');
const children = [];
let serverPort, webUrl, shortWebUrl, browser;

// The port of the "listening on ADDRESS:PORT" line a server started with Port=0 writes.
async function loggedPort(logFile, child) {
  for (let i = 0; i < 1000; i++) {
    if (child.exitCode !== null) throw new Error(`${child.spawnargs[0]} ended with ${child.exitCode}`);
    const found = /listening on [^\n]*:(\d+)\n/.exec(fs.readFileSync(logFile, 'utf8'));
    if (found) return Number(found[1]);
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error(`no listening line in ${logFile}`);
}

// A program linked into its own folder (settings and data files are found beside it).
function start(folder, program) {
  const exe = path.join(folder, program);
  fs.linkSync(path.join(bin, program), exe);
  const log = fs.openSync(path.join(folder, 'stderr.log'), 'a');
  const child = spawn(exe, [], { cwd: folder, stdio: ['ignore', log, log] });
  children.push(child);
  return child;
}

async function startWeb(name, extra) {
  const folder = path.join(work, name);
  fs.mkdirSync(folder);
  const port = await freePort();
  fs.writeFileSync(path.join(folder, 'korvex-web.ini'),
    `[Korvex Web]\nListen=127.0.0.1\nPort=${port}\nServerPort=${serverPort}\nQueryTimeout=60\n${extra}`);
  const child = start(folder, 'korvex-web');
  await waitForPort(port, child);
  return { url: `http://127.0.0.1:${port}`, child };
}

let web;
before(async () => {
  const srv = path.join(work, 'server');
  await run(path.join(src, 'scripts/layout'), [srv]);
  await run(path.join(bin, 'korvex-demodata'),
    ['--statistics', path.join(srv, 'statistics.db'), '--office', path.join(srv, 'office.db'), '--scale', 'small']);
  // May's pay "table" counts to a billion for its one row (a table without
  // indexes, so the row is read) before it gives no rows: a query over May
  // runs until it is cancelled.
  await run('sqlite3', [path.join(srv, 'statistics.db'),
    'DROP TABLE IF EXISTS user_log_pay_2016_5; CREATE TABLE endless_pay AS SELECT * FROM user_log_pay_2016_6 LIMIT 1; ' +
    'CREATE VIEW user_log_pay_2016_5 AS SELECT * FROM endless_pay ' +
    'WHERE (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000000) ' +
    'SELECT count(*) FROM n) < 0;']);
  // Port=0: the server takes a port the system chooses and logs it.
  const ini = path.join(srv, 'KorvexSvr.ini');
  fs.writeFileSync(ini, fs.readFileSync(ini, 'utf8').replace(/^Port=\d+/m, 'Port=0'));
  const server = start(srv, 'KorvexSvr');
  serverPort = await loggedPort(path.join(srv, 'stderr.log'), server);
  await waitForPort(serverPort, server);
  web = await startWeb('web', '');
  webUrl = web.url;
  shortWebUrl = (await startWeb('web-short', 'IdleTimeout=3\n')).url;
  fs.mkdirSync(shots, { recursive: true });
  fs.mkdirSync(downloads, { recursive: true });
  browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--lang=zh-CN', '--window-size=1440,1000'],
    defaultViewport: { width: 1440, height: 1000 },
  });
});

after(async () => {
  if (browser) await browser.close();
  // The gateway stops cleanly (and, under the sanitizers, without a report).
  if (web && web.child.exitCode === null) {
    const ended = new Promise((r) => web.child.once('exit', (code) => r(code)));
    web.child.kill('SIGTERM');
    assert.equal(await ended, 0, fs.readFileSync(path.join(work, 'web', 'stderr.log'), 'utf8'));
  }
  for (const c of children) if (c.exitCode === null) c.kill('SIGKILL');
  fs.rmSync(work, { recursive: true, force: true });
});

// korvex-query's reply to the same request, as JSON.
async function korvexQuery(account, password, type, fields, productType = 0) {
  const args = ['--port', String(serverPort), '--account', account, '--product-type', String(productType), type];
  for (const [k, v] of Object.entries(fields)) args.push('--' + k, String(v));
  const { stdout } = await run(path.join(bin, 'korvex-query'), args, { env: { ...process.env, KORVEX_PASSWORD: password } });
  // The record's own fields; korvex-query's zipped "rows" repeat its lists.
  const { rows, ...reply } = JSON.parse(stdout);
  return reply;
}

async function newPage(url = webUrl) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  page.on('pageerror', (e) => console.error('page error:', e.message));
  await page.goto(url + '/', { waitUntil: 'networkidle0' });
  return page;
}

async function logIn(page, account, password) {
  await page.waitForSelector('#login:not([hidden])');
  await page.$eval('#login', (f) => { f.account.value = ''; f.password.value = ''; });
  await page.type('#login [name=account]', account);
  await page.type('#login [name=password]', password);
  await page.click('#login button[type=submit]');
}

async function logInDemo(page) {
  await logIn(page, 'demo', 'korvex-demo');
  await page.waitForSelector('#nav:not([hidden])');
}

// Opens a view by its address and waits for its answer.
async function openView(page, hash) {
  await page.evaluate((h) => {
    const old = document.querySelector('#result');
    if (old) old.remove();  // so the wait below sees the new view's answer, not the last one
    location.hash = h;
  }, hash);
  await page.waitForFunction(() => document.querySelector('#busy').hidden &&
    document.querySelector('#result') && document.querySelector('#result').children.length > 0, { timeout: 60000 });
}

// Sets where the page's downloads go; the folder.
async function downloadsOf(page, name) {
  const cdp = await browser.target().createCDPSession();
  const dir = fs.mkdtempSync(path.join(downloads, name + '-'));
  await cdp.send('Browser.setDownloadBehavior',
    { behavior: 'allow', downloadPath: dir, browserContextId: page.browserContext().id });
  return dir;
}

// The name of the first CSV file that arrives in dir (waited for, bounded).
async function downloaded(dir) {
  for (let i = 0; i < 200; i++) {
    const file = fs.readdirSync(dir).find((f) => f.endsWith('.csv'));
    if (file) return file;
    await new Promise((r) => setTimeout(r, 50));
  }
  return undefined;
}

// A tile's figure as the reply had it, and as the page shows it.
const tileValue = (page, key) =>
  page.$eval(`.tile[title="${key}"]`, (e) => e.dataset.raw);
const tileText = (page, key) =>
  page.$eval(`.tile[title="${key}"] .value`, (e) => e.textContent);
const zh = new Intl.NumberFormat('zh-CN', { maximumFractionDigits: 2 });
// The app's own instance of one of its modules (the one that holds the loaded catalogue).
const appModule = (page, file) => `document.querySelector('script[type=module]').src.replace('app.js', '${file}')`;

const axeSource = fs.readFileSync(path.join(src, 'tools/web/node_modules/axe-core/axe.min.js'), 'utf8');
// axe-core's violations on the page as it is: rule, impact, how many nodes, the first node.
async function axeViolations(page) {
  if (!(await page.evaluate(() => !!window.axe))) await page.evaluate(axeSource);
  return page.evaluate(async () => (await window.axe.run(document)).violations
    .map((v) => `${v.id} (${v.impact}, ${v.nodes.length}): ${v.nodes[0].target.join(' ')}`));
}

// The text a table cell shows for a reply value, worked out apart from the page's code:
// separators for figures, percentages with one decimal, 是/否, texts as they are.
function expectedCell(v, unit, figures) {
  if (v === undefined || v === null) return '';
  if (unit === '是否' && [1, '1', true, 'true'].includes(v)) return '是';
  if (unit === '是否' && [0, '0', false, 'false'].includes(v)) return '否';
  const n = typeof v === 'number' || figures || unit ? Number(v) : NaN;
  if (typeof v !== 'boolean' && v !== '' && !Number.isNaN(n)) return unit === '%' ? (n * 100).toFixed(1) + '%' : zh.format(n);
  return String(v);
}
const rowCount = (page) =>
  page.$eval('#result .row-count', (e) => Number(e.textContent.match(/\d+/)[0]));

test('a wrong password is refused with the server\'s words', async () => {
  const page = await newPage();
  await logIn(page, 'demo', 'wrong-password');
  await page.waitForFunction(() => document.querySelector('#login-error').textContent.length > 0);
  assert.equal(await page.$eval('#login-error', (e) => e.textContent), '帐号或密码错误！');
  assert.equal(await page.$eval('#nav', (e) => e.hidden), true);
  await page.browserContext().close();
});

test('every family shows a form for each of its queries, labelled in Chinese', async () => {
  const page = await newPage();
  await logInDemo(page);
  const families = await page.$$eval('#nav a', (as) => as.map((a) => a.id.replace('nav-', '')));
  assert.deepEqual(families, ['home', 'payments', 'overview', 'lobby', 'match', 'cards', 'channels']);
  families.shift();
  const catalogue = await page.evaluate(async () => (await (await fetch('/api/catalogue')).json()).types);
  let forms = 0;
  for (const family of families) {
    await page.click(`#nav-${family}`);
    await page.waitForFunction((f) => document.querySelector('#view').dataset.family === f, {}, family);
    const queries = await page.$$eval('.queries a', (as) => as.map((a) => a.title));
    for (const q of queries) {
      await page.evaluate((h) => { location.hash = h; }, `#/${family}/${q}`);
      await page.waitForFunction((name) => document.querySelector('#view').dataset.query === name, {}, q);
      const type = catalogue.find((t) => t.name === q);
      const wanted = type.request.filter((f) => !/Reserved/.test(f.name) && f.type !== 'list<text>').map((f) => f.name);
      const shown = await page.$$eval('#query-form label.field', (ls) => ls.map((l) => ({ name: l.title, text: l.firstChild.textContent })));
      assert.deepEqual(shown.map((s) => s.name), wanted, q);
      for (const s of shown) assert.match(s.text, /\p{Script=Han}/u, `${q}: ${s.name} has a Chinese label`);
      forms++;
    }
  }
  assert.equal(forms, 25);
  await page.browserContext().close();
});

test('payments: figures with units, per-day chart, keyboard sort, filter, totals, CSV and an address that restores the view', async () => {
  const page = await newPage();
  await logInDemo(page);
  const request = { m_strStartDate: '2016-08-01', m_strEndDate: '2016-08-07' };
  await openView(page, `#/payments/pay?m_strStartDate=${request.m_strStartDate}&m_strEndDate=${request.m_strEndDate}&pt=0&run=1`);
  const expected = await korvexQuery('demo', 'korvex-demo', 'pay', request);
  assert.equal(await tileValue(page, 'm_iTotalMoney'), String(expected.m_iTotalMoney));
  assert.equal(await tileValue(page, 'm_iPayUserNum'), String(expected.m_iPayUserNum));
  assert.equal(await tileText(page, 'm_iTotalMoney'), `${zh.format(expected.m_iTotalMoney)} 元`);
  assert.equal(await tileText(page, 'm_iLoadCount'), `${zh.format(expected.m_iLoadCount)} 次`);
  assert.equal(await tileText(page, 'm_iPayUserNum'), `${zh.format(expected.m_iPayUserNum)} 人`);
  assert.equal(await rowCount(page), expected.m_vecEventTime.length);

  // One point per day with events, as many events as the lists hold; axes titled with their units.
  const days = [...new Set(expected.m_vecEventTime.map((t) => t.slice(0, 10)))];
  const drawn = await page.$eval('#result .chart', (el) => {
    const option = window.echarts.getInstanceByDom(el).getOption();
    return { x: option.xAxis[0].data, xName: option.xAxis[0].name, yNames: option.yAxis.map((a) => a.name),
      counts: option.series[0].data, svg: !!el.querySelector('svg path'), role: el.getAttribute('role'),
      describedBy: el.getAttribute('aria-describedby'), label: el.getAttribute('aria-label') };
  });
  assert.ok(drawn.svg);
  assert.deepEqual(drawn.x, days.sort());
  assert.equal(drawn.xName, '日期');
  assert.deepEqual(drawn.yNames, ['单位：次', '单位：元']);
  assert.equal(drawn.counts.reduce((a, b) => a + b, 0), expected.m_vecEventTime.length);
  // The chart's text alternative: the labelled table under it.
  assert.equal(drawn.role, 'img');
  assert.match(drawn.label, /数据见下表/);
  assert.equal(await page.$eval(`#${drawn.describedBy} caption`, (c) => c.textContent), '付费行为：数据表');

  // Headers in Chinese with their units, the field's name as the tooltip.
  const headers = await page.$$eval('#result thead th', (ths) => ths.map((t) => [t.title, t.textContent]));
  assert.deepEqual(headers.slice(0, 6).map(([, t]) => t), ['时间', '用户ID', '昵称', '渠道', '商品', '价格（元）']);
  assert.deepEqual(headers.find(([f]) => f === 'm_vecIsFirst'), ['m_vecIsFirst', '首次']);
  const firsts = await page.$$eval('#result tbody tr', (trs) => trs.map((tr) => tr.cells[6].textContent));
  assert.ok(firsts.every((t) => t === '是' || t === '否'), firsts.join());

  // The totals row adds the prices: the period's money.
  assert.equal(await page.$eval('#result tfoot td:nth-child(6)', (e) => Number(e.dataset.total)), expected.m_iTotalMoney);
  assert.equal(await page.$eval('#result tfoot td:first-child', (e) => e.textContent), '合计');

  // Sorting from the keyboard: Tab to the price header, Enter twice puts the largest first.
  await page.focus('#result th[title="m_vecGoodsPrice"] button');
  await page.keyboard.press('Enter');
  assert.equal(await page.$eval('#result th[title="m_vecGoodsPrice"]', (t) => t.getAttribute('aria-sort')), 'ascending');
  await page.keyboard.press('Space');
  assert.equal(await page.$eval('#result th[title="m_vecGoodsPrice"]', (t) => t.getAttribute('aria-sort')), 'descending');
  const firstPrice = await page.$eval('#result tbody tr td:nth-child(6)', (e) => Number(e.textContent.replace(/,/g, '')));
  assert.equal(firstPrice, Math.max(...expected.m_vecGoodsPrice.map(Number)));

  // The filter box keeps the rows that mention what is typed, and the totals follow it.
  const user = expected.m_vecUserId[0];
  const mine = expected.m_vecUserId.map((u, i) => [u, i]).filter(([u]) => u === user).map(([, i]) => i);
  await page.type('#result input.filter', user);
  await page.waitForFunction((n) => document.querySelectorAll('#result tbody tr').length === n, {}, Math.min(mine.length, 50));
  assert.match(await page.$eval('#result .row-count', (e) => e.textContent), new RegExp(`共 ${mine.length} 行（筛选自 ${expected.m_vecUserId.length} 行）`));
  assert.equal(await page.$eval('#result tfoot td:nth-child(6)', (e) => Number(e.dataset.total)),
    mine.reduce((a, i) => a + Number(expected.m_vecGoodsPrice[i]), 0));
  await page.$eval('#result input.filter', (e) => { e.value = ''; e.dispatchEvent(new Event('input')); });
  await page.screenshot({ path: path.join(shots, 'console-payments.png') });

  // CSV: a byte-order mark, the Chinese headers with units, one line per row, the raw figures.
  const dir = await downloadsOf(page, 'pay');
  await page.click('#result .csv');
  const file = await downloaded(dir);
  assert.equal(file, 'pay.csv');
  const csv = fs.readFileSync(path.join(dir, file), 'utf8');
  assert.ok(csv.startsWith('\uFEFF时间,用户ID,昵称,渠道,商品,价格（元）'), csv.slice(0, 80));
  const lines = csv.trimEnd().split('\r\n');
  assert.equal(lines.length, expected.m_vecEventTime.length + 1);
  assert.ok(expected.m_vecEventTime.includes(lines[1].split(',')[0]));

  // The address alone brings back the form and its answer.
  const address = page.url();
  const again = await browser.createBrowserContext();
  const other = await again.newPage();
  await other.goto(address, { waitUntil: 'networkidle0' });
  await logInDemo(other);
  await other.waitForSelector('#result .tile');
  assert.equal(await other.$eval('[name=m_strStartDate]', (e) => e.value), '2016-08-01');
  assert.equal(await other.$eval('[name=m_strEndDate]', (e) => e.value), '2016-08-07');
  assert.equal(await tileValue(other, 'm_iTotalMoney'), String(expected.m_iTotalMoney));
  await again.close();
  await page.browserContext().close();
});
test('payments: consumption, gift cards, zero-price and preference match korvex-query', async () => {
  const page = await newPage();
  await logInDemo(page);
  const week = { m_strStartDate: '2016-08-01', m_strEndDate: '2016-08-07' };
  const cases = [
    ['consumption', week],
    ['gift-card', week],
    ['zero-price', week],
    ['pay-preference', { m_strBaseDate: '2016-08-07', ...week }],
  ];
  for (const [name, request] of cases) {
    const expected = await korvexQuery('demo', 'korvex-demo', name, request);
    assert.equal(expected.m_Error, '0', name);
    await openView(page, `#/payments/${name}?${new URLSearchParams({ ...request, pt: '0', run: '1' })}`);
    for (const [k, v] of Object.entries(expected))
      if (typeof v === 'number') assert.equal(await tileValue(page, k), String(v), `${name} ${k}`);
    // The periods of the preference as one table; the other replies' lists zipped into rows.
    const nested = Object.values(expected).filter((v) => v && typeof v === 'object' && !Array.isArray(v));
    const lists = Object.values(expected).filter(Array.isArray);
    assert.equal(await rowCount(page), nested.length || Math.max(...lists.map((l) => l.length)), name);
    // Every column under a Chinese header, the field's name in its tooltip.
    for (const [title, text] of await page.$$eval('#result thead th', (ths) => ths.map((t) => [t.title, t.textContent])))
      assert.match(text, /\p{Script=Han}/u, `${name} ${title}`);
  }
  await page.browserContext().close();
});

test('overview: the month to date against the same days of last month, its days computed', async () => {
  const page = await newPage();
  await logInDemo(page);
  const request = { m_strToday: '2016-09-10', m_strMonthStart: '2016-09-01', m_iLastMonthDays: 31,
    m_strBeginDate: '2016-09-01', m_strEndDate: '2016-09-10' };
  const q = new URLSearchParams({ ...request, pt: '0', run: '1' });
  await openView(page, `#/overview/overview-pay?${q}`);
  const expected = await korvexQuery('demo', 'korvex-demo', 'overview-pay', request);
  // The same request a month earlier: its "this month" is August 1 to 10.
  const sameDays = await korvexQuery('demo', 'korvex-demo', 'overview-pay',
    { m_strToday: '2016-08-10', m_strMonthStart: '2016-08-01', m_iLastMonthDays: 31, m_strBeginDate: '', m_strEndDate: '' });
  assert.equal(expected.m_Error, '0');
  assert.equal(await tileValue(page, 'm_fThisMonthPayPel4'), String(expected.m_fThisMonthPayPel4));
  assert.equal(await tileValue(page, 'm_iThisMonthPayerPel5'), String(expected.m_iThisMonthPayerPel5));
  assert.notEqual(sameDays.m_fThisMonthPayPel4, expected.m_fLastMonthPayPel4, 'ten days are not the whole month');
  for (const key of ['m_fThisMonthPayPel4', 'm_iThisMonthPayerPel4', 'm_fThisMonthPayPel5', 'm_iThisMonthPayerPel5']) {
    const compare = await page.$eval(`.tile[title="${key}"] .compare`, (e) => ({ text: e.textContent, before: e.dataset.before }));
    assert.equal(compare.before, String(sameDays[key]), key);
    const change = ((expected[key] - sameDays[key]) / sameDays[key]) * 100;
    assert.ok(compare.text.startsWith('上月同期 '), compare.text);
    assert.ok(compare.text.includes(`${change >= 0 ? '+' : ''}${change.toFixed(1)}%`), compare.text);
  }
  await page.screenshot({ path: path.join(shots, 'console-overview.png') });

  // An address with last month's days wrong gets them right.
  await openView(page, '#/overview/overview-pay?m_strToday=2016-03-10&m_strMonthStart=2016-02-01&m_iLastMonthDays=31&run=1');
  assert.deepEqual(await formValues(page, ['m_strMonthStart', 'm_iLastMonthDays']), ['2016-03-01', '29']);
  // The month's start and last month's days follow the day typed as today; nobody types them.
  const cases = [['2016-09-10', '2016-09-01', '31'], ['2016-03-31', '2016-03-01', '29'], ['2017-03-15', '2017-03-01', '28'],
    ['2016-01-05', '2016-01-01', '31']];
  for (const [today, start, days] of cases) {
    await page.$eval('[name=m_strToday]', (e, v) => { e.value = v; e.dispatchEvent(new Event('input')); }, today);
    assert.deepEqual(await page.$eval('#query-form', (f) => [f.m_strMonthStart.value, f.m_iLastMonthDays.value,
      f.m_iLastMonthDays.readOnly]), [start, days, true], today);
  }
  await page.browserContext().close();
});
// The reply's lists as the page's table holds them: a column per list, one per field of a list of records.
function replyColumns(reply) {
  const columns = {};
  for (const [k, v] of Object.entries(reply)) {
    if (!Array.isArray(v)) continue;
    if (v.length && v[0] && typeof v[0] === 'object')
      for (const sub of Object.keys(v[0])) columns[`${k}.${sub}`] = v.map((r) => r[sub]);
    else columns[k] = v;
  }
  return columns;
}

const chartOf = (page) => page.$eval('#result .chart', (el) => {
  const option = window.echarts.getInstanceByDom(el).getOption();
  return { title: option.title[0].text, x: option.xAxis[0].data,
    series: option.series.map((s) => ({ name: s.name, data: s.data })), svg: !!el.querySelector('svg path') };
});

// Opens the view of one query with the request in its address, asks korvex-query the same, and checks
// the page against it: every scalar as a tile, the row count, and the first page of the table cell by
// cell. Returns korvex-query's reply.
let units = null;  // field name -> unit, from the catalogue
async function checkView(page, family, name, request) {
  if (!units) {
    const c = await page.evaluate(async () => (await (await fetch('/api/catalogue')).json()).types);
    units = {};
    const walk = (fs) => fs.forEach((f) => { if (f.unit) units[f.name] = f.unit; if (f.fields) walk(f.fields); });
    for (const t of c) walk(t.reply);
  }
  const expected = await korvexQuery('demo', 'korvex-demo', name, request);
  assert.equal(expected.m_Error, '0', name);
  await openView(page, `#/${family}/${name}?${new URLSearchParams({ ...request, pt: '0', run: '1' })}`);
  for (const [k, v] of Object.entries(expected))
    if (k !== 'm_Error' && !Array.isArray(v)) assert.equal(await tileValue(page, k), String(v), `${name} ${k}`);
  const columns = replyColumns(expected);
  const names = Object.keys(columns);
  if (!names.length) return expected;
  const rows = Math.max(...names.map((c) => columns[c].length));
  assert.ok(rows > 0, `${name}: the demo data has rows for this request`);
  assert.equal(await rowCount(page), rows, name);
  const shown = await page.$eval('#result table', (t) => ({
    columns: [...t.tHead.rows[0].cells].map((c) => c.title),
    rows: [...t.tBodies[0].rows].map((r) => [...r.cells].map((c) => c.textContent)),
  }));
  assert.deepEqual([...shown.columns].sort(), [...names].sort(), name);
  assert.equal(shown.rows.length, Math.min(rows, 50), name);
  const figures = (c) => columns[c].every((v) => v === null || typeof v === 'number');
  shown.rows.forEach((cells, i) => cells.forEach((text, j) => {
    const c = shown.columns[j];
    const field = c.slice(c.lastIndexOf('.') + 1);
    assert.equal(text, expectedCell(columns[c][i], units[field], figures(c) || units[field] !== undefined),
      `${name} row ${i} ${c}`);
  }));
  return expected;
}

// A chart with one point per row of the reply in every series.
async function checkChart(page, name, points) {
  const chart = await chartOf(page);
  assert.ok(chart.svg, `${name}: a chart is drawn`);
  assert.equal(chart.x.length, points, `${name}: points on the axis`);
  for (const s of chart.series) assert.equal(s.data.length, points, `${name}: points of ${s.name}`);
  return chart;
}

test('lobby and accounts: every form\'s figures, tables and per-day and per-hour charts match korvex-query', async () => {
  const page = await newPage();
  await logInDemo(page);
  const week = { m_strStartDate: '2016-08-01', m_strChannel: '', m_iDays: 7 };

  // Per day: one point per day, oldest first, whatever order the reply lists them in.
  const days = await checkView(page, 'lobby', 'days-online', { m_strStartDate: '2016-08-01', m_iDays: 7 });
  assert.equal(days.m_vecDate.length, 7);
  const daily = await checkChart(page, 'days-online', 7);
  assert.deepEqual(daily.x, [...days.m_vecDate].sort());
  const byDay = Object.fromEntries(days.m_vecDate.map((d, i) => [d, days.m_vecMaxOnline[i]]));
  assert.deepEqual(daily.series.find((s) => s.name === '最高在线').data, daily.x.map((d) => byDay[d]));
  // Head counts on the left in 人, the ratio on the right in percent.
  const axes = await page.$eval('#result .chart', (el) => window.echarts.getInstanceByDom(el).getOption().yAxis.map((a) => a.name));
  assert.deepEqual(axes, ['单位：人', '百分比（%）']);

  // Per hour: 24 points labelled by the clock, the day in the title.
  const hours = await checkView(page, 'lobby', 'hours-online', { m_strStartDate: '2016-08-07' });
  const hourly = await checkChart(page, 'hours-online', 24);
  assert.equal(hourly.x[0], '00:00');
  assert.equal(hourly.x[23], '23:00');
  assert.match(hourly.title, /2016-08-07$/);
  assert.deepEqual(hourly.series[0].data, hours.m_vecOnline);
  assert.ok(hours.m_vecOnline.some((n) => n > 0), 'the demo day has people online');

  await checkView(page, 'lobby', 'new-accounts', week);
  await checkChart(page, 'new-accounts', 7);

  // Two figures are two tiles, and no chart that repeats them.
  await checkView(page, 'lobby', 'active-accounts', { m_strQueryDate: '2016-08-07', m_strChannel: '' });
  assert.equal(await page.$('#result .chart'), null);

  // Binding events of a month: more than a page, and the per-day chart adds up to them.
  const bound = await checkView(page, 'lobby', 'bind-phone',
    { m_iBindType: 1, m_strPhone: '', m_strUserId: '', m_strStartDate: '2016-08-01', m_strEndDate: '2016-08-31' });
  assert.equal(bound.m_vecUserId.length, bound.m_vecEventTime.length);
  const perDay = await chartOf(page);
  assert.equal(perDay.series[0].data.reduce((a, b) => a + b, 0), bound.m_vecEventTime.length);

  // A list of records: a column per field, labelled in Chinese.
  const servers = await checkView(page, 'lobby', 'server-info', {});
  assert.ok(servers.m_vecSystemInfo.length > 0);
  const headers = await page.$$eval('#result th', (ths) => ths.map((t) => t.textContent));
  for (const h of headers) assert.match(h, /\p{Script=Han}/u, h);
  await page.browserContext().close();
});

test('match game: daily series, the funnel, the weekly overview and the ranking match korvex-query', async () => {
  const page = await newPage();
  await logInDemo(page);
  const week = { m_strStartDate: '2016-08-01', m_strChannel: '', m_iDays: 7 };
  for (const name of ['movra-match-coin', 'movra-group', 'movra-user-loss']) {
    const reply = await checkView(page, 'match', name, week);
    const chart = await checkChart(page, name, 7);
    assert.deepEqual(chart.x, [...reply.m_vecDate].sort(), name);
  }
  // The entry funnel: its stages widest first, each the daily average of the week; no legend over a plot.
  const enter = await checkView(page, 'match', 'movra-enter', week);
  const funnel = await page.$eval('#result .chart', (el) => {
    const o = window.echarts.getInstanceByDom(el).getOption();
    return { type: o.series[0].type, data: o.series[0].data.map((d) => [d.name, d.value]), legend: (o.legend || []).length };
  });
  const avg = (list) => Math.round((list.reduce((a, b) => a + b, 0) / list.length) * 10) / 10;
  assert.equal(funnel.type, 'funnel');
  assert.deepEqual(funnel.data, [['参与人数', avg(enter.m_vecParticipants)], ['比赛人数', avg(enter.m_vecMatchUsers)],
    ['获胜人数', avg(enter.m_vecSuccessUsers)], ['十连胜', avg(enter.m_vecSuccess10)]]);
  assert.equal(funnel.legend, 0);

  const overview = await checkView(page, 'match', 'movra-overview', {});
  await checkChart(page, 'movra-overview', overview.m_vecWeekUsers.length);

  // The ranking: its table in full (paged), its chart the first 20 by score as horizontal bars, every name shown.
  const ranking = await checkView(page, 'match', 'movra-statistical', { m_strStartDate: '2016-08-01', m_strEndDate: '2016-08-31' });
  assert.ok(ranking.m_vecUser.length > 20);
  const scores = ranking.m_vecScore.map(Number).sort((a, b) => b - a).slice(0, 20);
  const bars = await page.$eval('#result .chart', (el) => {
    const o = window.echarts.getInstanceByDom(el).getOption();
    const names = o.yAxis[0].data;
    // The names the axis draws: every one of them, as text in the picture.
    const texts = [...el.querySelectorAll('svg text')].map((t) => t.textContent);
    return { names, interval: o.yAxis[0].axisLabel.interval, data: o.series[0].data, series: o.series.map((s) => s.name),
      drawn: names.filter((n) => texts.some((t) => t === n || (t.endsWith('...') && n.startsWith(t.slice(0, -3))))).length,
      xName: o.xAxis[0].name };
  });
  assert.equal(bars.names.length, 20);
  assert.equal(bars.interval, 0);
  assert.equal(bars.drawn, 20, 'all 20 names are drawn');
  assert.deepEqual(bars.data, scores);
  assert.deepEqual(bars.series, ['积分']);
  assert.equal(bars.xName, '单位：分');
  // Scores are texts in the reply but sort as numbers.
  await page.$$eval('#result th', (ths) => ths.find((t) => t.title === 'm_vecScore').querySelector('button').click());
  await page.$$eval('#result th', (ths) => ths.find((t) => t.title === 'm_vecScore').querySelector('button').click());
  assert.equal(await page.$eval('#result tbody tr td:nth-child(3)', (e) => e.textContent), zh.format(scores[0]));
  await page.browserContext().close();
});
test('cards: the card query and the batch list match korvex-query', async () => {
  const page = await newPage();
  await logInDemo(page);
  await openView(page, `#/cards/card-query?m_strActivation=${encodeURIComponent('已激活')}&run=1`);
  const cards = await korvexQuery('demo', 'korvex-demo', 'card-query', { m_strActivation: '已激活' });
  assert.ok(cards.m_vecCardNum.length > 0);
  assert.equal(await rowCount(page), cards.m_vecCardNum.length);
  await openView(page, '#/cards/base-info?run=1');
  const batches = await korvexQuery('demo', 'korvex-demo', 'base-info', {});
  assert.equal(await rowCount(page), batches.m_vecBatchName.length);
  await page.browserContext().close();
});

test('channels: the editor checks each edit before it writes, confirms deletes and reads the list again', async () => {
  const page = await newPage();
  await logInDemo(page);
  const dialogs = [];
  let answer = true;
  page.on('dialog', (d) => { dialogs.push(d.message()); answer ? d.accept() : d.dismiss(); });
  await openView(page, '#/channels/select-channel?run=1');
  const before = await korvexQuery('demo', 'korvex-demo', 'select-channel', {});
  assert.equal(await rowCount(page), before.m_vecChannel.length);
  const items = () => page.$$eval('#channel-editor li input', (is) => is.map((i) => i.value));
  const status = () => page.$eval('#channel-status', (e) => e.textContent);
  await page.waitForFunction((n) => document.querySelectorAll('#channel-editor li').length === n, {}, before.m_vecChannel.length);
  const settle = () => page.waitForFunction(() => document.querySelector('#busy').hidden && document.querySelector('#channel-status').textContent);

  // Added: the input is cleared, the list read again.
  await page.type('#new-channel', 'web-test-渠道');
  await page.click('#add-channel');
  await settle();
  assert.equal(await status(), '已添加渠道「web-test-渠道」');
  assert.deepEqual(await items(), [...before.m_vecChannel, 'web-test-渠道']);
  assert.equal(await page.$eval('#new-channel', (e) => e.value), '');
  assert.deepEqual((await korvexQuery('demo', 'korvex-demo', 'select-channel', {})).m_vecChannel, [...before.m_vecChannel, 'web-test-渠道']);

  // Refused in the page, nothing written: a duplicate, an empty name, a rename to "" or to a taken name.
  const refusals = [
    ['add a duplicate', async () => { await page.type('#new-channel', 'web-test-渠道'); await page.click('#add-channel'); }, '渠道「web-test-渠道」已存在'],
    ['add nothing', async () => { await page.$eval('#new-channel', (e) => { e.value = ''; }); await page.click('#add-channel'); }, '渠道名称不能为空'],
    ['add blanks', async () => { await page.$eval('#new-channel', (e) => { e.value = '   '; }); await page.click('#add-channel'); }, '渠道名称不能为空'],
    ['rename to ""', async () => page.$$eval('#channel-editor li', (lis) => {
      const li = lis.find((l) => l.querySelector('input').value === 'web-test-渠道');
      li.querySelector('input').value = '';
      li.querySelector('button.rename').click();
    }), '渠道名称不能为空'],
    ['rename to a taken name', async () => page.$$eval('#channel-editor li', (lis, taken) => {
      const li = lis.find((l) => l.querySelector('input').value === 'web-test-渠道');
      li.querySelector('input').value = taken;
      li.querySelector('button.rename').click();
    }, before.m_vecChannel[0]), `渠道「${before.m_vecChannel[0]}」已存在`],
  ];
  for (const [what, act, message] of refusals) {
    await page.$eval('#channel-status', (e) => { e.textContent = ''; });
    await act();
    await settle();
    assert.equal(await status(), message, what);
    assert.deepEqual((await korvexQuery('demo', 'korvex-demo', 'select-channel', {})).m_vecChannel,
      [...before.m_vecChannel, 'web-test-渠道'], what);
  }

  // A delete is confirmed: dismissed, nothing happens; a channel gone meanwhile is said to be gone.
  const del = (name) => page.$$eval('#channel-editor li', (lis, n) => lis.find((l) => l.querySelector('input').value === n)
    .querySelector('button.delete').click(), name);
  answer = false;
  await del('web-test-渠道');
  assert.deepEqual(dialogs, ['确定删除渠道「web-test-渠道」？']);
  assert.ok((await korvexQuery('demo', 'korvex-demo', 'select-channel', {})).m_vecChannel.includes('web-test-渠道'));
  answer = true;
  await run(path.join(bin, 'korvex-query'), ['--port', String(serverPort), '--account', 'demo', 'handle-channel',
    '--handle-type', '1', '--channel', 'web-test-渠道'], { env: { ...process.env, KORVEX_PASSWORD: 'korvex-demo' } });
  await page.$eval('#channel-status', (e) => { e.textContent = ''; });
  await del('web-test-渠道');
  await settle();
  assert.equal(await status(), '渠道「web-test-渠道」已不存在，列表已刷新');
  assert.deepEqual(await items(), before.m_vecChannel);

  // Delete through the editor, confirmed.
  await page.$eval('#new-channel', (e) => { e.value = ''; });
  await page.type('#new-channel', 'web-test-2');
  await page.click('#add-channel');
  await page.waitForFunction((n) => document.querySelectorAll('#channel-editor li').length === n, {}, before.m_vecChannel.length + 1);
  await page.$eval('#channel-status', (e) => { e.textContent = ''; });
  await del('web-test-2');
  await settle();
  assert.equal(await status(), '已删除渠道「web-test-2」');
  assert.deepEqual(await items(), before.m_vecChannel);
  assert.deepEqual((await korvexQuery('demo', 'korvex-demo', 'select-channel', {})).m_vecChannel, before.m_vecChannel);
  await page.browserContext().close();
});
test('an account below the edit authority sees no editor and is refused an edit', async () => {
  const page = await newPage();
  await logIn(page, 'analyst', 'korvex-analyst');
  await page.waitForSelector('#nav:not([hidden])');
  await openView(page, '#/channels/select-channel?run=1');
  assert.equal(await page.$('#channel-editor'), null);
  assert.ok(await page.$('#channel-editor-locked'));
  const refused = await page.evaluate(async () => {
    const r = await fetch('/api/query/handle-channel', { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ request: { m_iHandleType: 2, m_strChannel: 'sneaky' } }) });
    return { status: r.status, body: await r.json() };
  });
  assert.equal(refused.status, 403);
  assert.equal(refused.body.code, 'authority');
  assert.ok(!(await korvexQuery('demo', 'korvex-demo', 'select-channel', {})).m_vecChannel.includes('sneaky'));
  await page.browserContext().close();
});

// The day the demo data ends, as the gateway learned it.
async function latestDay(page) {
  return page.evaluate(async () => (await (await fetch('/api/latest-data')).json()).day);
}
const dayPlus = (d, n) => new Date(Date.UTC(+d.slice(0, 4), +d.slice(5, 7) - 1, +d.slice(8, 10) + n)).toISOString().slice(0, 10);
const formValues = (page, names) => page.$eval('#query-form', (f, ns) => ns.map((n) => f.elements[n].value), names);
async function waitForAnswer(page) {
  await page.waitForFunction(() => document.querySelector('#busy').hidden && document.querySelector('#result') &&
    document.querySelector('#result').children.length > 0, { timeout: 60000 });
}

test('ranges: the first visit opens on the latest month with data, and the presets fill and run the form', async () => {
  const page = await newPage();
  await logInDemo(page);
  const day = await latestDay(page);
  assert.match(day, /^2016-1[01]-\d\d$/, 'the demo data ends in late 2016');
  const month = day.slice(0, 8) + '01';
  await page.evaluate(() => { location.hash = '#/payments/pay'; });
  await page.waitForFunction(() => document.querySelector('#view').dataset.query === 'pay');
  assert.deepEqual(await formValues(page, ['m_strStartDate', 'm_strEndDate']), [month, day]);
  assert.match(await page.$eval('#anchor-note', (e) => e.textContent), new RegExp(`数据截至 ${day}`));
  const lastMonthEnd = dayPlus(month, -1);
  const cases = [
    // [view, preset, fields, values]
    ['#/payments/pay', 'last7', ['m_strStartDate', 'm_strEndDate'], [dayPlus(day, -6), day]],
    ['#/payments/pay', 'today', ['m_strStartDate', 'm_strEndDate'], [day, day]],
    ['#/payments/pay', 'yesterday', ['m_strStartDate', 'm_strEndDate'], [dayPlus(day, -1), dayPlus(day, -1)]],
    ['#/payments/pay', 'month', ['m_strStartDate', 'm_strEndDate'], [month, day]],
    ['#/payments/pay', 'lastMonth', ['m_strStartDate', 'm_strEndDate'], [lastMonthEnd.slice(0, 8) + '01', lastMonthEnd]],
    ['#/lobby/days-online', 'last30', ['m_strStartDate', 'm_iDays'], [dayPlus(day, -29), '30']],
    ['#/lobby/hours-online', 'yesterday', ['m_strStartDate'], [dayPlus(day, -1)]],
    ['#/overview/overview-pay', 'yesterday', ['m_strToday', 'm_strMonthStart'], [dayPlus(day, -1), dayPlus(day, -1).slice(0, 8) + '01']],
  ];
  for (const [view, preset, fields, values] of cases) {
    await page.evaluate((h) => { location.hash = h; }, view);
    await page.waitForSelector(`#query-form [data-preset="${preset}"]`);
    await page.evaluate(() => document.querySelector('#result').replaceChildren());
    await page.click(`#query-form [data-preset="${preset}"]`);
    await waitForAnswer(page);
    assert.deepEqual(await formValues(page, fields), values, `${view} ${preset}`);
    const address = new URLSearchParams(page.url().split('?')[1]);
    assert.deepEqual(fields.map((f) => address.get(f)), values, `${view} ${preset}: the address`);
    assert.equal(address.get('run'), '1');
  }
  // A range without data says so, and where the data ends.
  await openView(page, '#/payments/pay?m_strStartDate=2020-01-01&m_strEndDate=2020-01-02&pt=0&run=1');
  assert.equal(await page.$eval('#result .empty-note', (e) => e.textContent), `所选条件下没有数据：数据截至 ${day}。`);
  await openView(page, `#/payments/pay?m_strStartDate=${month}&m_strEndDate=${day}&pt=0&run=1`);
  assert.equal(await page.$('#result .empty-note'), null);
  await page.browserContext().close();
});

test('mistakes are caught before sending, in Chinese next to the field; server errors name fields by label', async () => {
  const page = await newPage();
  await logInDemo(page);
  let sent = 0;
  page.on('request', (r) => { if (r.url().includes('/api/query/')) sent++; });
  const cases = [
    ['#/payments/pay', { m_strStartDate: '2016-08-10', m_strEndDate: '2016-08-01' }, 'm_strEndDate', '「结束日期」不能早于「开始日期」'],
    ['#/payments/pay', { m_strStartDate: '', m_strEndDate: '2016-08-01' }, 'm_strStartDate', '已填写「结束日期」，请同时填写「开始日期」'],
    ['#/payments/pay', { m_strStartDate: '2016-02-30', m_strEndDate: '2016-03-01' }, 'm_strStartDate', '「开始日期」不是有效日期，请按 YYYY-MM-DD 填写'],
    ['#/lobby/bind-phone', { m_strStartDate: '2016-08-01', m_strEndDate: '' }, 'm_strEndDate', '请填写「结束日期」'],
    ['#/lobby/days-online', { m_strStartDate: '2016-08-01', m_iDays: '100000' }, 'm_iDays', '「天数」须在 1 到 36600 之间'],
    ['#/lobby/days-online', { m_strStartDate: '2016-08-01', m_iDays: '0' }, 'm_iDays', '「天数」须在 1 到 36600 之间'],
    ['#/lobby/new-accounts', { m_strStartDate: '', m_iDays: '7' }, 'm_strStartDate', '请填写「开始日期」'],
    ['#/lobby/active-accounts', { m_strQueryDate: '' }, 'm_strQueryDate', '请填写「查询日期」'],
    ['#/overview/overview-pay', { m_strBeginDate: '2016-09-05', m_strEndDate: '2016-09-01' }, 'm_strEndDate', '「结束日期」不能早于「区间开始」'],
  ];
  for (const [view, values, field, message] of cases) {
    await page.evaluate((h) => { location.hash = h; }, view);
    await page.waitForSelector('#query-form');
    await page.$eval('#query-form', (f, v) => { for (const [k, x] of Object.entries(v)) f.elements[k].value = x; }, values);
    const before = sent;
    await page.click('#query-form button[type=submit]');
    assert.equal(await page.$eval(`#err-${field}`, (e) => e.textContent), message, `${view} ${field}`);
    assert.equal(await page.$eval(`[name=${field}]`, (e) => [e.getAttribute('aria-invalid'), e.getAttribute('aria-describedby'),
      document.activeElement === e].join()), `true,err-${field},true`);
    await new Promise((r) => setTimeout(r, 100));
    assert.equal(sent, before, `${view}: nothing sent`);
  }
  // Put right, the message goes and the query runs.
  await page.$eval('#query-form', (f) => { f.m_strBeginDate.value = ''; f.m_strEndDate.value = ''; });
  await page.click('#query-form button[type=submit]');
  await waitForAnswer(page);
  assert.equal(await page.$eval('#err-m_strEndDate', (e) => e.textContent), '');
  assert.ok(sent > 0);
  // The server's sentences about request fields, in the page's words.
  const said = await page.evaluate(async (m) => {
    const { serverErrorText } = await import(eval(m));
    return [serverErrorText("m_strEndDate is not a date: ''", 'pay'), serverErrorText('m_iDays is more than 36600 days: 100000', 'days-online'),
      serverErrorText('bad m_strChannel here', 'pay')];
  }, appModule(page, 'errors.js'));
  assert.deepEqual(said, ['「结束日期」不是有效日期：“”', '「天数」超过 36600 天：100000', 'bad 「渠道」 here']);
  await page.browserContext().close();
});

test('per-day views beside the previous period of equal length, with the change in percent', async () => {
  const page = await newPage();
  await logInDemo(page);
  await openView(page, '#/lobby/days-online?m_strStartDate=2016-08-15&m_iDays=14&cmp=1&pt=0&run=1');
  assert.equal(await page.$eval('#f-cmp', (e) => e.checked), true);
  const now = await korvexQuery('demo', 'korvex-demo', 'days-online', { m_strStartDate: '2016-08-15', m_iDays: 14 });
  const before = await korvexQuery('demo', 'korvex-demo', 'days-online', { m_strStartDate: '2016-08-01', m_iDays: 14 });
  const chart = await chartOf(page);
  const oldest = (r, list) => r.m_vecDate.map((d, i) => [d, r[list][i]]).sort().map(([, v]) => v);
  assert.deepEqual(chart.series.find((s) => s.name === '最高在线').data, oldest(now, 'm_vecMaxOnline'));
  assert.deepEqual(chart.series.find((s) => s.name === '最高在线（上一周期）').data, oldest(before, 'm_vecMaxOnline'));
  const avg = (l) => l.reduce((a, b) => a + b, 0) / l.length;
  const line = await page.$eval('.period-compare li[data-series="m_vecMaxOnline"]', (e) => ({ text: e.textContent, now: e.dataset.now, before: e.dataset.before }));
  assert.equal(Number(line.now), avg(now.m_vecMaxOnline));
  assert.equal(Number(line.before), avg(before.m_vecMaxOnline));
  const change = ((avg(now.m_vecMaxOnline) - avg(before.m_vecMaxOnline)) / avg(before.m_vecMaxOnline)) * 100;
  assert.ok(line.text.includes(`${change >= 0 ? '+' : ''}${change.toFixed(1)}%`), line.text);

  // Event lists per day: every day of the range against the same number of days before.
  await openView(page, '#/payments/pay?m_strStartDate=2016-08-08&m_strEndDate=2016-08-14&cmp=1&pt=0&run=1');
  const pays = await korvexQuery('demo', 'korvex-demo', 'pay', { m_strStartDate: '2016-08-08', m_strEndDate: '2016-08-14' });
  const earlier = await korvexQuery('demo', 'korvex-demo', 'pay', { m_strStartDate: '2016-08-01', m_strEndDate: '2016-08-07' });
  const perDay = await chartOf(page);
  assert.equal(perDay.x.length, 7);
  const sum = (l) => l.reduce((a, b) => a + b, 0);
  assert.equal(sum(perDay.series.find((s) => s.name === '每日次数').data), pays.m_vecEventTime.length);
  assert.equal(sum(perDay.series.find((s) => s.name === '每日次数（上一周期）').data), earlier.m_vecEventTime.length);
  assert.equal(sum(perDay.series.find((s) => s.name === '每日金额（上一周期）').data), earlier.m_iTotalMoney);
  const money = await page.$eval('.period-compare li[data-series="金额"]', (e) => [Number(e.dataset.now), Number(e.dataset.before)]);
  assert.deepEqual(money, [pays.m_iTotalMoney, earlier.m_iTotalMoney]);
  await page.browserContext().close();
});

test('filters are remembered per view and account; the product type too, and changing it runs the view again', async () => {
  const page = await newPage();
  await logInDemo(page);
  await openView(page, '#/payments/pay?m_strStartDate=2016-08-01&m_strEndDate=2016-08-07&m_strChannel=pelvaro-xiaomi&pt=0&run=1');
  // Another section opened bare starts from the range and channel last used.
  await page.evaluate(() => { location.hash = '#/payments/gift-card'; });
  await page.waitForFunction(() => document.querySelector('#view').dataset.query === 'gift-card');
  assert.deepEqual(await formValues(page, ['m_strStartDate', 'm_strEndDate', 'm_strChannel']), ['2016-08-01', '2016-08-07', 'pelvaro-xiaomi']);
  await page.evaluate(() => { location.hash = '#/lobby/days-online'; });
  await page.waitForFunction(() => document.querySelector('#view').dataset.query === 'days-online');
  assert.deepEqual(await formValues(page, ['m_strStartDate', 'm_iDays']), ['2016-08-01', '7']);
  // Its own last filters win over the shared ones.
  await openView(page, '#/payments/consumption?m_strStartDate=2016-09-01&m_strEndDate=2016-09-03&pt=0&run=1');
  await page.evaluate(() => { location.hash = '#/payments/pay'; });
  await page.waitForFunction(() => document.querySelector('#view').dataset.query === 'pay');
  assert.deepEqual(await formValues(page, ['m_strStartDate', 'm_strEndDate']), ['2016-08-01', '2016-08-07']);

  // A new product type: the view runs again with it, and the address says it.
  const bodies = [];
  page.on('request', (r) => { if (r.url().includes('/api/query/pay')) bodies.push(JSON.parse(r.postData())); });
  await page.evaluate(() => document.querySelector('#result').replaceChildren());
  await page.select('#product', '2');
  await waitForAnswer(page);
  assert.equal(bodies.at(-1).productType, 2);
  assert.equal(new URLSearchParams(page.url().split('?')[1]).get('pt'), '2');
  const expected = await korvexQuery('demo', 'korvex-demo', 'pay',
    { m_strStartDate: '2016-08-01', m_strEndDate: '2016-08-07', m_strChannel: 'pelvaro-xiaomi' }, 2);
  assert.equal(await tileValue(page, 'm_iTotalMoney'), String(expected.m_iTotalMoney));

  // Logging out leaves no pt in the address for the next account; each account keeps its own.
  await page.click('#logout');
  await page.waitForSelector('#login:not([hidden])');
  assert.ok(!page.url().includes('pt='), page.url());
  await logIn(page, 'analyst', 'korvex-analyst');
  await page.waitForSelector('#nav:not([hidden])');
  assert.equal(await page.$eval('#product', (e) => e.value), '0');
  await page.click('#logout');
  await page.waitForSelector('#login:not([hidden])');
  await logInDemo(page);
  assert.equal(await page.$eval('#product', (e) => e.value), '2');
  // The product types go by name.
  const names = await page.$$eval('#product option', (os) => os.map((o) => o.textContent));
  assert.deepEqual(names, ['全部产品（0）', '四代（1）', '五代（2）', '体育TV版（3）', 'Kiss版（4）', '八代（V8）（5）']);
  await page.browserContext().close();
});

test('saved views: saved with a name from any view, then listed, opened, renamed and deleted on the home page', async () => {
  const page = await newPage();
  await logInDemo(page);
  page.on('dialog', (d) => d.accept());
  await openView(page, '#/lobby/new-accounts?m_strStartDate=2016-08-01&m_strChannel=&m_iDays=10&pt=0&run=1');
  await page.type('#save-view-name', '八月上旬新增');
  await page.click('#save-view button[type=submit]');
  await page.waitForFunction(() => document.querySelector('#save-view-status').textContent);
  assert.equal(await page.$eval('#save-view-status', (e) => e.textContent), '已保存视图「八月上旬新增」');
  // The same name again is refused with the gateway's words.
  await page.$eval('#save-view-status', (e) => { e.textContent = ''; });
  await page.type('#save-view-name', '八月上旬新增');
  await page.click('#save-view button[type=submit]');
  await page.waitForFunction(() => document.querySelector('#save-view-status').textContent);
  assert.match(await page.$eval('#save-view-status', (e) => e.textContent), /已有同名的视图/);

  const listed = async () => {
    await page.waitForFunction(() => document.querySelector('#saved-views li') && document.querySelector('#busy').hidden);
    return page.$$eval('#saved-views li a.open-view', (as) => as.map((a) => [a.textContent, a.getAttribute('href')]));
  };
  await page.evaluate(() => { location.hash = '#/home'; });
  const views = await listed();
  assert.equal(views.length, 1);
  assert.equal(views[0][0], '八月上旬新增');
  assert.match(views[0][1], /^#\/lobby\/new-accounts\?.*m_iDays=10/);
  // Opening it brings the view back with its answer.
  await page.click('#saved-views a.open-view');
  await page.waitForFunction(() => document.querySelector('#view').dataset.query === 'new-accounts');
  await waitForAnswer(page);
  assert.deepEqual(await formValues(page, ['m_strStartDate', 'm_iDays']), ['2016-08-01', '10']);
  assert.ok(await page.$('#result .chart'));
  // Renamed, then deleted (after the confirmation).
  await page.evaluate(() => { location.hash = '#/home'; });
  await listed();
  await page.$eval('#saved-views li input', (e) => { e.value = '上旬新增'; });
  await page.click('#saved-views button.rename-view');
  await page.waitForFunction(() => document.querySelector('#saved-views a.open-view')?.textContent === '上旬新增');
  await page.click('#saved-views button.delete-view');
  await page.waitForFunction(() => document.querySelector('#saved-views li.empty'));
  assert.deepEqual((await page.evaluate(async () => (await (await fetch('/api/views')).json()).views)), []);
  await page.browserContext().close();
});

test('home: the day\'s key figures against the day before, each tile opening its view', async () => {
  const page = await newPage();
  await logInDemo(page);
  const day = await latestDay(page);
  await page.waitForSelector('#home-tiles .tile');
  const yesterday = dayPlus(day, -1);
  const pay = (d) => korvexQuery('demo', 'korvex-demo', 'pay', { m_strStartDate: d, m_strEndDate: d });
  const [pToday, pYesterday] = [await pay(day), await pay(yesterday)];
  const accounts = await korvexQuery('demo', 'korvex-demo', 'new-accounts', { m_strStartDate: day, m_iDays: 1 });
  const tile = (id) => page.$eval(`#${id}`, (e) => ({ now: e.dataset.now, before: e.dataset.before, value: e.querySelector('.value').textContent,
    href: e.getAttribute('href') }));
  const money = await tile('home-pay');
  assert.deepEqual([money.now, money.before], [String(pToday.m_iTotalMoney), String(pYesterday.m_iTotalMoney)]);
  assert.equal(money.value, `${zh.format(pToday.m_iTotalMoney)} 元`);
  const payers = await tile('home-payers');
  assert.deepEqual([payers.now, payers.before], [String(pToday.m_iPayUserNum), String(pYesterday.m_iPayUserNum)]);
  assert.equal((await tile('home-new')).now, String(accounts.m_iTotalNewAdd));
  // Online at the same hour on both days.
  const hours = await korvexQuery('demo', 'korvex-demo', 'hours-online', { m_strStartDate: day });
  const hoursBefore = await korvexQuery('demo', 'korvex-demo', 'hours-online', { m_strStartDate: yesterday });
  const online = await tile('home-online');
  const hour = Number(await page.$eval('#home-online .label', (e) => e.textContent.match(/（(\d\d):00）/)[1]));
  assert.deepEqual([online.now, online.before], [String(hours.m_vecOnline[hour]), String(hoursBefore.m_vecOnline[hour])]);
  await page.screenshot({ path: path.join(shots, 'console-home.png') });
  await page.click('#home-pay');
  await page.waitForFunction(() => document.querySelector('#view').dataset.query === 'pay');
  await waitForAnswer(page);
  assert.equal(await page.$eval('#view', (e) => e.dataset.query), 'pay');
  assert.deepEqual(await formValues(page, ['m_strStartDate', 'm_strEndDate']), [day, day]);
  assert.equal(await tileValue(page, 'm_iTotalMoney'), String(pToday.m_iTotalMoney));
  await page.browserContext().close();
});

test('axe-core finds no violations on any view, light and dark, wide and at 390 px', async () => {
  const page = await newPage();
  assert.deepEqual(await axeViolations(page), [], 'the login form');
  await logInDemo(page);
  await page.waitForSelector('#home-tiles .tile');
  assert.deepEqual(await axeViolations(page), [], 'home');
  const catalogue = await page.evaluate(async () => (await (await fetch('/api/catalogue')).json()));
  const views = [];
  for (const f of catalogue.families)
    for (const t of catalogue.types.filter((x) => x.family === f.id && !x.writes)) views.push(`#/${f.id}/${t.name}?run=1`);
  views.push('#/lobby/days-online?m_strStartDate=2016-08-01&m_iDays=14&cmp=1&run=1');
  for (const v of views) {
    await openView(page, v);
    assert.deepEqual(await axeViolations(page), [], v);
  }
  // The dark theme: dark colours, the same contrast.
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
  for (const v of ['#/home', '#/channels/select-channel?run=1', '#/overview/overview-pay?m_strToday=2016-09-10&run=1',
    '#/lobby/days-online?m_strStartDate=2016-08-01&m_iDays=14&cmp=1&run=1']) {
    await openView(page, v);
    const bg = await page.$eval('body', (b) => getComputedStyle(b).backgroundColor);
    const [r, g, b] = bg.match(/\d+/g).map(Number);
    assert.ok(r + g + b < 120, `${v}: a dark background (${bg})`);
    assert.deepEqual(await axeViolations(page), [], `${v} (dark)`);
  }
  await page.screenshot({ path: path.join(shots, 'console-dark.png') });
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
  // Phones: two tiles a row, the pager on one line.
  await page.setViewport({ width: 390, height: 844 });
  await openView(page, '#/payments/pay?m_strStartDate=2016-08-01&m_strEndDate=2016-08-31&run=1');
  const layout = await page.evaluate(() => {
    const tops = [...document.querySelectorAll('#result .tile')].slice(0, 4).map((t) => t.getBoundingClientRect().top);
    const pager = [...document.querySelectorAll('#result .pager > *')].map((e) => e.getBoundingClientRect().top);
    return { tops, pager, wide: document.documentElement.scrollWidth };
  });
  assert.equal(layout.tops[0], layout.tops[1]);
  assert.ok(layout.tops[2] > layout.tops[1]);
  assert.equal(layout.tops[2], layout.tops[3]);
  assert.ok(layout.pager.every((t) => Math.abs(t - layout.pager[0]) < 4), layout.pager.join());
  assert.ok(layout.wide <= 390, `no sideways scrolling (${layout.wide})`);
  assert.deepEqual(await axeViolations(page), [], 'pay at 390 px');
  await page.screenshot({ path: path.join(shots, 'console-phone.png'), fullPage: true });
  await openView(page, '#/home');
  assert.deepEqual(await axeViolations(page), [], 'home at 390 px');
  await page.browserContext().close();
});

test('logout ends the session', async () => {
  const page = await newPage();
  await logInDemo(page);
  await page.click('#logout');
  await page.waitForSelector('#login:not([hidden])');
  const status = await page.evaluate(async () => (await fetch('/api/session')).status);
  assert.equal(status, 401);
  await page.reload({ waitUntil: 'networkidle0' });
  assert.equal(await page.$eval('#login', (e) => e.hidden), false);
  await page.browserContext().close();
});

test('an expired session asks to log in again', async () => {
  // Three seconds of idle: the login and the first view fit well inside them, also under ThreadSanitizer.
  const page = await newPage(shortWebUrl);
  await logInDemo(page);
  await new Promise((r) => setTimeout(r, 4500));
  await page.evaluate(() => { location.hash = '#/cards/base-info?run=1'; });
  await page.waitForSelector('#login:not([hidden])');
  assert.match(await page.$eval('#login-error', (e) => e.textContent), /会话已过期/);
  await page.browserContext().close();
});

test('a charted view run thirty times keeps one live chart and one resize observer', async () => {
  const page = await newPage();
  await logInDemo(page);
  await openView(page, '#/lobby/days-online?m_strStartDate=2016-08-01&m_iDays=7&run=1');
  await page.evaluate(() => {
    window.__charts = [];
    const init = window.echarts.init;
    window.echarts.init = (...args) => {
      const chart = init(...args);
      window.__charts.push(chart);
      return chart;
    };
    window.__observers = { observed: 0, disconnected: 0 };
    const Base = window.ResizeObserver;
    window.ResizeObserver = class extends Base {
      observe(el) { window.__observers.observed++; super.observe(el); }
      disconnect() { window.__observers.disconnected++; super.disconnect(); }
    };
  });
  for (let i = 1; i <= 30; i++) {
    await page.click('#query-form button[type=submit]');
    await page.waitForFunction((n) => window.__charts.length === n && document.querySelector('#busy').hidden, {}, i);
  }
  const live = await page.evaluate(() => ({
    charts: window.__charts.filter((c) => !c.isDisposed()).length,
    observers: window.__observers.observed - window.__observers.disconnected,
  }));
  assert.deepEqual(live, { charts: 1, observers: 1 });
  await page.browserContext().close();
});

test('the CSV export quotes cells a spreadsheet would run; numbers stay numbers', async () => {
  const page = await newPage();
  const cells = await page.evaluate(async () => {
    const { csvCell } = await import('/js/table.js');
    return ['=1+1', '+cmd', '-2+3', '@SUM(A1)', '\tx', 'plain', '-12', 7, -3].map(csvCell);
  });
  assert.deepEqual(cells, ["'=1+1", "'+cmd", "'-2+3", "'@SUM(A1)", "'\tx", 'plain', '-12', '7', '-3']);
  await page.browserContext().close();
});

test('the day arithmetic behind presets and comparisons, and the figures as they read', async () => {
  const page = await newPage();
  const got = await page.evaluate(async () => {
    const d = await import('/js/dates.js');
    const f = await import('/js/format.js');
    return {
      sameDay: ['2016-03-31', '2016-12-31', '2017-03-30', '2016-01-15', '2016-05-31'].map(d.sameDayLastMonth),
      previous: [['2016-08-01', '2016-08-07'], ['2016-03-01', '2016-03-31'], ['2016-01-01', '2016-01-01']].map(([a, b]) => d.previousPeriod(a, b)),
      lastMonth: ['2016-03-15', '2016-01-31'].map((a) => d.presetRange('lastMonth', a)),
      days: ['2016-02-29', '2015-02-29', '2016-13-01', '2016-1-01', ''].map(d.isDay),
      cells: [[1431680, ''], [0.21929824, '%'], ['1', '是否'], ['false', '是否'], ['3000002', ''], ['3000002', '', true],
        ['08/10/2016 10:00:00', ''], [-1234.5, '元']].map(([v, u, n]) => f.formatCell(v, u, n)),
      figures: [[233135, '元'], [null, '人'], [0.5, '%']].map(([v, u]) => f.formatFigure(v, u)),
    };
  });
  assert.deepEqual(got.sameDay, ['2016-02-29', '2016-11-30', '2017-02-28', '2015-12-15', '2016-04-30']);
  assert.deepEqual(got.previous, [['2016-07-25', '2016-07-31'], ['2016-01-30', '2016-02-29'], ['2015-12-31', '2015-12-31']]);
  assert.deepEqual(got.lastMonth, [['2016-02-01', '2016-02-29'], ['2015-12-01', '2015-12-31']]);
  assert.deepEqual(got.days, [true, false, false, false, false]);
  assert.deepEqual(got.cells, ['1,431,680', '21.9%', '是', '否', '3000002', '3,000,002', '2016-08-10 10:00:00', '-1,234.5']);
  assert.deepEqual(got.figures, ['233,135 元', '—', '50.0%']);
  await page.browserContext().close();
});

const exportState = (page) => page.$eval('#exports .export-bar', (e) => ({ state: e.dataset.state, text: e.textContent }));

test('a running query shows its time and a cancel button, leaves the page usable, and cancels on the server', async () => {
  const page = await newPage();
  await logInDemo(page);
  await page.evaluate(() => { location.hash = '#/payments/pay?m_strStartDate=2016-05-01&m_strEndDate=2016-05-31&pt=0&run=1'; });
  await page.waitForSelector('#status .running .cancel');
  const first = await page.$eval('#status .elapsed', (e) => parseFloat(e.textContent));
  await new Promise((r) => setTimeout(r, 600));
  const later = await page.$eval('#status .elapsed', (e) => parseFloat(e.textContent));
  assert.ok(later > first, `the time runs: ${first} then ${later}`);
  // No overlay takes the clicks: the form can be filled while the query runs.
  assert.equal(await page.$eval('#busy', (e) => e.hidden), true);
  await page.click('[name=m_strUserId]');
  await page.keyboard.type('u1');
  assert.equal(await page.$eval('[name=m_strUserId]', (e) => e.value), 'u1');
  await page.click('#status .running .cancel');
  await page.waitForFunction(() => !document.querySelector('#status .running'), { timeout: 20000 });
  assert.match(await page.$eval('#result .reply-error', (e) => e.textContent), /查询已取消/);
  // The session goes on: the next query is answered with its own figures.
  const request = { m_strStartDate: '2016-08-01', m_strEndDate: '2016-08-07' };
  await openView(page, `#/payments/pay?m_strStartDate=${request.m_strStartDate}&m_strEndDate=${request.m_strEndDate}&pt=0&run=1`);
  const expected = await korvexQuery('demo', 'korvex-demo', 'pay', request);
  assert.equal(await tileValue(page, 'm_iTotalMoney'), String(expected.m_iTotalMoney));
  await page.browserContext().close();
});

test('export all streams the range day by day into a download and shows its progress; it can be cancelled', async () => {
  const page = await newPage();
  await logInDemo(page);
  const request = { m_strStartDate: '2016-08-01', m_strEndDate: '2016-08-07' };
  await openView(page, `#/payments/pay?m_strStartDate=${request.m_strStartDate}&m_strEndDate=${request.m_strEndDate}&pt=0&run=1`);
  const expected = await korvexQuery('demo', 'korvex-demo', 'pay', request);
  const rows = expected.m_vecEventTime.length;
  const dir = await downloadsOf(page, 'export');
  await page.click('#query-form .export-all');
  await page.waitForFunction(() => {
    const bar = document.querySelector('#exports .export-bar');
    return bar && bar.dataset.state && bar.dataset.state !== 'running' && bar.dataset.state !== 'waiting';
  }, { timeout: 30000 });
  const done = await exportState(page);
  assert.equal(done.state, 'done', done.text);
  assert.match(done.text, new RegExp(`7 / 7 天，${rows} 行`));
  const file = await downloaded(dir);
  assert.equal(file, 'pay-2016-08-01-2016-08-07.csv');
  const csv = fs.readFileSync(path.join(dir, file), 'utf8');
  assert.ok(csv.startsWith('\uFEFF时间,用户ID,昵称,渠道,商品,价格'), csv.slice(0, 80));
  const lines = csv.trimEnd().split('\r\n');
  assert.equal(lines.length, rows + 1);
  // Newest first, as the whole range's reply lists them.
  assert.deepEqual(lines.slice(1).map((l) => l.split(',')[0]), expected.m_vecEventTime);

  // Two June days, then May's endless day: cancelled while it runs.
  await page.evaluate(() => { location.hash = '#/payments/pay?m_strStartDate=2016-05-30&m_strEndDate=2016-06-02&pt=0'; });
  await page.waitForFunction(() => document.querySelector('[name=m_strStartDate]').value === '2016-05-30');
  await page.click('#query-form .export-all');
  await page.waitForFunction(() => /2 \/ 4 天/.test((document.querySelector('#exports .export-bar') || {}).textContent || ''),
    { timeout: 30000 });
  await page.click('#exports .export-bar .cancel');
  await page.waitForFunction(() => (document.querySelector('#exports .export-bar') || {}).dataset?.state === 'cancelled',
    { timeout: 30000 });
  assert.match((await exportState(page)).text, /导出已取消：2 \/ 4 天/);
  await page.browserContext().close();
});
