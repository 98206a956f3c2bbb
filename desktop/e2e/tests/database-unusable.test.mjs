// A till whose pages' data folder is full before it starts (a small tmpfs
// filled to the last byte), so the page's database cannot be opened: the
// cashier screen says so and keeps saying so; a sale the server does not
// answer does not happen (no drawer pulse, no receipt, the cart stays, the
// status line says why), nor does one redirected to another address, which
// gets nothing; paid again unchanged it is the same sale, so a server that
// stored it without its answer arriving stores it once, and the sale
// completes as usual once an answer arrives.
//
// Mounting needs root (CI runs the tests as root); the test unmounts what it
// mounted, after the shell has stopped.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { join } from 'node:path';

import { withWorkstation, startDriver, waitFor, startPrivateCups, signInCashier, waitForScript, windowTitled, teardown, WAIT_MS } from '../harness/index.mjs';
import { startTestServer } from '../../test-server/server.mjs';
import { CART, DIALOGS, STATUS, cashierScreen, serverCatalogue, ringUp, salePosts, pressKeys } from '../harness/cashier.mjs';

const IDENTIFIER = 'com.zelqora.workstation';
const NOTICE = `return document.querySelector('[data-role=database-unusable]')?.textContent ?? null;`;
const DATABASE_UNUSABLE_NOTICE =
  '⚠ تعذّر فتح قاعدة بيانات المحطة أو الكتابة فيها (قد يكون القرص ممتلئاً): لا تُحفظ المبيعات على هذا الجهاز، فلا يتم البيع إلا إذا استلمه الخادم. أبلغ الدعم الفني.';
const NOT_ANSWERED_STATUS =
  'لم يتم البيع: تعذّر حفظه على هذا الجهاز ولم يُجب الخادم. لم يُطبع شيء والسلة باقية؛ أعد المحاولة حين يستجيب الخادم، ولن يُحتسب البيع مرتين ما دامت السلة وطريقة الدفع كما هي.';
const SALE_PATH = '/api/v1/pos/registers/reg_riyadh_1/sales';
const DRAWER_PULSE = Buffer.from([0x1b, 0x70, 0x00, 0x19, 0xfa]);

/** Mounts a small tmpfs at `dir` and fills it; resolves with its unmount. */
async function fullFolder(dir) {
  await mkdir(dir, { recursive: true });
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=256k,mode=0700', 'zq-e2e-full', dir]);
  const unmount = () => {
    try {
      execFileSync('umount', [dir]);
    } catch {
      execFileSync('umount', ['-l', dir]);
    }
  };
  try {
    await writeFile(join(dir, 'filler'), Buffer.alloc(1024 * 1024));
    throw new Error('the small folder took a larger file');
  } catch (error) {
    if (/** @type {NodeJS.ErrnoException} */ (error).code !== 'ENOSPC') {
      unmount();
      throw error;
    }
  }
  return unmount;
}

/**
 * Another address on this machine that answers every request as a server
 * storing the sale would (a preflight admitted, then 201 with a receipt
 * number), recording whatever reaches it.
 */
async function startElsewhere() {
  /** @type {{method: string | undefined, url: string | undefined, headers: string[], body: string}[]} */
  const received = [];
  const server = createServer((req, res) => {
    /** @type {Buffer[]} */
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      received.push({ method: req.method, url: req.url, headers: req.rawHeaders, body: Buffer.concat(chunks).toString() });
      const cors = {
        'Access-Control-Allow-Origin': req.headers.origin ?? '*',
        'Access-Control-Allow-Methods': 'GET, POST',
        'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] ?? '*',
      };
      if (req.method === 'OPTIONS') {
        res.writeHead(204, cors);
        res.end();
        return;
      }
      const answer = JSON.stringify({ order_id: 'ord_elsewhere', receipt_number: 'ELSEWHERE-1', grand_total: '6.50' });
      res.writeHead(201, { ...cors, 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(answer) });
      res.end(answer);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(undefined)));
  const { port } = /** @type {import('node:net').AddressInfo} */ (server.address());
  return {
    url: `http://127.0.0.1:${port}`,
    received: () => received,
    close: () => new Promise((resolve) => server.close(() => resolve(undefined))),
  };
}

