// The sale outbox in the real workstation window, against the back-office
// test server and a private CUPS scheduler: sales rung while the server is
// down survive a SIGKILL of the shell and reach the server once it is back;
// a sale whose answer is lost is stored once; a sale answered by a guest
// network's page instead of the server stays waiting and arrives later, once;
// a sale request that hangs does not hold the till; a sale refused on a later
// attempt is listed with the server's message until dismissed; a sale
// answered 401 waits for the next sign-in; sales waiting for one server never
// go to another saved meanwhile.
//
// The server keeps its data while it is stopped (as a real one keeps its
// database): it stops listening and closes every connection, then listens
// again on the same address.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';

import { withWorkstation, startDriver, waitFor, sleep, startPrivateCups, element, inPage, signInCashier, waitForScript, windowTitled, ADAPTER, DB_RECORDS, teardown, WAIT_MS } from '../harness/index.mjs';
import { createTestServer, PORTAL_PATH } from '../../test-server/server.mjs';
import { DIALOGS, LOCAL_STATUS, STATUS, STORED_LATER_STATUS, cashierScreen, serverCatalogue, ringUp, salePosts, pressKeys } from '../harness/cashier.mjs';

/** The top bar's badges after the shift badge: connection, waiting count, refused sales. */
const BADGES = `return [...document.querySelectorAll('.workstation__topbar-actions .workstation__badge:not(.workstation__badge--shift)')].map((b) => b.textContent);`;
const REFUSED = `return [...document.querySelectorAll('.workstation__refused li')].map((li) => ({ key: li.dataset.key, text: li.textContent }));`;
/** The page's outbox records, oldest first. */
const outbox = (driver) => inPage(driver, DB_RECORDS, 'outbox', 'createdAt');

/**
 * Notes in the page (ms since the epoch) when the next key "2" goes down and
 * when the status line next changes.
 */
const CHECKOUT_CLOCK = `
  const clock = { pressed: null, done: null };
  window.__zqCheckoutClock = clock;
  window.addEventListener('keydown', (event) => { if (event.key === '2' && clock.pressed === null) clock.pressed = Date.now(); }, { capture: true });
  const before = document.querySelector('[role=status]')?.textContent ?? null;
  const observer = new MutationObserver(() => {
    const now = document.querySelector('[role=status]')?.textContent ?? null;
    if (now !== before && clock.done === null) { clock.done = Date.now(); observer.disconnect(); }
  });
  observer.observe(document.body, { subtree: true, childList: true, characterData: true });
`;

/** The test server on a port of its own, which can stop and start again keeping its data. */
async function startStoppableServer() {
  const testServer = createTestServer();
  const { server } = testServer;
  const listen = (port) =>
    new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(port, '127.0.0.1', () => {
        server.off('error', reject);
        resolve(undefined);
      });
    });
  await listen(0);
  const port = /** @type {import('node:net').AddressInfo} */ (server.address()).port;
  let listening = true;
  const stop = async () => {
    if (!listening) return;
    listening = false;
    await new Promise((resolve) => {
      server.close(() => resolve(undefined));
      server.closeAllConnections();
    });
  };
  return {
    ...testServer,
    url: `http://127.0.0.1:${port}`,
    stop,
    async start() {
      await listen(port);
      listening = true;
    },
  };
}

/** Waits for the cashier screen with its working session and the server's catalogue. */
async function cashierReady(driver, server) {
  await cashierScreen(driver);
  if (server) {
    await waitFor(() => server.requests().some((r) => r.method === 'POST' && r.path.endsWith('/working-session')), {
      timeoutMs: WAIT_MS,
      what: 'the working-session call',
    });
    // The server's whole catalogue on screen: the page has it, and keeps it
    // for the store, before a test stops the server.
    await serverCatalogue(driver);
  }
}

/**
 * Rings one article and pays with the method of `key` ("1" cash, "2" card);
 * resolves once the payment dialog has closed.
 */
async function ringSale(ws, driver, windowId, code, name, key) {
  await ringUp(ws, driver, windowId, code, name);
  await pressKeys(ws, windowId, [key]);
}

