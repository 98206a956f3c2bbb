// The checkout and the scans against a server that is slow, refuses or hangs,
// and a till killed during a sale, in the real workstation window with the
// back-office test server and a private CUPS scheduler (whose default queue
// takes both the drawer pulse and the receipts):
// - scans made as the cashier screen opens, before a slow server has given
//   the working session and the catalogue, all reach the cart;
// - a sale the server refuses at its checkout does not complete: no pulse, no
//   receipt, the cart and the shift as they were, the server's reason on the
//   status line, nothing left to send;
// - with every sale request hanging, only the first sale waits for its time
//   limit; the next completes at once, without a request;
// - a SIGKILL shortly after the payment key: after the restart the shift
//   counts exactly the sales the server gets, and a sale recorded but not
//   finished is shown to the cashier;
// - a SIGKILL while the receipt still waits in the shell (behind a drawer
//   pulse that the printing system has not taken yet), after the server and
//   the screen are done with the sale: after the restart the sale is shown as
//   unfinished, and as stored by the server;
// - a print system that refuses the drawer pulse and the receipt of a cash
//   sale: the status line tells both, with lp's reason, as a fault.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { withWorkstation, startDriver, waitFor, sleep, startPrivateCups, inPage, signInCashier, waitForScript, windowTitled, stopPid, DB_RECORDS, teardown, WAIT_MS } from '../harness/index.mjs';
import { startTestServer } from '../../test-server/server.mjs';
import { CART, DIALOGS, LOCAL_STATUS, STATUS, cashierScreen, serverCatalogue, ringUp, salePosts, pressKeys } from '../harness/cashier.mjs';

const NOTICE = `return document.querySelector('[data-role="interrupted-sales"]')?.textContent ?? null;`;
// A scan may wait out one request's time limit (10 s) before its article reaches the cart.
const SLOW_SCAN = { cartTimeoutMs: WAIT_MS };

/** Notes in the page when the next scan event comes and when the cart next changes (performance.now()). */
const SCAN_CLOCK = `
  const clock = { scanned: null, carted: null };
  window.__zqScanClock = clock;
  const cart = () => [...document.querySelectorAll('.pos-cart__item')].map((line) => line.textContent).join('|');
  const before = cart();
  window.addEventListener('zelqora:scan', () => { if (clock.scanned === null) clock.scanned = performance.now(); });
  const observer = new MutationObserver(() => {
    if (clock.carted === null && cart() !== before) { clock.carted = performance.now(); observer.disconnect(); }
  });
  observer.observe(document.body, { subtree: true, childList: true, characterData: true });
`;

/** Notes in the page when the next key "2" goes down and when the status line next changes. */
const CHECKOUT_CLOCK = `
  const clock = { pressed: null, done: null };
  window.__zqCheckoutClock = clock;
  window.addEventListener('keydown', (event) => { if (event.key === '2' && clock.pressed === null) clock.pressed = performance.now(); }, { capture: true });
  const before = document.querySelector('[role=status]')?.textContent ?? null;
  const observer = new MutationObserver(() => {
    const now = document.querySelector('[role=status]')?.textContent ?? null;
    if (now !== before && clock.done === null) { clock.done = performance.now(); observer.disconnect(); }
  });
  observer.observe(document.body, { subtree: true, childList: true, characterData: true });
`;

/**
 * Waits for the cashier screen, then raises scan events as the scanner
 * bridge does: the first five codes at once, the others 100 ms apart.
 * Answers how many lines the cart had once the last was raised.
 */
const SCANS_AS_THE_SCREEN_OPENS = `
  const deadline = Date.now() + 20_000;
  while (!document.querySelector('input.pos-search-input')) {
    if (Date.now() > deadline) throw new Error('no cashier screen');
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  const scan = (value) => window.dispatchEvent(new CustomEvent('zelqora:scan', { detail: { value, durationMs: 40 } }));
  for (const code of args[0].slice(0, 5)) scan(code);
  for (const code of args[0].slice(5)) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    scan(code);
  }
  return document.querySelectorAll('.pos-cart__item').length;
`;

/** Waits for the cashier screen with the server's catalogue on it. */
async function cashierReady(driver) {
  await cashierScreen(driver);
  await serverCatalogue(driver);
}

