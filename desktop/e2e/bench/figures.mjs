// The benchmarks' figure table: each bench adds its figures to one JSON file
// (ZQ_BENCH_FIGURES, default build/bench-figures.json); `node figures.mjs`
// prints them as a table, and with a second file (an earlier run) the ratio
// of each figure to that run's.
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { REPO_ROOT } from '../harness/index.mjs';

export const FIGURES = process.env.ZQ_BENCH_FIGURES ?? join(REPO_ROOT, 'build', 'bench-figures.json');

/** @param {string} file */
async function load(file) {
  try {
    return JSON.parse(await readFile(file, 'utf8'));
  } catch {
    return {};
  }
}

/**
 * Adds figures under `group` (replacing that group's earlier ones).
 * @param {string} group
 * @param {Record<string, {value: number, unit: string}>} figures
 */
export async function record(group, figures) {
  const all = await load(FIGURES);
  all[group] = figures;
  await writeFile(FIGURES, `${JSON.stringify(all, null, 2)}\n`);
}

/** @param {number[]} values @param {number} p */
export function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
}

/** @param {number} v */
const shown = (v) => (Number.isFinite(v) ? (Math.abs(v) >= 100 ? v.toFixed(0) : v.toFixed(Math.abs(v) >= 10 ? 1 : 2)) : '–');

/**
 * Prints every figure of `file`; with `baselineFile`, next to the baseline's
 * and the ratio (this run / baseline).
 * @param {string} [file]
 * @param {string} [baselineFile]
 */
export async function printTable(file = FIGURES, baselineFile) {
  const all = await load(file);
  const base = baselineFile ? await load(baselineFile) : null;
  const rows = [];
  for (const [group, figures] of Object.entries(all)) {
    for (const [name, { value, unit }] of Object.entries(figures)) {
      const before = base?.[group]?.[name]?.value;
      rows.push([`${group}: ${name}`, unit, before === undefined ? '' : shown(before), shown(value),
        before === undefined || !before ? '' : (value / before).toFixed(2)]);
    }
  }
  const head = base ? ['figure', 'unit', 'before', 'after', 'after/before'] : ['figure', 'unit', 'value'];
  const table = [head, ...rows.map((r) => (base ? r : [r[0], r[1], r[3]]))];
  const widths = head.map((_, i) => Math.max(...table.map((r) => String(r[i]).length)));
  console.log('');
  for (const [i, row] of table.entries()) {
    console.log(row.map((cell, c) => (c === 0 ? String(cell).padEnd(widths[c]) : String(cell).padStart(widths[c]))).join('  '));
    if (i === 0) console.log(widths.map((w) => '-'.repeat(w)).join('  '));
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  await printTable(process.argv[2] ?? FIGURES, process.argv[3]);
}
