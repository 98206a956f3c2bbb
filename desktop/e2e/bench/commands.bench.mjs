// Command latency as the page sees it: 1000 sequential app_info calls and
// 1000 log_write calls through __NATIVE_BRIDGE__.invoke in the real window,
// timed inside the page, beside WebKit's own floor: the same round trips of
// the same message text to a handler that answers with the message at once,
// without JSON or commands (the shell adds it with ZQ_BENCH_BRIDGE_FLOOR=1).
// Then where a call's time goes: the main threads' CPU per call of the shell
// and of the web process (floor and ours), the page's share (message built,
// answer parsed), the shell's share without WebKit (zq_bridge_bench: message
// checked, dispatch, answer); last the server-address normaliser's
// throughput. Prints figures; asserts nothing.
import { access, readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { withWorkstation, REPO_ROOT } from '../harness/index.mjs';
import { run } from '../harness/proc.mjs';
import { record as recordFigures, printTable } from './figures.mjs';

const BUILD = process.env.ZQ_BUILD_DIR ?? join(REPO_ROOT, 'build');
const NORMALIZE_BENCH = join(BUILD, 'native', 'commands', 'zq_normalize_bench');
const BRIDGE_BENCH = join(BUILD, 'native', 'commands', 'zq_bridge_bench');
const CALLS = 1000;

// Calls in one timed block. The page's timer ticks in whole milliseconds
// (WebKit coarsens it), finer than a single call can show; a block of ten
// gives each call's share in tenths of a millisecond.
const BLOCK = 10;
// The CPU figures: the kinds take turns in this many runs of CALLS / CPU_ROUNDS calls.
const CPU_ROUNDS = 10;

// Runs `count` calls of each kind ([name, args]; name null: the floor, the
// message text an app_info call posts, its token stood in for, answered by
// the floor handler), the kinds taking turns block by block so that each sees
// the same load: each call's time, each block's time and each kind's whole
// time, in milliseconds.
const TIME_CALLS = `
  const [kinds, count, block, done] = arguments;
  const floor = window.webkit.messageHandlers.zqFloor;
  const message = '{"token":"' + '0'.repeat(32) + '","cmd":"app_info","args":{}}';
  const calls = kinds.map(([name, args]) =>
    name === null ? () => floor.postMessage(message) : () => window.__NATIVE_BRIDGE__.invoke(name, args));
  (async () => {
    const out = kinds.map(() => ({ times: [], blocks: [], total: 0 }));
    for (let b = 0; b < count / block; b++) {
      for (let k = 0; k < calls.length; k++) {
        const blockStart = performance.now();
        for (let i = 0; i < block; i++) {
          const start = performance.now();
          await calls[k]();
          out[k].times.push(performance.now() - start);
        }
        const ms = performance.now() - blockStart;
        out[k].blocks.push(ms / block);
        out[k].total += ms;
      }
    }
    done(out);
  })().catch((error) => done({ error: String(error) }));
`;

// The page's own work in an app_info call, without the round trip: the
// message built as the bridge script builds it, and the answer's text parsed.
// Mean of many, in milliseconds.
const PAGE_SHARE = `
  const [answer, count] = arguments;
  const text = JSON.stringify(answer);
  const head = '{"token":"' + '0'.repeat(32) + '","cmd":';
  let sink = 0;
  const start = performance.now();
  for (let i = 0; i < count; i++) {
    const message = head + JSON.stringify(String('app_info')) + ',"args":' + JSON.stringify({}) + '}';
    sink += message.length + Object.keys(JSON.parse(text)).length;
  }
  return { ms: (performance.now() - start) / count, sink };
`;

/** CPU time of a process's main thread so far, in milliseconds (from the scheduler's own count). */
async function cpuMs(pid) {
  return Number((await readFile(`/proc/${pid}/task/${pid}/schedstat`, 'utf8')).split(' ')[0]) / 1e6;
}

/** The web process the shell started for its window (the shell's only one while one window is open). */
async function webProcessOf(shellPid) {
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === shellPid && stat.includes('(WebKitWebProces')) return Number(entry);
    } catch { /* gone */ }
  }
  throw new Error('the shell has no web process');
}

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

