// Checks the harness itself against WebKitGTK's MiniBrowser, so that it is
// known to work before the workstation is driven with it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { access, readFile, writeFile, chmod, mkdtemp, rm, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import {
  withWorkstation,
  MINIBROWSER,
  defaultShellPath,
  isAlive,
  waitFor,
  pixelAt,
  processesWithEnv,
  startDriver,
  privateHome,
  startDisplay,
  startBus,
  testEnv,
  teardown,
  WAIT_MS,
} from '../harness/index.mjs';
import { runSteps } from '../harness/teardown.mjs';

const MINIBROWSER_DRIVER = { shellPath: MINIBROWSER, shellArgs: ['--automation'] };

/** @param {string} path */
const exists = (path) => access(path).then(() => true, () => false);

/** Width and height from a PNG's IHDR chunk. @param {string} path */
async function pngSize(path) {
  const bytes = await readFile(path);
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG', `${path} is not a PNG`);
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

/**
 * Asserts that a finished workstation left nothing behind.
 * @param {{displayPid: number, busPid: number, home: {root: string, home: string}}} ws
 * @param {number[]} otherPids
 */
async function assertAllGone(ws, otherPids) {
  for (const pid of [ws.displayPid, ws.busPid, ...otherPids]) {
    assert.equal(await isAlive(pid), false, `pid ${pid} is still running`);
  }
  assert.equal(await exists(ws.home.root), false, 'the private home was not removed');
  assert.deepEqual(await processesWithEnv(`HOME=${ws.home.home}`), []);
}

test('a WebDriver session drives MiniBrowser on a private display and everything is stopped afterwards', async (t) => {
  /** @type {any} */
  let seen;
  /** @type {number[]} */
  const pids = [];
  const shot = join(await mkdtemp(join(tmpdir(), 'zq-e2e-shot-')), 'screen.png');
  teardown(t, () => rm(join(shot, '..'), { recursive: true, force: true }));

  await withWorkstation(t, { driver: MINIBROWSER_DRIVER }, async (ws) => {
    seen = ws;
    const session = /** @type {NonNullable<typeof ws.session>} */ (ws.session);
    const { driver } = session;
    pids.push(session.driverPid, await session.shellPid());
    assert.match(ws.display, /^:\d+$/);
    assert.match(ws.bus, /^unix:/);

    await driver.get(
      'data:text/html;charset=utf-8,' +
        encodeURIComponent(
          '<title>فحص الأداة</title><body style="margin:0;background:rgb(255,0,0)">' +
            '<input id="field" autofocus style="margin:40px"></body>',
        ),
    );
    assert.equal(await driver.executeScript('return document.title'), 'فحص الأداة');

    // The X window of the driven program, compared with what WebDriver sees.
    const [id, ...others] = await ws.x.waitForWindows({ pid: pids[1] });
    assert.deepEqual(others, [], 'MiniBrowser should show exactly one window');
    await driver.manage().window().setRect({ x: 100, y: 50, width: 900, height: 640 });
    await waitFor(
      async () => {
        const g = await ws.x.windowGeometry(id);
        return g.width === 900 && g.height === 640 && g.x === 100 && g.y === 50;
      },
      { timeoutMs: WAIT_MS, what: 'the window to take the rectangle set through WebDriver' },
    );
    const geometry = await ws.x.windowGeometry(id);
    assert.equal(geometry.viewable, true);
    const min = await ws.x.minSize(id);
    assert.ok(min && min.width > 0 && min.height > 0, `no minimum size in WM_NORMAL_HINTS: ${JSON.stringify(min)}`);
    assert.match(String(await ws.x.windowTitle(id)), /فحص الأداة/);

    // Real key events (XTEST) reach the focused field of the page, in order,
    // with Return inside the same burst.
    await driver.executeScript(
      'window.__keys = []; document.addEventListener("keydown", (e) => window.__keys.push([e.key, performance.now()]), true);',
    );
    await ws.x.typeKeys(id, 'aB-1z\n', { delayMs: 15 });
    await ws.x.key(id, 'BackSpace');
    assert.equal(await driver.executeScript('return document.getElementById("field").value'), 'aB-1');
    /** @type {[string, number][]} */
    const keys = await driver.executeScript('return window.__keys');
    const typed = keys.filter(([key]) => key !== 'Shift');
    assert.deepEqual(typed.map(([key]) => key), ['a', 'B', '-', '1', 'z', 'Enter', 'Backspace']);
    const gaps = typed.slice(1, 6).map(([, at], i) => Math.round(at - typed[i][1]));
    t.diagnostic(`gaps between typed keys at delayMs 15: ${gaps.join(', ')} ms`);
    assert.equal(await ws.x.focusedWindow(), id);

    // The screenshot shows the page: red inside the web view, black outside the window.
    await waitFor(
      async () => {
        await ws.x.screenshot(shot);
        const inside = await pixelAt(shot, geometry.x + 450, geometry.y + 500);
        return inside.join() === '255,0,0';
      },
      { timeoutMs: WAIT_MS, what: 'the red page to appear in a screenshot' },
    );
    assert.deepEqual(await pngSize(shot), { width: 1920, height: 1080 });
    assert.deepEqual(await pixelAt(shot, 1500, 900), [0, 0, 0]);

    await session.quit();
    for (const pid of pids) assert.equal(await isAlive(pid), false, `pid ${pid} survived quit()`);
  });

  await assertAllGone(seen, pids);
});

test('launchShell captures stderr and the exit code, and stop() ends a running program', async (t) => {
  await withWorkstation(t, {}, async (ws) => {
    const script = join(ws.home.root, 'fake-shell.sh');
    await writeFile(script, '#!/bin/sh\necho "[INFO] fake started with $# args: $*" >&2\necho "[ERROR] fake gives up" >&2\nexit 2\n');
    await chmod(script, 0o755);

    const failing = await ws.launchShell({ shellPath: script, args: ['one', 'two'] });
    assert.deepEqual(await failing.waitExit(WAIT_MS), { code: 2, signal: null });
    const expected = '[INFO] fake started with 2 args: one two\n[ERROR] fake gives up\n';
    assert.equal(failing.stderr(), expected);
    assert.equal(await readFile(failing.stderrPath, 'utf8'), expected);
    // A process that has ended opens no window: the wait for one ends at once, saying why.
    await assert.rejects(ws.x.waitForWindows({ pid: failing.pid }), new RegExp(`process ${failing.pid} is no longer running`));

    const browser = await ws.launchShell({
      shellPath: MINIBROWSER,
      args: ['data:text/html,<title>direct</title>'],
    });
    const [id] = await ws.x.waitForWindows({ pid: browser.pid });
    assert.ok(id > 0);
    await assert.rejects(browser.waitExit(200), /timed out after 200 ms waiting for workstation/);
    await assert.rejects(browser.waitForStderr('never printed', 300), /timed out after 300 ms/);
    const status = await browser.stop();
    assert.deepEqual(status, { code: null, signal: 'SIGTERM' });
    assert.equal(await isAlive(browser.pid), false);
  });
});

test('a program that dies before the session exists fails startDriver quickly and clearly', async () => {
  const home = await privateHome();
  const display = await startDisplay();
  const bus = await startBus({ env: testEnv({ display: display.display, home }) });
  try {
    const script = join(home.root, 'no-automation.sh');
    await writeFile(script, '#!/bin/sh\necho "cannot automate" >&2\nexit 3\n');
    await chmod(script, 0o755);
    const started = Date.now();
    await assert.rejects(
      startDriver({ display: display.display, bus: bus.address, home, shellPath: script, sessionTimeoutMs: WAIT_MS }),
      (/** @type {Error} */ err) => {
        assert.match(err.message, /could not create a WebDriver session/);
        assert.match(err.message, /exited before the session was created/);
        assert.match(err.message, /cannot automate/);
        return true;
      },
    );
    assert.ok(Date.now() - started < WAIT_MS, 'the dead program was not noticed before the time-out');
    await assert.rejects(
      startDriver({ display: display.display, bus: bus.address, home, shellPath: join(home.root, 'missing') }),
      /missing or not executable/,
    );
    const left = (await processesWithEnv(`HOME=${home.home}`)).filter((p) => p.pid !== bus.pid);
    assert.deepEqual(left, [], 'a failed startDriver left processes running');
  } finally {
    await runSteps([() => bus.stop(), () => display.stop(), () => home.remove()]);
  }
});

test('withWorkstation tears everything down and keeps artifacts when the test body throws', async (t) => {
  const artifacts = await mkdtemp(join(tmpdir(), 'zq-e2e-artifacts-'));
  teardown(t, () => rm(artifacts, { recursive: true, force: true }));
  const previous = process.env.ZQ_E2E_ARTIFACTS;
  process.env.ZQ_E2E_ARTIFACTS = artifacts;
  teardown(t, () => {
    if (previous === undefined) delete process.env.ZQ_E2E_ARTIFACTS;
    else process.env.ZQ_E2E_ARTIFACTS = previous;
  });

  /** @type {any} */
  let seen;
  /** @type {number[]} */
  const pids = [];
  await assert.rejects(
    withWorkstation(t, { driver: MINIBROWSER_DRIVER }, async (ws) => {
      seen = ws;
      const session = /** @type {NonNullable<typeof ws.session>} */ (ws.session);
      pids.push(session.driverPid, await session.shellPid());
      const shell = await ws.launchShell({ shellPath: MINIBROWSER, args: ['about:blank'] });
      pids.push(shell.pid);
      await ws.x.waitForWindows({ pid: shell.pid });
      throw new Error('body failed on purpose');
    }),
    /body failed on purpose/,
  );
  await assertAllGone(seen, pids);

  const [saved] = await readdir(artifacts);
  const files = await readdir(join(artifacts, saved));
  assert.ok(files.includes('screen.png'), `no screenshot among ${files}`);
  assert.ok(files.some((f) => f.endsWith('.stderr.log')), `no program log among ${files}`);
});

test('with a window manager, windows are framed, activated and minimised like on a desktop', async (t) => {
  await withWorkstation(t, { windowManager: true, driver: MINIBROWSER_DRIVER }, async (ws) => {
    const session = /** @type {NonNullable<typeof ws.session>} */ (ws.session);
    const [driven] = await ws.x.waitForWindows({ pid: await session.shellPid() });
    await session.driver.manage().window().setRect({ width: 900, height: 640 });
    // The frame is the window manager's: the content keeps the size asked
    // for and sits below the title bar.
    await waitFor(
      async () => {
        const g = await ws.x.windowGeometry(driven);
        return g.width === 900 && g.height === 640 && g.y > 0;
      },
      { timeoutMs: WAIT_MS, what: 'the framed window to take the size set through WebDriver' },
    );

    const other = await ws.launchShell({ shellPath: MINIBROWSER, args: ['data:text/html,<title>other</title>'] });
    const [second] = await ws.x.waitForWindows({ pid: other.pid });
    await waitFor(async () => (await ws.x.activeWindow()) === second, {
      timeoutMs: WAIT_MS,
      what: 'the newest window to become active',
    });

    await ws.x.activate(driven);
    assert.equal(await ws.x.activeWindow(), driven);
    assert.equal(await ws.x.focusedWindow(), driven);

    await ws.x.minimize(driven);
    await waitFor(() => ws.x.isMinimized(driven), { timeoutMs: WAIT_MS, what: 'the window to be minimised' });
    assert.equal(await ws.x.isMinimized(second), false);
    assert.equal(await isAlive(/** @type {number} */ (ws.wmPid)), true);
  });
});

test('programPid finds the workstation program also when the started process becomes the workstation only later', async (t) => {
  await withWorkstation(t, {}, async (ws) => {
    // A wrapper that runs the workstation (exec) after a moment, as setpriv does.
    const shell = await ws.launchShell({ shellPath: '/bin/sh', args: ['-c', 'sleep 1; exec "$@"', 'sh', defaultShellPath()] });
    const program = await shell.programPid();
    assert.notEqual(program, shell.pid);
    assert.equal(await isAlive(program), true);
  });
});

test('clean-up steps run last-added first, every one of them also when one fails, and the failure is told', async () => {
  // A stand-in test context that keeps the hooks the steps are given to,
  // run as node:test runs them: in order, stopping at the first that throws.
  /** @type {(() => unknown)[]} */
  const hooks = [];
  const t = /** @type {any} */ ({ after: (/** @type {() => unknown} */ hook) => hooks.push(hook) });
  /** @type {string[]} */
  const ran = [];
  teardown(t, () => ran.push('profile folder removed'));
  teardown(t, () => {
    ran.push('browser stopped');
    throw new Error('the browser would not close');
  });
  teardown(t, () => ran.push('server closed'));
  await assert.rejects(async () => {
    for (const hook of hooks) await hook();
  }, /the browser would not close/);
  assert.deepEqual(ran, ['server closed', 'browser stopped', 'profile folder removed']);
});
