// A month of large-scale pay rows (type 2, August 2016 of korvex-demodata's
// "large" scale) through the console's gateway, as the page asks for it:
//
//   view     the totals of the month (one request, "maxRows": the lists left
//            out when they are more than the page holds) and the table's
//            first page (the month's last day)
//   export   the whole month as CSV, a day at a time, streamed (read here
//            and counted, never held)
//   whole    the month in one reply, as the page asked before (for the figures
//            it is compared with)
//
// Rows, time (median of interleaved rounds) and the peak RSS of the gateway
// and of the server during each (VmHWM of a server and a gateway started for
// that measurement alone).
//
//   node bench/console_export_bench.mjs --bin build-rel [--data /tmp/korvex-export-bench] [--rounds 3] [--keep]
//
// The data set is generated once into --data (about 1 GB) and deleted at the
// end unless --keep. Loopback only.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startWeb } from './console_common.mjs';
import { waitForPort } from '../tests/support/processes.mjs';

const source = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const bin = path.resolve(option('--bin', 'build-rel'));
const data = path.resolve(option('--data', path.join(os.tmpdir(), 'korvex-export-bench')));
const ROUNDS = Number(option('--rounds', '3'));
const keep = args.includes('--keep');
process.env.TZ = 'Asia/Shanghai';
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const mib = (kb) => (kb / 1024).toFixed(1) + ' MiB';

// ---- the data set, once -------------------------------------------------------
const stats = path.join(data, 'statistics.db'), office = path.join(data, 'office.db');
if (!fs.existsSync(stats)) {
  fs.mkdirSync(data, { recursive: true });
  const t0 = Date.now();
  execFileSync(path.join(bin, 'korvex-demodata'), ['--statistics', stats, '--office', office, '--scale', 'large',
    '--from', '2016-08', '--months', '1', '--tables-until', '2016-12'], { stdio: 'inherit' });
  console.log(`generated ${data} in ${((Date.now() - t0) / 1000).toFixed(0)} s`);
}

// ---- a server and a gateway on it, fresh for each measurement ---------------
// (a process that freed memory keeps it: only a fresh one tells each peak)
async function startPair() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'korvex-export-bench-run-'));
  const srv = path.join(work, 'server');
  execFileSync(path.join(source, 'scripts/layout'), [srv]);
  for (const f of [stats, office]) {
    fs.rmSync(path.join(srv, path.basename(f)), { force: true });
    fs.symlinkSync(f, path.join(srv, path.basename(f)));
  }
  const ini = path.join(srv, 'KorvexSvr.ini');
  fs.writeFileSync(ini, fs.readFileSync(ini, 'utf8').replace(/^Port=\d+/m, 'Port=0')
    .replace(/^QueryTimeout=\d+/m, 'QueryTimeout=600'));
  fs.copyFileSync(path.join(bin, 'KorvexSvr'), path.join(srv, 'KorvexSvr'));
  fs.chmodSync(path.join(srv, 'KorvexSvr'), 0o755);
  const serverLog = path.join(srv, 'stderr.log');
  const fd = fs.openSync(serverLog, 'a');
  const server = spawn(path.join(srv, 'KorvexSvr'), [], { cwd: srv, stdio: ['ignore', fd, fd] });
  let port = 0;
  for (let i = 0; i < 1000 && !port; i++) {
    const found = /listening on [^\n]*:(\d+)\n/.exec(fs.readFileSync(serverLog, 'utf8'));
    if (found) port = Number(found[1]);
    else await new Promise((r) => setTimeout(r, 20));
  }
  await waitForPort(port, server);
  const web = await startWeb(path.join(bin, 'korvex-web'), source, [`ServerPort=${port}`, 'QueryTimeout=600']);
  const headers = { 'Content-Type': 'application/json', Origin: web.url };
  const login = await fetch(web.url + '/api/login', { method: 'POST', headers,
    body: JSON.stringify({ account: 'demo', password: 'korvex-demo' }) });
  if (login.status !== 200) throw new Error('login: ' + login.status + ' ' + await login.text());
  headers.Cookie = login.headers.get('set-cookie').split(';')[0];
  return {
    web, server, headers,
    post: (p, body) => fetch(web.url + p, { method: 'POST', headers, body: JSON.stringify(body) }),
    stop: async () => {
      web.stop();
      server.kill('SIGTERM');
      await new Promise((r) => server.once('exit', r));
      fs.rmSync(work, { recursive: true, force: true });
    },
  };
}

