// The cashier's working state in the real workstation window, against the
// back-office test server and a private CUPS scheduler: a sale and a held
// cart survive a visit to another tab and a restart of the shell (the same
// private home, so the same web data under $XDG_DATA_HOME), the shift dialog
// shows the sale's figures afterwards and the Z-report printed at the close
// carries them; a sign-in after the close does not bring back an open shift.
// The web process killed (as the out-of-memory killer would): the window
// loads its page again by itself and the till works from its kept state;
// each replacement killed as it appears (which aborts the program inside
// WebKit): the program is started again and comes back signed in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';

import { withWorkstation, waitFor, startPrivateCups, startDriver, button, element, signInCashier, waitForPage, waitForScript, windowTitled, sleep, descendantsRunning, teardown, WAIT_MS } from '../harness/index.mjs';
import { startTestServer } from '../../test-server/server.mjs';
import { CART, SEARCH_PLACEHOLDER, cashierScreen, isTail, pressKeys, serverCatalogue, typeBurst } from '../harness/cashier.mjs';

const IDENTIFIER = 'com.zelqora.workstation';
const SHIFT_BUTTON = `return document.querySelector("[title='إدارة الوردية ومطابقة النقدية (F9)']")?.textContent ?? null;`;
const HELD_BUTTON = `return document.querySelector("[title='الفواتير المعلقة في الانتظار (F2)']")?.textContent ?? null;`;
const SUMMARY = `return [...document.querySelectorAll('[data-role="shift-summary"] p')].map((p) => p.textContent);`;
const STATUS = `return document.querySelector('[role=status]')?.textContent ?? null;`;
const DIALOGS = `return [...document.querySelectorAll('.modal-card h3')].map((h) => h.textContent);`;

/** An amount as shown or printed, in cents: its digits (Western or Arabic-Indic) read in order. */
function centsOf(text) {
  const digits = [...text].map((c) => (c >= '٠' && c <= '٩' ? String(c.charCodeAt(0) - 0x0660) : c)).filter((c) => c >= '0' && c <= '9');
  return BigInt(digits.join(''));
}

/** The figure after `label` in the shift dialog's summary, in cents. */
function figure(summary, label) {
  const line = summary.find((l) => l.startsWith(label));
  assert.ok(line, `no "${label}" in ${JSON.stringify(summary)}`);
  return centsOf(line.slice(label.length));
}

/** Every file under `dir`, as paths. */
async function filesUnder(dir) {
  const out = [];
  for (const entry of await readdir(dir, { withFileTypes: true, recursive: true })) {
    if (entry.isFile()) out.push(join(entry.parentPath ?? entry.path, entry.name));
  }
  return out;
}

/** The catalogue card of the article titled `title`. */
const card = (driver, title) =>
  element(driver, `//div[@class='pos-product-card'][.//div[@class='pos-product-card__title'][.='${title}']]`, `the card of ${title}`);

/** The shift dialog's summary lines, read with the dialog open and closed again. */
async function shiftSummary(driver) {
  await (await element(driver, "//button[@title='إدارة الوردية ومطابقة النقدية (F9)']", 'the shift button')).click();
  await waitForScript(driver, DIALOGS, ['إقفال الوردية #42 ومطابقة النقدية'], 'the shift dialog');
  const summary = await driver.executeScript(SUMMARY);
  await (await button(driver, 'إلغاء')).click();
  await waitForScript(driver, DIALOGS, [], 'the shift dialog to close');
  return summary;
}

