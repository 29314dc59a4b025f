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
  shortWebUrl = (await startWeb('web-short', 'IdleTimeout=1\n')).url;
  fs.mkdirSync(shots, { recursive: true });
  fs.mkdirSync(downloads, { recursive: true });
  browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--lang=zh-CN', '--window-size=1400,1000'],
    defaultViewport: { width: 1400, height: 1000 },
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

const tileValue = (page, key) =>
  page.$eval(`.tile[title="${key}"] .value`, (e) => e.textContent);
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
  assert.deepEqual(families, ['payments', 'overview', 'lobby', 'match', 'cards', 'channels']);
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
      const shown = await page.$$eval('#query-form label', (ls) => ls.map((l) => ({ name: l.title, text: l.firstChild.textContent })));
      assert.deepEqual(shown.map((s) => s.name), wanted, q);
      for (const s of shown) assert.match(s.text, /\p{Script=Han}/u, `${q}: ${s.name} has a Chinese label`);
      forms++;
    }
  }
  assert.equal(forms, 25);
  await page.browserContext().close();
});

test('payments: figures, per-day chart, CSV export and an address that restores the view', async () => {
  const page = await newPage();
  await logInDemo(page);
  const request = { m_strStartDate: '2016-08-01', m_strEndDate: '2016-08-07' };
  await openView(page, `#/payments/pay?m_strStartDate=${request.m_strStartDate}&m_strEndDate=${request.m_strEndDate}&pt=0&run=1`);
  const expected = await korvexQuery('demo', 'korvex-demo', 'pay', request);
  assert.equal(await tileValue(page, 'm_iTotalMoney'), String(expected.m_iTotalMoney));
  assert.equal(await tileValue(page, 'm_iPayUserNum'), String(expected.m_iPayUserNum));
  assert.equal(await rowCount(page), expected.m_vecEventTime.length);

  // One point per day with events, as many events as the lists hold.
  const days = [...new Set(expected.m_vecEventTime.map((t) => t.slice(0, 10)))];
  const drawn = await page.$eval('#result .chart', (el) => {
    const option = window.echarts.getInstanceByDom(el).getOption();
    return { x: option.xAxis[0].data, counts: option.series[0].data, svg: !!el.querySelector('svg path') };
  });
  assert.ok(drawn.svg);
  assert.deepEqual(drawn.x, days.sort());
  assert.equal(drawn.counts.reduce((a, b) => a + b, 0), expected.m_vecEventTime.length);
  await page.screenshot({ path: path.join(shots, 'console-payments.png') });

  // CSV: a byte-order mark, the Chinese headers, one line per row.
  const dir = await downloadsOf(page, 'pay');
  await page.click('#result .csv');
  const file = await downloaded(dir);
  assert.equal(file, 'pay.csv');
  const csv = fs.readFileSync(path.join(dir, file), 'utf8');
  assert.ok(csv.startsWith('\uFEFF时间,用户ID,昵称,渠道,商品,价格'), csv.slice(0, 80));
  const lines = csv.trimEnd().split('\r\n');
  assert.equal(lines.length, expected.m_vecEventTime.length + 1);
  assert.ok(expected.m_vecEventTime.includes(lines[1].split(',')[0]));

  // Sorting by price puts the largest first after two clicks.
  await page.$$eval('#result th', (ths) => ths.find((t) => t.title === 'm_vecGoodsPrice').click());
  await page.$$eval('#result th', (ths) => ths.find((t) => t.title === 'm_vecGoodsPrice').click());
  const firstPrice = await page.$eval('#result tbody tr td:nth-child(6)', (e) => Number(e.textContent));
  assert.equal(firstPrice, Math.max(...expected.m_vecGoodsPrice.map(Number)));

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
  }
  await page.browserContext().close();
});

