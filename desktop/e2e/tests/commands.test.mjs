// The workstation commands called from a page of the real window through
// `__NATIVE_BRIDGE__.invoke`, with the answers and rejection texts as the page
// sees them, the files they leave in the private home and the windows they
// open. Printing through a real scheduler is covered by printing.test.mjs;
// here the device commands meet an unreachable scheduler.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmod, mkdir, mkdtemp, readFile, rm, stat, symlink, writeFile, access } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { withWorkstation, waitFor, isAlive, waitForBridge, defaultShellPath, inPage, ADAPTER, teardown, WAIT_MS } from '../harness/index.mjs';

const IDENTIFIER = 'com.zelqora.workstation';
const DISPLAY_TITLE = 'Zelqora - شاشة العميل';
const FOREIGN_CALLER = "the command bridge answers only the application's own pages";

/** @param {string} path */
const exists = (path) => access(path).then(() => true, () => false);
/** @param {string} path */
const mode = async (path) => (await stat(path)).mode & 0o777;

/**
 * Calls a command through the page's bridge; a rejection comes back with its
 * type, which must be a bare text.
 * @param {import('selenium-webdriver').WebDriver} driver
 * @param {string} name
 * @param {unknown} [args]
 */
function invoke(driver, name, args = {}) {
  return driver.executeAsyncScript(
    `const [name, args, done] = arguments;
     window.__NATIVE_BRIDGE__.invoke(name, args).then(
       (value) => done({ ok: true, value, keys: value && typeof value === 'object' ? Object.keys(value) : null }),
       (error) => done({ ok: false, error, type: typeof error }));`,
    name,
    args,
  );
}

/** @param {unknown} value */
const resolved = (value) => ({ ok: true, value, keys: value && typeof value === 'object' ? Object.keys(value) : null });
/** @param {string} error */
const rejected = (error) => ({ ok: false, error, type: 'string' });

/**
 * A workstation with a WebDriver session on its main window, the command
 * bridge ready, and no reachable printing system.
 * @param {import('node:test').TestContext} t
 * @param {(ws: import('../harness/workstation.mjs').Workstation,
 *          driver: import('selenium-webdriver').WebDriver) => Promise<void>} fn
 */
function withMainWindow(t, fn) {
  return withWorkstation(t, { driver: true, env: { CUPS_SERVER: '/nonexistent/zq-cups.sock' } }, async (ws) => {
    const driver = /** @type {NonNullable<typeof ws.session>} */ (ws.session).driver;
    await waitForBridge(driver);
    await fn(ws, driver);
  });
}

