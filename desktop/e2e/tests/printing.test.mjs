// The device commands called from a page of the real workstation window,
// printing through a private CUPS scheduler whose two queues ("receipt", the
// default, and "kitchen") write each job's bytes to a file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { access, chmod, mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { withWorkstation, isAlive, startPrivateCups, waitForBridge, startDriver, waitFor, WAIT_MS } from '../harness/index.mjs';
import { waitGone } from '../harness/proc.mjs';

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
    // The program that runs now must still be the one running at the end.
    const program = await session.programPid();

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
    assert.equal(await isAlive(program), true, 'the shell stopped');
    const info = await invoke(driver, 'app_info');
    assert.equal(info.ok, true, 'the shell no longer answers commands');
  });
});

/**
 * Stand-in `lp` on PATH in front of the real one: the printer "hang" never
 * answers (a scheduler that accepts and then stalls), "broken" fails with a
 * message of its own, "latin1" with one that is not UTF-8 (a Latin-1 "é");
 * every other job goes to the real lp. Each run notes its destination in
 * `runs.log`.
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
  latin1) printf 'lp: Erreur - imprimante d\\351connect\\351e\\n' >&2; exit 1 ;;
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

    // Receipts queued on a printer that never answers, then the drawer
    // pulse: the page is never held, and each job is told within its own
    // limit from when it was asked, not one limit after another.
    await driver.executeScript(`
      window.__jobs = [];
      const note = (name) => (value) => window.__jobs.push([name, value == null ? null : String(value), performance.now()]);
      window.__started = performance.now();
      for (let i = 0; i < 4; i++)
        window.__NATIVE_BRIDGE__.invoke('print_raw', { data: [0x1d, 0x72, i], printerName: 'hang' }).then(note('receipt ok'), note('receipt'));
      window.__NATIVE_BRIDGE__.invoke('open_cash_drawer', { printerName: 'hang' }).then(note('pulse ok'), note('pulse'));`);
    // Other commands are answered meanwhile: before any of those jobs is told.
    const { timings, toldBefore } = await driver.executeAsyncScript(`
      const done = arguments[0];
      (async () => {
        const times = [];
        for (let i = 0; i < 3; i++) {
          const t0 = performance.now();
          await window.__NATIVE_BRIDGE__.invoke('app_info', {});
          times.push(performance.now() - t0);
        }
        done({ timings: times, toldBefore: window.__jobs.length });
      })();`);
    t.diagnostic(`app_info while a print hangs: ${timings.map((ms) => ms.toFixed(1)).join(', ')} ms`);
    assert.equal(toldBefore, 0, 'app_info waited for the hung jobs');

    // A second launch meanwhile hands over and ends at once, silently.
    const second = await ws.launchShell({ args: ['again'] });
    const launched = Date.now();
    // The later launch's own limit: it waits at most 8 s for the hand-over.
    assert.deepEqual(await second.waitExit(11_000), { code: 0, signal: null });
    assert.ok(Date.now() - launched < 11_000);
    assert.equal(second.stderr(), '');

    // The first receipt is given up at its limit; the jobs behind it are told
    // at theirs (those asked at once, together), the pulse included: long
    // before the five limits one after another that the queue would take.
    const jobs = await driver.wait(
      async () => {
        const j = await driver.executeScript('return window.__jobs');
        return j.length === 5 ? j : null;
      },
      60_000,
      'the five jobs to answer',
    );
    const started = await driver.executeScript('return window.__started');
    t.diagnostic(`told after: ${jobs.map(([name, , at]) => `${name} ${((at - started) / 1000).toFixed(1)} s`).join(', ')}`);
    const hung = 'lp did not finish within 15 s';
    const waited = 'it waited 15 s behind earlier jobs that did not finish';
    assert.deepEqual(jobs[0].slice(0, 2), ['receipt', `print job on printer "hang" failed: ${hung}`]);
    for (const [name, text] of jobs.slice(1)) {
      const subject = name === 'pulse' ? 'cash drawer pulse' : 'print job';
      assert.ok([hung, waited].map((why) => `${subject} on printer "hang" failed: ${why}`).includes(text), `${name}: ${text}`);
    }
    assert.equal(jobs.filter(([name]) => name === 'pulse').length, 1);
    for (const [name, , at] of jobs) {
      assert.ok(at - started >= 14_000, `${name} was told after ${at - started} ms, before its limit`);
      assert.ok(at - started < 30_000, `${name} was told after ${at - started} ms: it waited for the jobs before it`);
    }

    // The queue goes on: the next receipt prints.
    await cups.empty('receipt');
    assert.deepEqual(await invoke(driver, 'print_raw', { data: [0x1d, 0x72] }), { ok: true, value: null });
    assert.deepEqual(await cups.printed('receipt'), [0x1d, 0x72]);

    // (The jobs behind the hung one ran lp with what was left of their limit, or not at all.)
    const before = (await lp.log()).length;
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
    assert.deepEqual((await lp.log()).slice(before), Array(4).fill(['kitchen', 'default']).flat());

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
    // A message that is not UTF-8 still makes a rejection, its bad bytes replaced.
    const latin1 = 'lp exited with status 1: lp: Erreur - imprimante d\uFFFDconnect\uFFFDe';
    assert.deepEqual(await invoke(driver, 'open_cash_drawer', { printerName: 'latin1' }), {
      ok: false,
      error: `cash drawer pulse on printer "latin1" failed: ${latin1}`,
    });
    assert.deepEqual(await invoke(driver, 'print_raw', { data: [1], printerName: 'latin1' }), {
      ok: false,
      error: `print job on printer "latin1" failed: ${latin1}`,
    });
    // A name with a control character is refused before anything runs.
    const cut = await invoke(driver, 'open_cash_drawer', { printerName: 'kitchen\u0000evil' });
    assert.equal(cut.ok, false);
    assert.match(/** @type {{error: string}} */ (cut).error, /^invalid args `printerName` for command `open_cash_drawer`: invalid value/);
    assert.equal((await lp.log()).length, before + 8 + 1 + 2);

    assert.deepEqual(await jobFiles(ws.home.runtimeDir), []);
  });
});

