// The workstation's start-up, main window, embedded page, single instance and
// exit paths, in the real shell under Xvfb with a private D-Bus session.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmod, chown, mkdir, symlink, writeFile } from 'node:fs/promises';
import { join } from 'node:path';

import { withWorkstation, REPO_ROOT, waitFor, sleep, processesWithEnv, defaultShellPath, WAIT_MS } from '../harness/index.mjs';
import { run } from '../harness/proc.mjs';
import { inPage, waitForPage } from '../harness/page.mjs';

const STARTUP_LINE = '[INFO] zelqora_desktop_lib launching native Zelqora desktop workstation';
const PROBE = process.env.ZQ_STARTUP_PROBE ?? join(REPO_ROOT, 'build', 'native', 'zq_startup_probe');

/** Waits for the one "Zelqora" window of the launched workstation's program to be mapped. */
async function mainWindow(ws, shell) {
  const [id] = await ws.x.waitForWindows({ pid: await shell.programPid(), name: /^Zelqora$/, onlyVisible: true }, WAIT_MS);
  return id;
}

test('start-up writes its line, opens the main window and a second launch only hands over', async (t) => {
  await withWorkstation(t, {}, async (ws) => {
    const first = await ws.launchShell();
    const id = await mainWindow(ws, first);
    // Standard error: the start-up record as one whole line.
    await first.waitForStderr(STARTUP_LINE, WAIT_MS);
    assert.ok(first.stderr().split('\n').includes(STARTUP_LINE), first.stderr());

    assert.equal(await ws.x.windowTitle(id), 'Zelqora');
    const geometry = await ws.x.windowGeometry(id);
    assert.deepEqual([geometry.width, geometry.height], [1280, 820]);
    // Centred on the 1920 × 1080 screen.
    assert.deepEqual([geometry.x, geometry.y], [(1920 - 1280) / 2, (1080 - 820) / 2]);
    assert.deepEqual(await ws.x.minSize(id), { width: 940, height: 600 });

    // A later launch, with arguments GApplication would otherwise parse itself.
    const second = await ws.launchShell({ args: ['--help', '--no-such-option', 'receipt.txt'] });
    const status = await second.waitExit(WAIT_MS);
    assert.deepEqual(status, { code: 0, signal: null });
    assert.equal(second.stderr(), '');
    assert.equal(second.stdout(), '');
    await sleep(500);
    assert.deepEqual(await ws.x.findWindows({ name: /^Zelqora$/, onlyVisible: true }), [id]);
    assert.equal(first.exited(), null, 'the first instance keeps running');
    await stopWithItsWebProcesses(ws, first);
  });
});

/**
 * Stops the workstation and waits (bounded) for its web processes, which a
 * stalled or bus-less session leaves a few seconds longer than usual.
 */
async function stopWithItsWebProcesses(ws, shell) {
  // The web processes inherit the shell's standard error: until they have
  // ended, its pipes stay open and the stop cannot see them close.
  const stopped = shell.stop().then(
    () => null,
    (err) => err,
  );
  const webProcesses = async () =>
    (await processesWithEnv(`HOME=${ws.home.home}`)).filter((p) => /WebKit(Web|Network)Process/.test(p.cmdline));
  await waitFor(async () => (await webProcesses()).length === 0, {
    timeoutMs: WAIT_MS,
    what: 'the stopped workstation\'s web processes to end',
  });
  if ((await stopped) !== null) await shell.waitExit(WAIT_MS);
}

test('a second launch while the first cannot answer ends with status 0 in time, silently', async (t) => {
  await withWorkstation(t, {}, async (ws) => {
    const first = await ws.launchShell();
    await mainWindow(ws, first);
    await first.waitForStderr(STARTUP_LINE, WAIT_MS);
    // The first instance holds still (as under a long stall of its main
    // loop): the hand-over cannot be delivered.
    const program = await first.programPid();
    process.kill(program, 'SIGSTOP');
    try {
      const started = Date.now();
      const second = await ws.launchShell({ args: ['again'] });
      // The later launch's own limit: it waits at most 8 s for the hand-over.
      assert.deepEqual(await second.waitExit(11_000), { code: 0, signal: null });
      t.diagnostic(`the later launch ended after ${Date.now() - started} ms`);
      assert.equal(second.stderr(), '');
      assert.equal(second.stdout(), '');
    } finally {
      process.kill(program, 'SIGCONT');
    }
    await sleep(300);
    assert.equal(first.exited(), null, 'the first instance keeps running');
    await stopWithItsWebProcesses(ws, first);
  });
});

