// How long a fresh GET / of korvex-web takes while peers hold it: 500 idle
// TCP connections (nothing sent), 200 connections to the HTTPS port that
// never send a ClientHello, and 30 logins waiting on a server that never
// replies. Prints the seconds of each (at most 60: a GET that times out).
//
//   node bench/console_abuse_bench.mjs path/to/korvex-web [more builds...]
//
// Loopback only; bounded in count and in time.
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startWeb } from './console_common.mjs';

const source = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const programs = process.argv.slice(2);
if (!programs.length) {
  console.error('usage: console_abuse_bench.mjs path/to/korvex-web...');
  process.exit(64);
}
const LIMIT_MS = 60000;

function get(url) {
  const t0 = process.hrtime.bigint();
  const lib = url.startsWith('https') ? https : http;
  return new Promise((resolve) => {
    const req = lib.get(url + '/', { rejectUnauthorized: false, agent: false, timeout: LIMIT_MS }, (res) => {
      res.resume();
      res.on('end', () => resolve({ status: res.statusCode, s: Number(process.hrtime.bigint() - t0) / 1e9 }));
    });
    req.on('timeout', () => { req.destroy(); resolve({ status: 'timeout', s: LIMIT_MS / 1000 }); });
    req.on('error', (e) => resolve({ status: e.code, s: Number(process.hrtime.bigint() - t0) / 1e9 }));
  });
}

function idle(port, n) {
  const sockets = [];
  return new Promise((resolve) => {
    let open = 0;
    for (let i = 0; i < n; i++) {
      const s = net.connect(port, '127.0.0.1', () => { if (++open === n) resolve(sockets); });
      s.on('error', () => { if (++open === n) resolve(sockets); });
      sockets.push(s);
    }
  });
}

// A server that takes connections and reads, but never answers.
function silentServer() {
  return new Promise((resolve) => {
    const conns = [];
    const s = net.createServer((c) => { conns.push(c); c.on('error', () => {}); });
    s.listen(0, '127.0.0.1', () => resolve({ port: s.address().port, close: () => { conns.forEach((c) => c.destroy()); s.close(); } }));
  });
}

async function scenario(program, name, tls, hold, lines = []) {
  const web = await startWeb(program, source, lines, tls);
  try {
    const held = await hold(web);
    await new Promise((r) => setTimeout(r, 300));
    const r = await get(web.url);
    console.log(`  ${name.padEnd(40)} GET / ${String(r.status).padEnd(8)} ${r.s.toFixed(3)} s`);
    held.forEach((s) => s.destroy());
  } finally {
    web.stop();
  }
}

for (const program of programs) {
  console.log(program);
  const silent = await silentServer();
  const lines = [`ServerPort=${silent.port}`, 'QueryTimeout=120'];
  await scenario(program, 'no load', false, async () => [], lines);
  await scenario(program, '500 idle TCP connections', false, (w) => idle(w.port, 500), lines);
  await scenario(program, '200 TLS connections without ClientHello', true, (w) => idle(w.port, 200), lines);
  await scenario(program, '30 logins the server never answers', false, async (w) => {
    const reqs = [];
    for (let i = 0; i < 30; i++) {
      const body = JSON.stringify({ account: 'a' + i, password: 'p' });
      const req = http.request(w.url + '/api/login', { method: 'POST', agent: false,
        headers: { 'Content-Type': 'application/json', Origin: w.url, 'Content-Length': Buffer.byteLength(body) } });
      req.on('error', () => {});
      req.end(body);
      reqs.push(req);
    }
    return reqs.map((r) => ({ destroy: () => r.destroy() }));
  }, lines);
  silent.close();
}