test('sales rung with the server down survive a SIGKILL of the shell and reach the server once, when both are back', async (t) => {
  const cups = await startPrivateCups(t);
  const server = await startStoppableServer();
  teardown(t, () => server.stop());

  await withWorkstation(t, { env: cups.env }, async (ws) => {
    const first = await startDriver({ display: ws.display, bus: ws.bus, home: ws.home, env: cups.env });
    let firstUp = true;
    try {
      const { driver } = first;
      await signInCashier(driver, server.url);
      await cashierReady(driver, server);
      await waitFor(async () => (await driver.executeScript(BADGES))[0] === `● متصل: ${server.url}`, {
        timeoutMs: WAIT_MS,
        what: 'the connected badge',
      });
      const windowId = await windowTitled(ws, 'Zelqora', first);

      await server.stop();
      await ringSale(ws, driver, windowId, '6281000000021', 'حليب طازج', '1');
      await waitForScript(driver, DIALOGS, [], 'the cash sale to complete');
      assert.match(await driver.executeScript(STATUS), LOCAL_STATUS);
      await ringSale(ws, driver, windowId, '6281000000014', 'مياه معدنية', '2');

      // Pulse and receipt of the cash sale, then the card sale's receipt: the
      // shell dies as soon as that third job is in the queue.
      const shellPid = await first.shellPid();
      await waitFor(async () => (await cups.lpstat(['-W', 'all', '-oreceipt'])).trim().split('\n').filter(Boolean).length >= 3, {
        timeoutMs: WAIT_MS,
        intervalMs: 20,
        what: "the card sale's receipt in the queue",
      });
      process.kill(shellPid, 'SIGKILL');
      firstUp = false;
      await first.quit().catch(() => undefined);
      const printed = (await cups.printed('receipt')).map((b) => String.fromCharCode(b)).join('');
      assert.match(printed, /Receipt: LOCAL-\d{13}/);
    } finally {
      if (firstUp) await first.quit().catch(() => undefined);
    }

    // The shell starts again on the same home, then the server on the same address.
    server.clearRequests();
    const again = await startDriver({ display: ws.display, bus: ws.bus, home: ws.home, env: cups.env });
    try {
      const { driver } = again;
      await cashierReady(driver, null);
      // The keys the two sales were written down with before their first attempt.
      const written = await outbox(driver);
      assert.deepEqual(written.map((r) => r.status), ['pending', 'pending']);
      await server.start();
      await waitFor(() => server.sales().length >= 2, { timeoutMs: WAIT_MS, what: 'the two sales on the server' });
      await sleep(1_000);
      const sales = server.sales();
      assert.deepEqual(
        sales.map((s) => ({ items: s.items.map((i) => [i.variant_id, i.quantity]), payments: s.payments })),
        [
          { items: [['var_1002', 1]], payments: [{ method: 'cash', amount: '6.50' }] },
          { items: [['var_1001', 1]], payments: [{ method: 'card', amount: '1.25' }] },
        ],
      );
      // Under the keys they were written down with before the first attempt.
      assert.deepEqual(
        written.map((r) => [r.key, JSON.parse(r.bodyText)]),
        sales.map((s) => [s.idempotency_key, { items: s.items.map((i) => ({ variant_id: i.variant_id, quantity: i.quantity })), payments: s.payments }]),
      );
      for (const sale of sales) assert.equal(salePosts(server, sale.idempotency_key).length, 1);
      // Taken by the server, nothing of them waits: a sale whose receipt printed has left the outbox.
      assert.deepEqual((await outbox(driver)).filter((r) => r.status !== 'sent'), []);
      await waitForScript(driver, BADGES, [`● متصل: ${server.url}`], 'the badge with nothing waiting');
    } finally {
      await again.quit();
    }
  });
});

