// The cashier screen in the real workstation window against the back-office
// test server: scanner bursts typed through the X server (XTEST), a burst
// into the search field, the customer-display window fed over the broadcast
// channel (the cart kept across a visit to another tab), and scans while
// the server is gone; a new till whose first catalogue request fails.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';

import { withWorkstation, waitFor, element, signInCashier, windowTitled, waitForScript, teardown, WAIT_MS } from '../harness/index.mjs';
import { startTestServer } from '../../test-server/server.mjs';
import { CARD_TITLES, CART, SCAN_PROBE, SCANNER_DELAY_MS, SEARCH_PLACEHOLDER, pressKeys, scanOnBody } from '../harness/cashier.mjs';

const IDENTIFIER = 'com.zelqora.workstation';

const DISPLAY_ROWS = `
  return [...document.querySelectorAll('.customer-display__table tbody tr')].map((row) => [...row.cells].map((c) => c.textContent));
`;

const FOCUS_SEARCH = `
  const field = document.querySelector('.pos-search-input');
  field.focus();
  return document.activeElement === field;
`;

const cart = (driver) => driver.executeScript(CART);

async function waitForCart(driver, expected, what) {
  let last;
  await waitFor(
    async () => {
      last = await cart(driver);
      return JSON.stringify(last) === JSON.stringify(expected);
    },
    { timeoutMs: WAIT_MS, what, detail: () => `last: ${JSON.stringify(last)}` },
  );
}

const post = (requests, pattern) => requests.filter((r) => r.method === 'POST' && pattern.test(r.path));

