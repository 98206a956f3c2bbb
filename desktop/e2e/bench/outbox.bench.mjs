// The sale outbox's weight on the till, in the real window against the
// back-office test server answering every request: the payment key → the
// payment dialog closed (a card sale: posted, answered, receipt handed over),
// and a scan → its cart row (looked up at the server) and the next animation
// frame. First with an empty outbox, then with 20,000 sales rung through it
// as the outbox kept them after weeks of trading: 19,900 sent sales of the
// store signed in to, and 100 sales waiting for another store that cannot go
// from this sign-in; then with 5,000 refused sales of the store signed in to
// added (the top bar counts them, and lists them only when asked). The
// records are written straight into the page's database. Prints figures;
// asserts nothing.
import { withWorkstation, windowTitled, waitFor, sleep } from '../harness/index.mjs';
import { inPage, signInCashier, waitForScript, element, OPEN_DB, DB_COUNT } from '../harness/page.mjs';
import { FOCUS_BODY, PAYMENT_TITLE, SEARCH_PLACEHOLDER, pressKeys } from '../harness/cashier.mjs';
import { startTestServer } from '../../test-server/server.mjs';
import { record, percentile, printTable } from './figures.mjs';

const SALES = Number(process.env.ZQ_BENCH_SALES ?? 20);
const WARM_UP = 2;
const SEEDED = Number(process.env.ZQ_BENCH_OUTBOX ?? 20_000);
const OTHER_STORE_WAITING = 100;
const REFUSED = Number(process.env.ZQ_BENCH_REFUSED ?? 5_000);
const CODE = '6281000000021';

const DIALOG_OPEN = `return [...document.querySelectorAll('.modal-card h3')].some((h) => h.textContent === ${JSON.stringify(PAYMENT_TITLE)});`;
const CART_LINES = `return document.querySelectorAll('.pos-cart__item').length;`;

// The page's clock for the payment key: when "2" goes down, and when the payment dialog is gone after it.
const ARM_PAY_PROBE = `
  if (!window.__zqPayBench) {
    window.__zqPayBench = { current: null };
    window.addEventListener('keydown', (event) => {
      const current = window.__zqPayBench.current;
      if (event.key === '2' && current && current.pressed === null) current.pressed = performance.now();
    }, { capture: true });
    const isOpen = () => [...document.querySelectorAll('.modal-card h3')].some((h) => h.textContent === ${JSON.stringify(PAYMENT_TITLE)});
    new MutationObserver(() => {
      const current = window.__zqPayBench.current;
      if (current && current.pressed !== null && current.closed === null && !isOpen()) current.closed = performance.now();
    }).observe(document.body, { subtree: true, childList: true });
  }
  window.__zqPayBench.current = { pressed: null, closed: null };
  return true;
`;

// A scan event into the page, timed to the first change of the cart that shows a line, and the frame after it.
const TIME_SCAN = `
  const cart = document.querySelector('.pos-cart');
  return await new Promise((resolve) => {
    let started = 0;
    const observer = new MutationObserver(() => {
      if (document.querySelectorAll('.pos-cart__item').length === 0) return;
      observer.disconnect();
      const row = performance.now() - started;
      requestAnimationFrame(() => resolve({ row, frame: performance.now() - started }));
    });
    observer.observe(cart, { childList: true, subtree: true, characterData: true });
    setTimeout(() => { observer.disconnect(); resolve(null); }, 30000);
    started = performance.now();
    window.dispatchEvent(new CustomEvent('zelqora:scan', { detail: { value: args[0], durationMs: 100 } }));
  });
`;

// Writes the records in one transaction, the way the outbox keeps them.
const SEED = `
  const [count, waitingElsewhere, serverUrl, refused] = args;
  ${OPEN_DB}
  const started = performance.now();
  try {
    await new Promise((resolve, reject) => {
      const tx = db.transaction('outbox', 'readwrite');
      const store = tx.objectStore('outbox');
      const day = Date.now() - 30 * 24 * 3600 * 1000;
      for (let i = 0; i < count; i += 1) {
        const createdAt = day + i * 60_000;
        const elsewhere = i < waitingElsewhere;
        const key = (refused ? 'pos_sale_refused_' : 'pos_sale_') + createdAt + '_' + (i % 1000);
        const amount = (5 + (i % 50)) + '.50';
        store.put({
          key,
          registerId: elsewhere ? 'reg_jeddah_1' : 'reg_riyadh_1',
          path: elsewhere ? 'pos/registers/reg_jeddah_1/sales' : 'pos/registers/reg_riyadh_1/sales',
          bodyText: JSON.stringify({ items: [{ variant_id: 'var_1002', quantity: 1 + (i % 3) }], payments: [{ method: i % 2 ? 'card' : 'cash', amount }] }),
          tenantId: elsewhere ? 't_jeddah' : 't_riyadh',
          branchId: 'br_main',
          serverUrl,
          createdAt,
          receiptNumber: elsewhere ? 'LOCAL-' + createdAt : 'RCP-' + String(i).padStart(6, '0'),
          status: elsewhere ? 'pending' : refused ? 'refused' : 'sent',
          attempts: elsewhere ? 3 : 0,
          nextAttemptAt: elsewhere ? createdAt + 20_000 : 0,
          ...(elsewhere
            ? {}
            : refused
              ? { refusal: 'variant var_1002 is out of stock', refusalStatus: 422 }
              : { serverReceiptNumber: 'RCP-' + String(i).padStart(6, '0'), sentAt: createdAt + 400 }),
        });
      }
      tx.oncomplete = () => resolve();
      tx.onerror = () => reject(tx.error);
    });
    const total = await new Promise((resolve, reject) => {
      const read = db.transaction('outbox').objectStore('outbox').count();
      read.onsuccess = () => resolve(read.result);
      read.onerror = () => reject(read.error);
    });
    return { total, ms: performance.now() - started };
  } finally {
    db.close();
  }
`;