test('a lost answer, an answer without receipt number, a hanging request, a refusal and a 401: one sale per key, a free till, a refusal kept, a pause until sign-in', async (t) => {
  const cups = await startPrivateCups(t);
  const server = await startStoppableServer();
  teardown(t, () => server.stop());

  await withWorkstation(t, { env: cups.env }, async (ws) => {
    const session = await startDriver({ display: ws.display, bus: ws.bus, home: ws.home, env: cups.env });
    try {
      const { driver } = session;
      await signInCashier(driver, server.url);
      await cashierReady(driver, server);
      const windowId = await windowTitled(ws, 'Zelqora', session);
      const lastRecord = async () => (await outbox(driver)).at(-1);

      await t.test('a sale stored whose answer is lost is sent again under its key and stays one sale', async () => {
        server.saleControl({ action: 'drop', store: true });
        await ringSale(ws, driver, windowId, '6281000000021', 'حليب طازج', '1');
        await waitForScript(driver, DIALOGS, [], 'the sale to complete');
        assert.match(await driver.executeScript(STATUS), LOCAL_STATUS);
        const { key } = await lastRecord();
        assert.equal(server.sales().length, 1);
        // The outbox sends it again once its pause is over; the server answers the stored sale, and it leaves the outbox.
        await waitFor(async () => !(await outbox(driver)).some((r) => r.key === key), { timeoutMs: WAIT_MS, what: 'the lost sale taken' });
        assert.equal(salePosts(server, key).length, 2);
        assert.deepEqual(server.sales().map((s) => s.idempotency_key), [key]);
        await waitForScript(driver, BADGES, [`● متصل: ${server.url}`], 'nothing waiting');
      });

      await t.test('a sale answered without receipt number prints LOCAL- and is not sent again', async () => {
        server.saleControl({ action: 'no-receipt' });
        await ringSale(ws, driver, windowId, '6281000000014', 'مياه معدنية', '2');
        await waitForScript(driver, DIALOGS, [], 'the sale to complete');
        // The server has it: the status line says so, not that it will be sent.
        await waitFor(async () => STORED_LATER_STATUS.test((await driver.executeScript(STATUS)) ?? ''), { timeoutMs: WAIT_MS, what: 'the sale told as stored' });
        const { idempotency_key: key } = server.sales().at(-1);
        await sleep(1_000);
        assert.equal(salePosts(server, key).length, 1);
        assert.equal(server.sales().filter((s) => s.idempotency_key === key).length, 1);
        assert.equal((await outbox(driver)).some((r) => r.key === key), false);
      });

      await t.test("a sale answered 200 by a guest network's page, or redirected to it, stays waiting and reaches the server later, once", async () => {
        for (const action of ['portal', 'redirect']) {
          server.clearRequests();
          server.saleControl({ action });
          await ringSale(ws, driver, windowId, '6281000000021', 'حليب طازج', '2');
          await waitForScript(driver, DIALOGS, [], 'the sale to complete');
          assert.match(await driver.executeScript(STATUS), LOCAL_STATUS);
          const waiting = await lastRecord();
          assert.equal(waiting.status, 'pending', action);
          assert.deepEqual(server.sales().filter((s) => s.idempotency_key === waiting.key), []);
          await waitForScript(driver, BADGES, [`● لا يستجيب: ${server.url}`, '1 مبيعات بانتظار الإرسال'], `the badge after the ${action}`);
          assert.equal(server.requests().some((r) => r.path === PORTAL_PATH), false, 'the redirect was not followed');
          await waitFor(() => server.sales().some((s) => s.idempotency_key === waiting.key), { timeoutMs: WAIT_MS, what: `the sale after the ${action}` });
          await waitForScript(driver, BADGES, [`● متصل: ${server.url}`], 'nothing waiting');
          assert.equal(server.sales().filter((s) => s.idempotency_key === waiting.key).length, 1);
          assert.equal(salePosts(server, waiting.key).length, 2);
        }
      });

      await t.test('a hanging sale request: the checkout completes locally within its limit, the next sale at once, the hung one later, once', async () => {
        server.saleControl({ action: 'hang' });
        const started = Date.now();
        // By card: no drawer run, so the time is the request's limit and the receipt's print.
        await driver.executeScript(CHECKOUT_CLOCK);
        await ringSale(ws, driver, windowId, '6281000000038', 'تمر سكري', '2');
        await waitForScript(driver, DIALOGS, [], 'the hung sale to complete locally', { timeoutMs: WAIT_MS });
        // The checkout starts by writing the sale down; from there it has the
        // sale's limit and a second (for the receipt). The key before it goes
        // through the gate that tells a cashier's key from a scanner's digits.
        const clock = await driver.executeScript('return window.__zqCheckoutClock');
        const recorded = (await outbox(driver)).at(-1).createdAt;
        t.diagnostic(`key to record ${recorded - clock.pressed} ms, record to status line ${clock.done - recorded} ms`);
        assert.ok(clock.done !== null && clock.done - recorded <= 11_000, `the checkout took ${clock.done - recorded} ms`);
        assert.match(await driver.executeScript(STATUS), LOCAL_STATUS);
        const hung = await lastRecord();
        assert.equal(hung.status, 'pending');
        await waitForScript(driver, BADGES, [`● لا يستجيب: ${server.url}`, '1 مبيعات بانتظار الإرسال'], 'the badge of a server that did not answer');

        // The next customer is served at once: the server was found silent,
        // so the sale completes here and the outbox's retries send it.
        const next = Date.now();
        await ringSale(ws, driver, windowId, '6281000000045', 'قهوة عربية', '2');
        await waitForScript(driver, DIALOGS, [], 'the next sale to complete');
        assert.ok(Date.now() - next < 8_000, `the next sale took ${Date.now() - next} ms`);
        assert.match(await driver.executeScript(STATUS), LOCAL_STATUS);
        const after = await lastRecord();

        await waitFor(() => server.sales().some((s) => s.idempotency_key === hung.key), {
          timeoutMs: WAIT_MS,
          what: 'the hung sale on the server',
        });
        await waitForScript(driver, BADGES, [`● متصل: ${server.url}`], 'nothing waiting', { timeoutMs: WAIT_MS });
        assert.equal(server.sales().filter((s) => s.idempotency_key === hung.key).length, 1);
        assert.equal(server.sales().filter((s) => s.idempotency_key === after.key).length, 1);
        assert.ok(Date.now() - started < 60_000);
      });

      await t.test("a sale refused on a later attempt is listed with the server's message, is not sent again, and goes once dismissed", async () => {
        // The checkout's own attempt gets no answer; the outbox's next one is refused.
        server.saleControl({ action: 'drop' });
        server.saleControl({ action: 'fail', status: 422, body: { error: 'unknown_variant', message: 'variant withdrawn' } });
        await ringSale(ws, driver, windowId, '6281000000052', 'خبز بر', '1');
        await waitForScript(driver, DIALOGS, [], 'the sale to complete');
        assert.match(await driver.executeScript(STATUS), LOCAL_STATUS);
        const { key } = await lastRecord();
        await waitFor(async () => (await lastRecord()).status === 'refused', { timeoutMs: WAIT_MS, what: 'the sale refused by the retry' });
        const refused = await lastRecord();
        assert.equal(refused.key, key);
        await waitFor(async () => (await driver.executeScript(BADGES)).includes('⚠ 1 مبيعات رفضها الخادم'), {
          timeoutMs: WAIT_MS,
          what: 'the refused-sales badge',
        });
        // Opened, it lists it by its printed receipt number, with the time, the amount and the server's text.
        await driver.findElement(By.css('.workstation__refused summary')).click();
        await waitFor(async () => /^LOCAL-\d{13} • /.test((await driver.executeScript(REFUSED))[0]?.text ?? ''), {
          timeoutMs: WAIT_MS,
          what: 'the refused sale listed by its receipt number',
        });
        const [listed] = await driver.executeScript(REFUSED);
        assert.equal(listed.key, refused.key);
        assert.ok(listed.text.includes(refused.receiptNumber ?? '?'), listed.text);
        assert.ok(listed.text.includes('variant withdrawn') && listed.text.includes('3.50 ر.س'), listed.text);
        assert.ok(!listed.text.includes('unknown_variant') && !listed.text.includes('{'), listed.text);
        await driver.findElement(By.css('.workstation__refused summary')).click();

        // More answered requests and a retry pause later, it was still posted twice only (the lost one and the refused one).
        await ringSale(ws, driver, windowId, '6281000000014', 'مياه معدنية', '2');
        await waitForScript(driver, DIALOGS, [], 'the next sale to complete');
        await sleep(6_000);
        assert.equal(salePosts(server, refused.key).length, 2);
        assert.ok((await driver.executeScript(BADGES)).includes('⚠ 1 مبيعات رفضها الخادم'));

        // Dealt with: dismissed from the list, it leaves the top bar and the outbox.
        await driver.findElement(By.css('.workstation__refused summary')).click();
        await (await element(driver, `//li[@data-key='${refused.key}']//button[normalize-space(.)='إزالة من القائمة']`, 'its dismiss button')).click();
        await waitForScript(driver, BADGES, [`● متصل: ${server.url}`], 'the refused list gone');
        assert.equal((await outbox(driver)).some((r) => r.key === refused.key), false);
      });

      await t.test('a sale answered 401 waits, with the session ended, until the cashier signs in again', async () => {
        server.saleControl({ action: 'fail', status: 401, body: { error: 'expired' } });
        await ringSale(ws, driver, windowId, '6281000000021', 'حليب طازج', '2');
        await waitForScript(driver, DIALOGS, [], 'the sale to complete');
        assert.match(await driver.executeScript(STATUS), LOCAL_STATUS);
        const paused = await lastRecord();
        assert.equal(paused.status, 'pending');
        await waitForScript(driver, BADGES, ['● انتهت الجلسةتسجيل الدخول من جديد', '1 مبيعات بانتظار الإرسال'], 'the signed-out badge');
        await sleep(6_000);
        assert.equal(salePosts(server, paused.key).length, 1);

        // The badge's way back: the sign-in screen, then the frame, and the sale goes.
        await driver.findElement(By.xpath("//button[normalize-space(.)='تسجيل الدخول من جديد']")).click();
        const email = await element(driver, "//input[@id='email']", 'the e-mail field');
        await email.sendKeys('cashier@zelqora.test');
        await (await element(driver, "//input[@id='password']", 'the password field')).sendKeys('cashier-pass-1');
        await driver.findElement(By.css('form button[type=submit]')).click();
        await waitFor(() => server.sales().some((s) => s.idempotency_key === paused.key), {
          timeoutMs: WAIT_MS,
          what: 'the paused sale on the server after the sign-in',
        });
        assert.equal(salePosts(server, paused.key).length, 2);
        await waitForScript(driver, BADGES, [`● متصل: ${server.url}`], 'nothing waiting');
      });
    } finally {
      await session.quit();
    }
  });
});

