// What the console benchmarks share: a korvex-web of a given build started in
// a folder of its own on a free port, and its end.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { freePort, waitForPort } from '../tests/support/processes.mjs';

// A self-signed certificate and key in folder.
export function certificate(folder) {
  const cert = path.join(folder, 'console.crt'), key = path.join(folder, 'console.key');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=127.0.0.1', '-days', '2',
    '-keyout', key, '-out', cert], { stdio: 'ignore' });
  return { cert, key };
}

// Starts program (a korvex-web) with the ini lines given; {url, port, pid, stop()}.
export async function startWeb(program, source, lines, tls = false) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'korvex-web-bench-'));
  const port = await freePort();
  const exe = path.join(folder, 'korvex-web');
  fs.copyFileSync(program, exe);
  fs.chmodSync(exe, 0o755);
  let extra = '';
  if (tls) {
    const { cert, key } = certificate(folder);
    extra = `Certificate=${cert}\nKey=${key}\n`;
  }
  fs.writeFileSync(path.join(folder, 'korvex-web.ini'),
    `[Korvex Web]\nListen=127.0.0.1\nPort=${port}\nStaticDir=${source}/tools/web/static\n` +
    `ChartDir=${source}/tools/web/node_modules/echarts/dist\n${extra}${lines.join('\n')}\n`);
  const log = fs.openSync(path.join(folder, 'stderr.log'), 'a');
  const child = spawn(exe, [], { cwd: folder, stdio: ['ignore', log, log] });
  await waitForPort(port, child);
  return {
    url: `${tls ? 'https' : 'http'}://127.0.0.1:${port}`, port, pid: child.pid,
    stop: () => {
      if (child.exitCode === null) child.kill('SIGKILL');
      fs.rmSync(folder, { recursive: true, force: true });
    },
  };
}