/** Jobs the default queue has taken so far (pulses and receipts). */
async function receiptJobs(cups) {
  await cups.idle('receipt');
  return (await cups.lpstat(['-W', 'all', '-oreceipt'])).split('\n').filter((line) => line.startsWith('receipt-')).length;
}

/**
 * The shift's total sales as kept in the page's database. A till working with
 * a server counts only its own sales (the sample shift's figures go when the
 * working session starts), so none kept yet counts nothing.
 */
async function keptShiftTotal(driver) {
  const kept = await inPage(driver, DB_RECORDS, 'cashier');
  assert.ok(kept.length <= 1, `one kept cashier state, not ${kept.length}`);
  return kept.length === 0 ? 0n : BigInt(kept[0].shift.totalSalesCents);
}

const cents = (amount) => BigInt(amount.replace('.', ''));

test('scans as the screen opens, a sale refused at its checkout, and a server that hangs', async (t) => {
  const cups = await startPrivateCups(t);
  const server = await startTestServer();
  teardown(t, () => server.close());

  await withWorkstation(t, { env: cups.env }, async (ws) => {
    const session = await startDriver({ display: ws.display, bus: ws.bus, home: ws.home, env: cups.env });
    try {
      const { driver } = session;

      await t.test('scans made before a slow server has given the working session and the catalogue all reach the cart, in order', async () => {
        // A till that never had a catalogue, and a server that answers the working session and the catalogue 3 s late.
        server.delayRequests({ method: 'POST', path: '/api/v1/pos/registers/reg_riyadh_1/working-session', delayMs: 3_000 });
        server.delayRequests({ method: 'GET', path: '/api/v1/pos/stock', delayMs: 3_000 });
        await signInCashier(driver, server.url);
        const codes = ['6281000000014', '6281000000021', '6281000000038', '6281000000045', '6281000000052', '6281000000014', '6281000000021', '6281000000069'];
        await inPage(driver, SCANS_AS_THE_SCREEN_OPENS, codes);
        const sessionAnswered = server.requests().find((r) => r.path.endsWith('/working-session'));
        t.diagnostic(`working session asked ${sessionAnswered ? 'before' : 'after'} the last scan`);
        await waitForScript(
          driver,
          CART,
          [
            { name: 'مياه معدنية', quantity: 2 },
            { name: 'حليب طازج', quantity: 2 },
            { name: 'تمر سكري', quantity: 1 },
            { name: 'قهوة عربية', quantity: 1 },
            { name: 'خبز بر', quantity: 1 },
            { name: 'آلة قهوة', quantity: 1 },
          ],
          'every scanned article in the cart',
          { timeoutMs: WAIT_MS },
        );
        await driver.findElement({ xpath: "//button[normalize-space(.)='تفريغ']" }).click();
        await waitForScript(driver, CART, [], 'the cart emptied');
      });

      await cashierReady(driver);
      const windowId = await windowTitled(ws, 'Zelqora', session);

      await t.test('a sale the server refuses at its checkout: no pulse, no receipt, the cart and the shift kept, the reason shown, nothing left to send', async () => {
        const jobsBefore = await receiptJobs(cups);
        const shiftBefore = await keptShiftTotal(driver);
        server.saleControl({ action: 'fail', status: 422, body: { error: 'validation_failed', message: 'variant var_1003 is out of stock' } });
        await ringUp(ws, driver, windowId, '6281000000038', 'تمر سكري', SLOW_SCAN);
        await pressKeys(ws, windowId, ['1']);
        await waitForScript(driver, STATUS, 'رفض الخادم البيع: variant var_1003 is out of stock', 'the refusal on the status line', { timeoutMs: WAIT_MS });
        assert.deepEqual(await driver.executeScript(DIALOGS), []);
        await sleep(1_500);
        assert.equal(await receiptJobs(cups), jobsBefore, 'a pulse or a receipt went to the printer');
        assert.deepEqual(await driver.executeScript(CART), [{ name: 'تمر سكري', quantity: 1 }]);
        assert.equal(await keptShiftTotal(driver), shiftBefore);
        const kept = (await inPage(driver, DB_RECORDS, 'outbox')).filter((r) => JSON.parse(r.bodyText).payments[0].amount === '48.00');
        assert.deepEqual(kept, []);
        assert.deepEqual(server.sales(), []);
        await driver.findElement({ xpath: "//button[normalize-space(.)='تفريغ']" }).click();
        await waitForScript(driver, CART, [], 'the cart emptied');
      });

      await t.test('a server that accepts requests and never answers holds the till once: then sales and scans complete at once, without requests', async () => {
        const scanPath = server.requests().findLast((r) => r.path.endsWith('/scan')).path;
        const scans = () => server.requests().filter((r) => r.method === 'POST' && r.path === scanPath).length;
        const scansBefore = scans();
        server.saleControl({ action: 'hang', times: 0 });
        server.delayRequests({ method: 'POST', path: scanPath, delayMs: 60_000, times: 0 });
        /** Rings one article and pays by card; the times of its scan and of its key to the status line. */
        const ring = async (code, name) => {
          await driver.executeScript(SCAN_CLOCK);
          await ringUp(ws, driver, windowId, code, name, SLOW_SCAN);
          const scanned = await driver.executeScript('return window.__zqScanClock');
          await driver.executeScript(CHECKOUT_CLOCK);
          await pressKeys(ws, windowId, ['2']);
          await waitForScript(driver, DIALOGS, [], `the sale of ${name} to complete`, { timeoutMs: WAIT_MS });
          const paid = await driver.executeScript('return window.__zqCheckoutClock');
          const records = await inPage(driver, DB_RECORDS, 'outbox');
          const record = records.reduce((a, b) => (a.createdAt > b.createdAt ? a : b));
          return { scanMs: Math.round(scanned.carted - scanned.scanned), saleMs: Math.round(paid.done - paid.pressed), key: record.key };
        };
        const first = await ring('6281000000021', 'حليب طازج');
        const second = await ring('6281000000014', 'مياه معدنية');
        t.diagnostic(`first article: scan to cart row ${first.scanMs} ms, key to status line ${first.saleMs} ms`);
        t.diagnostic(`second article: scan to cart row ${second.scanMs} ms, key to status line ${second.saleMs} ms`);
        // Completed here: the second sale's request was neither awaited nor sent, nor its scan asked of the server.
        assert.match(await driver.executeScript(STATUS), LOCAL_STATUS);
        assert.equal(salePosts(server, second.key).length, 0);
        assert.equal(scans(), scansBefore + 1);
        assert.ok(second.saleMs < 8_000, `the second sale took ${second.saleMs} ms`);
        assert.ok(second.scanMs < 8_000, `the second scan took ${second.scanMs} ms`);
      });
    } finally {
      await session.quit();
    }
  });
});

