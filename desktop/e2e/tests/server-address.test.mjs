// A new server address saved in the settings of a signed-in till, with two
// test servers: the session of the first server ends at the till (its own
// server is told of the sign-out, the new one never sees its tokens), the
// sign-in screen says why, and a sale waiting for the first server is told
// in the top bar while the till works for the second, and reaches the first
// once, after its address is saved and signed in to again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, access } from 'node:fs/promises';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';

import { withWorkstation, startDriver, waitFor, startPrivateCups, element, button, inPage, signInOwner, waitForScript, windowTitled, DB_RECORDS, retype, teardown, WAIT_MS } from '../harness/index.mjs';
import { startTestServer } from '../../test-server/server.mjs';
import { DIALOGS, LOCAL_STATUS, STATUS, cashierScreen, serverCatalogue, ringUp, salePosts, pressKeys } from '../harness/cashier.mjs';

const IDENTIFIER = 'com.zelqora.workstation';
const ADDRESS_CHANGED_NOTE = 'تغيّر عنوان الخادم، فانتهت الجلسة على هذه المحطة: سجّل الدخول إلى الخادم الجديد.';
/** The top bar's badges after the shift badge. */
const BADGES = `return [...document.querySelectorAll('.workstation__topbar-actions .workstation__badge:not(.workstation__badge--shift)')].map((b) => b.textContent);`;
const ELSEWHERE = `return [...document.querySelectorAll('.workstation__elsewhere li[data-server]')].map((li) => li.textContent);`;

const ADDRESS_FIELD = `return document.querySelector("input[placeholder='pos.example.com/api/v1']")?.value ?? null;`;

/** Saves `url` in place of `current` on the settings screen, as an owner would. */
async function saveInSettings(driver, current, url) {
  await (await element(driver, "//button[span[.='الإعدادات والأجهزة']]", 'the settings tab')).click();
  // The field is filled with the saved address once the screen has read it.
  await waitForScript(driver, ADDRESS_FIELD, current, 'the saved address in its field');
  const field = await element(driver, "//input[@placeholder='pos.example.com/api/v1']", 'the address field');
  await retype(field, url);
  await waitForScript(driver, ADDRESS_FIELD, url, 'the new address in the field');
  await (await button(driver, 'حفظ إعدادات الخادم')).click();
}

/** Signs the owner in on the sign-in screen. */
async function signInOnScreen(driver) {
  await (await element(driver, "//input[@id='email']", 'the e-mail field')).sendKeys('owner@zelqora.test');
  await (await element(driver, "//input[@id='password']", 'the password field')).sendKeys('owner-pass-1');
  await driver.findElement(By.css('form button[type=submit]')).click();
  await cashierScreen(driver);
}

/** Every request among `requests` that carries one of `secrets` in a header or its body. */
const carrying = (requests, secrets) =>
  requests.filter((r) => secrets.some((secret) => r.headers.some(([, value]) => value.includes(secret)) || (r.body ?? '').includes(secret)));

test('an address saved as B while signed in at A: B gets none of A\'s tokens, the sign-in follows, A\'s unsent sale is told and reaches A once', async (t) => {
  const cups = await startPrivateCups(t);
  const serverA = await startTestServer({ port: 0 });
  const serverB = await startTestServer({ port: 0 });
  teardown(t, () => Promise.all([serverA.close(), serverB.close()]));

  await withWorkstation(t, { env: cups.env }, async (ws) => {
    const session = await startDriver({ display: ws.display, bus: ws.bus, home: ws.home, env: cups.env });
    try {
      const { driver } = session;
      await signInOwner(driver, serverA.url);
      await cashierScreen(driver);
      await serverCatalogue(driver);
      const sessionFile = join(ws.home.configHome, IDENTIFIER, 'zelqora-session.json');
      const tokensOfA = JSON.parse(await readFile(sessionFile, 'utf8'));
      const windowId = await windowTitled(ws, 'Zelqora', session);

      // A sale A does not take yet: it waits in the outbox for A.
      serverA.saleControl({ action: 'fail', status: 503, times: 0 });
      await ringUp(ws, driver, windowId, '6281000000021', 'حليب طازج');
      await pressKeys(ws, windowId, ['2']);
      await waitForScript(driver, DIALOGS, [], 'the sale to complete');
      assert.match(await driver.executeScript(STATUS), LOCAL_STATUS);
      const [waiting] = await inPage(driver, DB_RECORDS, 'outbox', 'createdAt');
      assert.equal(waiting.status, 'pending');
      await waitFor(async () => (await driver.executeScript(BADGES)).includes('1 مبيعات بانتظار الإرسال'), {
        timeoutMs: WAIT_MS,
        what: 'the waiting badge',
      });

      // B's address saved in the settings: the session ends at the till, the sign-in screen says why.
      serverA.clearRequests();
      await saveInSettings(driver, serverA.url, serverB.url);
      await waitForScript(driver, `return document.querySelector('[role=alert]')?.textContent ?? null;`, ADDRESS_CHANGED_NOTE, 'the sign-in screen with its note');
      await element(driver, "//input[@id='email']", 'the e-mail field');
      await assert.rejects(access(sessionFile), 'the saved session is cleared');
      // A was told of the sign-out with its own refresh token; B got nothing of A's session.
      await waitFor(() => serverA.requests().some((r) => r.method === 'POST' && r.path === '/api/v1/auth/logout'), {
        timeoutMs: WAIT_MS,
        what: "the sign-out at A",
      });
      const secrets = [tokensOfA.token, tokensOfA.refreshToken];
      assert.deepEqual(carrying(serverB.requests(), secrets), []);

      // Signed in at B: the sale kept for A is told, with A's address and store, and goes nowhere.
      await signInOnScreen(driver);
      await waitFor(async () => (await driver.executeScript(BADGES)).includes('1 مبيعات محفوظة لخادم أو متجر آخر'), {
        timeoutMs: WAIT_MS,
        what: "the badge of the sale kept for A",
      });
      await driver.findElement(By.css('.workstation__elsewhere summary')).click();
      await waitFor(async () => (await driver.executeScript(ELSEWHERE)).length === 1, { timeoutMs: WAIT_MS, what: 'the list of sales kept elsewhere' });
      const [row] = await driver.executeScript(ELSEWHERE);
      assert.ok(row.includes(serverA.url) && row.includes('متجر الرياض'), row);
      await driver.findElement(By.css('.workstation__elsewhere summary')).click();
      assert.deepEqual(carrying(serverB.requests(), secrets), []);
      assert.deepEqual(salePosts(serverB, waiting.key), []);

      // A saved and signed in to again: the sale reaches A, once.
      serverA.clearSaleControls();
      await saveInSettings(driver, serverB.url, serverA.url);
      await waitForScript(driver, `return document.querySelector('[role=alert]')?.textContent ?? null;`, ADDRESS_CHANGED_NOTE, 'the sign-in screen again');
      await signInOnScreen(driver);
      await waitFor(() => serverA.sales().some((s) => s.idempotency_key === waiting.key), { timeoutMs: WAIT_MS, what: "the sale on A" });
      await waitForScript(driver, BADGES, [`● متصل: ${serverA.url}`], 'nothing waiting anywhere');
      assert.equal(serverA.sales().filter((s) => s.idempotency_key === waiting.key).length, 1);
      assert.deepEqual(salePosts(serverB, waiting.key), []);
      assert.deepEqual(carrying(serverB.requests(), secrets), []);
    } finally {
      await session.quit();
    }
  });
});