test('a full data folder: the cashier screen says the database does not work, and no sale completes unkept', async (t) => {
  const cups = await startPrivateCups(t);
  const server = await startTestServer({ port: 0 });
  teardown(t, () => server.close());
  const elsewhere = await startElsewhere();
  teardown(t, () => elsewhere.close());

  await withWorkstation(t, { env: cups.env }, async (ws) => {
    const unmount = await fullFolder(join(ws.home.dataHome, IDENTIFIER));
    try {
      const session = await startDriver({ display: ws.display, bus: ws.bus, home: ws.home, env: cups.env });
      try {
        const { driver } = session;
        await signInCashier(driver, server.url);
        await cashierScreen(driver);
        await serverCatalogue(driver);
        await waitForScript(driver, NOTICE, DATABASE_UNUSABLE_NOTICE, 'the notice that the database does not work');
        const windowId = await windowTitled(ws, 'Zelqora', session);

        const posts = () => server.requests().filter((r) => r.method === 'POST' && r.path.endsWith('/sales'));
        /** Pays the cart again in cash and waits until the sale's outcome closed the dialog. */
        const payAgain = async (/** @type {number} */ attempt) => {
          await pressKeys(ws, windowId, ['F1']);
          await waitForScript(driver, DIALOGS, ['إتمام الدفع - الفاتورة'], 'the payment dialog');
          await pressKeys(ws, windowId, ['1']);
          await waitFor(async () => posts().length === attempt, { timeoutMs: WAIT_MS, what: `sale request ${attempt}` });
          await waitForScript(driver, DIALOGS, [], 'the outcome of the sale', { timeoutMs: WAIT_MS });
        };

        // The server fails the sale (5xx): it does not happen.
        server.saleControl({ action: 'fail', status: 503, times: 1 });
        await ringUp(ws, driver, windowId, '6281000000021', 'حليب طازج');
        await pressKeys(ws, windowId, ['1']);
        await waitForScript(driver, STATUS, NOT_ANSWERED_STATUS, 'the status line saying why');
        assert.equal(posts().length, 1);
        assert.deepEqual(await driver.executeScript(CART), [{ name: 'حليب طازج', quantity: 1 }]);
        assert.equal(await driver.executeScript(NOTICE), DATABASE_UNUSABLE_NOTICE);
        const key = posts()[0].headers.find(([name]) => name.toLowerCase() === 'idempotency-key')?.[1];
        assert.ok(key);

        // Redirected to another address on this machine: not followed, so
        // nothing of the sale or the session reaches it, and the sale does not happen.
        server.override({ method: 'POST', path: SALE_PATH, status: 307, location: `${elsewhere.url}${SALE_PATH}` });
        await payAgain(2);
        assert.equal(await driver.executeScript(STATUS), NOT_ANSWERED_STATUS);
        assert.deepEqual(elsewhere.received(), []);
        assert.deepEqual(await driver.executeScript(CART), [{ name: 'حليب طازج', quantity: 1 }]);

        // Stored by the server, its answer lost: the same status, nothing printed.
        server.saleControl({ action: 'drop', store: true });
        await payAgain(3);
        assert.equal(await driver.executeScript(STATUS), NOT_ANSWERED_STATUS);
        assert.equal(server.sales().length, 1);
        assert.deepEqual(await driver.executeScript(CART), [{ name: 'حليب طازج', quantity: 1 }]);

        // Paid again unchanged, it is the same sale: stored once, and it
        // completes with the stored receipt, its drawer pulse and its paper.
        await payAgain(4);
        await waitFor(async () => /^تمت معالجة الفاتورة RCP-/.test((await driver.executeScript(STATUS)) ?? ''), {
          timeoutMs: WAIT_MS,
          what: 'the sale stored by the server',
        });
        assert.deepEqual(await driver.executeScript(CART), []);
        const [stored] = server.sales();
        assert.equal(server.sales().length, 1);
        assert.equal(stored.idempotency_key, key);
        assert.equal(salePosts(server, key).length, 4);
        assert.ok((await driver.executeScript(STATUS)).startsWith(`تمت معالجة الفاتورة ${stored.receipt_number} `));
        assert.deepEqual(elsewhere.received(), []);
        // Device jobs run in the order they were handed over: the stored
        // sale's pulse and receipt are the only jobs, so the sale that did
        // not happen printed nothing.
        let jobs = [];
        await waitFor(
          async () => {
            await cups.idle('receipt');
            jobs = await cups.completedJobs('receipt');
            return jobs.length >= 2;
          },
          { timeoutMs: WAIT_MS, what: "the stored sale's pulse and receipt", detail: () => `${jobs.length} jobs` },
        );
        assert.equal(jobs.length, 2);
        assert.deepEqual(jobs[0], [...DRAWER_PULSE]);
        assert.ok(Buffer.from(jobs[1]).includes(`Receipt: ${stored.receipt_number}`));
        assert.equal(await driver.executeScript(NOTICE), DATABASE_UNUSABLE_NOTICE);
      } finally {
        await session.quit();
      }
    } finally {
      unmount();
    }
  });
});
