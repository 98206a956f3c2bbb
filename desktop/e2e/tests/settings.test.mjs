// The settings and devices screen in the real workstation window: the printer
// list (starting on the default queue), the test print and the drawer test,
// each to the chosen queue, through a private CUPS scheduler
// whose two queues ("receipt", the default, and "kitchen") write each job's
// bytes to a file; the update check; an address without a scheme told why it
// is not saved; saving a new server address.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';

import { withWorkstation, waitFor, startPrivateCups, button, element, inPage, signInCashier, waitForScript, retype, teardown, WAIT_MS } from '../harness/index.mjs';
import { startTestServer } from '../../test-server/server.mjs';

const IDENTIFIER = 'com.zelqora.workstation';
const PULSE = [0x1b, 0x70, 0x00, 0x19, 0xfa];
const SEP = '-'.repeat(32);
const UP_TO_DATE = 'أنت تستخدم أحدث إصدار معتمد من تطبيق زيلقوران.';

/**
 * The private scheduler for this test, with the reads the settings checks need.
 * @param {import('node:test').TestContext} t
 */
async function startCups(t) {
  const cups = await startPrivateCups(t);
  return {
    ...cups,
    /** Empties both queues' files so that an old job is never taken for a new one. */
    async emptyAll() {
      for (const queue of ['receipt', 'kitchen']) await cups.empty(queue);
    },
    /** Waits until the queue's file holds something, then reads it when idle. @param {string} queue */
    async awaitJob(queue) {
      await waitFor(async () => (await readFile(cups.queueFile(queue))).length > 0, {
        timeoutMs: WAIT_MS,
        what: `a job in ${queue}`,
      });
      return cups.printed(queue);
    },
  };
}

/** The printer field's entries as [text, value] and its current value. */
const PRINTER_FIELD = `
  const label = [...document.querySelectorAll('label')].find((l) => l.textContent === 'طابعة الفواتير الافتراضية (58mm / 80mm ESC/POS)');
  const select = label && document.getElementById(label.htmlFor);
  if (!select) return null;
  return { entries: [...select.options].map((o) => [o.textContent, o.value]), value: select.value };
`;

const ADDRESS_FIELD = "//input[@placeholder='pos.example.com/api/v1']";
/** The line under the address field that says why an address was not saved. */
const REFUSAL = `return document.querySelector('.workstation__content [role=alert]')?.textContent ?? null;`;
const NO_SCHEME = 'لم يُحفظ عنوان الخادم: يجب أن يبدأ بـ https://\u200E (أو بـ http://\u200E لخادم على هذا الجهاز نفسه).';
const statusLine = (driver, text) => element(driver, `//div[@role='status'][.='${text}']`, `the status "${text}"`);

/** The printer test page as the default queue should receive it. */
function testPage(printer) {
  const lines = ['ZELQORA PRINTER TEST', SEP, `Printer: ${printer}`, 'Workstation: Windows PC POS', 'Hardware connection: OK', SEP];
  return [0x1b, 0x40, 0x1b, 0x61, 0x01, ...Buffer.from(lines.map((l) => `${l}\n`).join(''), 'utf8'), 0x1d, 0x56, 0x00];
}

