// The shift dialog's cash fields in the real workstation window: amounts
// typed through the X server (XTEST) with grouping commas and Arabic-Indic
// digits, texts that are not amounts refused with their reason, and the
// Z-report's bytes in the private CUPS scheduler's default queue.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { withWorkstation, waitFor, startPrivateCups, button, element, inPage, signInCashier, windowTitled, waitForScript, teardown, WAIT_MS } from '../harness/index.mjs';
import { startTestServer } from '../../test-server/server.mjs';
import { AMOUNT_TEXTS, SEARCH_PLACEHOLDER } from '../harness/cashier.mjs';

const SEP = '-'.repeat(32);
const DIALOGS = `return [...document.querySelectorAll('.modal-card h3')].map((h) => h.textContent);`;
const STATUS = `return document.querySelector('[role=status]')?.textContent ?? null;`;
const SUMMARY = `return [...document.querySelectorAll('[data-role="shift-summary"] p')].map((p) => p.textContent);`;
const PROBLEM = `return document.querySelector('[data-role="amount-problem"]')?.textContent ?? null;`;
const SHIFT_BUTTON = `return document.querySelector("[title='إدارة الوردية ومطابقة النقدية (F9)']")?.textContent ?? null;`;
const COUNTED_FIELD = "//input[@placeholder='المبلغ الفعلي في الدرج']";
const FLOAT_FIELD = "//input[@id=//label[.='العهدة النقدية الافتتاحية (ر.س)']/@for]";
const CLOSE = 'إقفال الوردية وطباعة Z-Report';
const OPEN = 'فتح الوردية';
// Keys about as far apart as a quick typist's.
const TYPING_DELAY_MS = 30;

