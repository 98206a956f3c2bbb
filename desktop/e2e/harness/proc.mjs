// Process helpers shared by the harness: spawning with clear errors, bounded
// waits, and stopping a process by its pid (SIGTERM, then SIGKILL).
import { spawn, execFile } from 'node:child_process';
import { rmSync, readFileSync } from 'node:fs';
import { readFile, readdir, readlink, access, constants as fsConstants } from 'node:fs/promises';
import { createServer } from 'node:net';
import { basename, delimiter, join } from 'node:path';

/** Default grace between SIGTERM and SIGKILL. */
export const STOP_GRACE_MS = 3000;

/**
 * The limit of a wait for something the test expects to happen (a window, a
 * page, a line, a state): it only tells a fault from a slow machine, never
 * how fast the program is. Two starved cores shared with other work can hold
 * a start-up or a page load back for tens of seconds.
 */
export const WAIT_MS = 60_000;

// Processes and directories the harness has started or made and not yet
// cleaned up. Normally each test's teardown takes care of them; this is the
// last resort when the test process itself ends early (a signal, a test that
// never finished): the processes are killed by pid and the directories removed.
/** pid → start time, so that a pid taken over by another process is left alone. @type {Map<number, string>} */
const livePids = new Map();
/** @type {Set<string>} */
const liveDirs = new Set();
let emergencyInstalled = false;

/** The start time field of /proc/PID/stat, or null when there is no such process. @param {number} pid */
function startTime(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19] ?? null;
  } catch {
    return null;
  }
}

function emergencyCleanup() {
  for (const [pid, started] of livePids) {
    if (started === null || startTime(pid) !== started) continue;
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  livePids.clear();
  for (const dir of liveDirs) {
    try {
      rmSync(dir, { recursive: true, force: true });
    } catch {
      // best effort
    }
  }
  liveDirs.clear();
}

function installEmergencyCleanup() {
  if (emergencyInstalled) return;
  emergencyInstalled = true;
  process.on('exit', emergencyCleanup);
  for (const [sig, number] of /** @type {const} */ ([['SIGINT', 2], ['SIGTERM', 15], ['SIGHUP', 1]])) {
    process.once(sig, () => {
      emergencyCleanup();
      process.exit(128 + number);
    });
  }
}

/** Records a pid to kill if the test process ends before its teardown. @param {number} pid */
export function trackPid(pid) {
  installEmergencyCleanup();
  const started = startTime(pid);
  if (started !== null) livePids.set(pid, started);
}

/** @param {number} pid */
export function untrackPid(pid) {
  livePids.delete(pid);
}

/** Records a directory to delete if the test process ends before its teardown. @param {string} dir */
export function trackDir(dir) {
  installEmergencyCleanup();
  liveDirs.add(dir);
}

/** @param {string} dir */
export function untrackDir(dir) {
  liveDirs.delete(dir);
}

/**
 * Races a promise against a timer; the error names what was being waited for.
 * @template T
 * @param {Promise<T>} promise
 * @param {number} timeoutMs
 * @param {string} what  e.g. "WebKitWebDriver to answer /status"
 * @returns {Promise<T>}
 */
export async function withTimeout(promise, timeoutMs, what) {
  /** @type {NodeJS.Timeout | undefined} */
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(
      () => reject(new Error(`timed out after ${timeoutMs} ms waiting for ${what}`)),
      timeoutMs,
    );
  });
  try {
    return await Promise.race([promise, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

/**
 * Polls `probe` until it returns a value other than undefined/null/false.
 * `abortIf` is checked after each unsuccessful probe: a text it returns ends
 * the wait at once with that text (the process being watched has died, say).
 * @template T
 * @param {() => T | Promise<T>} probe
 * @param {{timeoutMs: number, what: string, intervalMs?: number, detail?: () => string,
 *          abortIf?: () => string | undefined}} opts
 * @returns {Promise<NonNullable<T>>}
 */
export async function waitFor(probe, { timeoutMs, what, intervalMs = 50, detail, abortIf }) {
  const deadline = Date.now() + timeoutMs;
  /** @type {unknown} */
  let lastError;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined && value !== null && value !== false) {
        return /** @type {NonNullable<T>} */ (value);
      }
    } catch (err) {
      lastError = err;
    }
    const aborted = abortIf?.();
    if (aborted) {
      throw new Error(`gave up waiting for ${what}: ${aborted}${detail ? `\n${detail()}` : ''}`);
    }
    if (Date.now() >= deadline) {
      let message = `timed out after ${timeoutMs} ms waiting for ${what}`;
      if (lastError) message += `; last error: ${/** @type {Error} */ (lastError).message ?? lastError}`;
      if (detail) message += `\n${detail()}`;
      throw new Error(message);
    }
    await sleep(intervalMs);
  }
}

/** @param {number} ms */
export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/**
 * Finds an executable on PATH (or checks an absolute path).
 * @param {string} name
 * @returns {Promise<string | null>}
 */
