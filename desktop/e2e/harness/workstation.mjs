// One call that gives a test its own display, bus and home (and optionally a
// WebDriver session) and always takes everything down again.
import { mkdir, readdir, copyFile } from 'node:fs/promises';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startDisplay } from './display.mjs';
import { startBus } from './bus.mjs';
import { privateHome, testEnv } from './home.mjs';
import { launchShell } from './shell.mjs';
import { startDriver } from './driver.mjs';
import { x11 } from './x11.mjs';
import { startWindowManager } from './wm.mjs';
import { processesWithEnv, stopPid, sleep, waitFor, WAIT_MS } from './proc.mjs';
import { runSteps } from './teardown.mjs';

const E2E_DIR = join(dirname(fileURLToPath(import.meta.url)), '..');

/**
 * @typedef {object} WorkstationOptions
 * @property {boolean | {shellPath?: string, shellArgs?: string[], stderrPath?: string,
 *            env?: Record<string, string | undefined>, sessionTimeoutMs?: number}} [driver]
 *   start WebKitWebDriver and a session (options as for startDriver)
 * @property {boolean} [windowManager]  run openbox on the display (default: no window manager)
 * @property {string} [shellPath]  default executable for ctx.launchShell
 * @property {Record<string, string | undefined>} [env]  extra environment for every program
 */

/**
 * @typedef {object} Workstation
 * @property {string} display
 * @property {string} bus        DBUS_SESSION_BUS_ADDRESS of the private bus
 * @property {number} displayPid Xvfb's pid
 * @property {number} busPid     dbus-daemon's pid
 * @property {number | undefined} wmPid  openbox's pid, when opts.windowManager
 * @property {import('./home.mjs').PrivateHome} home
 * @property {NodeJS.ProcessEnv} env  the environment programs run with
 * @property {import('./x11.mjs').X11} x
 * @property {import('./driver.mjs').DriverSession | undefined} session  when opts.driver was given
 * @property {(opts?: {args?: string[], env?: Record<string, string | undefined>, stderrPath?: string, shellPath?: string})
 *            => Promise<import('./shell.mjs').LaunchedShell>} launchShell
 *   launches the workstation on this display/bus/home; stopped at teardown
 */

/**
 * Runs `fn` with a fresh workstation environment and tears it down however
 * `fn` ends. Teardown stops launched programs, the WebDriver session, the
 * window manager, the bus and the display (each by its pid), then stops by pid anything still running
 * with the private HOME (and fails the test for it), then deletes the home.
 * When `fn` fails, a screenshot and all logs are saved under
 * $ZQ_E2E_ARTIFACTS (default desktop/e2e/artifacts) first.
 * @template T
 * @param {import('node:test').TestContext | undefined} t
 * @param {WorkstationOptions} opts
 * @param {(ws: Workstation) => Promise<T>} fn
 * @returns {Promise<T>}
 */