test('application commands, unknown names and argument errors as the page sees them', async (t) => {
  await withMainWindow(t, async (ws, driver) => {
    assert.deepEqual(
      await invoke(driver, 'app_info', { ignored: 1 }),
      resolved({ productName: 'Zelqora', version: '0.2.0', identifier: IDENTIFIER, os: 'linux' }),
    );
    assert.deepEqual(
      (await invoke(driver, 'app_info')).keys,
      ['productName', 'version', 'identifier', 'os'],
    );
    for (let i = 0; i < 2; i++) {
      assert.deepEqual(
        await invoke(driver, 'check_update'),
        resolved({ available: false, version: null, date: null, body: null }),
      );
    }
    assert.deepEqual((await invoke(driver, 'check_update')).keys, ['available', 'version', 'date', 'body']);
    assert.deepEqual(await invoke(driver, 'install_update'), resolved(null));

    // Device commands with the printing system out of reach: an empty list,
    // nothing to do for an empty job, and a refused pulse.
    assert.deepEqual(await invoke(driver, 'list_printers'), resolved([]));
    assert.deepEqual(await invoke(driver, 'print_raw', { data: [] }), resolved(null));
    assert.deepEqual(
      await invoke(driver, 'open_cash_drawer', { printerName: null }),
      rejected('cash drawer pulse on the default printer failed: lp exited with status 1: lp: Error - No default destination.'),
    );

    for (const name of ['App_Info', 'app_info ', ' app_info', 'APP_INFO', 'appinfo', '']) {
      assert.deepEqual(await invoke(driver, name), rejected(`Command ${name} not found`), name);
    }

    const argumentCases = [
      ['write_settings', {}, 'invalid args `webAppUrl` for command `write_settings`: command write_settings missing required key webAppUrl'],
      ['write_settings', { webAppUrl: null }, 'invalid args `webAppUrl` for command `write_settings`: invalid type: null, expected a string'],
      ['write_settings', { webAppUrl: 5 }, 'invalid args `webAppUrl` for command `write_settings`: invalid type: integer `5`, expected a string'],
      ['write_auth_session', { sessionJson: { token: 't' } }, 'invalid args `sessionJson` for command `write_auth_session`: invalid type: map, expected a string'],
      ['print_raw', { data: [27, 64, 256] }, 'invalid args `data` for command `print_raw`: invalid value: integer `256`, expected u8'],
      ['print_raw', { data: [27, -1] }, 'invalid args `data` for command `print_raw`: invalid value: integer `-1`, expected u8'],
      ['print_raw', { data: [1.5] }, 'invalid args `data` for command `print_raw`: invalid type: floating point `1.5`, expected u8'],
      ['print_raw', { data: 'abc' }, 'invalid args `data` for command `print_raw`: invalid type: string "abc", expected a sequence'],
      ['open_cash_drawer', { printerName: 5 }, 'invalid args `printerName` for command `open_cash_drawer`: invalid type: integer `5`, expected a string'],
      ['log_write', {}, 'invalid args `record` for command `log_write`: command log_write missing required key record'],
      ['log_write', { record: ['info', 'm', null, null] }, 'invalid args `record` for command `log_write`: invalid length 4, expected struct LogRecordIn with 5 elements'],
      ['log_write', { record: { level: 'info', message: 'm', fields: null } }, 'invalid args `record` for command `log_write`: missing field `sink`'],
      ['log_write', { record: 'x' }, 'invalid args `record` for command `log_write`: invalid type: string "x", expected struct LogRecordIn'],
      ['app_info', [1], 'invalid args for command `app_info`: invalid type: sequence, expected a JSON object of arguments'],
    ];
    for (const [name, args, text] of argumentCases) {
      assert.deepEqual(await invoke(driver, name, args), rejected(text), `${name} ${JSON.stringify(args)}`);
    }
    // The refused write touched nothing.
    assert.equal(await exists(join(ws.home.configHome, IDENTIFIER)), false);
  });
});

test('log records reach standard error after the shell redacts them', async (t) => {
  await withMainWindow(t, async (ws, driver) => {
    const session = /** @type {NonNullable<typeof ws.session>} */ (ws.session);
    const records = [
      { level: 'error', message: 'e2e render failed', fields: { code: 'unknown', request_id: null }, requestId: null, sink: 'ui', ts: 'x' },
      { level: 'warn', message: 'e2e with id', fields: { zeta: 1, access_token: 'abc', note: 'Bearer x', nested: { email: 'a@b' } }, requestId: 'r-1', sink: 'pos' },
      ['INFO', 'e2e array form', 'نص عربي', null, 'ui'],
      { level: 'debug', message: 'e2e debug dropped', fields: {}, sink: 'ui' },
      // A line feed in the message cannot start a line of its own.
      { level: 'warn', message: 'e2e forged\n[ERROR] ui e2e fake', fields: {}, requestId: 'r\r\n2', sink: 'ui' },
    ];
    for (const record of records) assert.deepEqual(await invoke(driver, 'log_write', { record }), resolved(null));

    const expected = [
      '[ERROR] ui e2e render failed {"code":"unknown","request_id":null}',
      '[WARN] pos e2e with id request_id=r-1 {"access_token":"[redacted]","nested":{"email":"[redacted]"},"note":"[redacted]","zeta":1}',
      '[INFO] ui e2e array form "نص عربي"',
      '[WARN] ui e2e forged\\n[ERROR] ui e2e fake request_id=r\\r\\n2 {}',
    ];
    const stderr = await waitFor(
      async () => {
        const text = await session.shellStderr();
        return expected.every((line) => text.includes(`${line}\n`)) ? text : undefined;
      },
      { timeoutMs: WAIT_MS, what: 'the log lines on standard error' },
    );
    const lines = stderr.split('\n').filter((line) => line.includes(' e2e '));
    assert.deepEqual(lines, expected);
  });
});

