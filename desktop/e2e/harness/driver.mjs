// WebKitWebDriver driving the workstation (or MiniBrowser) through a
// selenium-webdriver session. The session is created straight on the HTTP
// executor, never through selenium's Builder, so Selenium Manager never runs
// and nothing is downloaded.
import { Agent } from 'node:http';
import { mkdtemp, writeFile, readFile, chmod } from 'node:fs/promises';
import { join } from 'node:path';
import selenium from 'selenium-webdriver';
import seleniumHttp from 'selenium-webdriver/http/index.js';
import {
  requireTool,
  spawnChecked,
  exitTracker,
  tail,
  withTimeout,
  waitFor,
  stopPid,
  waitGone,
  freePort,
  isAlive,
  trackPid,
  untrackPid,
  programPid,
  WAIT_MS,
} from './proc.mjs';
import { runSteps } from './teardown.mjs';
import { testEnv } from './home.mjs';
import { defaultShellPath, requireExecutable } from './shell.mjs';

const { WebDriver, Capabilities } = selenium;
const { Executor, HttpClient } = seleniumHttp;

/**
 * @typedef {object} DriverSession
 * @property {import('selenium-webdriver').WebDriver} driver  the WebDriver session
 * @property {string} url        WebKitWebDriver's base URL
 * @property {number} driverPid  WebKitWebDriver's pid
 * @property {() => Promise<string>} shellStderr  the driven program's stderr so far
 * @property {() => Promise<number>} shellPid     pid of the driven program (the workstation's supervisor)
 * @property {() => Promise<number>} programPid   the running workstation program under it (it owns the
 *   windows), waited for
 * @property {() => Promise<void>} quit  ends the session and stops the driver and the program
 */

