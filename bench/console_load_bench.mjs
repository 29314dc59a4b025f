// How long the console takes to show its login form in headless Chromium
// over loopback: a cold load (a new browser context, nothing cached) and a
// warm reload of the same page. Medians of 7 rounds, with the bytes the
// reload transferred.
//
//   node bench/console_load_bench.mjs path/to/korvex-web [more builds...]
//
// Loopback only; bounded in count and in time.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startWeb } from './console_common.mjs';

const source = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(path.join(source, 'tools/web/package.json'));
const puppeteer = require('puppeteer-core');
const programs = process.argv.slice(2);
if (!programs.length) {
  console.error('usage: console_load_bench.mjs path/to/korvex-web...');
  process.exit(64);
}
const ROUNDS = 7;
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];

const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true,
  args: ['--no-sandbox', '--disable-gpu'] });
try {
  for (const program of programs) {
    const web = await startWeb(program, source, ['ServerPort=1']);
    const cold = [], warm = [], warmBytes = [];
    try {
      for (let i = 0; i < ROUNDS; i++) {
        const context = await browser.createBrowserContext();
        const page = await context.newPage();
        let t0 = Date.now();
        await page.goto(web.url + '/', { waitUntil: 'domcontentloaded', timeout: 60000 });
        await page.waitForSelector('#login:not([hidden])', { timeout: 60000 });
        cold.push(Date.now() - t0);
        let bytes = 0;
        const cdp = await page.createCDPSession();
        await cdp.send('Network.enable');
        cdp.on('Network.loadingFinished', (e) => { bytes += e.encodedDataLength; });
        t0 = Date.now();
        await page.reload({ waitUntil: 'domcontentloaded', timeout: 60000 });
        await page.waitForSelector('#login:not([hidden])', { timeout: 60000 });
        warm.push(Date.now() - t0);
        await new Promise((r) => setTimeout(r, 300));
        warmBytes.push(bytes);
        await context.close();
      }
    } finally {
      web.stop();
    }
    console.log(`${program}\n  cold load to the login form  ${median(cold)} ms (of ${cold.join(', ')})` +
      `\n  warm reload                  ${median(warm)} ms (of ${warm.join(', ')}), ${median(warmBytes)} bytes transferred`);
  }
} finally {
  await browser.close();
}
