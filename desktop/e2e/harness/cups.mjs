// A private CUPS scheduler for one test (scripts/cups-test-server.sh): its own
// configuration, socket and spool under a temporary directory, with two
// file-backed queues, "receipt" (the default) and "kitchen". The machine's own
// CUPS is never touched.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { join } from 'node:path';

import { waitFor, WAIT_MS } from './proc.mjs';
import { REPO_ROOT } from './shell.mjs';
import { teardown } from './teardown.mjs';

const run = promisify(execFile);
const CUPS_SCRIPT = join(REPO_ROOT, 'scripts', 'cups-test-server.sh');

/**
 * Starts the scheduler and stops it (by the pid its script recorded) when the
 * test ends. A scheduler that cannot start fails the test.
 * @param {import('node:test').TestContext} t
 */
export async function startPrivateCups(t) {
  // Short, so the socket path stays within its limit.
  const dir = await mkdtemp('/tmp/zq-cups-');
  let stopped = false;
  // The script stops the scheduler it recorded in the folder, if one runs
  // (also one left by a start that failed half-way), by its pid: SIGTERM,
  // then SIGKILL.
  const stop = async () => {
    if (stopped) return;
    stopped = true;
    await run(CUPS_SCRIPT, ['stop', dir], { timeout: 30_000, killSignal: 'SIGKILL' });
  };
  // The folder goes once the scheduler has stopped, whatever the stop did.
  teardown(t, () => rm(dir, { recursive: true, force: true, maxRetries: 3 }));
  teardown(t, stop);
  try {
    await run(CUPS_SCRIPT, ['start', dir], { timeout: 60_000, killSignal: 'SIGKILL' });
  } catch (err) {
    const e = /** @type {{stderr?: string, message: string}} */ (err);
    throw new Error(`the private CUPS scheduler did not start: ${e.stderr || e.message}`);
  }

  /** What the workstation runs with (undefined removes a variable). */
  const env = {
    CUPS_SERVER: join(dir, 'cups.sock'),
    CUPS_SERVERROOT: join(dir, 'etc'),
    LPDEST: undefined,
    PRINTER: undefined,
  };
  /** What the test's own CUPS clients run with. */
  const clientEnv = { ...process.env, CUPS_SERVER: env.CUPS_SERVER, CUPS_SERVERROOT: env.CUPS_SERVERROOT };
  delete clientEnv.LPDEST;
  delete clientEnv.PRINTER;

  /** @param {string} queue */
  const queueFile = (queue) => join(dir, 'out', `${queue}.bin`);
  /** @param {string[]} args */
  const lpstat = async (args) => (await run('lpstat', args, { env: clientEnv })).stdout;
  /** Waits until no job is pending on the queue. @param {string} queue */
  const idle = (queue) =>
    waitFor(async () => (await lpstat([`-o${queue}`])) === '', {
      timeoutMs: WAIT_MS,
      what: `the jobs on ${queue} to finish`,
    });

  return {
    dir,
    env,
    stop,
    queueFile,
    lpstat,
    idle,
    /** Empties the queue's file so that an old job is never taken for a new one. @param {string} queue */
    empty: (queue) => writeFile(queueFile(queue), ''),
    /**
     * The bytes of every job the queue has completed, in the order they were
     * sent (the scheduler keeps each job's data file in its spool).
     * @param {string} queue
     */
    async completedJobs(queue) {
      const ids = [...(await lpstat(['-W', 'completed', `-o${queue}`])).matchAll(new RegExp(`^${queue}-(\\d+)\\s`, 'gm'))].map((m) => Number(m[1]));
      ids.sort((a, b) => a - b);
      const jobs = [];
      for (const id of ids) jobs.push([...(await readFile(join(dir, 'spool', `d${String(id).padStart(5, '0')}-001`)))]);
      return jobs;
    },
    /** Waits until no job is pending on the queue, then reads its file. @param {string} queue */
    async printed(queue) {
      await idle(queue);
      return [...(await readFile(queueFile(queue)))];
    },
  };
}