/** Single-quotes a text for /bin/sh. @param {string} text */
function shQuote(text) {
  return `'${text.replaceAll("'", `'\\''`)}'`;
}

/**
 * Starts WebKitWebDriver on a free port with the private environment and
 * creates a session whose browser is `shellPath`, started through a wrapper
 * script that records its pid and appends its stderr to `stderrPath`.
 * @param {{display: string, bus: string, home: import('./home.mjs').PrivateHome,
 *          shellPath?: string, shellArgs?: string[], stderrPath?: string,
 *          env?: Record<string, string | undefined>, sessionTimeoutMs?: number}} opts
 *   shellArgs: arguments WebKitWebDriver passes to the program (MiniBrowser
 *   needs ["--automation"]; the workstation needs none).
 * @returns {Promise<DriverSession>}
 */
export async function startDriver({
  display,
  bus,
  home,
  shellPath,
  shellArgs = [],
  stderrPath,
  env = {},
  sessionTimeoutMs = WAIT_MS,
}) {
  const webDriverBinary = await requireTool('WebKitWebDriver', 'webkit2gtk-driver');
  const target = await requireExecutable(shellPath ?? defaultShellPath());

  const dir = await mkdtemp(join(home.root, 'driver-'));
  const pidFile = join(dir, 'shell.pid');
  const logFile = stderrPath ?? join(dir, 'shell.stderr.log');
  const wrapper = join(dir, 'launch-shell.sh');
  await writeFile(logFile, '', { flag: 'a' });
  await writeFile(
    wrapper,
    [
      '#!/bin/sh',
      '# Started by WebKitWebDriver in place of a browser: record the pid, keep stderr.',
      `echo $$ > ${shQuote(pidFile)}`,
      `exec ${shQuote(target)} "$@" 2>>${shQuote(logFile)}`,
      '',
    ].join('\n'),
  );
  await chmod(wrapper, 0o755);

  const shellStderr = () => readFile(logFile, 'utf8');
  const readShellPid = async () => {
    try {
      const pid = Number((await readFile(pidFile, 'utf8')).trim());
      return Number.isInteger(pid) && pid > 0 ? pid : undefined;
    } catch {
      return undefined;
    }
  };

  const { child, port, driverStderr } = await spawnDriver(webDriverBinary, testEnv({ display, bus, home, extra: env }));
  const driverPid = /** @type {number} */ (child.pid);
  const driverExit = exitTracker(child);
  const url = `http://127.0.0.1:${port}`;

  // The program and the driver are each stopped by pid, the driver also
  // when stopping the program failed.
  const stopAll = () =>
    runSteps([
      async () => {
        const shellPid = await readShellPid();
        if (shellPid) {
          await stopPid(shellPid, { name: 'driven program' });
          untrackPid(shellPid);
        }
      },
      async () => {
        if (!driverExit.exited()) {
          await stopPid(driverPid, { name: 'WebKitWebDriver' });
          await driverExit.waitExit(WAIT_MS, 'WebKitWebDriver to be reaped');
        }
      },
    ]);

  const agent = new Agent({ keepAlive: false });
  const executor = new Executor(new HttpClient(url, agent));
  const capabilities = new Capabilities({
    'webkitgtk:browserOptions': { binary: wrapper, args: shellArgs },
  });
  /** @type {import('selenium-webdriver').WebDriver} */
  let driver;
  try {
    driver = WebDriver.createSession(executor, capabilities);
    // WebKitWebDriver keeps waiting for a browser that has died, so watch the
    // program and the driver while the session is being created.
    let created = false;
    const session = driver.getSession().finally(() => {
      created = true;
    });
    const watch = waitFor(
      async () => {
        if (created) return 'created';
        const pid = await readShellPid();
        if (pid && !(await isAlive(pid))) return `the program (pid ${pid}) exited before the session was created`;
        const status = driverExit.exited();
        if (status) return `WebKitWebDriver exited (code ${status.code}, signal ${status.signal})`;
        return undefined;
      },
      { timeoutMs: sessionTimeoutMs, intervalMs: 100, what: `WebKitWebDriver to create a session with ${target}` },
    );
    const outcome = await Promise.race([session.then(() => 'created'), watch]);
    if (outcome !== 'created') throw new Error(outcome);
    const browserPid = await readShellPid();
    if (browserPid) trackPid(browserPid);
  } catch (err) {
    const started = await readShellPid();
    let logText = '';
    try {
      logText = await shellStderr();
    } catch {
      // nothing logged
    }
    const stopError = await stopAll().then(() => undefined, (/** @type {Error} */ e) => e);
    throw new Error(
      `could not create a WebDriver session with ${target}: ${/** @type {Error} */ (err).message}\n` +
        (stopError ? `stopping it failed too: ${stopError.message}\n` : '') +
        (started
          ? `the program was started (pid ${started}); does it allow automation when WEBKIT_INSPECTOR_SERVER is set?\n`
          : 'WebKitWebDriver never started the program\n') +
        `--- WebKitWebDriver stderr ---\n${driverStderr()}\n--- program stderr ---\n${logText}`,
      { cause: err },
    );
  }

  let quitting;
  return {
    driver,
    url,
    driverPid,
    shellStderr,
    async shellPid() {
      return waitFor(readShellPid, { timeoutMs: WAIT_MS, what: `the wrapper to write ${pidFile}` });
    },
    async programPid() {
      return programPid(await this.shellPid());
    },
    quit() {
      quitting ??= (async () => {
        /** @type {unknown} */
        let quitError;
        try {
          const shellPid = await readShellPid();
          try {
            await withTimeout(driver.quit(), WAIT_MS, 'WebKitWebDriver to end the session');
          } catch (err) {
            quitError = err;
          }
          // Deleting the session closes the browser; give it a moment to exit
          // on its own before it is stopped by force.
          if (!quitError && shellPid && (await isAlive(shellPid))) await waitGone(shellPid, 5000);
        } finally {
          try {
            await stopAll();
          } finally {
            agent.destroy();
          }
        }
        if (quitError) {
          throw new Error(`ending the WebDriver session failed: ${/** @type {Error} */ (quitError).message}`, {
            cause: quitError,
          });
        }
      })();
      return quitting;
    },
  };
}

/**
 * Starts WebKitWebDriver on a free port and waits until it answers /status.
 * A port taken between the probe and the start is retried on another port.
 * @param {string} binary
 * @param {NodeJS.ProcessEnv} env
 * @returns {Promise<{child: import('node:child_process').ChildProcess, port: number, driverStderr: () => string}>}
 */
async function spawnDriver(binary, env) {
  let lastError;
  for (let attempt = 0; attempt < 3; attempt += 1) {
    const port = await freePort();
    const child = await spawnChecked(binary, [`--port=${port}`], { stdio: ['ignore', 'pipe', 'pipe'], env });
    const driverStdout = tail(child.stdout);
    const driverStderr = tail(child.stderr);
    const exit = exitTracker(child);
    try {
      await waitFor(
        async () => {
          const response = await fetch(`http://127.0.0.1:${port}/status`, { signal: AbortSignal.timeout(2000) });
          await response.body?.cancel();
          return true;
        },
        {
          timeoutMs: WAIT_MS,
          what: `WebKitWebDriver to answer on port ${port}`,
          abortIf: () => {
            const status = exit.exited();
            return status ? `WebKitWebDriver exited (code ${status.code}, signal ${status.signal})` : undefined;
          },
          detail: () => `--- WebKitWebDriver output ---\n${driverStdout()}${driverStderr()}`,
        },
      );
      return { child, port, driverStderr: () => driverStdout() + driverStderr() };
    } catch (err) {
      lastError = err;
      await stopPid(/** @type {number} */ (child.pid), { name: 'WebKitWebDriver' });
      await exit.waitExit(WAIT_MS, 'WebKitWebDriver to be reaped');
    }
  }
  throw lastError;
}