/** @param {number[]} values */
function summary(values) {
  const ms = (/** @type {number} */ v) => `${v.toFixed(0)} ms`;
  return `p50 ${ms(percentile(values, 50))}, p95 ${ms(percentile(values, 95))}, max ${ms(Math.max(...values))} (n=${values.length})`;
}

/**
 * SALES sales of one article each (after WARM_UP not counted): the scan
 * timed in the page, then F1 and "2" through XTEST, timed from the key to
 * the dialog's end.
 */
async function ringSales(ws, driver, windowId) {
  const pay = [];
  const scanRow = [];
  const scanFrame = [];
  for (let i = 0; i < SALES + WARM_UP; i += 1) {
    await waitForScript(driver, CART_LINES, 0, 'an empty cart', { timeoutMs: 60_000 });
    const scan = await inPage(driver, TIME_SCAN, CODE);
    if (scan === null) throw new Error('the scan reached no cart row within 30 s');
    await driver.executeScript(FOCUS_BODY);
    await pressKeys(ws, windowId, ['F1']);
    await waitForScript(driver, DIALOG_OPEN, true, 'the payment dialog');
    await driver.executeScript(ARM_PAY_PROBE);
    await pressKeys(ws, windowId, ['2']);
    const probe = await waitFor(
      async () => {
        const current = await driver.executeScript('return window.__zqPayBench.current');
        return current.closed !== null ? current : undefined;
      },
      { timeoutMs: 60_000, intervalMs: 20, what: 'the payment dialog to close' },
    );
    if (i >= WARM_UP) {
      pay.push(probe.closed - probe.pressed);
      scanRow.push(scan.row);
      scanFrame.push(scan.frame);
    }
    await sleep(300);
  }
  return { pay, scanRow, scanFrame };
}

const figures = {};
const server = await startTestServer({ port: 0 });
try {
  await withWorkstation(undefined, { driver: true }, async (ws) => {
    const session = /** @type {NonNullable<typeof ws.session>} */ (ws.session);
    const { driver } = session;
    await driver.manage().setTimeouts({ script: 180_000 });
    await signInCashier(driver, server.url);
    await element(driver, `//input[@placeholder='${SEARCH_PLACEHOLDER}']`, 'the cashier search field');
    await waitFor(() => server.requests().some((r) => r.method === 'POST' && r.path.endsWith('/working-session')), {
      timeoutMs: 15_000, what: 'the working session',
    });
    const windowId = await windowTitled(ws, 'Zelqora');
    await sleep(2_000);

    console.log(`the outbox's weight: ${SALES} card sales of one scanned article, the test server answering`);
    const rows = [];
    const phases = [
      ['empty outbox', 0, false, 'empty'],
      [`${SEEDED} sales rung through it`, SEEDED, false, `${SEEDED / 1000}k sales`],
      [`and ${REFUSED} refused sales of this store`, REFUSED, true, `${REFUSED / 1000}k refused`],
    ];
    for (const [label, seed, refused, key] of phases) {
      if (seed > 0) {
        const seeded = await inPage(driver, SEED, seed, refused ? 0 : OTHER_STORE_WAITING, server.url, refused);
        console.log(`  seeded ${seed} records in ${seeded.ms.toFixed(0)} ms (the outbox holds ${seeded.total})`);
        await sleep(3_000);
      }
      const result = await ringSales(ws, driver, windowId);
      const held = await inPage(driver, DB_COUNT, 'outbox');
      console.log(`  ${label} (the outbox holds ${held} records after the run)`);
      console.log(`    pay key → dialog closed:  ${summary(result.pay)}`);
      console.log(`    scan → cart row:          ${summary(result.scanRow)}`);
      console.log(`    scan → next frame:        ${summary(result.scanFrame)}`);
      rows.push([label, result]);
      figures[`pay key→dialog closed, ${key} p50`] = { value: percentile(result.pay, 50), unit: 'ms' };
      figures[`pay key→dialog closed, ${key} p95`] = { value: percentile(result.pay, 95), unit: 'ms' };
      figures[`scan→cart row, ${key} p50`] = { value: percentile(result.scanRow, 50), unit: 'ms' };
      figures[`scan→cart row, ${key} p95`] = { value: percentile(result.scanRow, 95), unit: 'ms' };
    }
    const [[, empty], [, full], [, refused]] = rows;
    const ratio = (/** @type {number[]} */ a, /** @type {number[]} */ b, /** @type {number} */ p) => (percentile(b, p) / percentile(a, p)).toFixed(2);
    const ratios = (/** @type {string} */ label, /** @type {typeof empty} */ base, /** @type {typeof empty} */ run) =>
      console.log(`  ${label}: pay p50 ${ratio(base.pay, run.pay, 50)}, p95 ${ratio(base.pay, run.pay, 95)}; ` +
        `scan p50 ${ratio(base.scanRow, run.scanRow, 50)}, p95 ${ratio(base.scanRow, run.scanRow, 95)}`);
    ratios(`with ${SEEDED} / empty`, empty, full);
    ratios(`with ${REFUSED} refused more / without them`, full, refused);
  });
} finally {
  await server.close().catch(() => undefined);
}
await record('outbox', figures);
if (!process.env.ZQ_BENCH_NO_TABLE) await printTable();