const env = { CUPS_SERVER: '/nonexistent/zq-cups.sock', ZQ_BENCH_BRIDGE_FLOOR: '1' };
await withWorkstation(undefined, { driver: true, env }, async (ws) => {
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
    ['floor (answered at once, no JSON)', null, {}],
    ['app_info', 'app_info', {}],
    ['log_write (written to stderr)', 'log_write', { record }],
    ['log_write (debug, dropped)', 'log_write', { record: { ...record, level: 'debug' } }],
  ];
  const figures = {};
  console.log(`command latency from the page, ${CALLS} sequential calls of each kind, the kinds taking turns every ${BLOCK} ` +
    `(page timer resolution ${(resolution * 1000).toFixed(0)} µs)`);
  const kinds = cases.map(([, name, args]) => [name, args]);
  await driver.executeAsyncScript(TIME_CALLS, kinds, 50, BLOCK); // warm-up
  const results = await driver.executeAsyncScript(TIME_CALLS, kinds, CALLS, BLOCK);
  if (results.error) throw new Error(`the calls failed: ${results.error}`);
  for (const [i, [label]] of cases.entries()) {
    const result = results[i];
    report(label, result);
    const sortedTimes = [...result.times].sort((a, b) => a - b);
    const sortedBlocks = [...result.blocks].sort((a, b) => a - b);
    figures[`${label} per call p50`] = { value: percentile(sortedTimes, 50), unit: 'ms' };
    figures[`${label} per call p99`] = { value: percentile(sortedTimes, 99), unit: 'ms' };
    figures[`${label} blocks of ${BLOCK} p50`] = { value: percentile(sortedBlocks, 50), unit: 'ms/call' };
    figures[`${label} blocks of ${BLOCK} p99`] = { value: percentile(sortedBlocks, 99), unit: 'ms/call' };
    figures[`${label} mean`] = { value: result.total / result.times.length, unit: 'ms' };
  }
  // CPU time of the main threads per call, each kind on its own: the
  // shell's (where WebKit hands the message over and the commands run) and
  // the page's web process's.
  const shellPid = await /** @type {NonNullable<typeof ws.session>} */ (ws.session).programPid();
  const webPid = await webProcessOf(shellPid);
  console.log('  main threads\' CPU per call (shell, web process):');
  const spent = cases.map(() => [0, 0]);
  for (let round = 0; round < CPU_ROUNDS; round++) {
    for (const [i, kind] of kinds.entries()) {
      const before = [await cpuMs(shellPid), await cpuMs(webPid)];
      await driver.executeAsyncScript(TIME_CALLS, [kind], CALLS / CPU_ROUNDS, CALLS / CPU_ROUNDS);
      spent[i][0] += (await cpuMs(shellPid)) - before[0];
      spent[i][1] += (await cpuMs(webPid)) - before[1];
    }
  }
  for (const [i, [label]] of cases.entries()) {
    const [shell, web] = [spent[i][0] / CALLS, spent[i][1] / CALLS];
    console.log(`    ${label.padEnd(36)} ${us(shell)}, ${us(web)}`);
    figures[`${label} shell CPU per call`] = { value: shell, unit: 'ms' };
    figures[`${label} web process CPU per call`] = { value: web, unit: 'ms' };
  }
  const answer = await driver.executeScript('return window.__NATIVE_BRIDGE__.invoke("app_info", {})');
  const page = await driver.executeScript(PAGE_SHARE, answer, 100_000);
  const floorMean = figures['floor (answered at once, no JSON) mean'].value;
  const oursMean = figures['app_info mean'].value;
  console.log(`  app_info over the floor: ${us(oursMean - floorMean)} per call (mean); of it in the page ` +
    `(message built, answer parsed): ${(page.ms * 1000).toFixed(2)} µs`);
  figures['app_info over the floor, mean'] = { value: oursMean - floorMean, unit: 'ms' };
  figures['app_info page share (message, answer)'] = { value: page.ms, unit: 'ms' };
  await recordFigures('bridge', figures);
});

for (const program of [BRIDGE_BENCH, NORMALIZE_BENCH]) {
  try {
    await access(program);
  } catch {
    throw new Error(`${program} is missing: build the native tree first`);
  }
  console.log('');
  process.stdout.write((await run(program, ['1'])).stdout);
}
if (!process.env.ZQ_BENCH_NO_TABLE) await printTable();