test('a first launch waits for a slow session bus and never gives up', async (t) => {
  await withWorkstation(t, {}, async (ws) => {
    // The bus holds still for longer than a later launch would wait for a
    // running workstation.
    process.kill(ws.busPid, 'SIGSTOP');
    let shell;
    try {
      shell = await ws.launchShell();
      await sleep(9500);
    } finally {
      process.kill(ws.busPid, 'SIGCONT');
    }
    assert.equal(shell.exited(), null, `the only workstation ended: ${shell.stderr()}`);
    await mainWindow(ws, shell);
    await shell.waitForStderr(STARTUP_LINE, WAIT_MS);
    await stopWithItsWebProcesses(ws, shell);
  });
});

/**
 * The instance lock beside the page data keeps one workstation per page
 * database, whatever the runtime and cache folders hold and with or without
 * a session bus: each row below once let a second workstation run beside the
 * first on the same database. `plant` prepares the private home; `launchEnv`
 * gives each launch's own variables (`bus: true`: the private session bus).
 */
const LOCK_FILE = 'com.zelqora.workstation.lock';
const IDENTIFIER = 'com.zelqora.workstation';
const elsewhere = (home) => join(home.root, 'elsewhere.lock');
/** Neither the runtime nor the cache folder can hold a lock file of this user. */
const runtimeLinked = (home) => symlink(elsewhere(home), join(home.runtimeDir, LOCK_FILE));
const LOCK_CASES = [
  { name: 'a later launch ends and leaves one workstation' },
  {
    name: 'a link at the lock path does not let a second workstation run',
    plant: runtimeLinked,
  },
  {
    name: 'a read-only runtime folder does not let a second workstation run',
    plant: (home) => chmod(home.runtimeDir, 0o500),
    unplant: (home) => chmod(home.runtimeDir, 0o700),
    readOnly: true,
  },
  {
    name: 'a launch without a runtime folder after one with it does not run beside it',
    launchEnv: [{}, { XDG_RUNTIME_DIR: undefined }],
  },
  {
    name: 'a directory at the cache folder\'s lock path does not let a second workstation run',
    plant: async (home) => {
      await runtimeLinked(home);
      await mkdir(join(home.cacheHome, LOCK_FILE));
    },
  },
  {
    name: 'another account\'s file at the cache folder\'s lock path does not let a second workstation run',
    plant: async (home) => {
      await runtimeLinked(home);
      await writeFile(join(home.cacheHome, LOCK_FILE), '');
      await chown(join(home.cacheHome, LOCK_FILE), 65534, 65534);
    },
  },
  {
    name: 'a dangling link at the cache folder\'s lock path does not let a second workstation run',
    plant: async (home) => {
      await runtimeLinked(home);
      await symlink(elsewhere(home), join(home.cacheHome, LOCK_FILE));
    },
  },
  {
    name: 'read-only runtime and cache folders do not let a second workstation run',
    plant: async (home) => {
      await chmod(home.runtimeDir, 0o500);
      await chmod(home.cacheHome, 0o500);
    },
    unplant: async (home) => {
      await chmod(home.runtimeDir, 0o700);
      await chmod(home.cacheHome, 0o700);
    },
    readOnly: true,
  },
  {
    name: 'a launch without the bus after one with it does not run beside it',
    launchEnv: [{ bus: true }, {}],
  },
];

/**
 * Launches the workstation without a session bus, unless `env.bus`; when
 * `readOnly`, without the privilege that lets root write into a folder of
 * mode 0500.
 */
function lockLauncher(ws, readOnly) {
  const noBus = { DBUS_SESSION_BUS_ADDRESS: `unix:path=${ws.home.root}/no-bus-here` };
  const asUser = readOnly && process.getuid?.() === 0
    ? { shellPath: '/usr/bin/setpriv', prefix: ['--bounding-set=-dac_override', '--', defaultShellPath()] }
    : { prefix: [] };
  return ({ bus, ...env } = {}, args = []) =>
    ws.launchShell({ env: { ...(bus ? {} : noBus), ...env }, shellPath: asUser.shellPath, args: [...asUser.prefix, ...args] });
}