test('a SIGKILL shortly after the payment key: after the restart the shift counts exactly the sales the server gets, and an unfinished sale is shown', async (t) => {
  const cups = await startPrivateCups(t);
  const server = await startTestServer();
  teardown(t, () => server.close());
  const articles = [
    ['6281000000014', 'مياه معدنية'],
    ['6281000000021', 'حليب طازج'],
    ['6281000000038', 'تمر سكري'],
    ['6281000000045', 'قهوة عربية'],
    ['6281000000052', 'خبز بر'],
  ];
  const offsetsMs = [0, 80, 200, 400, 700];

  await withWorkstation(t, { env: cups.env }, async (ws) => {
    let signedIn = false;
    for (let i = 0; i <= offsetsMs.length; i += 1) {
      const session = await startDriver({ display: ws.display, bus: ws.bus, home: ws.home, env: cups.env });
      let up = true;
      try {
        const { driver } = session;
        if (!signedIn) {
          await signInCashier(driver, server.url);
          signedIn = true;
        }
        await cashierReady(driver);
        // Every sale recorded has reached the server (none is refused here).
        await waitFor(async () => (await inPage(driver, DB_RECORDS, 'outbox')).every((r) => r.status !== 'pending'), {
          timeoutMs: WAIT_MS,
          what: 'the outbox to send every sale',
        });
        const onServer = server.sales().reduce((sum, sale) => sum + cents(sale.payments[0].amount), 0n);
        assert.equal(await keptShiftTotal(driver), onServer, `after the kill at ${offsetsMs[i - 1]} ms`);
        const notice = await driver.executeScript(NOTICE);
        if (i > 0) {
          const [, name] = articles[i - 1];
          const killed = server.sales().find((sale) => sale.items.some((item) => item.variant_id === `var_100${i}`));
          t.diagnostic(`kill ${offsetsMs[i - 1]} ms after the key (${name}): ${killed ? 'on the server' : 'never recorded'}, notice ${notice === null ? 'not shown' : 'shown'}`);
          if (notice !== null) {
            // Only a sale that was recorded can be unfinished, and it is the one rung just before the kill.
            assert.ok(killed, 'the notice tells of a sale the server does not have');
            assert.ok(notice.includes('قبل توقف الجهاز مباشرة') && notice.includes('فلا تسجّله مرة أخرى'), notice);
            await driver.findElement({ xpath: "//button[normalize-space(.)='إخفاء التنبيه']" }).click();
            await waitForScript(driver, NOTICE, null, 'the notice dismissed');
          }
        }
        if (i === offsetsMs.length) break;

        const windowId = await windowTitled(ws, 'Zelqora', session);
        const [code, name] = articles[i];
        await ringUp(ws, driver, windowId, code, name, SLOW_SCAN);
        const shellPid = await session.shellPid();
        await pressKeys(ws, windowId, ['2']);
        await sleep(offsetsMs[i]);
        process.kill(shellPid, 'SIGKILL');
        up = false;
        await session.quit().catch(() => undefined);
      } finally {
        if (up) await session.quit().catch(() => undefined);
      }
    }
  });
});