test('settings screen: CUPS printers, test print, drawer test, update check and a new server address', async (t) => {
  const cups = await startCups(t);
  const server = await startTestServer({ port: 0 });
  teardown(t, () => server.close());

  await withWorkstation(t, { driver: true, env: cups.env }, async (ws) => {
    const { driver } = /** @type {NonNullable<typeof ws.session>} */ (ws.session);
    // The address and a cashier's session through the page's adapter; the
    // page then boots straight into the frame.
    await signInCashier(driver, server.url);
    await (await element(driver, "//button[span[.='الإعدادات والأجهزة']]", 'the settings tab')).click();
    await element(driver, "//h2[.='إعدادات المنظومة ومحطة العمل']", 'the settings screen');

    // The shell's list in the order it answers (lpstat lists the queues by
    // name), starting on the default queue; the shell's application information.
    const field = await waitFor(
      async () => {
        const state = await inPage(driver, PRINTER_FIELD);
        return state && state.value !== '' ? state : null;
      },
      { timeoutMs: WAIT_MS, what: 'the printer list' },
    );
    assert.deepEqual(field, { entries: [['kitchen', 'kitchen'], ['receipt', 'receipt']], value: 'receipt' });
    const info = await inPage(driver, 'return window.__NATIVE_BRIDGE__.invoke("app_info", {});');
    assert.equal(info.version, '0.2.0');
    await element(driver, `//div[.='${info.productName}']`, 'the product name');
    await element(driver, `//div[.='الإصدار الحالي: v${info.version} (${info.os})']`, 'the version line');

    // The test page names the chosen printer and comes out of it.
    await cups.emptyAll();
    await (await button(driver, 'طباعة إيصال فحص تجريبي')).click();
    await statusLine(driver, 'تم إرسال أمر طباعة الإيصال التجريبي بنجاح.');
    assert.deepEqual(await cups.printed('receipt'), testPage('receipt'));
    assert.deepEqual(await cups.printed('kitchen'), []);

    // Picking the other queue: the pick holds through the list it sets off,
    // and the next test page and pulse follow it.
    await (await element(driver, "//select/option[.='kitchen']", 'the kitchen entry')).click();
    await waitFor(async () => (await inPage(driver, PRINTER_FIELD))?.value === 'kitchen', {
      timeoutMs: WAIT_MS,
      what: 'the kitchen queue to be chosen',
    });
    await cups.emptyAll();
    await (await button(driver, 'طباعة إيصال فحص تجريبي')).click();
    assert.deepEqual(await cups.awaitJob('kitchen'), testPage('kitchen'));
    assert.deepEqual(await cups.printed('receipt'), []);
    await cups.emptyAll();
    await (await button(driver, 'فتح درج النقدية الكهروميكانيكي')).click();
    await statusLine(driver, 'تم إرسال نبضة فتح درج النقدية بنجاح.');
    assert.deepEqual(await cups.awaitJob('kitchen'), PULSE);
    assert.deepEqual(await cups.printed('receipt'), []);
    assert.equal((await inPage(driver, PRINTER_FIELD)).value, 'kitchen');

    // With the printing system gone, both tests tell why they failed.
    await cups.stop();
    await (await button(driver, 'طباعة إيصال فحص تجريبي')).click();
    await element(
      driver,
      `//div[@role='status'][starts-with(., 'تعذر إرسال أمر الطباعة: print job on printer "kitchen" failed: lp exited with status 1: lp: ')]`,
      'the test print failure',
    );
    await (await button(driver, 'فتح درج النقدية الكهروميكانيكي')).click();
    await element(
      driver,
      `//div[@role='status'][starts-with(., 'تعذر فتح درج النقدية: cash drawer pulse on printer "kitchen" failed: lp exited with status 1: lp: ')]`,
      'the drawer test failure',
    );

    // The shell never offers an update.
    await (await button(driver, 'فحص التحديثات الآن')).click();
    await statusLine(driver, UP_TO_DATE);
    assert.equal((await driver.findElements(By.xpath("//button[.='تنزيل وتثبيت التحديث الآن']"))).length, 0);

    // The address typed as the field's own example shows it, without a
    // scheme: not saved, and the screen says why under the field.
    const address = await element(driver, ADDRESS_FIELD, 'the address field');
    // The screen fills the field with the saved address once it has read it.
    await waitFor(async () => (await address.getAttribute('value')) === server.url, { timeoutMs: WAIT_MS, what: 'the saved address in the field' });
    await retype(address, 'pos.example.com/api/v1');
    await waitFor(async () => (await address.getAttribute('value')) === 'pos.example.com/api/v1', { timeoutMs: WAIT_MS, what: 'the example in the field' });
    await (await button(driver, 'حفظ إعدادات الخادم')).click();
    await waitForScript(driver, REFUSAL, NO_SCHEME, 'the reason under the field');
    const settingsFile = join(ws.home.configHome, IDENTIFIER, 'zelqora-desktop.json');
    assert.deepEqual(JSON.parse(await readFile(settingsFile, 'utf8')), { web_app_url: server.url });

    // The same address with blanks and a trailing "/": the shell stores it
    // normalised, the top bar shows it so, the field keeps what was typed,
    // and the session stays.
    const typed = ` ${server.url}/ `;
    await retype(address, typed);
    await (await button(driver, 'حفظ إعدادات الخادم')).click();
    await waitFor(async () => JSON.parse(await readFile(settingsFile, 'utf8')).web_app_url === server.url, {
      timeoutMs: WAIT_MS,
      what: 'the address saved normalised',
    });
    await waitForScript(
      driver,
      `return document.querySelector('.workstation__badge--online, .workstation__badge--offline')?.textContent ?? null;`,
      `● متصل: ${server.url}`,
      'the top bar to show the address',
    );
    await element(driver, "//h2[.='إعدادات المنظومة ومحطة العمل']", 'the settings screen after the save');
    await waitForScript(driver, REFUSAL, null, 'the reason gone once an address is saved');
    const addressAfter = await element(driver, ADDRESS_FIELD, 'the address field after the save');
    assert.equal(await addressAfter.getAttribute('value'), typed);

    // Another server's address, typed with blanks and a trailing "/": saved
    // normalised, and the session of the first server ends at the till.
    await retype(addressAfter, ' https://localhost:8443/pos/ ');
    await waitFor(async () => (await addressAfter.getAttribute('value')) === ' https://localhost:8443/pos/ ', { timeoutMs: WAIT_MS, what: 'the new address in the field' });
    await (await button(driver, 'حفظ إعدادات الخادم')).click();
    await element(driver, "//input[@id='email']", 'the sign-in screen');
    assert.deepEqual(JSON.parse(await readFile(settingsFile, 'utf8')), { web_app_url: 'https://localhost:8443/pos' });
    assert.equal(
      await driver.executeScript(`return document.querySelector('[role=alert]')?.textContent ?? null;`),
      'تغيّر عنوان الخادم، فانتهت الجلسة على هذه المحطة: سجّل الدخول إلى الخادم الجديد.',
    );
  });
});
