// Launching the workstation executable directly (no WebDriver).
import { createWriteStream, existsSync } from 'node:fs';
import { access, constants as fsConstants } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { spawnChecked, exitTracker, stopPid, waitFor, withTimeout, programPid, STOP_GRACE_MS, WAIT_MS } from './proc.mjs';
import { testEnv } from './home.mjs';

/** Root of the repository (desktop/e2e/harness → three levels up). */
export const REPO_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

/** WebKitGTK's own small browser; drivable by WebKitWebDriver with --automation. */
export const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

/** Where a build of the repository leaves the executable: scripts/build.sh
 * (build/ made from desktop/), then a build made from the repository root. */
const BUILT_SHELLS = [
  join(REPO_ROOT, 'build', 'native', 'zelqora'),
  join(REPO_ROOT, 'build', 'desktop', 'native', 'zelqora'),
];

/**
 * The workstation executable: $ZQ_SHELL, or the first of the build outputs
 * above that exists (the first one when none does, for the error message).
 * @returns {string}
 */
export function defaultShellPath() {
  if (process.env.ZQ_SHELL) return process.env.ZQ_SHELL;
  return BUILT_SHELLS.find((path) => existsSync(path)) ?? BUILT_SHELLS[0];
}

/**
 * Throws a clear error when the executable is missing or not executable.
 * @param {string} path
 * @returns {Promise<string>}
 */
export async function requireExecutable(path) {
  try {
    await access(path, fsConstants.X_OK);
  } catch {
    throw new Error(
      `workstation executable ${path} is missing or not executable ` +
        '(build it, or point ZQ_SHELL at it)',
    );
  }
  return path;
}

/**
 * @typedef {object} LaunchedShell
 * @property {import('node:child_process').ChildProcess} child
 * @property {number} pid
 * @property {(timeoutMs: number) => Promise<{code: number | null, signal: NodeJS.Signals | null}>} waitExit
 *   rejects (without stopping the process) when it has not exited in time
 * @property {() => {code: number | null, signal: NodeJS.Signals | null} | null} exited
 * @property {() => string} stderr  everything written to stderr so far
 * @property {() => string} stdout  everything written to stdout so far
 * @property {(pattern: string | RegExp, timeoutMs: number) => Promise<string>} waitForStderr
 *   resolves with the first stderr line that contains/matches the pattern
 * @property {string} stderrPath
 * @property {() => Promise<number>} programPid  the running workstation program (the supervisor's
 *   child: it owns the windows), waited for
 * @property {(graceMs?: number) => Promise<{code: number | null, signal: NodeJS.Signals | null}>} stop
 *   SIGTERM, then SIGKILL after the grace period; resolves with the exit status
 */

/**
 * Spawns the workstation with the private display, bus and home.
 * @param {{display: string, bus: string, home: import('./home.mjs').PrivateHome,
 *          args?: string[], env?: Record<string, string | undefined>,
 *          stderrPath?: string, shellPath?: string}} opts
 * @returns {Promise<LaunchedShell>}
 */
export async function launchShell({ display, bus, home, args = [], env = {}, stderrPath, shellPath }) {
  const file = await requireExecutable(shellPath ?? defaultShellPath());
  const logPath = stderrPath ?? join(home.root, `shell-${Date.now()}-${Math.random().toString(36).slice(2, 8)}.stderr.log`);
  const log = createWriteStream(logPath, { flags: 'a' });
  await new Promise((resolveOpen, reject) => {
    log.once('open', resolveOpen);
    log.once('error', reject);
  });

  let child;
  try {
    child = await spawnChecked(file, args, {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: testEnv({ display, bus, home, extra: env }),
      cwd: home.home,
    });
  } catch (err) {
    log.end();
    throw err;
  }
  const pid = /** @type {number} */ (child.pid);
  const tracker = exitTracker(child);

  let stderrText = '';
  let stdoutText = '';
  child.stderr?.setEncoding('utf8');
  child.stderr?.on('data', (chunk) => {
    stderrText += chunk;
    log.write(chunk);
  });
  child.stdout?.setEncoding('utf8');
  child.stdout?.on('data', (chunk) => {
    stdoutText += chunk;
  });
  // Close the log file once both pipes are drained; it is whole once closed.
  let pipesClosed = false;
  const logClosed = new Promise((resolveClosed) => log.once('close', resolveClosed));
  const streamsClosed = new Promise((resolveClosed) => child.once('close', resolveClosed)).then(() => {
    pipesClosed = true;
    log.end();
    return logClosed;
  });

  /** @param {number} timeoutMs */
  const waitExit = async (timeoutMs) => {
    const status = await tracker.waitExit(timeoutMs, `workstation (pid ${pid}) to exit`);
    // stderr (and its log file) is complete once the pipes are closed; a
    // process the workstation started and left running would hold them open.
    await withTimeout(
      streamsClosed,
      WAIT_MS,
      `the stdout/stderr pipes of the exited workstation (pid ${pid}) to close (is a child process still running?)`,
    );
    return status;
  };

  return {
    child,
    pid,
    waitExit,
    exited: tracker.exited,
    stderr: () => stderrText,
    stdout: () => stdoutText,
    stderrPath: logPath,
    programPid: () => programPid(pid),
    async waitForStderr(pattern, timeoutMs) {
      const matches = (/** @type {string} */ line) =>
        typeof pattern === 'string' ? line.includes(pattern) : pattern.test(line);
      return waitFor(() => stderrText.split('\n').find(matches), {
        timeoutMs,
        what: `workstation stderr to show ${pattern}`,
        // Give up early once the process is gone and its stderr is complete.
        abortIf: () => {
          const status = tracker.exited();
          return status && pipesClosed ? `workstation exited (code ${status.code}, signal ${status.signal})` : undefined;
        },
        detail: () => `stderr so far:\n${stderrText}`,
      });
    },
    async stop(graceMs = STOP_GRACE_MS) {
      if (!tracker.exited()) await stopPid(pid, { graceMs, name: 'workstation' });
      return waitExit(WAIT_MS);
    },
  };
}