test('the server address and the session are kept in owner-only files', async (t) => {
  await withMainWindow(t, async (ws, driver) => {
    const dir = join(ws.home.configHome, IDENTIFIER);
    const settings = join(dir, 'zelqora-desktop.json');
    const session = join(dir, 'zelqora-session.json');

    assert.deepEqual(await invoke(driver, 'read_settings'), resolved(null));
    assert.deepEqual(await invoke(driver, 'read_auth_session'), resolved(null));
    assert.deepEqual(await invoke(driver, 'clear_auth_session'), resolved(null));

    assert.deepEqual(
      await invoke(driver, 'write_settings', { webAppUrl: '  http://localhost:8080/api/v1/ ' }),
      resolved('http://localhost:8080/api/v1'),
    );
    assert.equal(await readFile(settings, 'utf8'), '{"web_app_url":"http://localhost:8080/api/v1"}');
    assert.equal(await mode(dir), 0o700);
    assert.equal(await mode(settings), 0o600);
    assert.deepEqual(await invoke(driver, 'read_settings'), resolved('http://localhost:8080/api/v1'));

    // Refused addresses leave the file as it was.
    for (const [webAppUrl, text] of [['http://10.0.0.5', 'Insecure'], ['https://localhost/?', 'Invalid'], [' ', 'Missing']]) {
      assert.deepEqual(await invoke(driver, 'write_settings', { webAppUrl }), rejected(text));
    }
    assert.equal(await readFile(settings, 'utf8'), '{"web_app_url":"http://localhost:8080/api/v1"}');

    // A hand edit is read as stored; other keys go on the next save.
    await writeFile(settings, '{"theme":"dark","web_app_url":"https://hand.example/"}');
    assert.deepEqual(await invoke(driver, 'read_settings'), resolved('https://hand.example/'));
    assert.deepEqual(await invoke(driver, 'write_settings', { webAppUrl: 'https://pos.example//' }), resolved('https://pos.example'));
    assert.equal(await readFile(settings, 'utf8'), '{"web_app_url":"https://pos.example"}');
    assert.equal(await mode(settings), 0o600);

    const sessionJson = JSON.stringify({ token: 'eyJ.a.b', user: { name: 'سارة' }, tenant: { currency: 'SAR' } }, null, 1);
    assert.deepEqual(await invoke(driver, 'write_auth_session', { sessionJson }), resolved(null));
    assert.equal(await readFile(session, 'utf8'), sessionJson);
    assert.equal(await mode(session), 0o600);
    assert.deepEqual(await invoke(driver, 'read_auth_session'), resolved(sessionJson));

    assert.deepEqual(await invoke(driver, 'write_auth_session', { sessionJson: '' }), resolved(null));
    assert.deepEqual(await invoke(driver, 'read_auth_session'), resolved(''));

    // A copy a killed save left behind holds the tokens too: sign-out removes it.
    const leftOver = join(dir, '.zelqora-session.json.Qx81Zb');
    await writeFile(leftOver, sessionJson);
    assert.deepEqual(await invoke(driver, 'clear_auth_session'), resolved(null));
    assert.equal(await exists(session), false);
    assert.equal(await exists(leftOver), false);
    assert.equal(await exists(dir), true);
    assert.deepEqual(await invoke(driver, 'read_auth_session'), resolved(null));
    assert.deepEqual(await invoke(driver, 'clear_auth_session'), resolved(null));
  });
});

