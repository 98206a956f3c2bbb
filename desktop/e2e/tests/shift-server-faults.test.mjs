// A live till's shift when the server does not take part, in the real
// workstation window against the back-office test server and a private CUPS
// scheduler: the working session answered 503 leaves a shift with no sample
// figure in it; a sale completed on the till and later refused by the server
// is told on the Z-report even once dismissed; a close without a working
// session asks the server for the register's session and closes it; a close
// answered 503 closes the shift all the same, is kept on the till and says
// so, and the Z-reports print what this till counted and what the server
// was told.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { By } from 'selenium-webdriver';

import { withWorkstation, waitFor, startPrivateCups, button, element, inPage, signInCashier, waitForScript, windowTitled, retype, teardown, WAIT_MS } from '../harness/index.mjs';
import { startTestServer } from '../../test-server/server.mjs';
import { AMOUNT_TEXTS, DIALOGS, LOCAL_STATUS, STATUS, cashierScreen, pressKeys, ringUp, serverCatalogue } from '../harness/cashier.mjs';

const SEP = '-'.repeat(32);
const SUMMARY = `return [...document.querySelectorAll('[data-role="shift-summary"] p')].map((p) => p.textContent);`;
const NOT_STORED = `return document.querySelector('[data-role="not-stored"]')?.textContent ?? null;`;
const BADGES = `return [...document.querySelectorAll('.workstation__topbar-actions .workstation__badge:not(.workstation__badge--shift)')].map((b) => b.textContent);`;
const SHIFT_BUTTON = "//button[@title='إدارة الوردية ومطابقة النقدية (F9)']";
const COUNTED_FIELD = "//input[@placeholder='المبلغ الفعلي في الدرج']";
const FLOAT_FIELD = "//input[@id=//label[.='العهدة النقدية الافتتاحية (ر.س)']/@for]";
const CLOSE = 'إقفال الوردية وطباعة Z-Report';