test('the shift, a sale in it and a held cart outlive another tab and a restart; the Z-report carries the sale', async (t) => {
  const cups = await startPrivateCups(t);
  const server = await startTestServer({ port: 0 });
  teardown(t, () => server.close());

  await withWorkstation(t, { driver: true, env: cups.env }, async (ws) => {
    const first = /** @type {NonNullable<typeof ws.session>} */ (ws.session);
    let driver = first.driver;
    await signInCashier(driver, server.url);
    await element(driver, `//input[@placeholder='${SEARCH_PLACEHOLDER}']`, 'the cashier search field');
    await waitFor(() => server.requests().some((r) => r.method === 'POST' && r.path.endsWith('/working-session')), {
      timeoutMs: WAIT_MS,
      what: 'the working-session call',
    });
    await waitForScript(driver, SHIFT_BUTTON, 'الوردية #42 [F9]', 'the shift button');
    const before = await shiftSummary(driver);
    const floatCents = figure(before, 'العهدة الافتتاحية: ');
    // A live till counts no sample sales.
    assert.equal(figure(before, 'مبيعات نقدية: '), 0n);

    // A cash sale of 4,850.00.
    await waitFor(async () => (await driver.findElements({ css: '.pos-product-card' })).length === 6, { timeoutMs: WAIT_MS, what: "the server's catalogue" });
    await (await card(driver, 'آلة قهوة')).click();
    await waitForScript(driver, CART, [{ name: 'آلة قهوة', quantity: 1 }], 'the coffee machine in the cart');
    await (await element(driver, "//button[@title='إتمام الدفع واختيار الطريقة (F1)']", 'the checkout button')).click();
    await (await button(driver, '💵 نقدي [1]')).click();
    await waitFor(async () => String(await driver.executeScript(STATUS)).startsWith('تمت معالجة الفاتورة'), { timeoutMs: WAIT_MS, what: 'the sale' });
    assert.equal(server.sales().length, 1);

    // A held cart, and milk left in the cart.
    await (await card(driver, 'مياه معدنية')).click();
    await (await button(driver, 'تعليق')).click();
    await waitForScript(driver, HELD_BUTTON, '📋 المعلقة (1) [F2]', 'the held cart');
    await (await card(driver, 'حليب طازج')).click();
    const afterSale = await shiftSummary(driver);
    assert.equal(figure(afterSale, 'مبيعات نقدية: '), 485_000n);

    // Another tab and back: everything is as it was.
    await (await element(driver, "//button[span[.='إدارة المخزون']]", 'the inventory tab')).click();
    await waitFor(async () => (await driver.findElements({ css: '.pos-layout' })).length === 0, { timeoutMs: WAIT_MS, what: 'the cashier screen to go' });
    await (await element(driver, "//button[span[.='نقطة البيع (الكاشير)']]", 'the cashier tab')).click();
    await waitForScript(driver, CART, [{ name: 'حليب طازج', quantity: 1 }], 'the cart after the visit');
    assert.equal(await driver.executeScript(HELD_BUTTON), '📋 المعلقة (1) [F2]');
    assert.deepEqual(await shiftSummary(driver), afterSale);

    // The records are in the shell's web data, and a new shell reads them back.
    const webData = join(ws.home.dataHome, IDENTIFIER);
    const files = await filesUnder(webData);
    assert.ok(files.some((f) => /indexeddb/i.test(f)), `no IndexedDB files under ${webData}: ${files.join(', ')}`);
    await first.quit();
    const again = await startDriver({ display: ws.display, bus: ws.bus, home: ws.home, env: cups.env });
    try {
      driver = again.driver;
      await waitForPage(driver);
      await element(driver, `//input[@placeholder='${SEARCH_PLACEHOLDER}']`, 'the cashier search field after the restart');
      await waitForScript(driver, HELD_BUTTON, '📋 المعلقة (1) [F2]', 'the held cart after the restart');
      assert.deepEqual(await driver.executeScript(CART), []);
      await waitFor(() => server.requests().filter((r) => r.method === 'POST' && r.path.endsWith('/working-session')).length >= 2, {
        timeoutMs: WAIT_MS,
        what: 'the working-session call after the restart',
      });
      const restored = await shiftSummary(driver);
      assert.deepEqual(restored, afterSale);

      // The close prints the Z-report with the sale in it.
      await (await element(driver, "//button[@title='إدارة الوردية ومطابقة النقدية (F9)']", 'the shift button')).click();
      await (await element(driver, "//input[@placeholder='المبلغ الفعلي في الدرج']", 'the counted-cash field')).sendKeys('5500.00');
      await (await button(driver, 'إقفال الوردية وطباعة Z-Report')).click();
      await waitForScript(driver, STATUS, 'تم إقفال الوردية #42 بنجاح وطباعة تقرير الـ Z-Report', 'the closed-shift status');
      await cups.idle('receipt');
      const printed = Buffer.from(await readFile(cups.queueFile('receipt')));
      assert.deepEqual([...printed.subarray(0, 5)], [0x1b, 0x40, 0x1b, 0x61, 0x01]);
      assert.deepEqual([...printed.subarray(-3)], [0x1d, 0x56, 0x00]);
      const lines = printed.subarray(5, -3).toString('utf8').split('\n');
      assert.equal(lines[0], '*** Z-REPORT (SHIFT CLOSEOUT) ***');
      assert.equal(lines[1], 'Shift: #42 | Cashier: cashier');
      const paper = (label) => {
        const line = lines.find((l) => l.startsWith(`${label}: `));
        assert.ok(line?.endsWith(' SAR'), `no "${label}" line in ${JSON.stringify(lines)}`);
        return centsOf(line.slice(label.length + 2, -4));
      };
      assert.equal(paper('Cash Sales'), 485_000n);
      assert.equal(paper('Card Sales'), 0n);
      assert.equal(paper('Total Sales'), 485_000n);
      assert.equal(paper('Expected Cash'), floatCents + 485_000n);
      assert.equal(lines.at(-2), 'Shift successfully closed.');

      // Signing in again brings back the closed shift, not the sample's open one.
      await driver.findElement({ css: 'button[title="تسجيل الخروج من المحطة"]' }).click();
      await signInCashier(driver, server.url);
      await element(driver, `//input[@placeholder='${SEARCH_PLACEHOLDER}']`, 'the cashier search field after signing in again');
      await waitForScript(driver, SHIFT_BUTTON, 'فتح وردية جديدة [F9]', 'the closed shift after signing in again');
      assert.equal(await driver.executeScript(HELD_BUTTON), '📋 المعلقة (1) [F2]');
    } finally {
      await again.quit();
    }
  });
});

