// The cashier screen's scan road in the real window, against the back-office
// test server: from the Enter of a scanner burst (typed through the X server)
// to the cart row on screen, with a cart of 200 lines; then the time the
// customer-display window takes to show a change of that cart.
// Prints figures; asserts nothing.
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';

import { withWorkstation, waitFor } from '../harness/index.mjs';
import { startTestServer } from '../../test-server/server.mjs';
import { inPage, ADAPTER } from '../harness/page.mjs';

const IDENTIFIER = 'com.zelqora.workstation';
const LINES = 200;
const SCANS = 200;
const DISPLAY_CHANGES = 50;
const DISPLAY_WARM_UP = 5;
const SCANNER_DELAY_MS = 15;

const barcode = (/** @type {number} */ i) => `2900000${String(i).padStart(6, '0')}`;
const product = (/** @type {number} */ i) => ({
  variant_id: `var_bench_${i}`,
  product_title: `صنف تجريبي ${i}`,
  sku: `BENCH-${i}`,
  barcode: barcode(i),
  category: 'قياس',
  price: `${1 + (i % 50)}.${String(i % 100).padStart(2, '0')}`,
});

// One timing per burst: the Enter's time, the first change of the cart's
// markup after it, and the animation frame that follows that change (the
// frame that paints it). Times are the page's performance.now().
const ARM_SCAN_PROBE = `
  if (!window.__zqBench) {
    const bench = { current: null };
    window.__zqBench = bench;
    window.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' || !bench.current || bench.current.enter !== null) return;
      const now = performance.now();
      const stamp = event.timeStamp;
      bench.current.enter = stamp <= now && stamp > now - 1000 ? stamp : now;
    }, true);
    window.addEventListener('zelqora:scan', () => { if (bench.current) bench.current.scanned = performance.now(); });
    const items = document.querySelector('.pos-cart__items');
    new MutationObserver(() => {
      const current = bench.current;
      if (!current || current.enter === null || current.mutated !== null) return;
      current.mutated = performance.now();
      requestAnimationFrame(() => { current.frame = performance.now(); });
    }).observe(items, { childList: true, subtree: true, characterData: true });
  }
  if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur();
  window.__zqBench.current = { enter: null, scanned: null, mutated: null, frame: null };
  return document.activeElement === document.body;
`;

// Clicks "+" on lines of the cashier's cart, 150 ms apart; for each click the
// wall-clock times of the click and of the change of the cart's markup.
const CLICK_PLUS = `
  const changes = [];
  const items = document.querySelector('.pos-cart__items');
  for (let i = 0; i < args[0]; i++) {
    const change = { dispatched: performance.timeOrigin + performance.now(), mutated: null };
    const observer = new MutationObserver(() => {
      if (change.mutated === null) change.mutated = performance.timeOrigin + performance.now();
    });
    observer.observe(items, { childList: true, subtree: true, characterData: true });
    const line = items.querySelectorAll('.pos-cart__item')[(i * 13) % items.children.length];
    line.lastElementChild.lastElementChild.click(); // "+"
    while (change.mutated === null) await new Promise((r) => setTimeout(r, 1));
    observer.disconnect();
    changes.push(change);
    await new Promise((r) => setTimeout(r, 150));
  }
  return changes;
`;

/** @param {number[]} values */
function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (/** @type {number} */ p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
  const ms = (/** @type {number} */ v) => `${v.toFixed(1)} ms`;
  return `p50 ${ms(at(50))}, p95 ${ms(at(95))}, max ${ms(sorted[sorted.length - 1])} (n=${sorted.length})`;
}