export async function withWorkstation(t, opts, fn) {
  /** @type {(() => Promise<unknown>)[]} */
  const cleanups = [];
  /** @type {unknown[]} */
  const teardownErrors = [];
  /** @type {Workstation | undefined} */
  let ws;
  /** @type {{error: unknown} | undefined} */
  let failure;
  /** @type {T | undefined} */
  let result;

  try {
    const home = await privateHome();
    cleanups.push(async () => {
      // Services the bus started for the programs (portals, the accessibility
      // bus) end on their own once the bus is gone; give them a moment.
      const marker = `HOME=${home.home}`;
      let leftovers = await processesWithEnv(marker);
      const deadline = Date.now() + 3000;
      while (leftovers.length > 0 && Date.now() < deadline) {
        await sleep(50);
        leftovers = await processesWithEnv(marker);
      }
      // Each is stopped by its pid, whatever stopping another did; the home
      // is removed even when something was left running.
      await runSteps([
        ...leftovers.map(({ pid }) => () => stopPid(pid, { name: 'left-over process' })),
        () => home.remove(),
      ]);
      if (leftovers.length > 0) {
        throw new Error(
          `processes were still running after teardown and were stopped:\n` +
            leftovers.map((p) => `  ${p.pid} ${p.cmdline}`).join('\n'),
        );
      }
    });

    const display = await startDisplay();
    cleanups.push(() => display.stop());

    const bus = await startBus({ env: testEnv({ display: display.display, home, extra: opts.env }) });
    cleanups.push(() => bus.stop());

    let wm;
    if (opts.windowManager) {
      wm = await startWindowManager({ env: testEnv({ display: display.display, bus: bus.address, home, extra: opts.env }) });
      const started = wm;
      cleanups.push(() => started.stop());
    }

    /** @type {import('./shell.mjs').LaunchedShell[]} */
    const shells = [];
    // Each launched program is stopped by its pid, also when stopping
    // another one failed.
    cleanups.push(() => runSteps(shells.map((shell) => () => shell.stop())));

    let session;
    if (opts.driver) {
      const driverOpts = opts.driver === true ? {} : opts.driver;
      session = await startDriver({
        display: display.display,
        bus: bus.address,
        home,
        shellPath: opts.shellPath,
        ...driverOpts,
        env: { ...opts.env, ...driverOpts.env },
      });
      const started = session;
      cleanups.push(() => started.quit());
    }

    ws = {
      display: display.display,
      bus: bus.address,
      displayPid: display.pid,
      busPid: bus.pid,
      wmPid: wm?.pid,
      home,
      env: testEnv({ display: display.display, bus: bus.address, home, extra: opts.env }),
      x: x11(display.display),
      session,
      async launchShell(launchOpts = {}) {
        const shell = await launchShell({
          display: display.display,
          bus: bus.address,
          home,
          shellPath: opts.shellPath,
          ...launchOpts,
          env: { ...opts.env, ...launchOpts.env },
        });
        shells.push(shell);
        return shell;
      },
    };

    result = await fn(ws);
  } catch (error) {
    failure = { error };
    if (ws) await saveArtifacts(t, ws).catch((err) => teardownErrors.push(err));
  } finally {
    for (const cleanup of cleanups.reverse()) {
      try {
        await cleanup();
      } catch (err) {
        teardownErrors.push(err);
      }
    }
  }

  if (failure) {
    for (const err of teardownErrors) t?.diagnostic(`teardown: ${/** @type {Error} */ (err).message ?? err}`);
    throw failure.error;
  }
  if (teardownErrors.length === 1) throw teardownErrors[0];
  if (teardownErrors.length > 1) throw new AggregateError(teardownErrors, 'teardown failed');
  return /** @type {T} */ (result);
}

/**
 * Saves a screenshot and every log of the private home for a failed test.
 * @param {import('node:test').TestContext | undefined} t
 * @param {Workstation} ws
 */
async function saveArtifacts(t, ws) {
  const name = (t?.name ?? 'test').replace(/[^A-Za-z0-9._-]+/g, '_').slice(0, 80);
  const dir = join(process.env.ZQ_E2E_ARTIFACTS || join(E2E_DIR, 'artifacts'), `${name}-${Date.now()}`);
  await mkdir(dir, { recursive: true });
  try {
    await ws.x.screenshot(join(dir, 'screen.png'));
  } catch (err) {
    t?.diagnostic(`no screenshot: ${/** @type {Error} */ (err).message}`);
  }
  for (const entry of await readdir(ws.home.root, { recursive: true, withFileTypes: true })) {
    if (entry.isFile() && entry.name.endsWith('.log')) {
      const from = join(entry.parentPath ?? entry.path, entry.name);
      await copyFile(from, join(dir, from.slice(ws.home.root.length + 1).replaceAll('/', '_')));
    }
  }
  t?.diagnostic(`artifacts saved in ${dir}`);
}

/**
 * The one X window of the driven workstation with this title: of the shell
 * `session` drives, by default the workstation's own session.
 * @param {Workstation} ws
 * @param {string} title
 * @param {Workstation['session']} [session]
 */
export async function windowTitled(ws, title, session = ws.session) {
  const pid = await /** @type {NonNullable<Workstation['session']>} */ (session).programPid();
  return waitFor(
    async () => {
      for (const id of await ws.x.findWindows({ pid })) if ((await ws.x.windowTitle(id)) === title) return id;
      return undefined;
    },
    { timeoutMs: WAIT_MS, what: `a workstation window titled ${title}` },
  );
}