const ENDED_LINE = /^\[WARN\] zelqora_desktop_lib the web process of window `main` ended .*\(it crashed or was killed\): its page is loaded again (now|in \d+ ms)$/;

/** The screen rectangle of the first element matching args[0], and a point of the grid that no card covers. */
const LAYOUT = `
  const box = (selector) => { const r = document.querySelector(selector).getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; };
  const grid = document.querySelector('.pos-grid').getBoundingClientRect();
  let blank = null;
  for (let y = grid.bottom - 5; y > grid.top && !blank; y -= 20) {
    if (document.elementFromPoint(grid.left + grid.width / 2, y) === document.querySelector('.pos-grid')) blank = { x: grid.left + grid.width / 2, y };
  }
  return { pay: box("button[title='إتمام الدفع واختيار الطريقة (F1)']"), held: box("button[title='الفواتير المعلقة في الانتظار (F2)']"), blank };
`;

// Once WebKit's web process has ended, WebKitWebDriver ends its session, so
// from then on the test reads the till from the screen and the servers, and
// works it with keys and the pointer, as a cashier would.
test('a killed web process: the till comes back by itself as it was, also when it ends again at once, and a scan reaches the cart', async (t) => {
  const cups = await startPrivateCups(t);
  const server = await startTestServer({ port: 0 });
  teardown(t, () => server.close());

  await withWorkstation(t, { driver: true, env: cups.env }, async (ws) => {
    const session = /** @type {NonNullable<typeof ws.session>} */ (ws.session);
    const { driver } = session;
    await signInCashier(driver, server.url);
    await cashierScreen(driver);
    await serverCatalogue(driver);
    await (await card(driver, 'مياه معدنية')).click();
    await (await button(driver, 'تعليق')).click();
    await waitForScript(driver, HELD_BUTTON, '📋 المعلقة (1) [F2]', 'the held cart');
    await waitForScript(driver, CART, [], 'the cart emptied by the hold');

    // Where the pay and held buttons are, and how they look: an empty cart,
    // one held cart, an open shift.
    const windowId = await windowTitled(ws, 'Zelqora');
    const origin = await ws.x.windowGeometry(windowId);
    const layout = await driver.executeScript(LAYOUT);
    assert.ok(layout.blank, 'no free spot in the grid');
    const onScreen = (/** @type {{x: number, y: number, width: number, height: number}} */ r) => ({ x: origin.x + r.x, y: origin.y + r.y, width: r.width, height: r.height });
    const areas = { pay: onScreen(layout.pay), held: onScreen(layout.held) };
    const looks = async () => ({ pay: await ws.x.areaPixels(areas.pay), held: await ws.x.areaPixels(areas.held) });
    const before = await waitFor(async () => {
      const [a, b] = [await looks(), await looks()];
      return a.pay === b.pay && a.held === b.held ? a : null;
    }, { timeoutMs: WAIT_MS, what: 'the buttons to hold still' });

    const shellPid = await session.shellPid();
    const workingSessions = () => server.requests().filter((r) => r.method === 'POST' && r.path.endsWith('/working-session')).length;
    // The second end comes as soon as the page is back: its reload follows
    // after a pause.
    for (const round of [1, 2]) {
      const sessionsBefore = workingSessions();
      const [webPid, ...others] = await waitFor(async () => {
        const found = await descendantsRunning(shellPid, 'WebKitWebProcess');
        return found.length > 0 ? found : null;
      }, { timeoutMs: WAIT_MS, what: 'the web process of the shell' });
      assert.deepEqual(others, [], 'one web process for the one window');
      process.kill(webPid, 'SIGKILL');
      const lines = await waitFor(async () => {
        const found = (await session.shellStderr()).split('\n').filter((line) => ENDED_LINE.test(line));
        return found.length >= round ? found : null;
      }, { timeoutMs: WAIT_MS, what: `the shell to tell end ${round} of its web process`, detail: () => `web process ${webPid}` });
      assert.equal(lines.length, round, lines.join('\n'));
      assert.match(lines.at(-1), round === 1 ? / again now$/ : / again in \d+ ms$/);
      // Back signed in, from the kept session: the page asks for its working session again.
      await waitFor(() => workingSessions() > sessionsBefore, { timeoutMs: WAIT_MS, what: `the page back after end ${round}` });
    }
    // As it was: the open shift's empty cart and the held cart.
    await waitFor(async () => {
      const now = await looks();
      return now.pay === before.pay && now.held === before.held;
    }, { timeoutMs: WAIT_MS, what: 'the cashier screen as it was, with the held cart' });

    // A scan with the focus on the page, then a cash sale by keys: the server gets the milk.
    await ws.x.pointer(origin.x + layout.blank.x, origin.y + layout.blank.y);
    // The page asks the server for each scan it takes; a burst that a busy
    // machine delivered too slowly for a scan (none, or one of its tail
    // alone) is typed again, as scanOnBody does.
    const code = '6281000000021';
    const scanValues = () =>
      server.requests().filter((r) => r.method === 'POST' && r.path.endsWith('/scan')).map((r) => JSON.parse(r.body).value);
    for (let attempt = 1; ; attempt += 1) {
      const scansBefore = scanValues().length;
      await typeBurst(ws, windowId, code);
      // A retry decision, not a fault detector.
      const taken = await waitFor(() => scanValues().length > scansBefore, { timeoutMs: 20_000, what: 'the scan at the server' }).then(() => true, () => false);
      const values = scanValues().slice(scansBefore);
      if (taken && !(values.length === 1 && isTail(values[0], code))) {
        assert.deepEqual(values, [code]);
        break;
      }
      assert.ok(attempt < 5, `no scan of the whole burst in 5 attempts (scans: ${JSON.stringify(scanValues())})`);
    }
    await waitFor(async () => (await looks()).pay !== before.pay, { timeoutMs: WAIT_MS, what: 'the scanned article in the cart (the pay button showing its total)' });
    const inCart = await looks();
    await pressKeys(ws, windowId, ['F1']);
    // The payment dialog's overlay dims the screen behind it.
    await waitFor(async () => (await looks()).held !== inCart.held, { timeoutMs: WAIT_MS, what: 'the payment dialog' });
    await pressKeys(ws, windowId, ['1']);
    const sale = await waitFor(() => server.sales().at(-1), { timeoutMs: WAIT_MS, what: 'the sale at the server' });
    assert.deepEqual(sale.items.map((item) => [item.variant_id, item.quantity]), [['var_1002', 1]]);
  });
});

