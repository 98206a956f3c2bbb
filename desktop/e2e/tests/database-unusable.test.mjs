// A till whose pages' data folder is full before it starts (a small tmpfs
// filled to the last byte), so the page's database cannot be opened: the
// cashier screen says so and keeps saying so; a sale the server does not
// store does not happen (no drawer pulse, no receipt, the cart stays, the
// status line says why), and one the server stores completes as usual.
//
// Mounting needs root (CI runs the tests as root); the test unmounts what it
// mounted, after the shell has stopped.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';

import { withWorkstation, startDriver, waitFor, startPrivateCups, signInCashier, waitForScript, windowTitled, teardown, WAIT_MS } from '../harness/index.mjs';
import { startTestServer } from '../../test-server/server.mjs';
import { CART, DIALOGS, STATUS, cashierScreen, serverCatalogue, ringUp, salePosts, pressKeys } from '../harness/cashier.mjs';

const IDENTIFIER = 'com.zelqora.workstation';
const NOTICE = `return document.querySelector('[data-role=database-unusable]')?.textContent ?? null;`;
const DATABASE_UNUSABLE_NOTICE =
  '⚠ تعذّر فتح قاعدة بيانات المحطة أو الكتابة فيها (قد يكون القرص ممتلئاً): لا تُحفظ المبيعات على هذا الجهاز، فلا يتم البيع إلا إذا استلمه الخادم. أبلغ الدعم الفني.';
const NOT_KEPT_STATUS =
  'لم يتم البيع: تعذّر حفظه على هذا الجهاز ولم يستلمه الخادم. لم يُطبع شيء والسلة باقية؛ أعد المحاولة حين يستجيب الخادم.';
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

test('a full data folder: the cashier screen says the database does not work, and no sale completes unkept', async (t) => {
  const cups = await startPrivateCups(t);
  const server = await startTestServer({ port: 0 });
  teardown(t, () => server.close());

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

        // The server does not store the sale: it does not happen.
        server.saleControl({ action: 'fail', status: 503, times: 1 });
        await ringUp(ws, driver, windowId, '6281000000021', 'حليب طازج');
        await pressKeys(ws, windowId, ['1']);
        await waitForScript(driver, STATUS, NOT_KEPT_STATUS, 'the status line saying why');
        assert.equal(server.requests().filter((r) => r.method === 'POST' && r.path.endsWith('/sales')).length, 1);
        assert.deepEqual(await driver.executeScript(CART), [{ name: 'حليب طازج', quantity: 1 }]);
        assert.equal(await driver.executeScript(NOTICE), DATABASE_UNUSABLE_NOTICE);

        // Paid again, the server stores it: it completes, with its drawer pulse and receipt.
        await pressKeys(ws, windowId, ['F1']);
        await waitForScript(driver, DIALOGS, ['إتمام الدفع - الفاتورة'], 'the payment dialog');
        await pressKeys(ws, windowId, ['1']);
        await waitFor(async () => /^تمت معالجة الفاتورة RCP-/.test((await driver.executeScript(STATUS)) ?? ''), {
          timeoutMs: WAIT_MS,
          what: 'the sale stored by the server',
        });
        assert.deepEqual(await driver.executeScript(CART), []);
        const [stored] = server.sales();
        assert.equal(server.sales().length, 1);
        assert.equal(salePosts(server, stored.idempotency_key).length, 1);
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