const server = await startTestServer({ port: 0 });
try {
  await withWorkstation(undefined, { driver: true }, async (ws) => {
    const { driver } = /** @type {NonNullable<typeof ws.session>} */ (ws.session);
    await driver.manage().setTimeouts({ script: 120_000 });
    await waitFor(
      async () => (await driver.executeScript('return document.getElementById("root")?.childElementCount ?? 0')) > 0,
      { timeoutMs: 20_000, what: 'the client to render into #root' },
    );
    await inPage(
      driver,
      `${ADAPTER}
       if (!(await platform.runtime.saveApiBaseUrl(args[0]))) throw new Error('the address was refused');
       await platform.auth.login({ email: 'cashier@zelqora.test', password: 'cashier-pass-1' });`,
      server.url,
    );

    // The catalogue search on opening answers 200 products of our own.
    const catalogue = Array.from({ length: LINES }, (_, i) => product(i));
    server.override({ method: 'GET', path: '/api/v1/pos/stock', status: 200, body: catalogue });
    await driver.navigate().refresh();
    await waitFor(async () => (await driver.findElements(By.css('.pos-product-card'))).length === LINES, {
      timeoutMs: 20_000,
      what: 'the 200 products in the grid',
    });
    const stored = JSON.parse(await readFile(join(ws.home.configHome, IDENTIFIER, 'zelqora-session.json'), 'utf8'));
    const { session } = await fetch(`${server.url}/api/v1/pos/registers/reg_riyadh_1/working-session`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${stored.token}`, 'X-Tenant-Id': 't_riyadh', 'Content-Type': 'application/json' },
      body: '{}',
    }).then((r) => r.json());
    const scanPath = `/api/v1/pos/sessions/${session.id}/scan`;

    // The 200-line cart: one scan event per product (the server does not
    // know them, so each is found in the catalogue list after its call).
    await inPage(
      driver,
      `for (let i = 0; i < args[0].length; i++) {
         window.dispatchEvent(new CustomEvent('zelqora:scan', { detail: { value: args[0][i], durationMs: 100 } }));
         const t0 = performance.now();
         while (document.querySelectorAll('.pos-cart__item').length < i + 1) {
           if (performance.now() - t0 > 5000) throw new Error('product ' + i + ' did not reach the cart');
           await new Promise((r) => setTimeout(r, 1));
         }
       }`,
      catalogue.map((p) => p.barcode),
    );

    const pid = await /** @type {NonNullable<typeof ws.session>} */ (ws.session).shellPid();
    const mainWindow = await waitFor(
      async () => {
        for (const id of await ws.x.findWindows({ pid })) if ((await ws.x.windowTitle(id)) === 'Zelqora') return id;
        return undefined;
      },
      { timeoutMs: 15_000, what: 'the main window' },
    );

    /**
     * Types `count` bursts, each of a product already in the cart; `before`
     * runs ahead of each. Returns the timings of the bursts that became scans.
     */
    async function timeBursts(count, before) {
      const timings = [];
      let rejected = 0;
      for (let i = 0; timings.length < count; i++) {
        const code = barcode((i * 37) % LINES);
        await before(code);
        if (!(await driver.executeScript(ARM_SCAN_PROBE))) throw new Error('the focus did not leave the search field');
        await ws.x.typeKeys(mainWindow, `${code}\n`, { delayMs: SCANNER_DELAY_MS });
        const result = await waitFor(
          async () => {
            const current = await driver.executeScript('return window.__zqBench.current');
            if (current.frame !== null) return current;
            if (current.enter !== null && current.scanned === null && performance.now() - armedAt > 3000) return current;
            return undefined;
          },
          { timeoutMs: 15_000, intervalMs: 5, what: `the cart row of ${code} on screen` },
        );
        if (result.scanned === null) {
          rejected += 1; // keys too far apart on a busy machine: no scan, typed again
          if (rejected > count) throw new Error('too many bursts were not taken as scans');
          continue;
        }
        timings.push(result);
      }
      return { timings, rejected };
    }
    let armedAt = performance.now();
    const arm = async () => {
      armedAt = performance.now();
    };

    console.log(`cashier scans in the real window: ${LINES}-line cart, bursts of 13 keys ${SCANNER_DELAY_MS} ms apart`);
    const report = (label, { timings, rejected }) => {
      console.log(`  ${label}`);
      console.log(`    Enter → cart row painted (next frame): ${summary(timings.map((t) => t.frame - t.enter))}`);
      console.log(`    Enter → cart markup changed:           ${summary(timings.map((t) => t.mutated - t.enter))}`);
      if (rejected > 0) console.log(`    (${rejected} bursts were too slow to be scans and were typed again)`);
    };

    // With the server: each scan is answered by the server with its product.
    const online = await timeBursts(SCANS, async (code) => {
      await arm();
      const i = Number(code.slice(-6));
      server.override({ method: 'POST', path: scanPath, status: 200, body: catalogue[i] });
    });
    report('server answers each scan (POST …/scan → product)', online);

    // The display window: from a change of the cashier's cart markup to the
    // display's markup and its next frame, timed on the shared wall clock.
    const mainHandle = await driver.getWindowHandle();
    await (await driver.findElement(By.xpath("//button[.='🖥️ شاشة العميل']"))).click();
    const displayHandle = await waitFor(async () => (await driver.getAllWindowHandles()).find((h) => h !== mainHandle), {
      timeoutMs: 10_000,
      what: 'the customer display',
    });
    await driver.switchTo().window(displayHandle);
    await waitFor(async () => (await driver.findElements(By.css('.customer-display__table tbody tr'))).length === LINES, {
      timeoutMs: 10_000,
      what: 'the 200-line cart on the display',
    });
    // The window has just opened with 200 rows fading in: let it settle, and
    // leave the first few changes out of the figures.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    await driver.switchTo().window(mainHandle);
    await inPage(driver, CLICK_PLUS, DISPLAY_WARM_UP);
    await driver.switchTo().window(displayHandle);
    await driver.executeScript(`
      const seen = [];
      window.__zqDisplaySeen = seen;
      new MutationObserver(() => {
        const entry = { mutated: performance.timeOrigin + performance.now(), frame: null };
        seen.push(entry);
        requestAnimationFrame(() => { entry.frame = performance.timeOrigin + performance.now(); });
      }).observe(document.querySelector('.customer-display__table tbody'), { childList: true, subtree: true, characterData: true });
    `);
    await driver.switchTo().window(mainHandle);
    const changes = await inPage(driver, CLICK_PLUS, DISPLAY_CHANGES);
    await driver.switchTo().window(displayHandle);
    const seen = await waitFor(
      async () => {
        const entries = await driver.executeScript('return window.__zqDisplaySeen');
        return entries.length >= DISPLAY_CHANGES && entries.every((e) => e.frame !== null) ? entries : undefined;
      },
      { timeoutMs: 15_000, what: 'every change on the display' },
    );
    const toDisplay = [];
    const toDisplayMarkup = [];
    const clickToDisplay = [];
    for (const change of changes) {
      const shown = seen.find((e) => e.mutated >= change.mutated);
      if (!shown) continue;
      toDisplay.push(shown.frame - change.mutated);
      toDisplayMarkup.push(shown.mutated - change.mutated);
      clickToDisplay.push(shown.frame - change.dispatched);
    }
    console.log(`customer display, ${LINES}-line cart, "+" on a line in the cashier window`);
    console.log(`  cashier cart changed → display painted (next frame): ${summary(toDisplay)}`);
    console.log(`  cashier cart changed → display markup changed:       ${summary(toDisplayMarkup)}`);
    console.log(`  click → display painted:                             ${summary(clickToDisplay)}`);
    await driver.switchTo().window(mainHandle);

    // Without the server: every scan call fails at once and the product is
    // found in the catalogue list.
    await server.close();
    const offline = await timeBursts(SCANS, arm);
    report('server stopped (the call fails, local lookup)', offline);
  });
} finally {
  await server.close().catch(() => undefined);
}