test('overview: tiles of this month against last month', async () => {
  const page = await newPage();
  await logInDemo(page);
  const request = { m_strToday: '2016-09-10', m_strMonthStart: '2016-09-01', m_iLastMonthDays: 31,
    m_strBeginDate: '2016-09-01', m_strEndDate: '2016-09-10' };
  const q = new URLSearchParams({ ...request, pt: '0', run: '1' });
  await openView(page, `#/overview/overview-pay?${q}`);
  const expected = await korvexQuery('demo', 'korvex-demo', 'overview-pay', request);
  assert.equal(expected.m_Error, '0');
  assert.equal(await tileValue(page, 'm_fThisMonthPayPel4'), String(expected.m_fThisMonthPayPel4));
  assert.equal(await tileValue(page, 'm_iThisMonthPayerPel5'), String(expected.m_iThisMonthPayerPel5));
  const compare = await page.$eval('.tile[title="m_fThisMonthPayPel4"] .compare', (e) => e.textContent);
  assert.ok(compare.startsWith(`上月 ${expected.m_fLastMonthPayPel4}`), compare);
  await page.screenshot({ path: path.join(shots, 'console-overview.png') });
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
async function checkView(page, family, name, request) {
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
  shown.rows.forEach((cells, i) => cells.forEach((text, j) => {
    const v = columns[shown.columns[j]][i];
    assert.equal(text, v === undefined || v === null ? '' : String(v), `${name} row ${i} ${shown.columns[j]}`);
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

  const active = await checkView(page, 'lobby', 'active-accounts', { m_strQueryDate: '2016-08-07', m_strChannel: '' });
  assert.deepEqual((await checkChart(page, 'active-accounts', 2)).series[0].data, [active.m_iActiveUser, active.m_iActiveGuest]);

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
  for (const name of ['movra-match-coin', 'movra-group', 'movra-enter', 'movra-user-loss']) {
    const reply = await checkView(page, 'match', name, week);
    const chart = await checkChart(page, name, 7);
    assert.deepEqual(chart.x, [...reply.m_vecDate].sort(), name);
  }
  const overview = await checkView(page, 'match', 'movra-overview', {});
  await checkChart(page, 'movra-overview', overview.m_vecWeekUsers.length);

  // The ranking: its table in full (paged), its chart the first 20 by score, without the user ids.
  const ranking = await checkView(page, 'match', 'movra-statistical', { m_strStartDate: '2016-08-01', m_strEndDate: '2016-08-31' });
  assert.ok(ranking.m_vecUser.length > 20);
  const chart = await checkChart(page, 'movra-statistical', 20);
  const scores = ranking.m_vecScore.map(Number).sort((a, b) => b - a).slice(0, 20);
  assert.deepEqual(chart.series.find((s) => s.name === '积分').data, scores);
  assert.ok(!chart.series.some((s) => s.name === '用户'));
  // Scores are texts in the reply but sort as numbers.
  await page.$$eval('#result th', (ths) => ths.find((t) => t.title === 'm_vecScore').click());
  await page.$$eval('#result th', (ths) => ths.find((t) => t.title === 'm_vecScore').click());
  assert.equal(await page.$eval('#result tbody tr td:nth-child(3)', (e) => e.textContent), String(scores[0]));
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

test('channels: the list, and the editor of an account allowed to edit', async () => {
  const page = await newPage();
  await logInDemo(page);
  await openView(page, '#/channels/select-channel?run=1');
  const before = await korvexQuery('demo', 'korvex-demo', 'select-channel', {});
  assert.equal(await rowCount(page), before.m_vecChannel.length);
  await page.waitForFunction((n) => document.querySelectorAll('#channel-editor li').length === n, {}, before.m_vecChannel.length);
  await page.type('#channel-editor [name=new-channel]', 'web-test-渠道');
  await page.click('#add-channel');
  await page.waitForFunction((n) => document.querySelectorAll('#channel-editor li').length === n, {}, before.m_vecChannel.length + 1);
  const added = await korvexQuery('demo', 'korvex-demo', 'select-channel', {});
  assert.deepEqual(added.m_vecChannel, [...before.m_vecChannel, 'web-test-渠道']);
  // Delete it again through the editor.
  await page.$$eval('#channel-editor li', (lis) => lis.find((li) => li.querySelector('input').value === 'web-test-渠道')
    .querySelectorAll('button')[1].click());
  await page.waitForFunction((n) => document.querySelectorAll('#channel-editor li').length === n, {}, before.m_vecChannel.length);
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
  const page = await newPage(shortWebUrl);
  await logInDemo(page);
  await new Promise((r) => setTimeout(r, 2500));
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