/** The direct children of `pid` (of all its threads), read from /proc. @param {number} pid */
async function childrenOf(pid) {
  const children = [];
  for (const task of await readdir(`/proc/${pid}/task`).catch(() => [])) {
    const text = await readFile(`/proc/${pid}/task/${task}/children`, 'utf8').catch(() => '');
    children.push(...text.split(' ').filter(Boolean).map(Number));
  }
  return children;
}

/** WebKit's web processes under `root`, found by walking /proc down from it. @param {number} root */
async function webProcessesUnder(root) {
  const found = [];
  for (let queue = [root]; queue.length > 0; ) {
    const pid = /** @type {number} */ (queue.shift());
    for (const child of await childrenOf(pid)) {
      const name = (await readFile(`/proc/${child}/comm`, 'utf8').catch(() => '')).trim();
      if (name === 'WebKitWebProces') found.push(child);
      else queue.push(child);
    }
  }
  return found;
}

test('each new web process killed as it appears, five times: the till comes back by itself, signed in', async (t) => {
  const server = await startTestServer({ port: 0 });
  teardown(t, () => server.close());
  const workingSessions = () => server.requests().filter((r) => r.method === 'POST' && r.path.endsWith('/working-session')).length;

  await withWorkstation(t, {}, async (ws) => {
    // Signed in once; the session is kept in its file.
    const first = await startDriver({ display: ws.display, bus: ws.bus, home: ws.home });
    try {
      await signInCashier(first.driver, server.url);
      await cashierScreen(first.driver);
      await waitFor(() => workingSessions() > 0, { timeoutMs: WAIT_MS, what: 'the working-session call after signing in' });
    } finally {
      await first.quit();
    }

    // The workstation as the run command starts it, signed in from its files.
    const shell = await ws.launchShell();
    const gone = () => {
      const status = shell.exited();
      return status ? `the workstation ended (code ${status.code}, signal ${status.signal})` : undefined;
    };
    const before = workingSessions();
    await waitFor(() => workingSessions() > before, { timeoutMs: WAIT_MS, what: 'the page signed in at start', abortIf: gone });

    const killed = new Set();
    const deadline = Date.now() + 120_000;
    while (killed.size < 5) {
      for (const pid of await webProcessesUnder(shell.pid)) {
        if (killed.has(pid) || killed.size >= 5) continue;
        try {
          process.kill(pid, 'SIGKILL');
          killed.add(pid);
        } catch {
          // gone meanwhile
        }
      }
      assert.equal(gone(), undefined, `after ${killed.size} kills`);
      assert.ok(Date.now() < deadline, `only ${killed.size} web processes appeared in 120 s`);
      await sleep(2);
    }
    const afterKills = workingSessions();
    t.diagnostic(`killed web processes ${[...killed].join(', ')}`);

    // Back, signed in from the kept session: the page asks for its working
    // session again, in a window of the running program.
    await waitFor(() => workingSessions() > afterKills, {
      // On top of the wait: the reload's pause after repeated ends, at most 30 s.
      timeoutMs: WAIT_MS + 30_000,
      what: 'the page back, signed in, after the last kill',
      abortIf: gone,
      detail: () => shell.stderr(),
    });
    await ws.x.waitForWindows({ pid: await shell.programPid(), name: /^Zelqora$/, onlyVisible: true });
    assert.equal(shell.exited(), null, 'the workstation ended');
    t.diagnostic(shell.stderr().split('\n').filter((line) => line.includes('the workstation program')).join('\n') || 'the program was not started again');
  });
});
