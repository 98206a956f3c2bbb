// What the till says about the shift and the cashier, in the real workstation
// window against the back-office test server and a private CUPS scheduler:
// a new till's first shift counts no sales but its own, the top bar's shift
// badge follows the shift, the next user at the drawer finds an empty cart
// and sells under their own name, and a live till pays out no refund of a
// receipt it cannot look up, while the Z-report's lines add up.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';

import { withWorkstation, waitFor, startPrivateCups, button, element, inPage, signInCashier, windowTitled, waitForScript, retype, teardown, WAIT_MS } from '../harness/index.mjs';
import { startTestServer } from '../../test-server/server.mjs';
import { AMOUNT_TEXTS, CART, CLOSE_DIALOGS, LOCAL_STATUS, SCAN_PROBE, STORED_LATER_STATUS, SEARCH_PLACEHOLDER, scanOnBody } from '../harness/cashier.mjs';

const SEP = '-'.repeat(32);
const BADGE = `return document.querySelector('.workstation__badge--shift')?.textContent ?? null;`;
const STATUS = `return document.querySelector('[role=status]')?.textContent ?? null;`;
const DIALOGS = `return [...document.querySelectorAll('.modal-card h3')].map((h) => h.textContent);`;
const SUMMARY = `return [...document.querySelectorAll('[data-role="shift-summary"] p')].map((p) => p.textContent);`;
const HELD_BUTTON = `return document.querySelector("[title='الفواتير المعلقة في الانتظار (F2)']")?.textContent ?? null;`;
const USER_LINE = `return document.querySelector('.workstation__topbar-title')?.nextElementSibling?.textContent ?? null;`;
const SHIFT_BUTTON = "//button[@title='إدارة الوردية ومطابقة النقدية (F9)']";
const COUNTED_FIELD = "//input[@placeholder='المبلغ الفعلي في الدرج']";
const FLOAT_FIELD = "//input[@id=//label[.='العهدة النقدية الافتتاحية (ر.س)']/@for]";
const CLOSE = 'إقفال الوردية وطباعة Z-Report';
const SHIFT_NUMBER = `return Number(/#(\\d+)/.exec(document.querySelector("[title='إدارة الوردية ومطابقة النقدية (F9)']")?.textContent ?? '')?.[1]);`;

/** An amount as shown or printed, in cents: its digits (Western or Arabic-Indic) read in order. */
function centsOf(text) {
  const digits = [...text].map((c) => (c >= '٠' && c <= '٩' ? String(c.charCodeAt(0) - 0x0660) : c)).filter((c) => c >= '0' && c <= '9');
  return BigInt(digits.join(''));
}

