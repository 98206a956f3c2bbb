// Start-up, memory and size figures of the workstation, next to WebKit's own
// MiniBrowser showing the same client from a loopback HTTP server. Prints
// figures; asserts nothing.
import { spawn } from 'node:child_process';
import { readFile, stat, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import {
  startDisplay, startBus, privateHome, testEnv, REPO_ROOT, MINIBROWSER, stopPid, sleep,
} from '../harness/index.mjs';
import { run, processTree } from '../harness/proc.mjs';
import { record, printTable } from './figures.mjs';
import { serveClient } from './client-server.mjs';

const BUILD = process.env.ZQ_BUILD_DIR ?? join(REPO_ROOT, 'build');
const SHELL = process.env.ZQ_SHELL ?? join(BUILD, 'native', 'zelqora');
const PROBE = join(BUILD, 'native', 'paint_probe');
const CLIENT = join(BUILD, 'client');
const RUNS = Number(process.env.ZQ_BENCH_RUNS ?? 5);
const IDLE_MS = 10_000;
// A point inside both windows that shows the page's own background colour.
const POINT = ['640', '600', 'fbf9f5'];

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** Starts a program through the paint probe; resolves with its pid and the time to the first page frame. */
function launchMeasured(env, program, args) {
  return new Promise((resolve, reject) => {
    const probe = spawn(PROBE, [...POINT, '20000', '--', program, ...args], { env, stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    probe.stdout.on('data', (c) => (out += c));
    probe.on('error', reject);
    probe.on('exit', () => {
      const pid = Number(/pid (\d+)/.exec(out)?.[1]);
      const painted = /painted ([\d.]+)/.exec(out);
      if (!pid) reject(new Error(`paint probe failed: ${out}`));
      else resolve({ pid, ms: painted ? Number(painted[1]) : NaN });
    });
  });
}

async function memoryOf(pid) {
  const rows = [];
  for (const p of await processTree(pid)) {
    try {
      const name = (await readFile(`/proc/${p}/comm`, 'utf8')).trim();
      const rss = Number(/VmRSS:\s+(\d+)/.exec(await readFile(`/proc/${p}/status`, 'utf8'))?.[1] ?? 0);
      const pss = Number(/^Pss:\s+(\d+)/m.exec(await readFile(`/proc/${p}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
      rows.push({ name, rss, pss });
    } catch { /* gone */ }
  }
  return rows;
}

/**
 * Starts each program RUNS times, taking turns, so that a busy machine weighs
 * on all of them alike; after the last start each stays idle for IDLE_MS and
 * its processes' memory is read.
 * @param {{label: string, env: NodeJS.ProcessEnv, program: string, args: string[]}[]} programs
 */
async function measure(programs) {
  const times = programs.map(() => /** @type {number[]} */ ([]));
  const memory = programs.map(() => /** @type {{name: string, rss: number, pss: number}[]} */ ([]));
  for (let i = 0; i < RUNS; i++) {
    for (const [n, { label, env, program, args }] of programs.entries()) {
      const { pid, ms } = await launchMeasured(env, program, args);
      if (i === RUNS - 1) {
        await sleep(IDLE_MS);
        memory[n] = await memoryOf(pid);
      } else {
        await sleep(300);
      }
      await stopPid(pid, { name: label });
      await sleep(300);
      times[n].push(ms);
    }
  }
  return programs.map(({ label }, n) => {
    console.log(`\n${label}`);
    console.log(`  start → first page frame: median ${median(times[n]).toFixed(1)} ms (runs: ${times[n].map((t) => t.toFixed(0)).join(', ')})`);
    let rss = 0;
    let pss = 0;
    for (const row of memory[n]) {
      console.log(`  idle after ${IDLE_MS / 1000} s: ${row.name.padEnd(16)} RSS ${(row.rss / 1024).toFixed(1)} MiB, PSS ${(row.pss / 1024).toFixed(1)} MiB`);
      rss += row.rss;
      pss += row.pss;
    }
    console.log(`  idle total: RSS ${(rss / 1024).toFixed(1)} MiB, PSS ${(pss / 1024).toFixed(1)} MiB`);
    return { median: median(times[n]), rss, pss };
  });
}

async function strippedSize(path) {
  const dir = await mkdtemp(join(tmpdir(), 'zq-bench-'));
  try {
    await run('strip', ['-o', join(dir, 'x'), path]);
    return (await stat(join(dir, 'x'))).size;
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

const home = await privateHome();
const display = await startDisplay();
const bus = await startBus({ env: testEnv({ display: display.display, home }) });
const server = await serveClient(CLIENT);
try {
  // ZQ_BENCH_AS_SHIPPED=1: without the tests' WEBKIT_DISABLE_COMPOSITING_MODE=1,
  // each program choosing its rendering mode as in a store.
  const extra = process.env.ZQ_BENCH_AS_SHIPPED === '1' ? { WEBKIT_DISABLE_COMPOSITING_MODE: undefined } : {};
  const env = testEnv({ display: display.display, bus: bus.address, home, extra });
  const url = `http://127.0.0.1:${server.address().port}/`;
  const programs = [
    { label: 'Zelqora shell (embedded client)', env, program: SHELL, args: [] },
    { label: 'MiniBrowser (same client over loopback HTTP)', env, program: MINIBROWSER, args: [url] },
  ];
  // ZQ_BENCH_BASELINE_SHELL: an earlier build of the shell, measured in turn with this one.
  const baseline = process.env.ZQ_BENCH_BASELINE_SHELL;
  if (baseline) programs.push({ label: `baseline shell (${baseline})`, env, program: baseline, args: [] });
  const [ours, theirs, before] = await measure(programs);

  await record('startup', {
    'start→first frame': { value: ours.median, unit: 'ms' },
    'idle RSS': { value: ours.rss / 1024, unit: 'MiB' },
    'idle PSS': { value: ours.pss / 1024, unit: 'MiB' },
    'MiniBrowser start→first frame': { value: theirs.median, unit: 'ms' },
    'MiniBrowser idle PSS': { value: theirs.pss / 1024, unit: 'MiB' },
    ...(before ? {
      'baseline shell start→first frame': { value: before.median, unit: 'ms' },
      'baseline shell idle PSS': { value: before.pss / 1024, unit: 'MiB' },
    } : {}),
  });
  if (before) {
    console.log('\nratios (this shell / baseline shell)');
    console.log(`  first frame ${(ours.median / before.median).toFixed(2)}, RSS ${(ours.rss / before.rss).toFixed(2)}, PSS ${(ours.pss / before.pss).toFixed(2)}`);
  }
  console.log('\nratios (Zelqora / MiniBrowser)');
  console.log(`  first frame ${(ours.median / theirs.median).toFixed(2)}, RSS ${(ours.rss / theirs.rss).toFixed(2)}, PSS ${(ours.pss / theirs.pss).toFixed(2)}`);

  const oursSize = await strippedSize(SHELL);
  const theirSize = (await stat(MINIBROWSER)).size;
  console.log('\nexecutable');
  console.log(`  Zelqora stripped: ${(oursSize / 1024).toFixed(0)} KiB (MiniBrowser: ${(theirSize / 1024).toFixed(0)} KiB, both link the shared WebKitGTK library)`);

  const out = await run(join(BUILD, 'native', 'embed_assets'), [
    '--dist', CLIENT, '--icon', join(REPO_ROOT, 'desktop', 'icons', 'icon.png'), '--out', join(home.root, 'embedded.cpp'),
  ]);
  console.log(`\nembedded table\n  ${out.stdout.trim()}`);
} finally {
  server.close();
  await bus.stop();
  await display.stop();
  await home.remove();
}
if (!process.env.ZQ_BENCH_NO_TABLE) await printTable();