// Peak RSS of a process since it started, in KiB.
const peak = (pid) => Number(/VmHWM:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

async function measure(work) {
  const pair = await startPair();
  try {
    const t0 = performance.now();
    const out = await work(pair);
    return { ...out, ms: performance.now() - t0, server: peak(pair.server.pid), web: peak(pair.web.pid) };
  } finally {
    await pair.stop();
  }
}

const month = { m_strStartDate: '2016-08-01', m_strEndDate: '2016-08-31' };
const scenarios = {
  view: async ({ post }) => {
    const t0 = performance.now();
    const totals = await (await post('/api/query/pay', { request: month, maxRows: 20000 })).json();
    const t1 = performance.now();
    const day = await (await post('/api/query/pay', { request: { ...month, m_strStartDate: '2016-08-31' } })).json();
    const t2 = performance.now();
    return { rows: totals.listsOmitted || totals.table.rows.length, pageRows: day.table.rows.length,
      note: `totals ${((t1 - t0) / 1000).toFixed(2)} s (${totals.reply.m_iTotalMoney} yuan from ` +
        `${totals.reply.m_iPayUserNum} payers; m_Error ${totals.reply.m_Error}), first page ` +
        `${((t2 - t1) / 1000).toFixed(2)} s` };
  },
  export: async ({ post, web, headers }) => {
    const { id, parts } = await (await post('/api/export/pay', { request: month })).json();
    const res = await fetch(`${web.url}/api/export/${id}.csv`, { headers: { Cookie: headers.Cookie } });
    let bytes = 0, lines = 0;
    for await (const chunk of res.body) {
      bytes += chunk.length;
      for (const b of chunk) if (b === 10) lines++;
    }
    const p = await (await fetch(`${web.url}/api/export/${id}/progress`, { headers })).json();
    if (p.state !== 'done') throw new Error('export ' + JSON.stringify(p));
    return { rows: lines - 1, note: `${parts} parts, ${(bytes / 1048576).toFixed(1)} MiB of CSV, ${p.rows} rows counted` };
  },
  whole: async ({ post }) => {
    const text = await (await post('/api/query/pay', { request: month })).text();
    const answer = JSON.parse(text);
    return { rows: answer.table.rows.length,
      note: `${(text.length / 1048576).toFixed(1)} MiB of JSON; m_Error ${answer.reply.m_Error}` };
  },
};

const results = Object.fromEntries(Object.keys(scenarios).map((k) => [k, []]));
try {
  for (let round = 0; round < ROUNDS; round++)
    for (const [name, work] of Object.entries(scenarios)) results[name].push(await measure(work));
  console.log(`a month of large-scale pay rows (2016-08, ${data}), ${ROUNDS} interleaved rounds; load ${os.loadavg()
    .map((l) => l.toFixed(2)).join(' ')}`);
  for (const [name, runs] of Object.entries(results)) {
    const last = runs[runs.length - 1];
    console.log(`  ${name.padEnd(7)} rows ${String(last.rows).padStart(7)}${last.pageRows !== undefined ?
      ` (first page ${last.pageRows})` : ''}  ${(median(runs.map((r) => r.ms)) / 1000).toFixed(2)} s` +
      ` (of ${runs.map((r) => (r.ms / 1000).toFixed(2)).join(', ')})  gateway peak ${mib(Math.max(...runs.map((r) => r.web)))}` +
      `  server peak ${mib(Math.max(...runs.map((r) => r.server)))}\n          ${last.note}`);
  }
} finally {
  if (!keep) fs.rmSync(data, { recursive: true, force: true });
}