/**
 * Stand-in `lp` on PATH in front of the real one: every run notes its pid in
 * its log and waits, as a scheduler that has stalled, until `release()`; then
 * it ends without printing.
 * @param {string} dir
 */
async function stalledLp(dir) {
  const bin = join(dir, 'stalled-bin');
  await mkdir(bin);
  const log = join(dir, 'stalled-runs.log');
  const released = join(dir, 'stalled-released');
  await writeFile(log, '');
  await writeFile(
    join(bin, 'lp'),
    `#!/bin/sh
echo "$$" >> '${log}'
while [ ! -e '${released}' ]; do sleep 0.05; done
`,
  );
  await chmod(join(bin, 'lp'), 0o755);
  const pids = async () => (await readFile(log, 'utf8')).split('\n').filter(Boolean).map(Number);
  return { bin, pids, release: () => writeFile(released, '') };
}

test('a SIGKILL while the receipt waits in the shell, the sale done on the server and the screen: after the restart the sale is shown as unfinished', async (t) => {
  const cups = await startPrivateCups(t);
  const lp = await stalledLp(cups.dir);
  const env = { ...cups.env, PATH: `${lp.bin}:${process.env.PATH}` };
  const server = await startTestServer();
  teardown(t, () => server.close());
  // The runs the killed shell left behind end once released; any still there are stopped.
  const endRuns = async () => {
    await lp.release();
    for (const pid of await lp.pids()) await stopPid(pid, { name: 'the stand-in lp' });
  };

  await withWorkstation(t, { env }, async (ws) => {
    try {
      await killedWhileTheReceiptWaits(ws);
    } finally {
      await endRuns();
    }
  });

  /** @param {import('../harness/workstation.mjs').Workstation} ws */
  async function killedWhileTheReceiptWaits(ws) {
    const first = await startDriver({ display: ws.display, bus: ws.bus, home: ws.home, env });
    let up = true;
    try {
      const { driver } = first;
      await signInCashier(driver, server.url);
      await cashierReady(driver);
      const windowId = await windowTitled(ws, 'Zelqora', first);
      await ringUp(ws, driver, windowId, '6281000000038', 'تمر سكري', SLOW_SCAN);
      await pressKeys(ws, windowId, ['1']);
      // The server has the sale, the screen reports it and has emptied the cart,
      // and the drawer pulse is with lp, which does not finish: the receipt waits behind it.
      await waitFor(async () => /^تمت معالجة الفاتورة /.test((await driver.executeScript(STATUS)) ?? ''), {
        timeoutMs: WAIT_MS,
        what: 'the sale reported on the status line',
      });
      assert.equal(server.sales().length, 1);
      assert.deepEqual(await driver.executeScript(CART), []);
      await waitFor(async () => (await lp.pids()).length > 0, { timeoutMs: WAIT_MS, what: 'the drawer pulse handed to lp' });
      const shellPid = await first.shellPid();
      process.kill(shellPid, 'SIGKILL');
      up = false;
      await first.quit().catch(() => undefined);
    } finally {
      if (up) await first.quit().catch(() => undefined);
    }

    const second = await startDriver({ display: ws.display, bus: ws.bus, home: ws.home, env });
    try {
      const { driver } = second;
      await cashierReady(driver);
      const notice = await waitFor(async () => driver.executeScript(NOTICE), { timeoutMs: WAIT_MS, what: 'the unfinished-sale notice' });
      assert.ok(notice.includes('بيع سُجّل قبل توقف الجهاز مباشرة ولم يكتمل'), notice);
      assert.ok(notice.includes('٤٨٫٠٠'), notice);
      assert.ok(notice.includes('فلا تسجّله مرة أخرى'), notice);
      // The server has it: the notice says so once the outbox is read, not that it will be sent.
      const stored = await waitFor(async () => ((await driver.executeScript(NOTICE)) ?? '').includes('حفظه الخادم') && driver.executeScript(NOTICE), {
        timeoutMs: WAIT_MS,
        what: 'the notice to say the server stored the sale',
      });
      assert.ok(!stored.includes('سيُرسل'), stored);
      // Counted once, on the server once.
      assert.equal(server.sales().length, 1);
      assert.equal(await keptShiftTotal(driver), cents(server.sales()[0].payments[0].amount));
    } finally {
      await second.quit().catch(() => undefined);
    }
  }
});