test('cashier screen in the real window: scanner bursts, the search field, the customer display, no server', async (t) => {
  const server = await startTestServer({ port: 0 });
  let serverRunning = true;
  teardown(t, async () => {
    if (serverRunning) await server.close();
  });

  await withWorkstation(t, { driver: true }, async (ws) => {
    const { driver } = /** @type {NonNullable<typeof ws.session>} */ (ws.session);
    // A cashier's session through the page's adapter; after a reload the
    // frame opens on the cashier tab.
    await signInCashier(driver, server.url, { beforeReload: () => server.clearRequests() });
    await element(driver, `//input[@placeholder='${SEARCH_PLACEHOLDER}']`, 'the cashier search field');
    await driver.executeScript(SCAN_PROBE);

    // The screen opened the register's working session and loaded the server's catalogue.
    const opened = await waitFor(() => post(server.requests(), /\/working-session$/)[0], {
      timeoutMs: WAIT_MS,
      what: 'the working-session call',
    });
    assert.equal(opened.path, '/api/v1/pos/registers/reg_riyadh_1/working-session');
    assert.equal(opened.body, '{}');
    await waitFor(async () => (await driver.executeScript(CARD_TITLES)).length === 6 && (await driver.executeScript(CARD_TITLES))[0] === 'مياه معدنية', {
      timeoutMs: WAIT_MS,
      what: "the server's catalogue in the grid",
    });
    assert.equal(await driver.executeScript('return document.activeElement?.className'), 'pos-search-input');

    // The open session of the register, as the server knows it.
    const stored = JSON.parse(await readFile(join(ws.home.configHome, IDENTIFIER, 'zelqora-session.json'), 'utf8'));
    const sessionAnswer = await fetch(`${server.url}/api/v1/pos/registers/reg_riyadh_1/working-session`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${stored.token}`, 'X-Tenant-Id': 't_riyadh', 'Content-Type': 'application/json' },
      body: '{}',
    }).then((r) => r.json());
    const sessionId = sessionAnswer.session.id;

    const mainWindow = await windowTitled(ws, 'Zelqora');

    await t.test("the search field's caret is drawn and stays drawn: it does not blink", async () => {
      // A blinking caret repaints the page, and wakes WebKit's frame clock,
      // twice a second while the till stands idle.
      await ws.x.activate(mainWindow);
      assert.equal(await driver.executeScript('return document.activeElement?.className'), 'pos-search-input');
      const { x, y } = await ws.x.windowGeometry(mainWindow);
      const field = await driver.executeScript(`
        const box = document.querySelector('.pos-search-input').getBoundingClientRect();
        return { x: box.left, y: box.top, width: box.width, height: box.height };`);
      const area = { ...field, x: x + field.x, y: y + field.y };
      // The field as it stands once the activated window has drawn its
      // focus (a starved machine takes its time over that): two reads alike.
      const steady = await waitFor(async () => {
        const [first, second] = [await ws.x.areaPixels(area), await ws.x.areaPixels(area)];
        return first === second ? first : null;
      }, { timeoutMs: WAIT_MS, what: 'the search field to hold still' });
      // Reads over 2.5 s: a blinking caret (GTK's default period is 1.2 s) changes at least twice.
      const until = Date.now() + 2500;
      for (let reads = 1; Date.now() < until || reads < 3; reads++) {
        assert.ok((await ws.x.areaPixels(area)) === steady, `the field changed on read ${reads + 1}: the caret blinks`);
      }
      // The steady picture has the caret in it: focused again with a
      // transparent caret, the field looks different; with its own, the same.
      const refocus = (/** @type {string} */ caretColor) => driver.executeScript(`
        const field = document.querySelector('.pos-search-input');
        field.blur();
        field.style.caretColor = arguments[0];
        field.focus();
        return document.activeElement === field;`, caretColor);
      assert.equal(await refocus('transparent'), true);
      await waitFor(async () => (await ws.x.areaPixels(area)) !== steady, { timeoutMs: WAIT_MS, what: 'the field to show no caret' });
      assert.equal(await refocus(''), true);
      await waitFor(async () => (await ws.x.areaPixels(area)) === steady, { timeoutMs: WAIT_MS, what: 'the caret to show again' });
    });

    await t.test("a scanner burst on the page body adds the server's product", async () => {
      server.clearRequests();
      // One request per scan the page made: the whole code's last (a busy
      // machine may have split a burst, whose tail is scanned alone and typed again).
      const seen = await scanOnBody(ws, driver, mainWindow, '6281000000021');
      await waitForCart(driver, [{ name: 'حليب طازج', quantity: 1 }], 'the milk in the cart');
      const scans = post(server.requests(), /\/scan$/);
      assert.equal(scans.length, seen.length);
      for (const scan of scans) assert.equal(scan.path, `/api/v1/pos/sessions/${sessionId}/scan`);
      assert.deepEqual(scans.map((scan) => JSON.parse(scan.body)), seen.map((value) => ({ identifier_type: 'barcode', value })));
    });

    await t.test('a burst into the search field only searches', async () => {
      server.clearRequests();
      const before = await driver.executeScript(SCAN_PROBE);
      assert.equal(await driver.executeScript(FOCUS_SEARCH), true);
      await ws.x.typeKeys(mainWindow, '6281000000038\n', { delayMs: SCANNER_DELAY_MS });
      await waitFor(async () => (await driver.executeScript(SCAN_PROBE)).enters > before.enters, {
        timeoutMs: WAIT_MS,
        what: "the burst's Enter to reach the page",
      });
      assert.equal(await driver.executeScript('return document.querySelector(".pos-search-input").value'), '6281000000038');
      await waitFor(async () => JSON.stringify(await driver.executeScript(CARD_TITLES)) === JSON.stringify(['تمر سكري']), {
        timeoutMs: WAIT_MS,
        what: 'the grid to narrow to the dates',
      });
      // One request after the burst's pause, for the whole text.
      await waitFor(() => server.requests().some((r) => r.method === 'GET' && r.path === '/api/v1/pos/stock?term=6281000000038'), {
        timeoutMs: WAIT_MS,
        what: 'the search for the whole code',
      });
      await new Promise((resolve) => setTimeout(resolve, 400));
      const requests = server.requests().filter((r) => r.method !== 'OPTIONS');
      assert.equal(requests.at(-1)?.path, '/api/v1/pos/stock?term=6281000000038');
      assert.deepEqual(post(requests, /\/scan$/), []);
      assert.equal((await driver.executeScript(SCAN_PROBE)).scans, before.scans, 'no scan event');
      assert.deepEqual(await cart(driver), [{ name: 'حليب طازج', quantity: 1 }]);
      await (await element(driver, "//button[.='مسح']", 'the clear-search button')).click();
      await waitFor(async () => (await driver.executeScript(CARD_TITLES)).length === 6, { timeoutMs: WAIT_MS, what: 'the whole catalogue again' });
    });

    await t.test('the customer display shows the cart at once, follows it, and keeps it when the tab is left', async () => {
      const mainHandle = await driver.getWindowHandle();
      await (await element(driver, "//button[.='🖥️ شاشة العميل']", 'the customer-display button')).click();
      const displayHandle = await waitFor(async () => (await driver.getAllWindowHandles()).find((h) => h !== mainHandle), {
        timeoutMs: WAIT_MS,
        what: 'the customer display among the WebDriver windows',
      });
      await driver.switchTo().window(displayHandle);
      assert.match(String(await driver.getCurrentUrl()), /#customer-display$/);
      // The display's request is answered with the cart; nothing else changed it meanwhile.
      await waitFor(async () => (await driver.executeScript(DISPLAY_ROWS)).length === 1, {
        timeoutMs: WAIT_MS,
        what: 'the cart on the display',
      });
      assert.deepEqual(await driver.executeScript(DISPLAY_ROWS), [['حليب طازج', '1', '6.50 ر.س', '6.50 ر.س']]);

      await driver.switchTo().window(mainHandle);
      await scanOnBody(ws, driver, mainWindow, '6281000000021');
      await waitForCart(driver, [{ name: 'حليب طازج', quantity: 2 }], 'two units of milk');
      await driver.switchTo().window(displayHandle);
      await waitFor(async () => (await driver.executeScript(DISPLAY_ROWS))[0]?.[1] === '2', {
        timeoutMs: WAIT_MS,
        what: 'the display to show two units',
      });
      assert.deepEqual(await driver.executeScript(DISPLAY_ROWS), [['حليب طازج', '2', '6.50 ر.س', '13.00 ر.س']]);

      // Another tab: the cashier screen goes, the display keeps its cart.
      await driver.switchTo().window(mainHandle);
      await (await element(driver, "//button[span[.='الإعدادات والأجهزة']]", 'the settings tab')).click();
      await waitFor(async () => (await driver.findElements(By.css('.pos-layout'))).length === 0, { timeoutMs: WAIT_MS, what: 'the cashier screen to go' });
      await driver.switchTo().window(displayHandle);
      await new Promise((resolve) => setTimeout(resolve, 500));
      assert.deepEqual(await driver.executeScript(DISPLAY_ROWS), [['حليب طازج', '2', '6.50 ر.س', '13.00 ر.س']]);

      // Back on the cashier tab: the cart is still there, and the display still shows it.
      await driver.switchTo().window(mainHandle);
      await (await element(driver, "//button[span[.='نقطة البيع (الكاشير)']]", 'the cashier tab')).click();
      await element(driver, `//input[@placeholder='${SEARCH_PLACEHOLDER}']`, 'the cashier search field');
      await waitForCart(driver, [{ name: 'حليب طازج', quantity: 2 }], 'the cart kept across the tabs');
      await driver.switchTo().window(displayHandle);
      await new Promise((resolve) => setTimeout(resolve, 500));
      assert.deepEqual(await driver.executeScript(DISPLAY_ROWS), [['حليب طازج', '2', '6.50 ر.س', '13.00 ر.س']]);

      // Emptied, the cart reaches the display empty.
      await driver.switchTo().window(mainHandle);
      await (await element(driver, "//button[.='تفريغ']", 'the empty-cart button')).click();
      await waitForCart(driver, [], 'the empty cart');
      await driver.switchTo().window(displayHandle);
      await waitFor(async () => (await driver.executeScript(DISPLAY_ROWS)).length === 0, { timeoutMs: WAIT_MS, what: 'the empty cart on the display' });

      // Closed, the display says so, and the cashier calls the roll for any other display.
      await driver.switchTo().window(mainHandle);
      await driver.executeScript(`
        window.__zqChannelTypes = [];
        const listener = new BroadcastChannel('zelqora-customer-display');
        listener.onmessage = (event) => window.__zqChannelTypes.push(event.data?.type ?? 'state');
        window.__zqChannelListener = listener;`);
      await driver.switchTo().window(displayHandle);
      await driver.close();
      await driver.switchTo().window(mainHandle);
      await waitFor(async () => {
        const types = await driver.executeScript('return window.__zqChannelTypes');
        return types.includes('DISPLAY_CLOSED') && types.indexOf('DISPLAY_ROLL_CALL') > types.indexOf('DISPLAY_CLOSED');
      }, { timeoutMs: WAIT_MS, what: "the display's goodbye and the cashier's roll call" });
      await driver.executeScript('window.__zqChannelListener.close();');
    });

    await t.test("with the server stopped a store's barcode still adds its article; the sample catalogue is gone", async () => {
      await server.close();
      serverRunning = false;
      assert.deepEqual(await cart(driver), []);
      await scanOnBody(ws, driver, mainWindow, '6281000000045');
      await waitForCart(driver, [{ name: 'قهوة عربية', quantity: 1 }], "the store's coffee in the cart");
      // This till was given the store's catalogue: a sample barcode, like a code known nowhere, changes nothing.
      await scanOnBody(ws, driver, mainWindow, '628100100104');
      await scanOnBody(ws, driver, mainWindow, '9999999999');
      await new Promise((resolve) => setTimeout(resolve, 500));
      assert.deepEqual(await cart(driver), [{ name: 'قهوة عربية', quantity: 1 }]);
    });
  });
});

