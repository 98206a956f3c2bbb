// WebKit's network process, which holds the page's database, killed (as the
// out-of-memory killer would) under a till with an article in its cart: the
// page opens its database again by itself and says so in the log, the cart
// stays, and a sale rung then while the server does not answer is kept in
// the outbox (it completes with its LOCAL- receipt) and stored once at the
// server when it answers again.
//
// WebKitWebDriver ends its session with the network process, so from the
// kill on the test works the till with keys, as a cashier would, and reads
// it from the screen, the printer and the server.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { withWorkstation, waitFor, startPrivateCups, signInCashier, waitForScript, windowTitled, descendantsRunning, teardown, WAIT_MS } from '../harness/index.mjs';
import { startTestServer } from '../../test-server/server.mjs';
import { CART, cashierScreen, serverCatalogue, scanOnBody, typeBurst, pressKeys } from '../harness/cashier.mjs';

const LOST_LINE = "[WARN] ui the connection to the page's database was lost: it is opened again at its next use";
const REOPENED_LINE = "[INFO] ui the page's database is open again";
const DRAWER_PULSE = Buffer.from([0x1b, 0x70, 0x00, 0x19, 0xfa]);

/** The screen rectangle of the pay button, which shows the cart's total. */
const PAY_BUTTON = `
  const r = document.querySelector("button[title='إتمام الدفع واختيار الطريقة (F1)']").getBoundingClientRect();
  return { x: r.x, y: r.y, width: r.width, height: r.height };
`;

/** @param {{requests: () => {method: string, path: string, headers: [string, string][]}[]}} server */
const saleKeys = (server) =>
  server
    .requests()
    .filter((r) => r.method === 'POST' && r.path.endsWith('/sales'))
    .map((r) => r.headers.find(([n]) => n.toLowerCase() === 'idempotency-key')?.[1]);

/**
 * Types `code` as a scanner burst into the window and waits for its scan at
 * the server; a burst a busy machine delivered too slowly for a scan is
 * typed again.
 */
async function scan(ws, server, windowId, code) {
  const scans = () => server.requests().filter((r) => r.method === 'POST' && r.path.endsWith('/scan')).length;
  const before = scans();
  for (let attempt = 1; ; attempt += 1) {
    await typeBurst(ws, windowId, code);
    // Not a fault detector: no scan by then means the burst came too slowly, and it is typed again.
    const taken = await waitFor(() => scans() > before, { timeoutMs: 10_000, what: 'the scan at the server' }).then(() => true, () => false);
    if (taken) return;
    assert.ok(attempt < 3, `no scan of ${code} in 3 bursts`);
  }
}

/** Opens the payment dialog (its overlay dims the pay button) and pays in cash. */
async function payCash(ws, windowId, payArea) {
  const inCart = await ws.x.areaPixels(payArea);
  await pressKeys(ws, windowId, ['F1']);
  await waitFor(async () => (await ws.x.areaPixels(payArea)) !== inCart, { timeoutMs: WAIT_MS, what: 'the payment dialog' });
  await pressKeys(ws, windowId, ['1']);
}

test('a killed network process: the page opens its database again, keeps its cart, and a sale rung in an outage is kept and stored once later', async (t) => {
  const cups = await startPrivateCups(t);
  const server = await startTestServer({ port: 0 });
  teardown(t, () => server.close());

  await withWorkstation(t, { driver: true, env: cups.env }, async (ws) => {
    const session = /** @type {NonNullable<typeof ws.session>} */ (ws.session);
    const { driver } = session;
    await signInCashier(driver, server.url);
    await cashierScreen(driver);
    await serverCatalogue(driver);
    const windowId = await windowTitled(ws, 'Zelqora', session);
    await scanOnBody(ws, driver, windowId, '6281000000021');
    await waitForScript(driver, CART, [{ name: 'حليب طازج', quantity: 1 }], 'the milk in the cart');

    const origin = await ws.x.windowGeometry(windowId);
    const pay = await driver.executeScript(PAY_BUTTON);
    const payArea = { x: origin.x + pay.x, y: origin.y + pay.y, width: pay.width, height: pay.height };
    const milkOnly = await waitFor(async () => {
      const [a, b] = [await ws.x.areaPixels(payArea), await ws.x.areaPixels(payArea)];
      return a === b ? a : null;
    }, { timeoutMs: WAIT_MS, what: 'the pay button to hold still' });

    // The server stops answering sales, then the network process is killed.
    server.saleControl({ action: 'drop', times: 0 });
    const shellPid = await session.shellPid();
    const [networkPid, ...others] = await waitFor(async () => {
      const found = await descendantsRunning(shellPid, 'WebKitNetworkProcess');
      return found.length > 0 ? found : null;
    }, { timeoutMs: WAIT_MS, what: 'the network process of the shell' });
    assert.deepEqual(others, [], 'one network process');
    process.kill(networkPid, 'SIGKILL');
    await waitFor(async () => (await session.shellStderr()).split('\n').some((line) => line.startsWith(LOST_LINE)), {
      timeoutMs: WAIT_MS,
      what: 'the page to tell its lost database connection',
    });

    // Water added to the kept cart by a scanner burst, then paid in cash.
    await scan(ws, server, windowId, '6281000000014');
    await waitFor(async () => (await ws.x.areaPixels(payArea)) !== milkOnly, { timeoutMs: WAIT_MS, what: "the water in the cart (the pay button's total)" });
    await payCash(ws, windowId, payArea);

    // Kept: the sale completes on the till, with its drawer pulse and its LOCAL- receipt.
    let jobs = [];
    await waitFor(async () => {
      await cups.idle('receipt');
      jobs = await cups.completedJobs('receipt');
      return jobs.length >= 2;
    }, { timeoutMs: WAIT_MS, what: "the kept sale's pulse and receipt", detail: () => `${jobs.length} jobs; sale posts: ${saleKeys(server).length}` });
    assert.equal(jobs.length, 2);
    assert.deepEqual(jobs[0], [...DRAWER_PULSE]);
    const receipt = Buffer.from(jobs[1]).toString('utf8');
    assert.match(receipt, /Receipt: LOCAL-\d{13}/);
    assert.equal(server.sales().length, 0);
    assert.ok((await session.shellStderr()).split('\n').some((line) => line.startsWith(REOPENED_LINE)), 'the page told its database open again');

    // The server answers again: the outbox sends the sale, with both articles, once.
    server.clearSaleControls();
    const [stored] = await waitFor(() => (server.sales().length > 0 ? server.sales() : null), { timeoutMs: WAIT_MS, what: 'the kept sale at the server' });
    assert.deepEqual(stored.items.map((item) => [item.variant_id, item.quantity]).sort(), [['var_1001', 1], ['var_1002', 1]]);
    assert.deepEqual([...new Set(saleKeys(server))], [stored.idempotency_key]);

    // A later sale goes out after it (the outbox runs again after a sale):
    // the first is still stored once.
    const empty = await ws.x.areaPixels(payArea);
    await scan(ws, server, windowId, '6281000000052');
    await waitFor(async () => (await ws.x.areaPixels(payArea)) !== empty, { timeoutMs: WAIT_MS, what: 'the bread in the cart' });
    await payCash(ws, windowId, payArea);
    await waitFor(() => server.sales().length >= 2, { timeoutMs: WAIT_MS, what: 'the later sale at the server' });
    assert.equal(server.sales().length, 2);
    assert.equal(server.sales().filter((sale) => sale.idempotency_key === stored.idempotency_key).length, 1);
  });
});