test('cash fields in the real window: typed amounts, refusals with their reason and the Z-report', async (t) => {
  const cups = await startPrivateCups(t);
  const server = await startTestServer({ port: 0 });
  teardown(t, () => server.close());

  await withWorkstation(t, { driver: true, env: cups.env }, async (ws) => {
    const { driver } = /** @type {NonNullable<typeof ws.session>} */ (ws.session);
    await signInCashier(driver, server.url, { beforeReload: () => server.clearRequests() });
    await element(driver, `//input[@placeholder='${SEARCH_PLACEHOLDER}']`, 'the cashier search field');
    await waitFor(() => server.requests().some((r) => r.method === 'POST' && r.path.endsWith('/working-session')), {
      timeoutMs: WAIT_MS,
      what: 'the working-session call',
    });
    const mainWindow = await windowTitled(ws, 'Zelqora');
    const shiftText = await waitForScript(driver, SHIFT_BUTTON, (text) => /^الوردية #\d+ \[F9\]$/.test(text ?? ''), 'an open shift');
    const number = Number(/#(\d+)/.exec(shiftText)[1]);

    /** Replaces the field's text by keys typed into the window. */
    const typeInto = async (xpath, what, text) => {
      await (await element(driver, xpath, what)).click();
      await ws.x.key(mainWindow, 'ctrl+a');
      await ws.x.typeKeys(mainWindow, text, { delayMs: TYPING_DELAY_MS });
    };
    /** The action button's state and the reason under the field once the typed text has reached the page. */
    const fieldState = async (xpath, typed, action) => {
      await waitFor(async () => (await (await element(driver, xpath, 'the cash field')).getAttribute('value')) === typed, {
        timeoutMs: WAIT_MS,
        what: `the field to read ${JSON.stringify(typed)}`,
      });
      return [await (await button(driver, action)).isEnabled(), await driver.executeScript(PROBLEM)];
    };
    const pressF = async (key, title, what) => {
      await ws.x.key(mainWindow, key);
      await waitForScript(driver, DIALOGS, (titles) => JSON.stringify(titles) === JSON.stringify([title]), what);
    };

    await t.test('a grouping comma out of place keeps the close disabled with its reason', async () => {
      await pressF('F9', `إقفال الوردية #${number} ومطابقة النقدية`, 'the close dialog');
      await typeInto(COUNTED_FIELD, 'the counted-cash field', '1,15');
      assert.deepEqual(await fieldState(COUNTED_FIELD, '1,15', CLOSE), [false, 'فاصل الآلاف في غير موضعه، مثال: 1,000']);
      await typeInto(COUNTED_FIELD, 'the counted-cash field', '0');
      assert.deepEqual(await fieldState(COUNTED_FIELD, '0', CLOSE), [true, null]);
      await (await button(driver, CLOSE)).click();
      await waitForScript(driver, STATUS, (s) => s === `تم إقفال الوردية #${number} بنجاح وطباعة تقرير الـ Z-Report`, 'the closed-shift status');
    });

    await t.test('"1,000" typed as the float opens the next shift with 1000.00', async () => {
      server.clearRequests();
      await pressF('F9', 'فتح وردية جديدة', 'the opening dialog');
      await typeInto(FLOAT_FIELD, 'the opening-float field', '1,000x');
      assert.deepEqual(await fieldState(FLOAT_FIELD, '1,000x', OPEN), [false, 'أدخل أرقاماً فقط، دون حروف أو رموز أو مسافات']);
      await ws.x.key(mainWindow, 'BackSpace');
      assert.deepEqual(await fieldState(FLOAT_FIELD, '1,000', OPEN), [true, null]);
      await (await button(driver, OPEN)).click();
      await waitForScript(driver, STATUS, (s) => s === `تم فتح الوردية #${number + 1} بعهدة نقدية 1000.00 ر.س`, 'the opened-shift status');
      const openings = server.requests().filter((r) => r.method === 'POST' && r.path.endsWith('/open-day'));
      assert.deepEqual(openings.map((r) => JSON.parse(r.body)), [{ opening_float: '1000.00' }]);
    });

    await t.test('a count in Arabic-Indic digits: the Z-report expects the 1000.00 float', async () => {
      await pressF('F9', `إقفال الوردية #${number + 1} ومطابقة النقدية`, 'the close dialog');
      const summary = await driver.executeScript(SUMMARY);
      const cashier = summary[0].slice('الكاشير: '.length);
      const opened = summary[1].slice('وقت الفتح: '.length);
      // The last shift's report is through before this one is looked for.
      await cups.idle('receipt');
      await cups.empty('receipt');
      server.clearRequests();
      await typeInto(COUNTED_FIELD, 'the counted-cash field', '٨١٥');
      assert.deepEqual(await fieldState(COUNTED_FIELD, '٨١٥', CLOSE), [true, null]);
      await (await button(driver, CLOSE)).click();
      await waitForScript(driver, STATUS, (s) => s === `تم إقفال الوردية #${number + 1} بنجاح وطباعة تقرير الـ Z-Report`, 'the closed-shift status');

      const closes = server.requests().filter((r) => r.method === 'POST' && r.path.endsWith('/close'));
      assert.deepEqual(closes.map((r) => JSON.parse(r.body)), [{ counted_cash: '815.00' }]);

      const [zero, expected] = await inPage(driver, AMOUNT_TEXTS, ['0', '100000']);
      const printed = await waitFor(async () => {
        const bytes = await cups.printed('receipt');
        return bytes.length > 0 ? bytes : null;
      }, { timeoutMs: WAIT_MS, what: 'the Z-report in the default queue' });
      const closedLine = Buffer.from(printed).toString('utf8').split('\n')[3];
      assert.match(closedLine, /^Closed: /);
      assert.deepEqual(printed, [
        0x1b, 0x40, 0x1b, 0x61, 0x01,
        ...Buffer.from(
          [
            '*** Z-REPORT (SHIFT CLOSEOUT) ***',
            `Shift: #${number + 1} | Cashier: ${cashier}`,
            `Opened: ${opened}`,
            closedLine,
            SEP,
            'Opening Float: 1000.00 SAR',
            `Cash Sales: ${zero} SAR`,
            `Card Sales: ${zero} SAR`,
            `Total Sales: ${zero} SAR`,
            `Expected Cash: ${expected} SAR`,
            'Counted Cash: ٨١٥ SAR',
            SEP,
            'Shift successfully closed.',
          ].map((line) => `${line}\n`).join(''),
          'utf8',
        ),
        0x1d, 0x56, 0x00,
      ]);
    });
  });
});