test('asked to stop while lp hangs, the workstation ends lp with its process group and removes the job file', async (t) => {
  const cups = await startPrivateCups(t);
  // A stand-in lp that ignores SIGTERM and never ends; it notes its pid.
  const bin = join(cups.dir, 'deaf-bin');
  await mkdir(bin);
  const pidFile = join(cups.dir, 'lp.pid');
  await writeFile(join(bin, 'lp'), `#!/bin/sh\ntrap '' TERM\necho $$ > '${pidFile}'\nexec sleep 600\n`, { mode: 0o755 });
  const env = { ...cups.env, PATH: `${bin}:${process.env.PATH}` };

  await withWorkstation(t, {}, async (ws) => {
    const session = await startDriver({ display: ws.display, bus: ws.bus, home: ws.home, env });
    try {
      await waitForBridge(session.driver);
      await session.driver.executeScript(`window.__NATIVE_BRIDGE__.invoke('print_raw', { data: [0x1b, 0x40, 0x0a] });`);
      const lpPid = await waitFor(async () => Number((await readFile(pidFile, 'utf8').catch(() => '')).trim()) || null, {
        timeoutMs: WAIT_MS,
        what: 'lp to start',
      });
      assert.equal((await jobFiles(ws.home.runtimeDir)).length, 1, 'the job file while lp runs');

      const shellPid = await session.shellPid();
      process.kill(shellPid, 'SIGTERM');
      assert.ok(await waitGone(shellPid, WAIT_MS), 'the workstation did not end on SIGTERM');
      assert.deepEqual(await jobFiles(ws.home.runtimeDir), [], 'the job file is left behind');
      // SIGKILL reaches lp before the workstation ends; it is gone a moment later.
      assert.ok(await waitGone(lpPid, WAIT_MS), `lp (pid ${lpPid}) still runs after the workstation ended`);
    } finally {
      await session.quit().catch(() => undefined);
    }
  });
});