test('a refusal whose text is not UTF-8 still reaches the page as a refusal', async (t) => {
  // The configuration folder's path holds a byte that is not UTF-8 (a
  // Latin-1 "é"), set by a wrapper: the test's own environment is text.
  // The folder there is a link, so every save is refused with a text that
  // names the path.
  const wrapperDir = await mkdtemp(join(tmpdir(), 'zq-latin1-'));
  teardown(t, () => rm(wrapperDir, { recursive: true, force: true }));
  const wrapper = join(wrapperDir, 'zelqora');
  await writeFile(wrapper, `#!/bin/sh\nexport XDG_CONFIG_HOME="$XDG_CONFIG_HOME/$(printf 'caf\\351')"\nexec '${defaultShellPath()}' "$@"\n`);
  await chmod(wrapper, 0o755);
  await withWorkstation(t, { driver: true, shellPath: wrapper }, async (ws) => {
    const driver = /** @type {NonNullable<typeof ws.session>} */ (ws.session).driver;
    await waitForBridge(driver);
    const configHome = Buffer.concat([Buffer.from(`${ws.home.configHome}/caf`), Buffer.from([0xe9])]);
    const elsewhere = join(ws.home.root, 'elsewhere');
    await mkdir(elsewhere);
    await mkdir(configHome);
    await symlink(elsewhere, Buffer.concat([configHome, Buffer.from(`/${IDENTIFIER}`)]));

    const refusal = `the configuration directory ${ws.home.configHome}/caf\uFFFD/${IDENTIFIER} is a symbolic link`;
    assert.deepEqual(await invoke(driver, 'write_settings', { webAppUrl: 'https://pos.example' }), rejected(refusal));
    assert.deepEqual(await invoke(driver, 'write_auth_session', { sessionJson: '{}' }), rejected(refusal));
    assert.deepEqual(await invoke(driver, 'read_settings'), resolved(null));
    // The page's own adapter turns the refusal into a failed save.
    assert.equal(await inPage(driver, `${ADAPTER} return platform.runtime.saveApiBaseUrl('https://pos.example');`), false);
  });
});

test('the customer display opens once, 1024 × 768, and again after it was closed', async (t) => {
  await withMainWindow(t, async (ws, driver) => {
    const session = /** @type {NonNullable<typeof ws.session>} */ (ws.session);
    const pid = await session.programPid();
    const mainHandle = await driver.getWindowHandle();

    assert.deepEqual(await invoke(driver, 'open_customer_display'), resolved(null));
    const [display] = await ws.x.waitForWindows({ pid, name: DISPLAY_TITLE });
    const geometry = await ws.x.windowGeometry(display);
    assert.deepEqual([geometry.width, geometry.height], [1024, 768]);
    assert.deepEqual(await ws.x.minSize(display), { width: 640, height: 480 });
    assert.equal(await ws.x.windowTitle(display), DISPLAY_TITLE);

    // The display's page: the shell's own page with the display fragment.
    const handles = await driver.getAllWindowHandles();
    assert.equal(handles.length, 2);
    const displayHandle = /** @type {string} */ (handles.find((h) => h !== mainHandle));
    await driver.switchTo().window(displayHandle);
    assert.equal(await driver.getCurrentUrl(), 'zelqora://localhost/index.html#customer-display');
    await driver.switchTo().window(mainHandle);

    // A second call keeps the one window.
    assert.deepEqual(await invoke(driver, 'open_customer_display'), resolved(null));
    assert.deepEqual(await ws.x.findWindows({ pid, name: DISPLAY_TITLE }), [display]);
    assert.equal((await driver.getAllWindowHandles()).length, 2);

    // The user closes it; the next call opens a new one.
    await driver.switchTo().window(displayHandle);
    await driver.close();
    await driver.switchTo().window(mainHandle);
    await waitFor(async () => (await ws.x.findWindows({ pid, name: DISPLAY_TITLE })).length === 0, {
      timeoutMs: WAIT_MS,
      what: 'the display window to close',
    });
    assert.deepEqual(await invoke(driver, 'open_customer_display'), resolved(null));
    const [reopened] = await ws.x.waitForWindows({ pid, name: DISPLAY_TITLE });
    assert.notEqual(reopened, display);
    const again = await ws.x.windowGeometry(reopened);
    assert.deepEqual([again.width, again.height], [1024, 768]);
    assert.equal((await driver.getAllWindowHandles()).length, 2);
  });
});

