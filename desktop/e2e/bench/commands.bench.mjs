// Command latency as the page sees it: 1000 sequential app_info calls and
// 1000 log_write calls through __NATIVE_BRIDGE__.invoke in the real window,
// timed inside the page; then the server-address normaliser's throughput.
// Prints figures; asserts nothing.
import { access } from 'node:fs/promises';
import { join } from 'node:path';
import { withWorkstation, REPO_ROOT } from '../harness/index.mjs';
import { run } from '../harness/proc.mjs';
import { record as recordFigures, printTable } from './figures.mjs';

const BUILD = process.env.ZQ_BUILD_DIR ?? join(REPO_ROOT, 'build');
const NORMALIZE_BENCH = join(BUILD, 'native', 'commands', 'zq_normalize_bench');
const CALLS = 1000;

// Calls in one timed block. The page's timer ticks in whole milliseconds
// (WebKit coarsens it), finer than a single call can show; a block of ten
// gives each call's share in tenths of a millisecond.
const BLOCK = 10;

// Runs `count` calls one after the other: each call's time, each block's time
// and the whole run's time, in milliseconds.
const TIME_CALLS = `
  const [name, args, count, block, done] = arguments;
  (async () => {
    const times = [], blocks = [];
    const first = performance.now();
    let blockStart = first;
    for (let i = 0; i < count; i++) {
      const start = performance.now();
      await window.__NATIVE_BRIDGE__.invoke(name, args);
      const end = performance.now();
      times.push(end - start);
      if ((i + 1) % block === 0) {
        blocks.push((end - blockStart) / block);
        blockStart = end;
      }
    }
    done({ times, blocks, total: performance.now() - first });
  })().catch((error) => done({ error: String(error) }));
`;

/** @param {number[]} sorted @param {number} p */
const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];

/** @param {number} ms */
const us = (ms) => `${(ms * 1000).toFixed(0)} µs`;

/** @param {number[]} values */
function percentiles(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return `p50 ${us(percentile(sorted, 50))}, p95 ${us(percentile(sorted, 95))}, p99 ${us(percentile(sorted, 99))}, ` +
    `max ${us(sorted[sorted.length - 1])}`;
}

/** @param {string} label @param {{times: number[], blocks: number[], total: number}} result */
function report(label, result) {
  console.log(`  ${label}`);
  console.log(`    per call:               ${percentiles(result.times)}`);
  console.log(`    per call, blocks of ${BLOCK}: ${percentiles(result.blocks)}`);
  console.log(`    mean: ${us(result.total / result.times.length)} per call, ${(result.times.length / (result.total / 1000)).toFixed(0)} calls/s`);
}

await withWorkstation(undefined, { driver: true, env: { CUPS_SERVER: '/nonexistent/zq-cups.sock' } }, async (ws) => {
  const driver = /** @type {NonNullable<typeof ws.session>} */ (ws.session).driver;
  await driver.wait(
    async () => driver.executeScript('return typeof window.__NATIVE_BRIDGE__?.invoke === "function"'),
    20_000,
    'the command bridge did not appear in the page',
  );
  await driver.manage().setTimeouts({ script: 120_000 });
  const resolution = await driver.executeScript(`
    let smallest = Infinity, last = performance.now();
    for (let i = 0; i < 200000; i++) {
      const now = performance.now();
      if (now > last) { smallest = Math.min(smallest, now - last); last = now; }
    }
    return smallest;`);

  const record = {
    level: 'info',
    message: 'bench record',
    fields: { code: 'unknown', cart: { items: [{ id: 'p1', quantity: 2, name: 'ماء' }], totalSar: '12.50' }, token: 'x' },
    requestId: 'req-1',
    sink: 'ui',
    ts: new Date(0).toISOString(),
  };
  const cases = [
    ['app_info', 'app_info', {}],
    ['log_write (written to stderr)', 'log_write', { record }],
    ['log_write (debug, dropped)', 'log_write', { record: { ...record, level: 'debug' } }],
  ];
  const figures = {};
  console.log(`command latency from the page, ${CALLS} sequential calls each (page timer resolution ${(resolution * 1000).toFixed(0)} µs)`);
  for (const [label, name, args] of cases) {
    await driver.executeAsyncScript(TIME_CALLS, name, args, 50, BLOCK); // warm-up
    const result = await driver.executeAsyncScript(TIME_CALLS, name, args, CALLS, BLOCK);
    if (result.error) throw new Error(`${name} failed: ${result.error}`);
    report(label, result);
    const sortedTimes = [...result.times].sort((a, b) => a - b);
    const sortedBlocks = [...result.blocks].sort((a, b) => a - b);
    figures[`${label} per call p50`] = { value: percentile(sortedTimes, 50), unit: 'ms' };
    figures[`${label} per call p99`] = { value: percentile(sortedTimes, 99), unit: 'ms' };
    figures[`${label} blocks of ${BLOCK} p50`] = { value: percentile(sortedBlocks, 50), unit: 'ms/call' };
    figures[`${label} blocks of ${BLOCK} p99`] = { value: percentile(sortedBlocks, 99), unit: 'ms/call' };
    figures[`${label} mean`] = { value: result.total / result.times.length, unit: 'ms' };
  }
  await recordFigures('bridge', figures);
});

try {
  await access(NORMALIZE_BENCH);
} catch {
  throw new Error(`${NORMALIZE_BENCH} is missing: build the native tree first`);
}
console.log('');
process.stdout.write((await run(NORMALIZE_BENCH, ['1'])).stdout);
if (!process.env.ZQ_BENCH_NO_TABLE) await printTable();