const CATALOGUE_UNAVAILABLE = 'تعذّر تحميل الكتالوج من الخادم، ولا يوجد كتالوج محفوظ لهذا المتجر على هذا الجهاز. يُعاد الطلب مع البحث التالي.';
const UNAVAILABLE_NOTICE = `return document.querySelector('[data-role=catalogue-unavailable]')?.textContent ?? null;`;

test('a new till whose first catalogue request fails shows no sample articles, asks again with the next search, and never sells one', async (t) => {
  const server = await startTestServer({ port: 0 });
  teardown(t, () => server.close());

  await withWorkstation(t, { driver: true }, async (ws) => {
    const { driver } = /** @type {NonNullable<typeof ws.session>} */ (ws.session);
    // The till was never given a catalogue; its first request for one is answered 503.
    await signInCashier(driver, server.url, {
      beforeReload: () => server.override({ method: 'GET', path: '/api/v1/pos/stock', status: 503, body: 'down' }),
    });
    const field = await element(driver, `//input[@placeholder='${SEARCH_PLACEHOLDER}']`, 'the cashier search field');
    await driver.executeScript(SCAN_PROBE);
    await waitForScript(driver, UNAVAILABLE_NOTICE, CATALOGUE_UNAVAILABLE, 'the grid to say the catalogue could not be loaded');
    assert.deepEqual(await driver.executeScript(CARD_TITLES), []);

    // The next search asks again, and the server's articles come.
    const mainWindow = await windowTitled(ws, 'Zelqora');
    await field.click();
    await pressKeys(ws, mainWindow, ['M', 'L', 'K']);
    await waitForScript(driver, CARD_TITLES, ['حليب طازج'], "the server's milk in the grid");
    assert.equal(await driver.executeScript(UNAVAILABLE_NOTICE), null);

    // The sample shirt's barcode finds nothing (the server does not know it
    // either); the milk scanned after it is the cart's only line.
    await scanOnBody(ws, driver, mainWindow, '628100100101');
    await scanOnBody(ws, driver, mainWindow, '6281000000021');
    await waitForScript(driver, CART, [{ name: 'حليب طازج', quantity: 1 }], 'the milk alone in the cart');
  });
});