export async function which(name) {
  const candidates = name.includes('/')
    ? [name]
    : (process.env.PATH ?? '/usr/local/bin:/usr/bin:/bin').split(delimiter).map((dir) => join(dir, name));
  for (const candidate of candidates) {
    try {
      await access(candidate, fsConstants.X_OK);
      return candidate;
    } catch {
      // not here
    }
  }
  return null;
}

/**
 * Like `which`, but throws a clear error naming the Debian package to install.
 * @param {string} name
 * @param {string} debianPackage
 * @returns {Promise<string>}
 */
export async function requireTool(name, debianPackage) {
  const found = await which(name);
  if (!found) {
    throw new Error(`${name} was not found on PATH; install the Debian package ${debianPackage}`);
  }
  return found;
}

/**
 * Runs a short command to completion and returns its stdout.
 * @param {string} file
 * @param {string[]} args
 * @param {{env?: NodeJS.ProcessEnv, timeoutMs?: number, allowExitCodes?: number[]}} [opts]
 * @returns {Promise<{stdout: string, stderr: string, code: number}>}
 */
export function run(file, args, { env, timeoutMs = WAIT_MS, allowExitCodes = [0] } = {}) {
  return new Promise((resolve, reject) => {
    execFile(
      file,
      args,
      { env, timeout: timeoutMs, killSignal: 'SIGKILL', maxBuffer: 16 * 1024 * 1024 },
      (err, stdout, stderr) => {
        const code = err ? (typeof err.code === 'number' ? err.code : -1) : 0;
        if (err && (err.killed || !allowExitCodes.includes(code))) {
          const why = err.killed ? `was killed after ${timeoutMs} ms` : `failed (${err.code ?? err.message})`;
          reject(new Error(`${file} ${args.join(' ')} ${why}\n${String(stderr).trim()}`));
          return;
        }
        resolve({ stdout: String(stdout), stderr: String(stderr), code });
      },
    );
  });
}

/**
 * Spawns a process and resolves once it is running, or rejects with a clear
 * error when the executable cannot be started (missing binary and the like).
 * @param {string} file
 * @param {string[]} args
 * @param {import('node:child_process').SpawnOptions} options
 * @returns {Promise<import('node:child_process').ChildProcess>}
 */
export function spawnChecked(file, args, options) {
  return new Promise((resolve, reject) => {
    const child = spawn(file, args, options);
    const onError = (/** @type {NodeJS.ErrnoException} */ err) => {
      reject(new Error(`could not start ${file}: ${err.code === 'ENOENT' ? 'not found' : err.message}`));
    };
    child.once('error', onError);
    child.once('spawn', () => {
      child.off('error', onError);
      const pid = /** @type {number} */ (child.pid);
      trackPid(pid);
      child.once('exit', () => untrackPid(pid));
      // Errors after start (a failed kill, say) must not crash the test process.
      child.on('error', () => {});
      resolve(child);
    });
  });
}

/**
 * Tracks the exit of a child process we spawned ourselves.
 * @param {import('node:child_process').ChildProcess} child
 * @returns {{exited: () => {code: number | null, signal: NodeJS.Signals | null} | null,
 *            waitExit: (timeoutMs: number, what?: string) => Promise<{code: number | null, signal: NodeJS.Signals | null}>}}
 */
export function exitTracker(child) {
  /** @type {{code: number | null, signal: NodeJS.Signals | null} | null} */
  let result = child.exitCode !== null || child.signalCode !== null
    ? { code: child.exitCode, signal: /** @type {NodeJS.Signals | null} */ (child.signalCode) }
    : null;
  const done = result
    ? Promise.resolve(result)
    : new Promise((resolve) => {
        child.once('exit', (code, signal) => {
          result = { code, signal };
          resolve(result);
        });
      });
  return {
    exited: () => result,
    waitExit: (timeoutMs, what = `process ${child.pid} to exit`) =>
      withTimeout(/** @type {Promise<{code: number | null, signal: NodeJS.Signals | null}>} */ (done), timeoutMs, what),
  };
}

/**
 * True while the process exists and is not a zombie. Processes whose parent
 * died are re-parented to an init that may never reap them, so a zombie
 * counts as gone.
 * @param {number} pid
 * @returns {Promise<boolean>}
 */
export async function isAlive(pid) {
  try {
    const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
    const state = stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
    return state !== 'Z' && state !== 'X';
  } catch {
    return false;
  }
}

/**
 * Stops one process by its pid: SIGTERM, wait up to `graceMs`, then SIGKILL
 * and wait again. Works for processes that are not our children (the browser
 * started by WebKitWebDriver) by polling /proc.
 * @param {number} pid
 * @param {{graceMs?: number, name?: string}} [opts]
 * @returns {Promise<'already-gone' | 'terminated' | 'killed'>}
 */
