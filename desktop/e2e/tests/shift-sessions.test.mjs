// One server session a shift, in the real workstation window against the
// back-office test server and a private CUPS scheduler, through a day of
// three shifts on one register:
// - the cashier's shift: the server closes its session but the close's
//   answer is lost; the close is sent again under its key and taken, never
//   listed as refused;
// - the cashier hands over to the owner and the till starts again, both
//   while the shift is closed: no session is started that no shift opened;
// - the owner's shift: the server opens its session but the opening's answer
//   is lost; the session it opened is the shift's, and its sale goes there;
//   the workstation is killed (SIGKILL) while the close waits at the server:
//   it starts again with the shift closed, prints the Z-report once, and
//   the session is closed once;
// - the third shift runs as usual.
// The server ends the day with one session a shift, each with its own float,
// sales and counted cash, none left open and nothing refused.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';

import { withWorkstation, waitFor, startPrivateCups, startDriver, button, element, signInCashier, waitForPage, waitForScript, windowTitled, retype, teardown, WAIT_MS } from '../harness/index.mjs';
import { startTestServer } from '../../test-server/server.mjs';
import { DIALOGS, STATUS, cashierScreen, pressKeys, ringUp, serverCatalogue } from '../harness/cashier.mjs';

const SHIFT_BUTTON = "//button[@title='إدارة الوردية ومطابقة النقدية (F9)']";
const COUNTED_FIELD = "//input[@placeholder='المبلغ الفعلي في الدرج']";
const FLOAT_FIELD = "//input[@id=//label[.='العهدة النقدية الافتتاحية (ر.س)']/@for]";
const BADGE = `return document.querySelector('.workstation__badge--shift')?.textContent ?? null;`;
const TOP_BAR = `return [...document.querySelectorAll('.workstation__topbar-actions .workstation__badge')].map((b) => b.textContent);`;
const SHIFT_BUTTON_TEXT = `return document.querySelector("[title='إدارة الوردية ومطابقة النقدية (F9)']")?.textContent ?? null;`;
const API = '/api/v1/pos';