for (const { name, plant, unplant, readOnly, launchEnv = [{}, {}] } of LOCK_CASES) {
  test(`one workstation per page database: ${name}`, async (t) => {
    await withWorkstation(t, {}, async (ws) => {
      const launch = lockLauncher(ws, readOnly);
      await plant?.(ws.home);
      try {
        const first = await launch(launchEnv[0]);
        const id = await mainWindow(ws, first);
        await first.waitForStderr(STARTUP_LINE, WAIT_MS);
        const second = await launch(launchEnv[1], ['again']);
        assert.deepEqual(await second.waitExit(WAIT_MS), { code: 0, signal: null }, second.stderr());
        // Without a bus between the two, nothing is handed over: the later
        // launch says why it does not start.
        assert.equal(
          second.stderr(),
          `[WARN] zelqora_desktop_lib another workstation is using the page data in ${join(ws.home.dataHome, IDENTIFIER)}: ` +
            'this one does not start\n',
        );
        await sleep(500);
        assert.deepEqual(await ws.x.findWindows({ name: /^Zelqora$/, onlyVisible: true }), [id]);
        assert.equal(first.exited(), null, 'the first instance keeps running');
        await stopWithItsWebProcesses(ws, first);
      } finally {
        await unplant?.(ws.home);
      }
    });
  });
}

test('a launch that cannot take the lock beside the page data says why and opens nothing', async (t) => {
  await withWorkstation(t, {}, async (ws) => {
    const lockPath = join(ws.home.dataHome, IDENTIFIER, LOCK_FILE);
    await mkdir(lockPath, { recursive: true });
    for (const launchEnv of [{}, { bus: true }]) {
      const launch = await lockLauncher(ws, false)(launchEnv);
      assert.deepEqual(await launch.waitExit(WAIT_MS), { code: 2, signal: null }, launch.stderr());
      assert.equal(
        launch.stderr(),
        `Zelqora exited with an error: the instance lock ${lockPath} cannot be taken (it is a folder): another ` +
          `workstation may be using the page data in ${join(ws.home.dataHome, IDENTIFIER)}, so this one does not start\n`,
      );
    }
    assert.deepEqual(await ws.x.findWindows({ name: /^Zelqora$/ }), []);
  });
});

test('closing the main window ends the process with status 0', async (t) => {
  await withWorkstation(t, { windowManager: true }, async (ws) => {
    const shell = await ws.launchShell();
    await mainWindow(ws, shell);
    await shell.waitForStderr(STARTUP_LINE, WAIT_MS);
    // Closed as a user would: the window manager asks the window to close.
    await run('wmctrl', ['-c', 'Zelqora'], { env: ws.env });
    assert.deepEqual(await shell.waitExit(WAIT_MS), { code: 0, signal: null });
  });
});

test('a second launch focuses a window that is not minimised and leaves a minimised one alone', async (t) => {
  await withWorkstation(t, { windowManager: true }, async (ws) => {
    const shell = await ws.launchShell();
    const id = await mainWindow(ws, shell);
    await shell.waitForStderr(STARTUP_LINE, WAIT_MS);

    // Another program's window in front of the workstation.
    await ws.launchShell({ shellPath: '/usr/bin/xmessage', args: ['-title', 'Another program', 'in front'] });
    const [otherId] = await ws.x.waitForWindows({ name: /^Another program$/, onlyVisible: true }, WAIT_MS);
    await ws.x.activate(otherId);
    await waitFor(async () => (await ws.x.activeWindow()) === otherId, { timeoutMs: WAIT_MS, what: 'the other window to be active' });

    const second = await ws.launchShell({ args: ['again'] });
    assert.deepEqual(await second.waitExit(WAIT_MS), { code: 0, signal: null });
    await waitFor(async () => (await ws.x.activeWindow()) === id, { timeoutMs: WAIT_MS, what: 'the main window to come forward' });

    await ws.x.minimize(id);
    await waitFor(() => ws.x.isMinimized(id), { timeoutMs: WAIT_MS, what: 'the main window to be minimised' });
    const third = await ws.launchShell();
    assert.deepEqual(await third.waitExit(WAIT_MS), { code: 0, signal: null });
    await sleep(500);
    assert.equal(await ws.x.isMinimized(id), true, 'a minimised window stays minimised');
  });
});

