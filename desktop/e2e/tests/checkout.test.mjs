// The checkout in the real workstation window, against the back-office test
// server and a private CUPS scheduler whose default queue ("receipt") keeps
// each job's bytes: cash and card sales, keys pressed at key-repeat speed
// while a sale is under way, a late sale after its cart was emptied and the
// next customer rung, a scanner burst during the payment dialog,
// closing and opening the shift, and a sale with the server gone.
//
// The workstation reaches the server through a small relay in this test,
// which can hold the sale requests back, so that keys can be pressed while a
// checkout is waiting for the server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer, request as httpRequest } from 'node:http';
import { readFile } from 'node:fs/promises';

import { withWorkstation, waitFor, sleep, startPrivateCups, button, element, inPage, signInCashier, windowTitled, waitForScript, retype, teardown, WAIT_MS } from '../harness/index.mjs';
import { startTestServer } from '../../test-server/server.mjs';
import { AMOUNT_TEXTS, CARD_TITLES, CART, SCAN_PROBE, SEARCH_PLACEHOLDER, bareScreen, scanOnBody, pressKeys } from '../harness/cashier.mjs';

const PULSE = [0x1b, 0x70, 0x00, 0x19, 0xfa];
const SEP = '-'.repeat(32);
const PAYMENT_TITLE = 'إتمام الدفع - الفاتورة';
// A held key repeats about every 40 ms (X's default rate is 25 per second).
const KEY_REPEAT_DELAY_MS = 40;

/**
 * The private scheduler for this test, with the reads of the default queue the
 * checkout checks need.
 * @param {import('node:test').TestContext} t
 */
async function startCups(t) {
  const cups = await startPrivateCups(t);
  return {
    env: cups.env,
    /**
     * The bytes of every job the default queue has completed, in the order
     * they were sent (the scheduler keeps each job's data file in its spool).
     * A sale completes once it has handed its jobs to the shell, so this
     * waits until `count` jobs have completed and none is pending.
     * @param {number} [count]
     */
    async receiptJobs(count = 0) {
      let jobs = [];
      await waitFor(
        async () => {
          await cups.idle('receipt');
          jobs = await cups.completedJobs('receipt');
          return jobs.length >= count;
        },
        { timeoutMs: WAIT_MS, what: `${count} jobs in the receipt queue`, detail: () => `${jobs.length} so far` },
      );
      return jobs;
    },
    /** What the default queue's file holds: the last job's bytes. */
    async receiptFile() {
      return [...(await readFile(cups.queueFile('receipt')))];
    },
  };
}

/**
 * A relay in front of the test server that can hold the sale requests back
 * until told, and counts the sale requests it has seen.
 * @param {string} target the test server's address
 */
async function startRelay(target) {
  /** @type {(() => void)[]} */
  let held = [];
  let holding = false;
  let salesSeen = 0;
  const relay = createServer((req, res) => {
    /** @type {Buffer[]} */
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const forward = () => {
        const upstream = httpRequest(new URL(req.url ?? '/', target), { method: req.method, headers: req.headers }, (answer) => {
          res.writeHead(answer.statusCode ?? 502, answer.headers);
          answer.pipe(res);
        });
        upstream.on('error', () => res.destroy());
        upstream.end(Buffer.concat(chunks));
      };
      if (req.method === 'POST' && /\/sales$/.test(req.url ?? '')) {
        salesSeen += 1;
        if (holding) {
          held.push(forward);
          return;
        }
      }
      forward();
    });
  });
  await new Promise((resolve) => relay.listen(0, '127.0.0.1', () => resolve(undefined)));
  const address = /** @type {import('node:net').AddressInfo} */ (relay.address());
  let open = true;
  return {
    url: `http://127.0.0.1:${address.port}`,
    salesSeen: () => salesSeen,
    hold() {
      holding = true;
    },
    release() {
      holding = false;
      const waiting = held;
      held = [];
      for (const forward of waiting) forward();
    },
    async close() {
      if (!open) return;
      open = false;
      relay.closeAllConnections();
      await new Promise((resolve) => relay.close(() => resolve(undefined)));
    },
  };
}