test('one server session a shift through a handover, lost answers, a restart and a crash during a close', async (t) => {
  const cups = await startPrivateCups(t);
  const server = await startTestServer({ port: 0 });
  teardown(t, () => server.close());
  const posts = (suffix) => server.requests().filter((r) => r.method === 'POST' && r.path.endsWith(suffix));
  const keyOf = (request) => request.headers.find(([name]) => name.toLowerCase() === 'idempotency-key')?.[1];
  const completedJobs = async () => [...(await cups.lpstat(['-W', 'completed', '-oreceipt'])).matchAll(/^receipt-\d+\s/gm)].length;
  /** The document the receipt queue got last, once `before` + 1 jobs have completed, as its text lines. */
  const lastDocument = async (before, what) => {
    await waitFor(async () => (await completedJobs()) >= before + 1, { timeoutMs: WAIT_MS, what });
    await cups.idle('receipt');
    return (await readFile(cups.queueFile('receipt'))).subarray(5, -4).toString('utf8').split('\n');
  };
  /** The Z-reports of the day, by shift: their figures and last line, for the day's table. */
  const reports = [];
  const keepReport = (lines) => {
    const field = (label) => lines.find((line) => line.startsWith(`${label}: `))?.slice(label.length + 2);
    reports.push({ shift: field('Shift'), float: field('Opening Float'), counted: field('Counted Cash'), last: lines.at(-1) });
    return lines;
  };

  await withWorkstation(t, { driver: true, env: cups.env }, async (ws) => {
    let session = /** @type {NonNullable<typeof ws.session>} */ (ws.session);
    let driver = session.driver;
    let windowId = 0;
    const restarted = async () => {
      session = await startDriver({ display: ws.display, bus: ws.bus, home: ws.home, env: cups.env });
      driver = session.driver;
      await waitForPage(driver);
      await cashierScreen(driver);
      windowId = await windowTitled(ws, 'Zelqora', session);
    };
    const shiftDialog = async (title) => {
      await (await element(driver, SHIFT_BUTTON, 'the shift button')).click();
      await waitForScript(driver, DIALOGS, [title], `the dialog "${title}"`);
    };
    /** Presses the close of shift `number` with `counted`. */
    const pressClose = async (number, counted) => {
      await shiftDialog(`إقفال الوردية #${number} ومطابقة النقدية`);
      await (await element(driver, COUNTED_FIELD, 'the counted-cash field')).sendKeys(counted);
      await (await button(driver, 'إقفال الوردية وطباعة Z-Report')).click();
    };
    const openShift = async (float) => {
      await shiftDialog('فتح وردية جديدة');
      await retype(await element(driver, FLOAT_FIELD, 'the opening-float field'), float);
      await (await button(driver, 'فتح الوردية')).click();
      await waitForScript(driver, DIALOGS, [], `the opening with ${float}`);
    };
    /** A cash sale the server stores, once its drawer pulse and receipt have both reached the receipt queue. */
    const sellForCash = async (code, name) => {
      const jobs = await completedJobs();
      await ringUp(ws, driver, windowId, code, name);
      await pressKeys(ws, windowId, ['1']);
      await waitFor(async () => String(await driver.executeScript(STATUS)).startsWith('تمت معالجة الفاتورة'), { timeoutMs: WAIT_MS, what: `the sale of ${name} stored` });
      await waitFor(async () => (await completedJobs()) >= jobs + 2, { timeoutMs: WAIT_MS, what: `the drawer pulse and receipt of ${name}` });
    };
    const noRefusal = async () => assert.equal((await driver.executeScript(TOP_BAR)).filter((text) => text.includes('رفض')).length, 0);

    try {
      await signInCashier(driver, server.url);
      await cashierScreen(driver);
      await serverCatalogue(driver);
      windowId = await windowTitled(ws, 'Zelqora');

      await t.test("the cashier's shift: a close whose answer was lost is sent again under its key and taken", async () => {
        await waitFor(() => posts('/working-session').length >= 1, { timeoutMs: WAIT_MS, what: 'the working session of the till\'s first shift' });
        await sellForCash('6281000000038', 'تمر سكري');
        server.loseAnswer({ method: 'POST', path: `${API}/sessions/ws_0001/close` });
        const jobs = await completedJobs();
        await pressClose(42, '48.00');
        const report = keepReport(await lastDocument(jobs, 'the Z-report of #42'));
        // Printed while the server's answer was missing.
        assert.equal(report.at(-1), 'Close kept on this till; server not yet told.');
        await waitForScript(driver, STATUS, 'أُبلغ الخادم بإقفال الوردية #42', 'the kept close taken by the server');
        const closes = posts('/ws_0001/close');
        assert.equal(closes.length, 2);
        assert.deepEqual(new Set(closes.map(keyOf)).size, 1);
        await noRefusal();
        assert.equal(await driver.executeScript(BADGE), 'الوردية: #42 مغلقة');
      });

      await t.test('the owner takes over, and the till starts again, while the shift is closed: no session is started', async () => {
        const asked = posts('/working-session').length;
        await driver.findElement({ css: 'button[title="تسجيل الخروج من المحطة"]' }).click();
        await (await element(driver, "//input[@id='email']", 'the e-mail field')).sendKeys('owner@zelqora.test');
        await (await element(driver, "//input[@id='password']", 'the password field')).sendKeys('owner-pass-1');
        await (await element(driver, "//button[@type='submit']", 'the sign-in button')).click();
        await cashierScreen(driver);
        await waitForScript(driver, BADGE, 'الوردية: #42 مغلقة', "the closed shift on the owner's screen");
        await session.quit();
        await restarted();
        await waitForScript(driver, SHIFT_BUTTON_TEXT, 'فتح وردية جديدة [F9]', 'the closed shift after the restart');
        await serverCatalogue(driver);

        // The opening is the next thing the server hears of the register: nothing was asked before it.
        server.loseAnswer({ method: 'POST', path: `${API}/registers/reg_riyadh_1/open-day` });
        await openShift('300');
        await waitFor(() => posts('/open-day').length >= 1, { timeoutMs: WAIT_MS, what: 'the opening at the server' });
        assert.equal(posts('/working-session').length, asked);
        assert.deepEqual(server.sessions().map((s) => [s.id, s.closed_at !== null]), [['ws_0001', true], ['ws_0002', false]]);
      });

      await t.test("the owner's shift: the opening whose answer was lost is the shift's session; killed while its close waits, the till comes back closed", async () => {
        // Sent again under its key, the opening is answered as the first time: the session it opened is the shift's.
        await waitForScript(driver, STATUS, 'أُبلغ الخادم بفتح الوردية #43', 'the kept opening taken by the server');
        const openings = posts('/open-day');
        assert.equal(openings.length, 2);
        assert.equal(new Set(openings.map(keyOf)).size, 1);
        await sellForCash('6281000000021', 'حليب طازج');
        assert.deepEqual(server.sales().map((sale) => [sale.session_id, sale.grand_total]).at(-1), ['ws_0002', '6.50']);

        // The close waits at the server; the workstation is killed meanwhile.
        server.delayRequests({ method: 'POST', path: `${API}/sessions/ws_0002/close`, delayMs: 30_000 });
        const jobs = await completedJobs();
        await pressClose(43, '306.50');
        await waitFor(() => posts('/ws_0002/close').length >= 1, { timeoutMs: WAIT_MS, what: 'the close held at the server' });
        const shellPid = await session.shellPid();
        process.kill(shellPid, 'SIGKILL');
        await session.quit().catch(() => undefined);
        // The first attempt after the restart is answered 503: the Z-report prints before the server has the close.
        server.override({ method: 'POST', path: `${API}/sessions/ws_0002/close`, status: 503, body: 'down' });
        await restarted();
        await waitForScript(driver, BADGE, 'الوردية: #43 مغلقة', 'the shift closed after the restart');
        assert.equal(await driver.executeScript(SHIFT_BUTTON_TEXT), 'فتح وردية جديدة [F9]');
        const report = keepReport(await lastDocument(jobs, 'the Z-report of #43 after the restart'));
        assert.equal(report[0], '*** Z-REPORT (SHIFT CLOSEOUT) ***');
        assert.equal(report.at(-1), 'Close kept on this till; server not yet told.');

        // The kept close reaches the server, under its key: the session is closed once, and nothing more is printed.
        await waitFor(() => server.sessions().find((s) => s.id === 'ws_0002')?.closed_at != null, { timeoutMs: WAIT_MS, what: 'ws_0002 closed' });
        await waitFor(async () => (await driver.executeScript(TOP_BAR)).every((text) => !text.includes('بانتظار الإرسال')), { timeoutMs: WAIT_MS, what: 'the kept close gone from the top bar' });
        assert.equal(new Set(posts('/ws_0002/close').map(keyOf)).size, 1);
        assert.equal(server.sessions().find((s) => s.id === 'ws_0002')?.counted_cash, '306.50');
        await cups.idle('receipt');
        assert.equal(await completedJobs(), jobs + 1);
        await noRefusal();
      });

      await t.test('the third shift as usual; the server holds one session a shift, none open and nothing refused', async () => {
        await openShift('100');
        await waitForScript(driver, STATUS, 'تم فتح الوردية #44 بعهدة نقدية 100.00 ر.س', 'the third opening');
        await sellForCash('6281000000014', 'مياه معدنية');
        const jobs = await completedJobs();
        await pressClose(44, '101.25');
        await waitForScript(driver, STATUS, 'تم إقفال الوردية #44 بنجاح وطباعة تقرير الـ Z-Report', 'the third close');
        assert.equal(keepReport(await lastDocument(jobs, 'the Z-report of #44')).at(-1), 'Shift successfully closed.');

        const sessions = server.sessions().map(({ id, opening_float, counted_cash, closed_at }) => ({ id, opening_float, counted_cash, closed: closed_at !== null }));
        const sales = server.sales().map((sale) => [sale.session_id, sale.grand_total]);
        t.diagnostic(`server sessions: ${JSON.stringify(sessions)}; sales: ${JSON.stringify(sales)}; Z-reports: ${JSON.stringify(reports)}`);
        assert.deepEqual(sessions, [
          { id: 'ws_0001', opening_float: '0.00', counted_cash: '48.00', closed: true },
          { id: 'ws_0002', opening_float: '300.00', counted_cash: '306.50', closed: true },
          { id: 'ws_0003', opening_float: '100.00', counted_cash: '101.25', closed: true },
        ]);
        assert.deepEqual(sales, [
          ['ws_0001', '48.00'],
          ['ws_0002', '6.50'],
          ['ws_0003', '1.25'],
        ]);
        assert.deepEqual(
          reports.map(({ shift, float, counted }) => [shift?.slice(0, 3), float, counted]),
          [
            ['#42', '0.00 SAR', '48.00 SAR'],
            ['#43', '300.00 SAR', '306.50 SAR'],
            ['#44', '100.00 SAR', '101.25 SAR'],
          ],
        );
        await noRefusal();
      });
    } finally {
      // The session driving the workstation now (a restarted one, too) ends with the test.
      await session.quit().catch(() => undefined);
    }
  });
});