test('start-up removes what a killed workstation left behind', async (t) => {
  await withWorkstation(t, {}, async (ws) => {
    const dir = join(ws.home.configHome, IDENTIFIER);
    await mkdir(dir, { recursive: true, mode: 0o700 });
    const planted = [join(dir, '.zelqora-session.json.k3Jd9a'), join(dir, '.zelqora-desktop.json.00Zz11'),
                     join(ws.home.runtimeDir, 'zelqora-job-Pq72sT')];
    const kept = [join(dir, 'zelqora-session.json'), join(dir, 'notes.zelqora-session.json.k3Jd9a')];
    for (const path of [...planted, ...kept]) await writeFile(path, '{"token":"t"}');
    const shell = await ws.launchShell();
    await shell.waitForStderr('launching native Zelqora desktop workstation', WAIT_MS);
    for (const path of planted) assert.equal(await exists(path), false, `${path} is still there`);
    for (const path of kept) assert.equal(await exists(path), true, `${path} was removed`);
  });
});

test('frames inside a page reach no command', async (t) => {
  await withMainWindow(t, async (ws, driver) => {
    // An opaque-origin sandboxed frame and a same-origin frame, each
    // posting straight to the native channel.
    await driver.executeScript(`
      for (const [id, sandbox] of [['opaque', 'allow-scripts'], ['same', null]]) {
        const frame = document.createElement('iframe');
        frame.id = 'zq-' + id;
        if (sandbox !== null) frame.setAttribute('sandbox', sandbox);
        frame.src = 'about:blank';
        document.body.appendChild(frame);
      }`);
    const calls = [
      JSON.stringify({ cmd: 'write_settings', args: { webAppUrl: 'https://frame.example' } }),
      JSON.stringify({ token: '0'.repeat(32), cmd: 'write_auth_session', args: { sessionJson: '{}' } }),
    ];
    for (const id of ['opaque', 'same']) {
      await driver.switchTo().frame(await driver.findElement({ id: `zq-${id}` }));
      const answers = await driver.executeAsyncScript(
        `const [calls, done] = arguments;
         const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zqInvoke;
         if (!channel) return done({ bridge: typeof window.__NATIVE_BRIDGE__, answers: 'no channel' });
         Promise.all(calls.map((m) => channel.postMessage(m).then((v) => ({ ok: v }), (e) => ({ refused: String(e && e.message || e) }))))
           .then((answers) => done({ bridge: typeof window.__NATIVE_BRIDGE__, answers }));`,
        calls,
      );
      await driver.switchTo().defaultContent();
      assert.deepEqual(answers, { bridge: 'undefined', answers: [{ refused: FOREIGN_CALLER }, { refused: FOREIGN_CALLER }] }, id);
    }
    // Nothing was written; the page itself is still answered.
    assert.equal(await exists(join(ws.home.configHome, IDENTIFIER)), false);
    assert.deepEqual(await invoke(driver, 'read_settings'), resolved(null));
  });
});

