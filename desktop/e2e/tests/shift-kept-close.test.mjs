// A day of three shifts on one register while the server does not answer the
// first one's close, in the real workstation window against the back-office
// test server and a private CUPS scheduler: the close is kept on the till
// (the Z-report says the server is not yet told), the next openings, closes
// and sales wait behind it, a restart takes up no session whose close is
// kept, and once the server answers again every close, opening and sale
// reaches it once, in the order they happened: three server sessions, each
// with its own float, its own sales and its own counted cash.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';

import { withWorkstation, waitFor, startPrivateCups, startDriver, button, element, signInCashier, waitForPage, waitForScript, windowTitled, retype, teardown, WAIT_MS } from '../harness/index.mjs';
import { startTestServer } from '../../test-server/server.mjs';
import { DIALOGS, SEARCH_PLACEHOLDER, STATUS, cashierScreen, pressKeys, ringUp, serverCatalogue } from '../harness/cashier.mjs';

const SHIFT_BUTTON = "//button[@title='إدارة الوردية ومطابقة النقدية (F9)']";
const COUNTED_FIELD = "//input[@placeholder='المبلغ الفعلي في الدرج']";
const FLOAT_FIELD = "//input[@id=//label[.='العهدة النقدية الافتتاحية (ر.س)']/@for]";
const KEPT = '؛ وهو محفوظ على هذا الجهاز ويُرسل حين يستجيب الخادم';
const WAITING = 'ينتظر على هذا الجهاز إرسال ما سبقه إلى الخادم';
/** The status line of a sale completed here that waits behind the opening of shift `number`. */
const BEHIND_OPENING = (number) => new RegExp(`^تم إتمام البيع محلياً \\(.+ ر\\.س\\) — ينتظر إرسال فتح الوردية #${number} إلى الخادم، وسيُرسل بعده$`);