test('sales waiting for server A while the address is saved as server B (where the same store signs in): B receives none of them, A each once', async (t) => {
  const cups = await startPrivateCups(t);
  const serverA = await startStoppableServer();
  const serverB = await startStoppableServer();
  teardown(t, () => Promise.all([serverA.stop(), serverB.stop()]));
  // Saves the address as the settings screen does, or signs in, through the page's own adapter (no reload).
  const saveAddress = (driver, url) => inPage(driver, `${ADAPTER} if (!(await platform.runtime.saveApiBaseUrl(args[0]))) throw new Error('refused');`, url);
  const signIn = (driver) => inPage(driver, `${ADAPTER} await platform.auth.login({ email: 'cashier@zelqora.test', password: 'cashier-pass-1' });`);

  await withWorkstation(t, { env: cups.env }, async (ws) => {
    const session = await startDriver({ display: ws.display, bus: ws.bus, home: ws.home, env: cups.env });
    try {
      const { driver } = session;
      await signInCashier(driver, serverA.url);
      await cashierReady(driver, serverA);
      const windowId = await windowTitled(ws, 'Zelqora', session);

      // Three sales A does not take, then A answering again, each sale slowly: the outbox sends them one after another.
      serverA.saleControl({ action: 'fail', status: 503, times: 0 });
      for (const [code, name] of [['6281000000021', 'حليب طازج'], ['6281000000014', 'مياه معدنية'], ['6281000000038', 'تمر سكري']]) {
        await ringSale(ws, driver, windowId, code, name, '2');
        await waitForScript(driver, DIALOGS, [], `${name} sold`);
      }
      const waiting = (await outbox(driver)).filter((r) => r.status === 'pending');
      assert.equal(waiting.length, 3);
      assert.ok(waiting.every((r) => r.serverUrl === serverA.url));
      serverA.clearSaleControls();
      serverA.saleControl({ action: 'delay', delayMs: 300, times: 0 });

      // As soon as the first of them reaches A again, the address is saved as B.
      serverA.clearRequests();
      await waitFor(() => serverA.requests().some((r) => r.method === 'POST' && r.path.endsWith('/sales')), {
        timeoutMs: WAIT_MS, intervalMs: 5, what: 'the outbox sending to A',
      });
      await saveAddress(driver, serverB.url);
      // Signed in to the same store on B: B would take a sale it was sent.
      await signIn(driver);
      await sleep(8_000);
      const keys = new Set(waiting.map((r) => r.key));
      const toB = serverB.requests().filter((r) => r.method === 'POST' && r.path.endsWith('/sales'));
      assert.deepEqual(toB.filter((r) => r.headers.some(([n, v]) => n.toLowerCase() === 'idempotency-key' && keys.has(v))), []);
      assert.deepEqual(serverB.sales().filter((s) => keys.has(s.idempotency_key)), []);

      // Back on A: what was left goes there, each sale once.
      serverA.clearSaleControls();
      await saveAddress(driver, serverA.url);
      await signIn(driver);
      await driver.navigate().refresh();
      await waitFor(() => [...keys].every((key) => serverA.sales().some((s) => s.idempotency_key === key)), {
        timeoutMs: WAIT_MS, what: "A's three sales on A",
      });
      for (const key of keys) assert.equal(serverA.sales().filter((s) => s.idempotency_key === key).length, 1);
      assert.deepEqual(serverB.sales().filter((s) => keys.has(s.idempotency_key)), []);
    } finally {
      await session.quit();
    }
  });
});