test('no frame shows a page of ours, so no framed page reaches the bridge through its parent', async (t) => {
  await withMainWindow(t, async (ws, driver) => {
    const { shellStderr } = /** @type {NonNullable<typeof ws.session>} */ (ws.session);
    // Frames of our own origin, each of which the asset protocol answers with the page.
    const sources = [
      ['index.html', 'zelqora://localhost/index.html'],
      ['/', 'zelqora://localhost/'],
      ['/no/such/page', 'zelqora://localhost/no/such/page'],
      ['index.html#customer-display', 'zelqora://localhost/index.html#customer-display'],
      ['zelqora://localhost/index.html?framed', 'zelqora://localhost/index.html?framed'],
    ];
    await driver.executeScript(
      `for (const [i, [src]] of arguments[0].entries()) {
         const frame = document.createElement('iframe');
         frame.id = 'zq-framed-' + i;
         frame.src = src;
         document.body.appendChild(frame);
       }
       // A frame the page writes itself runs no script of its own either.
       const inline = document.createElement('iframe');
       inline.srcdoc = '<script>parent.__zqInlineRan = true<\/script>';
       document.body.appendChild(inline);`,
      sources,
    );
    const framed = () => driver.executeScript(`return [...document.querySelectorAll('iframe[id^="zq-framed-"]')]
      .map((frame) => ({ url: frame.contentDocument.URL, page: frame.contentDocument.getElementById('root') !== null }));`);
    const refusals = async () => (await shellStderr()).split('\n').filter((line) => line.includes('in a frame'));
    // Settled: every frame refused, or one of them showing the page.
    await waitFor(async () => (await refusals()).length >= sources.length || (await framed()).some((f) => f.page), {
      timeoutMs: WAIT_MS,
      what: 'the framed pages refused or shown',
    });
    await waitFor(async () => (await refusals()).length >= sources.length || (await framed()).every((f) => f.page), {
      timeoutMs: WAIT_MS,
      what: 'every framed page refused or shown',
    });
    assert.deepEqual(await framed(), sources.map(() => ({ url: 'about:blank', page: false })));
    assert.deepEqual(
      (await refusals()).sort(),
      sources.map(([, uri]) => `[WARN] zelqora_desktop_lib refused to show ${uri} in a frame`).sort(),
    );
    assert.equal(await driver.executeScript('return window.__zqInlineRan === true'), false);

    // What a script of a framed page would do: call the bridge through its parent.
    for (let i = 0; i < sources.length; i++) {
      await driver.switchTo().frame(await driver.findElement({ id: `zq-framed-${i}` }));
      const outcome = await driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         if (document.getElementById('root') === null) return done('no page');
         parent.__NATIVE_BRIDGE__.invoke('write_settings', { webAppUrl: 'https://framed.example' })
           .then(() => done('written'), (e) => done('refused: ' + e));`,
      );
      await driver.switchTo().defaultContent();
      assert.equal(outcome, 'no page', sources[i][0]);
    }
    assert.equal(await exists(join(ws.home.configHome, IDENTIFIER)), false);
    assert.deepEqual(await invoke(driver, 'read_settings'), resolved(null));
  });
});

test('calls in flight while the customer display closes are answered safely', async (t) => {
  // A drawer pulse that takes a second, so the display's call is still
  // running when its window goes.
  const bin = await mkdtemp(join(tmpdir(), 'zq-slow-lp-'));
  teardown(t, () => rm(bin, { recursive: true, force: true }));
  await writeFile(join(bin, 'lp'), '#!/bin/sh\nexec sleep 1\n', { mode: 0o755 });
  const env = { CUPS_SERVER: '/nonexistent/zq-cups.sock', PATH: `${bin}:${process.env.PATH}` };
  await withWorkstation(t, { driver: true, env }, async (ws) => {
    const session = /** @type {NonNullable<typeof ws.session>} */ (ws.session);
    // The program that runs now must still be the one running at the end.
    const program = await session.programPid();
    const { driver } = session;
    await waitForBridge(driver);
    const mainHandle = await driver.getWindowHandle();
    for (let round = 0; round < 2; round++) {
      assert.deepEqual(await invoke(driver, 'open_customer_display'), resolved(null));
      const displayHandle = await driver.wait(
        async () => (await driver.getAllWindowHandles()).find((h) => h !== mainHandle),
        WAIT_MS,
        'the display window',
      );
      await driver.switchTo().window(displayHandle);
      await driver.wait(
        async () => driver.executeScript('return typeof window.__NATIVE_BRIDGE__?.invoke === "function"'),
        WAIT_MS,
        'the bridge in the display',
      );
      // Calls that answer at once and one that answers later, then the
      // window closes under them.
      await driver.executeScript(`
        const bridge = window.__NATIVE_BRIDGE__;
        bridge.invoke('open_cash_drawer', { printerName: 'slow' });
        for (let i = 0; i < 20; i++) { bridge.invoke('app_info', {}); bridge.invoke('list_printers', {}); }`);
      await driver.close();
      await driver.switchTo().window(mainHandle);
      // The display's pulse ends after the window is gone; the shell goes on.
      await new Promise((resolve) => setTimeout(resolve, 1500));
      assert.equal((await invoke(driver, 'app_info')).ok, true, 'the main window is still answered');
    }
    assert.equal(await isAlive(program), true, 'the shell ended');
    assert.doesNotMatch(await session.shellStderr(), /AddressSanitizer|runtime error/);
  });
});