test('a close the server did not answer is kept, and the day reaches the server shift by shift, in order', async (t) => {
  const cups = await startPrivateCups(t);
  const server = await startTestServer({ port: 0 });
  teardown(t, () => server.close());
  const posts = () => server.requests().filter((r) => r.method === 'POST' && !r.path.endsWith('/working-session'));
  const workingSessionCalls = () => server.requests().filter((r) => r.method === 'POST' && r.path.endsWith('/working-session')).length;
  const completedJobs = async () => [...(await cups.lpstat(['-W', 'completed', '-oreceipt'])).matchAll(/^receipt-\d+\s/gm)].length;
  /** The last line of the Z-report the default queue got last, once one more job than `before` has completed, and the separator before it. */
  const zReportEnd = async (before) => {
    await waitFor(async () => (await completedJobs()) >= before + 1, { timeoutMs: WAIT_MS, what: 'the Z-report in the receipt queue' });
    await cups.idle('receipt');
    const lines = (await readFile(cups.queueFile('receipt'))).subarray(5, -4).toString('utf8').split('\n');
    assert.equal(lines.at(-2), '-'.repeat(32));
    return lines.at(-1);
  };

  await withWorkstation(t, { driver: true, env: cups.env }, async (ws) => {
    let session = /** @type {NonNullable<typeof ws.session>} */ (ws.session);
    let driver = session.driver;
    let windowId = 0;
    const shiftDialog = async (title) => {
      await (await element(driver, SHIFT_BUTTON, 'the shift button')).click();
      await waitForScript(driver, DIALOGS, [title], `the dialog "${title}"`);
    };
    /** Closes the open shift with `counted`; once the status line says `status`, the Z-report's last lines. */
    const closeShift = async (number, counted, status) => {
      await shiftDialog(`إقفال الوردية #${number} ومطابقة النقدية`);
      const jobs = await completedJobs();
      await (await element(driver, COUNTED_FIELD, 'the counted-cash field')).sendKeys(counted);
      await (await button(driver, 'إقفال الوردية وطباعة Z-Report')).click();
      await waitForScript(driver, STATUS, status, `the status after closing #${number}`, { timeoutMs: WAIT_MS });
      return zReportEnd(jobs);
    };
    const openShift = async (float, status) => {
      await shiftDialog('فتح وردية جديدة');
      await retype(await element(driver, FLOAT_FIELD, 'the opening-float field'), float);
      await (await button(driver, 'فتح الوردية')).click();
      await waitForScript(driver, STATUS, status, `the status after opening with ${float}`, { timeoutMs: WAIT_MS });
    };
    const sell = async (code, name, done) => {
      await ringUp(ws, driver, windowId, code, name);
      await pressKeys(ws, windowId, ['1']);
      await waitFor(async () => done(String(await driver.executeScript(STATUS))), { timeoutMs: WAIT_MS, what: `the sale of ${name}` });
    };

    await signInCashier(driver, server.url);
    await cashierScreen(driver);
    await serverCatalogue(driver);
    await waitFor(() => workingSessionCalls() >= 1, { timeoutMs: WAIT_MS, what: 'the working-session call' });
    windowId = await windowTitled(ws, 'Zelqora');

    // The till's first shift (the server's ws_0001) is closed and told as usual.
    assert.equal(await closeShift(42, '0', 'تم إقفال الوردية #42 بنجاح وطباعة تقرير الـ Z-Report'), 'Shift successfully closed.');

    // Shift A: opened with 300.00 (ws_0002), one cash sale of 48.00; its close is answered 503 until further notice.
    await openShift('300', 'تم فتح الوردية #43 بعهدة نقدية 300.00 ر.س');
    await sell('6281000000038', 'تمر سكري', (status) => status.startsWith('تمت معالجة الفاتورة'));
    server.override({ method: 'POST', path: '/api/v1/pos/sessions/ws_0002/close', status: 503, body: 'down', times: 0 });
    const endA = await closeShift(43, '348.00', `تم إقفال الوردية #43 وطباعة تقرير الـ Z-Report، لكن الخادم لم يُبلَّغ بالإقفال: الخادم غير متاح حالياً (رمز الحالة 503)${KEPT}`);
    assert.equal(endA, 'Close kept on this till; server not yet told.');

    // Shift B: its opening, its sale of 6.50 and its close wait behind A's close.
    await openShift('250', `تم فتح الوردية #44 بعهدة نقدية 250.00 ر.س، لكن الخادم لم يُبلَّغ بفتحها: ${WAITING}${KEPT}`);
    await sell('6281000000021', 'حليب طازج', (status) => BEHIND_OPENING(44).test(status));
    const endB = await closeShift(44, '256.50', `تم إقفال الوردية #44 وطباعة تقرير الـ Z-Report، لكن الخادم لم يُبلَّغ بالإقفال: ${WAITING}${KEPT}`);
    assert.equal(endB, 'Close kept on this till; server not yet told.');

    // Shift C: opened with 100.00, then the workstation starts again.
    await openShift('100', `تم فتح الوردية #45 بعهدة نقدية 100.00 ر.س، لكن الخادم لم يُبلَّغ بفتحها: ${WAITING}${KEPT}`);
    const callsBefore = workingSessionCalls();
    await session.quit();
    session = await startDriver({ display: ws.display, bus: ws.bus, home: ws.home, env: cups.env });
    try {
      driver = session.driver;
      await waitForPage(driver);
      await cashierScreen(driver);
      windowId = await windowTitled(ws, 'Zelqora', session);
      await waitForScript(driver, `return document.querySelector("[title='إدارة الوردية ومطابقة النقدية (F9)']")?.textContent ?? null;`, 'الوردية #45 [F9]', 'shift C after the restart');

      // A 1.25 sale, and C's close: both wait too. The server's open session (A's, ws_0002) was not taken up.
      await sell('6281000000014', 'مياه معدنية', (status) => BEHIND_OPENING(45).test(status));
      await closeShift(45, '101.25', `تم إقفال الوردية #45 وطباعة تقرير الـ Z-Report، لكن الخادم لم يُبلَّغ بالإقفال: ${WAITING}${KEPT}`);
      assert.equal(workingSessionCalls(), callsBefore);
      // Only A's close was tried meanwhile.
      assert.deepEqual([...new Set(posts().slice(-1).map((r) => r.path))], ['/api/v1/pos/sessions/ws_0002/close']);
      assert.equal(posts().filter((r) => r.path.endsWith('/open-day')).length, 1);

      // The server answers again; a search answered tells the till so.
      server.clearOverrides();
      const from = server.requests().length;
      await retype(await element(driver, `//input[@placeholder='${SEARCH_PLACEHOLDER}']`, 'the search field'), 'حليب');
      const sent = () =>
        server
          .requests()
          .slice(from)
          .filter((r) => r.method === 'POST')
          .map((r) => `${r.path.replace('/api/v1/pos/', '')} ${r.body}`);
      await waitFor(() => sent().some((line) => line.startsWith('sessions/ws_0004/close')), { timeoutMs: WAIT_MS, what: "C's close at the server" });
      const lines = sent();
      assert.deepEqual(
        lines.map((line) => (line.includes('/sales') ? line.replace(/ .*"amount":"([^"]+)".*/, ' sale $1') : line)),
        [
          'sessions/ws_0002/close {"counted_cash":"348.00"}',
          'registers/reg_riyadh_1/open-day {"opening_float":"250.00"}',
          'registers/reg_riyadh_1/sales sale 6.50',
          'sessions/ws_0003/close {"counted_cash":"256.50"}',
          'registers/reg_riyadh_1/open-day {"opening_float":"100.00"}',
          'registers/reg_riyadh_1/sales sale 1.25',
          'sessions/ws_0004/close {"counted_cash":"101.25"}',
        ],
        JSON.stringify(lines),
      );

      // What the server holds: A, B and C each with their own float, sales and count.
      const sessions = server.sessions().map(({ id, opening_float, counted_cash, closed_at }) => ({ id, opening_float, counted_cash, closed: closed_at !== null }));
      assert.deepEqual(sessions, [
        { id: 'ws_0001', opening_float: '0.00', counted_cash: '0.00', closed: true },
        { id: 'ws_0002', opening_float: '300.00', counted_cash: '348.00', closed: true },
        { id: 'ws_0003', opening_float: '250.00', counted_cash: '256.50', closed: true },
        { id: 'ws_0004', opening_float: '100.00', counted_cash: '101.25', closed: true },
      ]);
      assert.deepEqual(
        server.sales().map((sale) => [sale.session_id, sale.grand_total]),
        [
          ['ws_0002', '48.00'],
          ['ws_0003', '6.50'],
          ['ws_0004', '1.25'],
        ],
      );
    } finally {
      await session.quit();
    }
  });
});