export async function stopPid(pid, { graceMs = STOP_GRACE_MS, name = `process ${pid}` } = {}) {
  if (!(await isAlive(pid))) return 'already-gone';
  signal(pid, 'SIGTERM');
  if (await waitGone(pid, graceMs)) return 'terminated';
  signal(pid, 'SIGKILL');
  if (await waitGone(pid, 5000)) return 'killed';
  throw new Error(`${name} (pid ${pid}) survived SIGKILL for 5000 ms`);
}

/**
 * @param {number} pid
 * @param {NodeJS.Signals} sig
 */
function signal(pid, sig) {
  try {
    process.kill(pid, sig);
  } catch {
    // already gone
  }
}

/**
 * @param {number} pid
 * @param {number} timeoutMs
 * @returns {Promise<boolean>} true when the process went away in time
 */
export async function waitGone(pid, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (!(await isAlive(pid))) return true;
    await sleep(25);
  }
  return !(await isAlive(pid));
}

/**
 * Lists live processes whose environment contains `entry` exactly (for
 * instance `HOME=/tmp/zq-e2e-abc/home`). Every process a test starts, and
 * everything those start in turn, inherits the private HOME, so this finds
 * whatever a test left behind.
 * @param {string} entry
 * @returns {Promise<{pid: number, cmdline: string}[]>}
 */
export async function processesWithEnv(entry) {
  const found = [];
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const pid = Number(name);
    if (pid === process.pid) continue;
    let environ;
    try {
      environ = await readFile(`/proc/${pid}/environ`, 'latin1');
    } catch {
      continue;
    }
    if (!environ.split('\0').includes(entry)) continue;
    if (!(await isAlive(pid))) continue;
    let cmdline = '';
    try {
      cmdline = (await readFile(`/proc/${pid}/cmdline`, 'utf8')).split('\0').join(' ').trim();
    } catch {
      // raced with exit
    }
    found.push({ pid, cmdline });
  }
  return found;
}

/**
 * `pid` and all its descendants (children, their children and so on), read
 * from /proc; `pid` comes first, each process before its children.
 * @param {number} pid
 * @returns {Promise<number[]>}
 */
export async function processTree(pid) {
  const all = [];
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, 'utf8');
      all.push({ pid: Number(entry), ppid: Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) });
    } catch { /* gone */ }
  }
  const tree = [pid];
  for (let i = 0; i < tree.length; i++) for (const p of all) if (p.ppid === tree[i]) tree.push(p.pid);
  return tree;
}

/**
 * The live descendants of `pid` whose program (the first word of their
 * command line, without its folder) is `programName`, e.g. WebKit's
 * "WebKitWebProcess" or "WebKitNetworkProcess" under a shell.
 * @param {number} pid
 * @param {string} programName
 * @returns {Promise<number[]>}
 */
export async function descendantsRunning(pid, programName) {
  const found = [];
  for (const child of (await processTree(pid)).slice(1)) {
    try {
      const program = (await readFile(`/proc/${child}/cmdline`, 'utf8')).split('\0')[0];
      if (basename(program) === programName && (await isAlive(child))) found.push(child);
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

/**
 * The workstation program under the process `pid` the harness started: the
 * workstation executable runs its program as a child of a small supervising
 * parent (the same executable), which starts it again when it ends on a
 * signal. The program owns the windows; killing the supervisor kills it as a
 * crash would, killing the program has it started again. Waits for the
 * program to be running.
 * @param {number} pid  the supervisor: the process the harness started
 * @param {{timeoutMs?: number}} [opts]
 * @returns {Promise<number>}
 */
export async function programPid(pid, { timeoutMs = WAIT_MS } = {}) {
  const exe = async (/** @type {number} */ p) => readlink(`/proc/${p}/exe`).catch(() => null);
  return waitFor(
    async () => {
      // Read each time: a process started through a wrapper (setpriv, say)
      // is the workstation executable only once the wrapper has exec'd it.
      const own = await exe(pid);
      for (const child of (await processTree(pid)).slice(1)) {
        try {
          const stat = await readFile(`/proc/${child}/stat`, 'utf8');
          if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) !== pid) continue;
        } catch {
          continue;
        }
        if (own !== null && (await exe(child)) === own && (await isAlive(child))) return child;
      }
      return undefined;
    },
    {
      timeoutMs,
      what: `the workstation program under the supervisor (pid ${pid})`,
      abortIf: () => (startTime(pid) === null ? `the supervisor (pid ${pid}) is gone` : undefined),
    },
  );
}

/**
 * A TCP port on 127.0.0.1 that was free a moment ago.
 * @returns {Promise<number>}
 */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => resolve(port));
    });
  });
}

/**
 * Keeps the last `limit` characters written to a stream, for error messages.
 * @param {import('node:stream').Readable | null | undefined} stream
 * @param {number} [limit]
 * @returns {() => string}
 */
export function tail(stream, limit = 64 * 1024) {
  let text = '';
  stream?.setEncoding('utf8');
  stream?.on('data', (chunk) => {
    text += chunk;
    if (text.length > limit) text = text.slice(text.length - limit);
  });
  return () => text;
}