test('start-up failures end with their texts and exit codes', async (t) => {
  await withWorkstation(t, {}, async (ws) => {
    // No display: the application cannot be built.
    const headless = await ws.launchShell({ env: { DISPLAY: undefined, WAYLAND_DISPLAY: undefined } });
    assert.deepEqual(await headless.waitExit(WAIT_MS), { code: 2, signal: null });
    assert.match(headless.stderr(), /^Zelqora exited with an error: .+\n$/);
    assert.equal(headless.stderr().split('\n').length, 2, headless.stderr());

    // The setup hook fails (the main window cannot be created).
    const failing = await ws.launchShell({ shellPath: PROBE });
    assert.deepEqual(await failing.waitExit(WAIT_MS), { code: 101, signal: null });
    assert.match(
      failing.stderr(),
      /Failed to setup app: error encountered during setup hook: the web view could not be created\n/,
    );
    assert.ok(failing.stderr().includes(STARTUP_LINE) === false, 'the probe opens no main window');
  });
});

test('the embedded page renders under its policy and the bridge answers only our pages', async (t) => {
  await withWorkstation(t, { driver: true }, async (ws) => {
    const { driver } = ws.session;
    await waitForPage(driver);
    assert.equal(await driver.getCurrentUrl(), 'zelqora://localhost/index.html');
    assert.equal(await driver.getTitle(), 'Zelqora');
    assert.ok((await ws.session.shellStderr()).split('\n').includes(STARTUP_LINE));

    const page = await inPage(driver, `
      const style = getComputedStyle(document.body);
      return {
        dir: document.documentElement.dir,
        background: style.backgroundColor,
        accent: getComputedStyle(document.documentElement).getPropertyValue('--zq-accent').trim(),
        text: document.getElementById('root').textContent,
        bridge: typeof window.__NATIVE_BRIDGE__?.invoke,
      };`);
    assert.equal(page.bridge, 'function');
    assert.equal(page.background, 'rgb(251, 249, 245)');
    assert.equal(page.accent, '#0f6b5c');
    assert.ok(page.text.includes('Zelqora'), page.text);

    // Unknown paths answer the entry page with the policy; scripts have their type.
    const served = await inPage(driver, `
      const scripts = [...document.querySelectorAll('script[src], link[rel=modulepreload]')].map((e) => e.src || e.href);
      const read = async (path) => {
        const r = await fetch(path);
        return { type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy'), body: await r.text() };
      };
      return { unknown: await read('/no/such/page'), missingScript: await read('/assets/index-00000000.js'),
               script: await read(scripts[0]), css: await read(document.querySelector('link[rel=stylesheet]').href) };`);
    for (const page of [served.unknown, served.missingScript]) {
      assert.match(page.body, /<div id="root"><\/div>/);
      assert.match(page.type, /^text\/html/);
      assert.match(page.csp, /script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')( 'sha256-[A-Za-z0-9+/]{43}='){2}(;|$)/);
      assert.match(page.csp, /frame-ancestors 'none'/);
    }
    assert.match(served.script.type, /^text\/javascript/);
    assert.equal(served.script.csp, null);
    assert.match(served.css.type, /^text\/css/);

    // An inline script is refused by the policy.
    const inline = await inPage(driver, `
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.head.appendChild(s);
      await new Promise((r) => setTimeout(r, 200));
      return { ran: window.__inlineRan === true, violations };`);
    assert.equal(inline.ran, false);
    assert.ok(inline.violations.some((d) => d.startsWith('script-src')), JSON.stringify(inline.violations));

    // A refusal reaches the page as a bare text.
    const refusal = await inPage(driver, `
      try { await window.__NATIVE_BRIDGE__.invoke('App_Info', {}); return 'resolved'; }
      catch (reason) { return { type: typeof reason, text: reason }; }`);
    assert.deepEqual(refusal, { type: 'string', text: 'Command App_Info not found' });

    // The window never leaves our origin, and pages open no windows.
    const opened = await inPage(driver, `return window.open('https://example.invalid/') === null;`);
    assert.equal(opened, true);
    await driver.executeScript(`location.href = 'data:text/html,<title>foreign</title>';`);
    await sleep(1000);
    assert.equal(await driver.getCurrentUrl(), 'zelqora://localhost/index.html');
    assert.equal(await driver.getTitle(), 'Zelqora');
  });
});
