// The device commands called from a page of the real workstation window,
// printing through a private CUPS scheduler whose two queues ("receipt", the
// default, and "kitchen") write each job's bytes to a file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { access, mkdir, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { withWorkstation, isAlive, startPrivateCups } from '../harness/index.mjs';

const PULSE = [0x1b, 0x70, 0x00, 0x19, 0xfa];
const JOB_FILES = ['zelqora_print_job.bin', 'zelqora_cash_drawer.bin'];

/** @param {string} path */
const exists = (path) => access(path).then(() => true, () => false);

/**
 * Calls a workstation command through the page's bridge.
 * @param {import('selenium-webdriver').WebDriver} driver
 * @param {string} name
 * @param {object} args
 * @returns {Promise<{ok: true, value: unknown} | {ok: false, error: string}>}
 */
function invoke(driver, name, args = {}) {
  return driver.executeAsyncScript(
    `const [name, args, done] = arguments;
     window.__NATIVE_BRIDGE__.invoke(name, args).then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, error: String(error) }));`,
    name,
    args,
  );
}

const device = (/** @type {string} */ name) => ({ name, vendorId: null, productId: null });

test('printers, raw printing and the drawer reach the CUPS queues from the page', async (t) => {
  const cups = await startPrivateCups(t);
  // The shell's temporary directory, to see that no job file is left behind.
  const shellTmp = join(cups.dir, 'shell-tmp');
  await mkdir(shellTmp);

  await withWorkstation(t, { driver: true, env: { ...cups.env, TMPDIR: shellTmp } }, async (ws) => {
    const session = /** @type {NonNullable<typeof ws.session>} */ (ws.session);
    const { driver } = session;
    await driver.wait(
      async () => driver.executeScript('return typeof window.__NATIVE_BRIDGE__?.invoke === "function"'),
      20_000,
      'the command bridge did not appear in the page',
    );

    // The printer list, with the record's members in their order.
    const listed = await invoke(driver, 'list_printers');
    assert.deepEqual(listed, { ok: true, value: [device('kitchen'), device('receipt')] });
    assert.deepEqual(
      await driver.executeAsyncScript(
        `const done = arguments[0];
         window.__NATIVE_BRIDGE__.invoke('list_printers', {}).then((v) => done(Object.keys(v[0])));`,
      ),
      ['name', 'vendorId', 'productId'],
    );

    // Every byte value reaches the default queue unchanged.
    const data = [...Array(256).keys(), ...[...Array(256).keys()].reverse()];
    await cups.empty('receipt');
    await cups.empty('kitchen');
    assert.deepEqual(await invoke(driver, 'print_raw', { data }), { ok: true, value: null });
    assert.deepEqual(await cups.printed('receipt'), data);
    assert.deepEqual(await cups.printed('kitchen'), []);

    // A byte out of range is refused before anything is written or printed.
    await cups.empty('receipt');
    const refused = await invoke(driver, 'print_raw', { data: [27, 64, 256] });
    assert.equal(refused.ok, false);
    assert.match(/** @type {{error: string}} */ (refused).error, /^invalid args `data` for command `print_raw`/);
    assert.deepEqual(await invoke(driver, 'print_raw', { data: [] }), { ok: true, value: null });
    assert.deepEqual(await cups.printed('receipt'), []);

    // The drawer pulse: the named queue, then the default one without a name.
    await cups.empty('receipt');
    assert.deepEqual(await invoke(driver, 'open_cash_drawer', { printerName: 'kitchen' }), { ok: true, value: null });
    assert.deepEqual(await cups.printed('kitchen'), PULSE);
    assert.deepEqual(await cups.printed('receipt'), []);
    for (const args of [{}, { printerName: null }, { printerName: '' }]) {
      await cups.empty('receipt');
      await cups.empty('kitchen');
      assert.deepEqual(await invoke(driver, 'open_cash_drawer', args), { ok: true, value: null });
      assert.deepEqual(await cups.printed('receipt'), PULSE, JSON.stringify(args));
      assert.deepEqual(await cups.printed('kitchen'), []);
    }
    assert.deepEqual(await readdir(shellTmp).then((names) => names.filter((n) => JOB_FILES.includes(n))), []);

    // With the scheduler gone every command still answers, and the shell
    // keeps running.
    await cups.stop();
    assert.deepEqual(await invoke(driver, 'list_printers'), { ok: true, value: [] });
    assert.deepEqual(await invoke(driver, 'print_raw', { data: [1, 2, 3] }), { ok: true, value: null });
    assert.deepEqual(await invoke(driver, 'open_cash_drawer', {}), { ok: true, value: null });
    assert.deepEqual(await invoke(driver, 'open_cash_drawer', { printerName: 'kitchen' }), { ok: true, value: null });
    for (const name of JOB_FILES) assert.equal(await exists(join(shellTmp, name)), false, `${name} was left behind`);
    assert.equal(await isAlive(await session.shellPid()), true, 'the shell stopped');
    const info = await invoke(driver, 'app_info');
    assert.equal(info.ok, true, 'the shell no longer answers commands');
  });
});