test('the shift and the cashier as the till tells them: figures, badge, the next user, returns', async (t) => {
  const cups = await startPrivateCups(t);
  const server = await startTestServer({ port: 0 });
  teardown(t, () => server.close());
  const workingSessions = () => server.requests().filter((r) => r.method === 'POST' && r.path.endsWith('/working-session')).length;
  const completedJobs = async () => [...(await cups.lpstat(['-W', 'completed', '-oreceipt'])).matchAll(/^receipt-\d+\s/gm)].length;
  /** The document the default queue got last, once `count` more jobs than `before` have completed, as its text lines. */
  const lastDocument = async (before, count) => {
    await waitFor(async () => (await completedJobs()) >= before + count, { timeoutMs: WAIT_MS, what: `${count} more jobs in the receipt queue` });
    await cups.idle('receipt');
    const bytes = await readFile(cups.queueFile('receipt'));
    assert.deepEqual([...bytes.subarray(0, 5)], [0x1b, 0x40, 0x1b, 0x61, 0x01]);
    assert.deepEqual([...bytes.subarray(-3)], [0x1d, 0x56, 0x00]);
    return bytes.subarray(5, -4).toString('utf8').split('\n');
  };

  await withWorkstation(t, { driver: true, env: cups.env }, async (ws) => {
    const { driver } = /** @type {NonNullable<typeof ws.session>} */ (ws.session);
    const shiftDialog = async (title) => {
      await (await element(driver, SHIFT_BUTTON, 'the shift button')).click();
      await waitForScript(driver, DIALOGS, [title], `the dialog "${title}"`);
    };
    const closeShift = async (number, counted, status = `تم إقفال الوردية #${number} بنجاح وطباعة تقرير الـ Z-Report`) => {
      await (await element(driver, COUNTED_FIELD, 'the counted-cash field')).sendKeys(counted);
      await (await button(driver, CLOSE)).click();
      await waitForScript(driver, STATUS, status, 'the closed-shift status');
    };

    await signInCashier(driver, server.url);
    await element(driver, `//input[@placeholder='${SEARCH_PLACEHOLDER}']`, 'the cashier search field');
    await waitFor(() => workingSessions() >= 1, { timeoutMs: WAIT_MS, what: 'the working-session call' });

    await t.test("a new till's first shift shows and prints no sales but the server's float", async () => {
      await shiftDialog('إقفال الوردية #42 ومطابقة النقدية');
      const [zero] = await inPage(driver, AMOUNT_TEXTS, ['0']);
      const summary = await driver.executeScript(SUMMARY);
      assert.deepEqual(summary.slice(2).map(centsOf), [0n, 0n, 0n, 0n], JSON.stringify(summary));
      const before = await completedJobs();
      await closeShift(42, '0');
      const lines = await lastDocument(before, 1);
      assert.deepEqual(lines.slice(5, 11), [
        'Opening Float: 0.00 SAR',
        `Cash Sales: ${zero} SAR`,
        `Card Sales: ${zero} SAR`,
        `Total Sales: ${zero} SAR`,
        `Expected Cash: ${zero} SAR`,
        'Counted Cash: 0 SAR',
      ]);
    });

    await t.test('the top bar badge follows the shift: closed, then the next one open', async () => {
      assert.equal(await driver.executeScript(CLOSE_DIALOGS), 0);
      assert.equal(await driver.executeScript(BADGE), 'الوردية: #42 مغلقة');
      await shiftDialog('فتح وردية جديدة');
      const float = await element(driver, FLOAT_FIELD, 'the opening-float field');
      await retype(float, '1000');
      await (await button(driver, 'فتح الوردية')).click();
      await waitForScript(driver, STATUS, 'تم فتح الوردية #43 بعهدة نقدية 1000.00 ر.س', 'the opened-shift status');
      await waitForScript(driver, BADGE, 'الوردية: #43 مفتوحة', 'the badge of the opened shift');
    });

    await t.test('the next user finds an empty cart, no status line and no old working session, and sells under their own name', async () => {
      assert.equal(await driver.executeScript(CLOSE_DIALOGS), 0);
      const card = (title) => element(driver, `//div[@class='pos-product-card'][.//div[@class='pos-product-card__title'][.='${title}']]`, `the card of ${title}`);
      await waitFor(async () => (await driver.findElements({ css: '.pos-product-card' })).length === 6, { timeoutMs: WAIT_MS, what: "the server's catalogue" });
      await (await card('مياه معدنية')).click();
      await (await button(driver, 'تعليق')).click();
      await waitForScript(driver, HELD_BUTTON, '📋 المعلقة (1) [F2]', 'the held cart');
      await (await card('حليب طازج')).click();
      await waitForScript(driver, CART, [{ name: 'حليب طازج', quantity: 1 }], 'the milk in the cart');

      // The cashier signs out; the owner signs in on the sign-in screen, and the
      // server does not start the owner's working session at once.
      await driver.findElement({ css: 'button[title="تسجيل الخروج من المحطة"]' }).click();
      const email = await element(driver, "//input[@id='email']", 'the e-mail field');
      await email.sendKeys('owner@zelqora.test');
      await (await element(driver, "//input[@id='password']", 'the password field')).sendKeys('owner-pass-1');
      const sessionsBefore = workingSessions();
      for (const register of ['reg_riyadh_1', 'reg_riyadh_2']) {
        server.override({ method: 'POST', path: `/api/v1/pos/registers/${register}/working-session`, status: 503, body: 'down' });
      }
      server.clearRequests();
      await (await element(driver, "//button[@type='submit']", 'the sign-in button')).click();
      await element(driver, `//input[@placeholder='${SEARCH_PLACEHOLDER}']`, "the owner's cashier screen");
      await waitFor(() => workingSessions() >= 1, { timeoutMs: WAIT_MS, what: "the owner's working-session call", detail: () => String(sessionsBefore) });
      await waitForScript(driver, USER_LINE, (line) => /الكاشير: نورة الحربي$/.test(line ?? ''), "the owner's name in the top bar");
      assert.deepEqual(await driver.executeScript(CART), []);
      assert.equal(await driver.executeScript(STATUS), null);
      assert.equal(await driver.executeScript(HELD_BUTTON), '📋 المعلقة (1) [F2]');
      assert.equal(await driver.executeScript(BADGE), 'الوردية: #43 مفتوحة');

      // Without a working session of the owner's, a scan is looked up on the till, not at the cashier's session.
      const windowId = await windowTitled(ws, 'Zelqora');
      await driver.executeScript(SCAN_PROBE);
      await scanOnBody(ws, driver, windowId, '6281000000021');
      await waitForScript(driver, CART, [{ name: 'حليب طازج', quantity: 1 }], 'the scanned milk in the cart');
      assert.deepEqual(server.requests().filter((r) => r.path.includes('/scan')).map((r) => r.path), []);

      // The first sale's receipt names the signed-in cashier.
      const before = await completedJobs();
      await (await element(driver, "//button[@title='إتمام الدفع واختيار الطريقة (F1)']", 'the checkout button')).click();
      await (await button(driver, '💵 نقدي [1]')).click();
      // The working session's 503 counts the server as not answering until a
      // sale is answered: the sale completes here at once, and the outbox sends it.
      // (Told as stored once the outbox's attempt is answered.)
      await waitFor(
        async () => {
          const status = String(await driver.executeScript(STATUS));
          return LOCAL_STATUS.test(status) || STORED_LATER_STATUS.test(status);
        },
        { timeoutMs: WAIT_MS, what: 'the sale' },
      );
      // The drawer's pulse, then the receipt.
      const lines = await lastDocument(before, 2);
      assert.equal(lines[3], 'Shift: #43 | Cashier: نورة الحربي');
    });

    await t.test('a live till looks no receipt up and pays nothing back; the Z-report has no refund line, and its lines add up', async () => {
      assert.equal(await driver.executeScript(CLOSE_DIALOGS), 0);
      await (await element(driver, "//button[@title='استرجاع واستبدال فاتورة (F3)']", 'the returns button')).click();
      await (await element(driver, "//input[@placeholder='مثال: REC-2026-4201']", 'the receipt-number field')).sendKeys('REC-2026-4201');
      await (await button(driver, 'بحث')).click();
      await waitForScript(
        driver,
        `return document.querySelector('[data-role="receipt-lookup-unavailable"]')?.textContent ?? null;`,
        'لا يمكن البحث عن الفواتير على هذا الجهاز، لذلك لا يمكن إجراء الإرجاع والاسترداد منه.',
        'the returns dialog saying receipts cannot be looked up',
      );
      assert.equal(await driver.executeScript(`return document.querySelector('[data-role="sample-receipt"]');`), null);
      assert.equal(await driver.executeScript(CLOSE_DIALOGS), 0);

      const number = await driver.executeScript(SHIFT_NUMBER);
      await shiftDialog(`إقفال الوردية #${number} ومطابقة النقدية`);
      const [zero, milk, expected] = await inPage(driver, AMOUNT_TEXTS, ['0', '650', '100650']);
      const summary = await driver.executeScript(SUMMARY);
      assert.deepEqual(summary.slice(3).map((line) => line.slice(0, line.indexOf(':'))), [
        'مبيعات نقدية', 'مبيعات بطاقة وشبكة', 'النقد المفترض وجوده في الدرج',
      ]);
      assert.deepEqual(summary.slice(3).map(centsOf), [650n, 0n, 100_650n]);
      // The sale rung before the close has reached the server (else the close waits behind it).
      await waitFor(() => server.sales().some((sale) => sale.grand_total === '6.50'), { timeoutMs: WAIT_MS, what: 'the sale at the server' });
      const before = await completedJobs();
      // The owner's working session was never started (503): the close asks the server for the
      // register's open session, the one this shift's opening started, and closes it.
      await closeShift(number, '1006.50');
      const lines = await lastDocument(before, 1);
      assert.deepEqual(
        server.sessions().map((s) => [s.id, s.opening_float, s.counted_cash]),
        [
          ['ws_0001', '0.00', '0.00'],
          ['ws_0002', '1000.00', '1006.50'],
        ],
      );
      assert.deepEqual(lines, [
        '*** Z-REPORT (SHIFT CLOSEOUT) ***',
        `Shift: #${number} | Cashier: نورة الحربي`,
        lines[2],
        lines[3],
        SEP,
        'Opening Float: 1000.00 SAR',
        `Cash Sales: ${milk} SAR`,
        `Card Sales: ${zero} SAR`,
        `Total Sales: ${milk} SAR`,
        `Expected Cash: ${expected} SAR`,
        'Counted Cash: 1006.50 SAR',
        SEP,
        'Shift successfully closed.',
      ]);
      // Float plus cash sales is the expected cash, as printed.
      const paper = (label) => centsOf(lines.find((l) => l.startsWith(`${label}: `)).slice(label.length + 2, -4));
      assert.equal(paper('Opening Float') + paper('Cash Sales'), paper('Expected Cash'));
    });
  });
});