test('a live till whose server does not take part: no sample figures, refused sales told, closes not told said so', async (t) => {
  const cups = await startPrivateCups(t);
  const server = await startTestServer({ port: 0 });
  teardown(t, () => server.close());
  const posted = (suffix) => server.requests().filter((r) => r.method === 'POST' && r.path.endsWith(suffix));
  const completedJobs = async () => [...(await cups.lpstat(['-W', 'completed', '-oreceipt'])).matchAll(/^receipt-\d+\s/gm)].length;
  /** The Z-report the default queue got last, once one more job than `before` has completed, as its text lines. */
  const zReport = async (before) => {
    await waitFor(async () => (await completedJobs()) >= before + 1, { timeoutMs: WAIT_MS, what: 'the Z-report in the receipt queue' });
    await cups.idle('receipt');
    const bytes = await readFile(cups.queueFile('receipt'));
    assert.deepEqual([...bytes.subarray(0, 5)], [0x1b, 0x40, 0x1b, 0x61, 0x01]);
    assert.deepEqual([...bytes.subarray(-3)], [0x1d, 0x56, 0x00]);
    return bytes.subarray(5, -4).toString('utf8').split('\n');
  };

  // The working session is answered 503 when the cashier signs in.
  for (const register of ['reg_riyadh_1', 'reg_riyadh_2']) {
    server.override({ method: 'POST', path: `/api/v1/pos/registers/${register}/working-session`, status: 503, body: 'down' });
  }

  await withWorkstation(t, { driver: true, env: cups.env }, async (ws) => {
    const { driver } = /** @type {NonNullable<typeof ws.session>} */ (ws.session);
    const shiftDialog = async (title) => {
      await (await element(driver, SHIFT_BUTTON, 'the shift button')).click();
      await waitForScript(driver, DIALOGS, [title], `the dialog "${title}"`);
    };
    /** Closes the shift with `counted`; once the status line says `status`, the close requests it made and the Z-report's lines. */
    const closeShift = async (counted, status) => {
      const jobs = await completedJobs();
      const closes = posted('/close').length;
      await (await element(driver, COUNTED_FIELD, 'the counted-cash field')).sendKeys(counted);
      await (await button(driver, CLOSE)).click();
      await waitForScript(driver, STATUS, status, 'the close status saying the server was not told');
      assert.deepEqual(await driver.executeScript(DIALOGS), []);
      return { closes: posted('/close').slice(closes).map((r) => r.path), lines: await zReport(jobs) };
    };

    await signInCashier(driver, server.url);
    await cashierScreen(driver);
    await serverCatalogue(driver);
    await waitFor(() => posted('/working-session').length >= 1, { timeoutMs: WAIT_MS, what: 'the working-session call' });
    const windowId = await windowTitled(ws, 'Zelqora');
    const [zero, bread, milk, expected300] = await inPage(driver, AMOUNT_TEXTS, ['0', '350', '650', '30650']);

    await t.test('the working session answered 503: the shift shows no sample figure and the time this till started it', async () => {
      await shiftDialog('إقفال الوردية #42 ومطابقة النقدية');
      const summary = await driver.executeScript(SUMMARY);
      // The till started the shift as the cashier signed in, within the last minute.
      const lastMinute = await driver.executeScript(
        `return [Date.now() - 60000, Date.now()].map((t) => 'وقت الفتح: ' + new Date(t).toLocaleTimeString('ar-SA', { hour: '2-digit', minute: '2-digit' }));`,
      );
      assert.ok(lastMinute.includes(summary[1]), `${summary[1]} not in ${lastMinute}`);
      assert.deepEqual(summary.slice(2), [
        'العهدة الافتتاحية: 0.00 ر.س',
        `مبيعات نقدية: ${zero} ر.س`,
        `مبيعات بطاقة وشبكة: ${zero} ر.س`,
        `النقد المفترض وجوده في الدرج: ${zero} ر.س`,
      ]);
      await pressKeys(ws, windowId, ['Escape']);
      await waitForScript(driver, DIALOGS, [], 'the shift dialog closed');
    });

    await t.test('a sale completed here and refused later is on the close and the Z-report, dismissed or not; the close finds its session at the server', async () => {
      // The checkout's own attempt is answered 503; the outbox's next one is refused.
      server.saleControl({ action: 'fail', status: 503, body: 'down' });
      server.saleControl({ action: 'fail', status: 422, body: { error: 'unknown_variant', message: 'variant withdrawn' } });
      await ringUp(ws, driver, windowId, '6281000000052', 'خبز بر');
      await pressKeys(ws, windowId, ['1']);
      await waitForScript(driver, DIALOGS, [], 'the sale to complete');
      assert.match(await driver.executeScript(STATUS), LOCAL_STATUS);
      await waitFor(async () => (await driver.executeScript(BADGES)).includes('⚠ 1 مبيعات رفضها الخادم'), {
        timeoutMs: WAIT_MS,
        what: 'the sale refused by the retry',
      });
      // Dealt with by the cashier: dismissed from the top bar's list.
      await driver.findElement(By.css('.workstation__refused summary')).click();
      // The list reads its rows once opened.
      await (await element(driver, "//li[@data-key]//button[normalize-space(.)='إزالة من القائمة']", 'the dismiss button')).click();
      await waitForScript(driver, BADGES, [`● متصل: ${server.url}`], 'the refused list gone');

      await shiftDialog('إقفال الوردية #42 ومطابقة النقدية');
      await waitForScript(driver, NOT_STORED, `مبيعات لم يحفظها الخادم (مرفوضة أو بانتظار الإرسال): 1 بمبلغ ${bread} ر.س`, 'the line of sales not stored');
      const opened = (await driver.executeScript(SUMMARY))[1].slice('وقت الفتح: '.length);
      const { closes, lines } = await closeShift('3.50', 'تم إقفال الوردية #42 بنجاح وطباعة تقرير الـ Z-Report');
      // The working session the sign-in did not get is asked for by the close, and closed.
      assert.deepEqual(closes, ['/api/v1/pos/sessions/ws_0001/close']);
      assert.deepEqual(lines, [
        '*** Z-REPORT (SHIFT CLOSEOUT) ***',
        lines[1],
        `Opened: ${opened}`,
        lines[3],
        SEP,
        'Opening Float: 0.00 SAR',
        `Cash Sales: ${bread} SAR`,
        `Card Sales: ${zero} SAR`,
        `Total Sales: ${bread} SAR`,
        `Not Stored by Server: 1 (${bread} SAR)`,
        `Expected Cash: ${bread} SAR`,
        'Counted Cash: 3.50 SAR',
        SEP,
        'Shift successfully closed.',
      ]);
    });

    await t.test('the next shift keeps the cashier\'s float; its close answered 503 closes it here, is kept and says so', async () => {
      await shiftDialog('فتح وردية جديدة');
      const float = await element(driver, FLOAT_FIELD, 'the opening-float field');
      await retype(float, '300');
      await (await button(driver, 'فتح الوردية')).click();
      await waitForScript(driver, STATUS, 'تم فتح الوردية #43 بعهدة نقدية 300.00 ر.س', 'the opened-shift status');

      await ringUp(ws, driver, windowId, '6281000000021', 'حليب طازج');
      await pressKeys(ws, windowId, ['1']);
      await waitFor(async () => String(await driver.executeScript(STATUS)).startsWith('تمت معالجة الفاتورة'), { timeoutMs: WAIT_MS, what: 'the sale stored' });

      // The opening started the server's second session, the one the close goes to: answered 503.
      assert.equal(posted('/open-day').length, 1);
      const close = '/api/v1/pos/sessions/ws_0002/close';
      server.override({ method: 'POST', path: close, status: 503, body: 'down' });
      await shiftDialog('إقفال الوردية #43 ومطابقة النقدية');
      assert.deepEqual((await driver.executeScript(SUMMARY)).slice(2), [
        `العهدة الافتتاحية: 300.00 ر.س`,
        `مبيعات نقدية: ${milk} ر.س`,
        `مبيعات بطاقة وشبكة: ${zero} ر.س`,
        `النقد المفترض وجوده في الدرج: ${expected300} ر.س`,
      ]);
      const { closes, lines } = await closeShift(
        '306.50',
        'تم إقفال الوردية #43 وطباعة تقرير الـ Z-Report، لكن الخادم لم يُبلَّغ بالإقفال: الخادم غير متاح حالياً (رمز الحالة 503)؛ وهو محفوظ على هذا الجهاز ويُرسل حين يستجيب الخادم',
      );
      assert.deepEqual(closes.slice(0, 1), [close]);
      assert.deepEqual(lines.slice(4), [
        SEP,
        'Opening Float: 300.00 SAR',
        `Cash Sales: ${milk} SAR`,
        `Card Sales: ${zero} SAR`,
        `Total Sales: ${milk} SAR`,
        `Expected Cash: ${expected300} SAR`,
        'Counted Cash: 306.50 SAR',
        SEP,
        'Close kept on this till; server not yet told.',
      ]);
      // Kept on the till, it is sent again and the server takes it.
      await waitFor(() => server.sessions().find((s) => s.id === 'ws_0002')?.counted_cash === '306.50', {
        timeoutMs: WAIT_MS,
        what: 'the kept close taken by the server',
      });
    });
  });
});