test('a cash sale whose drawer pulse and receipt the print system refuses: the status line tells both with the reason, as a fault', async (t) => {
  // A stand-in lp on PATH that refuses every job, as a queue that rejects jobs does.
  const dir = await mkdtemp(join(tmpdir(), 'zq-lp-'));
  teardown(t, () => rm(dir, { recursive: true, force: true }));
  const bin = join(dir, 'bin');
  await mkdir(bin);
  await writeFile(join(bin, 'lp'), '#!/bin/sh\necho "lp: Error - Destination \\"receipt\\" is not accepting jobs." >&2\nexit 1\n');
  await chmod(join(bin, 'lp'), 0o755);
  const env = { PATH: `${bin}:${process.env.PATH}` };
  const server = await startTestServer();
  teardown(t, () => server.close());

  await withWorkstation(t, { env }, async (ws) => {
    const session = await startDriver({ display: ws.display, bus: ws.bus, home: ws.home, env });
    try {
      const { driver } = session;
      await signInCashier(driver, server.url);
      await cashierReady(driver);
      const windowId = await windowTitled(ws, 'Zelqora', session);
      await ringUp(ws, driver, windowId, '6281000000038', 'تمر سكري', SLOW_SCAN);
      await pressKeys(ws, windowId, ['1']);
      const reason = (what) => `${what} on the default printer failed: lp exited with status 1: lp: Error - Destination "receipt" is not accepting jobs.`;
      const told = `، لكن لم يُفتح درج النقدية: ${reason('cash drawer pulse')}؛ ولم يُطبع الإيصال: ${reason('print job')}`;
      const status = await waitFor(async () => ((await driver.executeScript(STATUS)) ?? '').endsWith(told) && driver.executeScript(STATUS), {
        timeoutMs: WAIT_MS,
        what: 'the status line to tell of the drawer and the receipt',
        detail: () => 'last status line unknown',
      });
      // The sale stands: the server has it, the cart is empty.
      assert.equal(server.sales().length, 1);
      assert.match(status, new RegExp(`^حفظ الخادم الفاتورة ${server.sales()[0].receipt_number ?? '\\S+'} ودفع .+ ر\\.س عبر نقدي \\(Cash\\)، لكن `));
      assert.deepEqual(await driver.executeScript(CART), []);
      const tone = await driver.executeScript(`const line = document.querySelector('[role=status]'); return [line.dataset.tone, getComputedStyle(line).color];`);
      assert.deepEqual(tone, ['error', 'rgb(179, 38, 30)']);
    } finally {
      await session.quit();
    }
  });
});
