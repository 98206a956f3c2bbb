// The device commands called from a page of the real workstation window,
// printing through a private CUPS scheduler whose two queues ("receipt", the
// default, and "kitchen") write each job's bytes to a file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { access, chmod, mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { withWorkstation, isAlive, startPrivateCups, waitForBridge } from '../harness/index.mjs';

const PULSE = [0x1b, 0x70, 0x00, 0x19, 0xfa];
/** The job files the shell writes (one fresh file per job) and any it once wrote. */
const isJobFile = (/** @type {string} */ name) => /^zelqora[-_]/.test(name);
/** @param {string} dir */
const jobFiles = async (dir) => (await readdir(dir)).filter(isJobFile);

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

const device = (/** @type {string} */ name, isDefault = false) => ({ name, vendorId: null, productId: null, isDefault });

test('printers, raw printing and the drawer reach the CUPS queues from the page', async (t) => {
  const cups = await startPrivateCups(t);
  // The shell's temporary directory, to see that no job file goes there.
  const shellTmp = join(cups.dir, 'shell-tmp');
  await mkdir(shellTmp);

  await withWorkstation(t, { driver: true, env: { ...cups.env, TMPDIR: shellTmp } }, async (ws) => {
    const session = /** @type {NonNullable<typeof ws.session>} */ (ws.session);
    const { driver } = session;
    await waitForBridge(driver);

    // The printer list, the default destination marked, with the record's members in their order.
    const listed = await invoke(driver, 'list_printers');
    assert.deepEqual(listed, { ok: true, value: [device('kitchen'), device('receipt', true)] });
    assert.deepEqual(
      await driver.executeAsyncScript(
        `const done = arguments[0];
         window.__NATIVE_BRIDGE__.invoke('list_printers', {}).then((v) => done(Object.keys(v[0])));`,
      ),
      ['name', 'vendorId', 'productId', 'isDefault'],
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

    // A job for a named queue comes out of that queue only.
    await cups.empty('kitchen');
    assert.deepEqual(await invoke(driver, 'print_raw', { data: [0x1b, 0x40, 0x0a], printerName: 'kitchen' }), { ok: true, value: null });
    assert.deepEqual(await cups.printed('kitchen'), [0x1b, 0x40, 0x0a]);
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
    assert.deepEqual(await jobFiles(shellTmp), []);
    assert.deepEqual(await jobFiles(ws.home.runtimeDir), []);

    // With the scheduler gone every command still answers: the list is
    // empty, and each job is refused with what lp said.
    await cups.stop();
    assert.deepEqual(await invoke(driver, 'list_printers'), { ok: true, value: [] });
    const noDefault = 'lp exited with status 1: lp: Error - No default destination.';
    assert.deepEqual(await invoke(driver, 'print_raw', { data: [1, 2, 3] }), {
      ok: false,
      error: `print job on the default printer failed: ${noDefault}`,
    });
    assert.deepEqual(await invoke(driver, 'open_cash_drawer', {}), {
      ok: false,
      error: `cash drawer pulse on the default printer failed: ${noDefault}`,
    });
    const named = await invoke(driver, 'open_cash_drawer', { printerName: 'kitchen' });
    assert.equal(named.ok, false);
    assert.match(/** @type {{error: string}} */ (named).error, /^cash drawer pulse on printer "kitchen" failed: lp exited with status 1: lp: /);
    assert.deepEqual(await jobFiles(ws.home.runtimeDir), []);
    // One warning line for each failed job.
    const warnings = (await session.shellStderr()).split('\n').filter((l) => l.startsWith('[WARN] zelqora_desktop_lib '));
    assert.equal(warnings.filter((l) => / failed: lp exited with status 1: /.test(l)).length, 3, warnings.join('\n'));
    assert.equal(await isAlive(await session.shellPid()), true, 'the shell stopped');
    const info = await invoke(driver, 'app_info');
    assert.equal(info.ok, true, 'the shell no longer answers commands');
  });
});

/**
 * Stand-in `lp` on PATH in front of the real one: the printer "hang" never
 * answers (a scheduler that accepts and then stalls), "broken" fails with a
 * message of its own; every other job goes to the real lp. Each run notes
 * its destination in `runs.log`.
 * @param {string} dir
 */
async function standInLp(dir) {
  const bin = join(dir, 'bin');
  await mkdir(bin);
  const log = join(dir, 'runs.log');
  await writeFile(log, '');
  await writeFile(
    join(bin, 'lp'),
    `#!/bin/sh
dest=default
[ "$1" = "-d" ] && dest="$2"
echo "$dest" >> '${log}'
case "$dest" in
  hang) exec sleep 600 ;;
  broken) echo "lp: Error - The printer is not responding." >&2; exit 1 ;;
esac
exec /usr/bin/lp "$@"
`,
  );
  await chmod(join(bin, 'lp'), 0o755);
  return { bin, log: async () => (await readFile(log, 'utf8')).split('\n').filter(Boolean) };
}

test('a hung or failing printer never holds the workstation, and jobs keep their order', async (t) => {
  const cups = await startPrivateCups(t);
  const lp = await standInLp(cups.dir);
  const env = { ...cups.env, PATH: `${lp.bin}:${process.env.PATH}` };

  await withWorkstation(t, { driver: true, env }, async (ws) => {
    const session = /** @type {NonNullable<typeof ws.session>} */ (ws.session);
    const { driver } = session;
    await waitForBridge(driver);

    // The drawer pulse on a printer that never answers, then a receipt: the
    // receipt waits for its turn, the page does not.
    await cups.empty('receipt');
    await driver.executeScript(`
      window.__jobs = [];
      const note = (name) => (value) => window.__jobs.push([name, value == null ? null : String(value), performance.now()]);
      window.__started = performance.now();
      window.__NATIVE_BRIDGE__.invoke('open_cash_drawer', { printerName: 'hang' }).then(note('pulse ok'), note('pulse'));
      window.__NATIVE_BRIDGE__.invoke('print_raw', { data: [0x1d, 0x72] }).then(note('receipt'), note('receipt failed'));`);
    const timings = await driver.executeAsyncScript(`
      const done = arguments[0];
      (async () => {
        const times = [];
        for (let i = 0; i < 3; i++) {
          const t0 = performance.now();
          await window.__NATIVE_BRIDGE__.invoke('app_info', {});
          times.push(performance.now() - t0);
        }
        done(times);
      })();`);
    t.diagnostic(`app_info while a print hangs: ${timings.map((ms) => ms.toFixed(1)).join(', ')} ms`);
    assert.ok(timings[0] < 50, `app_info took ${timings[0]} ms while a print hung`);

    // A second launch meanwhile hands over and ends at once, silently.
    const second = await ws.launchShell({ args: ['again'] });
    const launched = Date.now();
    assert.deepEqual(await second.waitExit(11_000), { code: 0, signal: null });
    assert.ok(Date.now() - launched < 11_000);
    assert.equal(second.stderr(), '');

    // The hung pulse is given up at its time limit; then the receipt prints.
    const jobs = await driver.wait(
      async () => {
        const j = await driver.executeScript('return window.__jobs');
        return j.length === 2 ? j : null;
      },
      30_000,
      'the two jobs to answer',
    );
    assert.deepEqual(jobs.map(([name, value]) => [name, value]), [
      ['pulse', 'cash drawer pulse on printer "hang" failed: lp did not finish within 15 s'],
      ['receipt', null],
    ]);
    const started = await driver.executeScript('return window.__started');
    assert.ok(jobs[0][2] - started >= 14_000, `the pulse was given up after ${jobs[0][2] - started} ms`);
    assert.deepEqual(await cups.printed('receipt'), [0x1d, 0x72]);

    // Under a burst, each drawer pulse still reaches the printing system
    // before the receipt that was asked for after it.
    await driver.executeAsyncScript(`
      const done = arguments[0];
      const bridge = window.__NATIVE_BRIDGE__;
      const calls = [];
      for (let i = 0; i < 4; i++) {
        calls.push(bridge.invoke('open_cash_drawer', { printerName: 'kitchen' }));
        calls.push(bridge.invoke('print_raw', { data: [i] }));
        calls.push(bridge.invoke('list_printers', {}));
      }
      Promise.all(calls).then(done, (e) => done(String(e)));`);
    assert.deepEqual((await lp.log()).slice(2), Array(4).fill(['kitchen', 'default']).flat());

    // A failing printer is told with lp's own words, and one warning line.
    assert.deepEqual(await invoke(driver, 'open_cash_drawer', { printerName: 'broken' }), {
      ok: false,
      error: 'cash drawer pulse on printer "broken" failed: lp exited with status 1: lp: Error - The printer is not responding.',
    });
    assert.ok(
      (await session.shellStderr()).includes(
        '[WARN] zelqora_desktop_lib cash drawer pulse on printer "broken" failed: lp exited with status 1: lp: Error - The printer is not responding.\n',
      ),
    );
    // A name with a control character is refused before anything runs.
    const cut = await invoke(driver, 'open_cash_drawer', { printerName: 'kitchen\u0000evil' });
    assert.equal(cut.ok, false);
    assert.match(/** @type {{error: string}} */ (cut).error, /^invalid args `printerName` for command `open_cash_drawer`: invalid value/);
    assert.equal((await lp.log()).length, 2 + 8 + 1);

    assert.deepEqual(await jobFiles(ws.home.runtimeDir), []);
  });
});