const DIALOGS = `return [...document.querySelectorAll('.modal-card h3')].map((h) => h.textContent);`;
const STATUS = `return document.querySelector('[role=status]')?.textContent ?? null;`;
const SUMMARY = `return [...document.querySelectorAll('[data-role="shift-summary"] p')].map((p) => p.textContent);`;
const SHIFT_BADGE = `return document.querySelector('.workstation__badge--shift')?.textContent ?? null;`;

/** The frame, the lines each ended by LF, and the cut, as bytes. */
const document_ = (/** @type {string[]} */ lines) => [
  0x1b, 0x40, 0x1b, 0x61, 0x01,
  ...Buffer.from(lines.map((line) => `${line}\n`).join(''), 'utf8'),
  0x1d, 0x56, 0x00,
];

test('checkout in the real window: sales, the drawer, receipts, key guards, the shift and a sale without the server', async (t) => {
  const cups = await startCups(t);
  const server = await startTestServer({ port: 0 });
  let serverRunning = true;
  const relay = await startRelay(server.url);
  teardown(t, async () => {
    if (serverRunning) await server.close();
  });
  teardown(t, () => relay.close());

  await withWorkstation(t, { driver: true, env: cups.env }, async (ws) => {
    const { driver } = /** @type {NonNullable<typeof ws.session>} */ (ws.session);
    await signInCashier(driver, relay.url, { beforeReload: () => server.clearRequests() });
    await element(driver, `//input[@placeholder='${SEARCH_PLACEHOLDER}']`, 'the cashier search field');
    await driver.executeScript(SCAN_PROBE);
    await waitFor(() => server.requests().some((r) => r.method === 'POST' && r.path.endsWith('/working-session')), {
      timeoutMs: WAIT_MS,
      what: 'the working-session call',
    });
    await waitFor(async () => (await driver.executeScript(CARD_TITLES))[0] === 'مياه معدنية', {
      timeoutMs: WAIT_MS,
      what: "the server's catalogue in the grid",
    });
    // The shift as the screen took it from the working session.
    await waitFor(async () => (await driver.executeScript('return document.querySelector("[title=\'إدارة الوردية ومطابقة النقدية (F9)\']").textContent')) === 'الوردية #42 [F9]', {
      timeoutMs: WAIT_MS,
      what: 'the shift button',
    });
    const mainWindow = await windowTitled(ws, 'Zelqora');

    const amounts = (/** @type {bigint[]} */ cents) => inPage(driver, AMOUNT_TEXTS, cents.map(String));
    /** The receipt the default queue should get for a sale. */
    const receipt = async ({ shift, cashier, number, method, totalCents }) => {
      // VAT to the nearest halala, halves up.
      const [total, vat] = await amounts([totalCents, (totalCents * 30n + 115n) / 230n]);
      return document_([
        'ZELQORA SALES OS',
        'Simplified Tax Invoice',
        SEP,
        `Shift: #${shift} | Cashier: ${cashier}`,
        `Receipt: ${number}`,
        `Method: ${method}`,
        `Total: ${total} SAR`,
        `VAT (15%): ${vat} SAR`,
        SEP,
        'Thank you for shopping!',
      ]);
    };
    const salePosts = () => server.requests().filter((r) => r.method === 'POST' && r.path.endsWith('/sales'));
    const header = (request, name) => request.headers.find(([n]) => n.toLowerCase() === name.toLowerCase())?.[1];
    /**
     * The shift's figures as the server stored its sales: a live till starts
     * from none (the server's working session has started), and every sale
     * below reaches the server until it is stopped.
     */
    const storedCents = (/** @type {string} */ method) =>
      server
        .sales()
        .flatMap((sale) => sale.payments)
        .filter((payment) => payment.method === method)
        .reduce((sum, payment) => sum + BigInt(payment.amount.replace('.', '')), 0n);
    /** How many jobs the default queue has completed: each case counts its own from there. */
    const jobsNow = async () => (await cups.receiptJobs()).length;
    /** The shift open as the cases need it: opened with `float` when a case before left it closed. */
    const openShift = async (/** @type {string} */ float) => {
      await pressKeys(ws, mainWindow, ['F9'], KEY_REPEAT_DELAY_MS);
      await waitForScript(driver, DIALOGS, ['فتح وردية جديدة'], 'the opening dialog');
      const floatField = await element(driver, "//input[@id=//label[.='العهدة النقدية الافتتاحية (ر.س)']/@for]", 'the opening-float field');
      assert.equal(await floatField.getAttribute('value'), '500.00');
      await retype(floatField, float);
      await (await button(driver, 'فتح الوردية')).click();
    };

    await t.test('a cash sale of a scanned article: one sale with its key, the drawer pulse, then the receipt', async () => {
      await bareScreen(driver);
      const jobsBefore = await jobsNow();
      server.clearRequests();
      await scanOnBody(ws, driver, mainWindow, '6281000000021');
      await waitForScript(driver, CART, [{ name: 'حليب طازج', quantity: 1 }], 'the milk in the cart');
      await pressKeys(ws, mainWindow, ['F1'], KEY_REPEAT_DELAY_MS);
      await waitForScript(driver, DIALOGS, [PAYMENT_TITLE], 'the payment dialog');
      await pressKeys(ws, mainWindow, ['1'], KEY_REPEAT_DELAY_MS);
      await waitForScript(driver, DIALOGS, [], 'the payment dialog to close');

      const posts = salePosts();
      assert.equal(posts.length, 1);
      assert.equal(posts[0].path, '/api/v1/pos/registers/reg_riyadh_1/sales');
      assert.match(header(posts[0], 'Idempotency-Key') ?? '', /^pos_sale_\d{13}_(0|[1-9]\d{0,2})$/);
      assert.deepEqual(JSON.parse(posts[0].body), {
        items: [{ variant_id: 'var_1002', quantity: 1 }],
        payments: [{ method: 'cash', amount: '6.50' }],
      });
      const sales = server.sales();
      assert.equal(sales.length, 1);
      assert.equal(sales[0].idempotency_key, header(posts[0], 'Idempotency-Key'));
      const number = sales[0].receipt_number;

      const status = await driver.executeScript(STATUS);
      assert.ok(status.startsWith(`تمت معالجة الفاتورة ${number} بنجاح ودفع `) && status.endsWith(' ر.س عبر نقدي (Cash)'), status);
      assert.deepEqual(await driver.executeScript(CART), []);

      const expected = await receipt({ shift: 42, cashier: 'cashier', number, method: 'نقدي (Cash)', totalCents: 650n });
      const jobs = await cups.receiptJobs(jobsBefore + 2);
      assert.deepEqual(jobs.slice(jobsBefore), [PULSE, expected]);
      assert.deepEqual(await cups.receiptFile(), expected);
      assert.equal(expected.includes(0x0d), false);
    });

    await t.test('a card sale sends no drawer pulse', async () => {
      await bareScreen(driver);
      const jobsBefore = await jobsNow();
      server.clearRequests();
      await scanOnBody(ws, driver, mainWindow, '6281000000014');
      await waitForScript(driver, CART, [{ name: 'مياه معدنية', quantity: 1 }], 'the water in the cart');
      await pressKeys(ws, mainWindow, ['F1'], KEY_REPEAT_DELAY_MS);
      await waitForScript(driver, DIALOGS, [PAYMENT_TITLE], 'the payment dialog');
      await pressKeys(ws, mainWindow, ['2'], KEY_REPEAT_DELAY_MS);
      await waitForScript(driver, DIALOGS, [], 'the payment dialog to close');
      const posts = salePosts();
      assert.equal(posts.length, 1);
      assert.deepEqual(JSON.parse(posts[0].body).payments, [{ method: 'card', amount: '1.25' }]);
      const number = server.sales().at(-1).receipt_number;
      const jobs = await cups.receiptJobs(jobsBefore + 1);
      assert.deepEqual(jobs.slice(jobsBefore), [
        await receipt({ shift: 42, cashier: 'cashier', number, method: 'مدى / شبكة (Mada/Card)', totalCents: 125n }),
      ]);
    });

    await t.test('F1, 1, 1 at key-repeat speed, twice, and a click while the sale waits for the server: one sale', async () => {
      await bareScreen(driver);
      const jobsBefore = await jobsNow();
      server.clearRequests();
      await scanOnBody(ws, driver, mainWindow, '6281000000038');
      await waitForScript(driver, CART, [{ name: 'تمر سكري', quantity: 1 }], 'the dates in the cart');
      const seen = relay.salesSeen();
      relay.hold();
      try {
        await pressKeys(ws, mainWindow, ['F1', '1', '1'], KEY_REPEAT_DELAY_MS);
        await waitFor(() => relay.salesSeen() > seen, { timeoutMs: WAIT_MS, what: 'the sale to reach the relay' });
        // The checkout waits for the server: more keys and a click on cash.
        await pressKeys(ws, mainWindow, ['F1', '1', '1'], KEY_REPEAT_DELAY_MS);
        await (await button(driver, '💵 نقدي [1]')).click();
        await pressKeys(ws, mainWindow, ['1'], KEY_REPEAT_DELAY_MS);
        await sleep(500);
        assert.equal(relay.salesSeen(), seen + 1);
        assert.deepEqual(await driver.executeScript(DIALOGS), [PAYMENT_TITLE]);
      } finally {
        relay.release();
      }
      await waitForScript(driver, DIALOGS, [], 'the payment dialog to close');
      await sleep(500);
      assert.equal(relay.salesSeen(), seen + 1);
      assert.equal(salePosts().length, 1);
      assert.deepEqual(JSON.parse(salePosts()[0].body).payments, [{ method: 'cash', amount: '48.00' }]);
      const number = server.sales().at(-1).receipt_number;
      const jobs = await cups.receiptJobs(jobsBefore + 2);
      assert.deepEqual(jobs.slice(jobsBefore), [
        PULSE,
        await receipt({ shift: 42, cashier: 'cashier', number, method: 'نقدي (Cash)', totalCents: 4_800n }),
      ]);
    });

    await t.test("a sale that completes after its cart was emptied takes nothing from the next customer's cart", async () => {
      await bareScreen(driver);
      const jobsBefore = await jobsNow();
      server.clearRequests();
      await scanOnBody(ws, driver, mainWindow, '6281000000021');
      await waitForScript(driver, CART, [{ name: 'حليب طازج', quantity: 1 }], 'the milk in the cart');
      const seen = relay.salesSeen();
      relay.hold();
      try {
        await pressKeys(ws, mainWindow, ['F1', '1'], KEY_REPEAT_DELAY_MS);
        await waitFor(() => relay.salesSeen() > seen, { timeoutMs: WAIT_MS, what: 'the sale to reach the relay' });
        // The first customer's sale waits for the server; the cashier leaves the dialog, empties the cart and rings the next one.
        await pressKeys(ws, mainWindow, ['Escape'], KEY_REPEAT_DELAY_MS);
        await waitForScript(driver, DIALOGS, [], 'the payment dialog to close');
        await (await button(driver, 'تفريغ')).click();
        await waitForScript(driver, CART, [], 'the emptied cart');
        await scanOnBody(ws, driver, mainWindow, '6281000000021');
        await scanOnBody(ws, driver, mainWindow, '6281000000014');
        await waitForScript(driver, CART, [{ name: 'حليب طازج', quantity: 1 }, { name: 'مياه معدنية', quantity: 1 }], "the next customer's cart");
      } finally {
        relay.release();
      }
      await waitFor(() => salePosts().length === 1, { timeoutMs: WAIT_MS, what: 'the sale to reach the server' });
      const number = server.sales().at(-1).receipt_number;
      await waitFor(async () => String(await driver.executeScript(STATUS)).startsWith(`تمت معالجة الفاتورة ${number} `), {
        timeoutMs: WAIT_MS,
        what: 'the first sale to complete',
      });
      assert.deepEqual(await driver.executeScript(CART), [{ name: 'حليب طازج', quantity: 1 }, { name: 'مياه معدنية', quantity: 1 }]);
      assert.equal(salePosts().length, 1);
      assert.deepEqual(JSON.parse(salePosts()[0].body).items, [{ variant_id: 'var_1002', quantity: 1 }]);
      const jobs = await cups.receiptJobs(jobsBefore + 2);
      assert.deepEqual(jobs.slice(jobsBefore), [
        PULSE,
        await receipt({ shift: 42, cashier: 'cashier', number, method: 'نقدي (Cash)', totalCents: 650n }),
      ]);
    });

    await t.test('a scanner burst with digits while the payment dialog is open picks no payment method', async () => {
      await bareScreen(driver);
      const jobsBefore = await jobsNow();
      await scanOnBody(ws, driver, mainWindow, '6281000000014');
      await waitForScript(driver, CART, [{ name: 'مياه معدنية', quantity: 1 }], 'the water in the cart');
      await pressKeys(ws, mainWindow, ['F1'], KEY_REPEAT_DELAY_MS);
      await waitForScript(driver, DIALOGS, [PAYMENT_TITLE], 'the payment dialog');
      server.clearRequests();
      const seen = relay.salesSeen();
      // 6281000000021 holds a 1, a 2 and an 8; the scanned milk joins the cart.
      await scanOnBody(ws, driver, mainWindow, '6281000000021');
      await scanOnBody(ws, driver, mainWindow, '6281000000045');
      await waitForScript(driver, CART, [{ name: 'مياه معدنية', quantity: 1 }, { name: 'حليب طازج', quantity: 1 }, { name: 'قهوة عربية', quantity: 1 }], 'the scanned articles in the cart');
      await sleep(800);
      assert.equal(relay.salesSeen(), seen);
      assert.deepEqual(salePosts(), []);
      assert.deepEqual(await driver.executeScript(DIALOGS), [PAYMENT_TITLE]);
      assert.equal((await cups.receiptJobs()).length, jobsBefore);
      await pressKeys(ws, mainWindow, ['Escape'], KEY_REPEAT_DELAY_MS);
      await waitForScript(driver, DIALOGS, [], 'the payment dialog to close');
    });

    await t.test('closing the shift prints the Z-report; the next shift opens with the typed float', async () => {
      await bareScreen(driver);
      // An article in the cart, which stays there through the close.
      await scanOnBody(ws, driver, mainWindow, '6281000000014');
      await waitForScript(driver, CART, [{ name: 'مياه معدنية', quantity: 1 }], 'the water in the cart');
      const jobsBefore = await jobsNow();
      const cashCents = storedCents('cash');
      const cardCents = storedCents('card');
      server.clearRequests();
      await pressKeys(ws, mainWindow, ['F9'], KEY_REPEAT_DELAY_MS);
      await waitForScript(driver, DIALOGS, ['إقفال الوردية #42 ومطابقة النقدية'], 'the close dialog');
      const summary = await driver.executeScript(SUMMARY);
      const opened = summary[1].slice('وقت الفتح: '.length);
      const float = summary[2].slice('العهدة الافتتاحية: '.length).replace(/ ر\.س$/, '');
      assert.equal(summary[0], 'الكاشير: cashier');
      const field = await element(driver, "//input[@placeholder='المبلغ الفعلي في الدرج']", 'the counted-cash field');
      await field.sendKeys(' 1,234.50 ');
      const before = await inPage(driver, 'return Date.now();');
      await (await button(driver, 'إقفال الوردية وطباعة Z-Report')).click();
      await waitForScript(driver, STATUS, 'تم إقفال الوردية #42 بنجاح وطباعة تقرير الـ Z-Report', 'the closed-shift status');
      const after = await inPage(driver, 'return Date.now();');

      const closes = server.requests().filter((r) => r.method === 'POST' && r.path.endsWith('/close'));
      assert.equal(closes.length, 1);
      assert.match(closes[0].path, /^\/api\/v1\/pos\/sessions\/[^/]+\/close$/);
      assert.deepEqual(JSON.parse(closes[0].body), { counted_cash: '1234.50' });

      const floatCents = BigInt(Math.round(Number.parseFloat(float) * 100));
      const [cash, card, total, expectedCash] = await amounts([cashCents, cardCents, cashCents + cardCents, floatCents + cashCents]);
      const times = await inPage(
        driver,
        `const out = new Set();
         for (let t = args[0] - 1000; t <= args[1] + 1000; t += 250) out.add(new Date(t).toLocaleTimeString('ar-SA'));
         return [...out];`,
        before,
        after,
      );
      const jobs = await cups.receiptJobs(jobsBefore + 1);
      assert.equal(jobs.length, jobsBefore + 1);
      const printed = jobs.at(-1);
      const closedLine = Buffer.from(printed).toString('utf8').split('\n')[3];
      assert.ok(times.map((time) => `Closed: ${time}`).includes(closedLine), closedLine);
      assert.deepEqual(
        printed,
        document_([
          '*** Z-REPORT (SHIFT CLOSEOUT) ***',
          'Shift: #42 | Cashier: cashier',
          `Opened: ${opened}`,
          closedLine,
          SEP,
          `Opening Float: ${float} SAR`,
          `Cash Sales: ${cash} SAR`,
          `Card Sales: ${card} SAR`,
          `Total Sales: ${total} SAR`,
          `Expected Cash: ${expectedCash} SAR`,
          'Counted Cash:  1,234.50  SAR',
          SEP,
          'Shift successfully closed.',
        ]),
      );
      assert.deepEqual(await cups.receiptFile(), printed);

      // The article stays in the cart, which cannot be paid now.
      assert.deepEqual(await driver.executeScript(CART), [{ name: 'مياه معدنية', quantity: 1 }]);
      assert.equal(await (await button(driver, 'الوردية مغلقة - افتح الوردية أولاً')).isEnabled(), false);

      server.clearRequests();
      await openShift('250');
      await waitForScript(driver, STATUS, 'تم فتح الوردية #43 بعهدة نقدية 250.00 ر.س', 'the opened-shift status');
      const openings = server.requests().filter((r) => r.method === 'POST' && r.path.endsWith('/open-day'));
      assert.equal(openings.length, 1);
      assert.equal(openings[0].path, '/api/v1/pos/registers/reg_riyadh_1/open-day');
      assert.deepEqual(JSON.parse(openings[0].body), { opening_float: '250.00' });
    });

    await t.test('with the server stopped a sale completes locally with a LOCAL- receipt', async () => {
      await bareScreen(driver);
      if (String(await driver.executeScript(SHIFT_BADGE)).endsWith(' مغلقة')) {
        await openShift('250');
        await waitForScript(driver, DIALOGS, [], 'the opening dialog to close');
      }
      const shift = Number(/#(\d+)/.exec(String(await driver.executeScript(SHIFT_BADGE)))?.[1]);
      await scanOnBody(ws, driver, mainWindow, '6281000000014');
      await scanOnBody(ws, driver, mainWindow, '6281000000021');
      await waitForScript(driver, CART, [{ name: 'مياه معدنية', quantity: 1 }, { name: 'حليب طازج', quantity: 1 }], 'the water and the milk in the cart');
      const jobsBefore = await jobsNow();
      await relay.close();
      await server.close();
      serverRunning = false;
      // Only the water stays: the milk goes.
      await (await element(driver, "//div[@class='pos-cart__item'][.//div[.='حليب طازج']]//button[.='-']", 'the "-" of the milk')).click();
      await waitForScript(driver, CART, [{ name: 'مياه معدنية', quantity: 1 }], 'the water alone in the cart');
      await pressKeys(ws, mainWindow, ['F1'], KEY_REPEAT_DELAY_MS);
      await waitForScript(driver, DIALOGS, [PAYMENT_TITLE], 'the payment dialog');
      await pressKeys(ws, mainWindow, ['1'], KEY_REPEAT_DELAY_MS);
      await waitForScript(driver, DIALOGS, [], 'the payment dialog to close');
      const status = await driver.executeScript(STATUS);
      assert.ok(status.startsWith('تم إتمام البيع محلياً (') && status.endsWith(' ر.س) — سيُرسل للسيرفر عند الاتصال'), status);

      const jobs = await cups.receiptJobs(jobsBefore + 2);
      assert.equal(jobs.length, jobsBefore + 2);
      assert.deepEqual(jobs[jobsBefore], PULSE);
      const printed = jobs[jobsBefore + 1];
      const number = /^Receipt: (LOCAL-\d{13})$/m.exec(Buffer.from(printed).toString('utf8'))?.[1];
      assert.ok(number, 'a LOCAL- receipt number');
      assert.deepEqual(printed, await receipt({ shift, cashier: 'cashier', number, method: 'نقدي (Cash)', totalCents: 125n }));
      assert.deepEqual(await driver.executeScript(CART), []);
    });
  });
});
