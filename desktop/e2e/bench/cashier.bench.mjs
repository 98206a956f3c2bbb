// The cashier screen's scan road, against the back-office test server: from
// the Enter of a scanner burst (keys pressed through XTEST by key_probe) to
// the cart's pixels changing on the X screen (its header, whose count changes
// in the same frame as the line: a small area keeps the probe's reads from
// loading the X server), and the page's own view of it
// (Enter → cart markup changed → the next animation frame). Run in the real
// window with a cart of 10 and of 1000 lines and a catalogue of 100 and of
// 5000 articles; then the same page in Debian's Chromium on the same display
// as the reference, and an almost empty page (a box whose text changes on
// Enter) in WebKit's MiniBrowser and in Chromium as the engines' floor. Then
// the idle screen's wake-ups and CPU with the search field focused (with and
// without the customer display open, per process and thread), the display's
// delay behind a change of the cart, and MiniBrowser's idle wake-ups with a
// clock and with a blinking caret as the engine's floor. Prints figures;
// asserts nothing.
import { spawn } from 'node:child_process';
import { readFile, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { chromium } from 'playwright-core';

import { withWorkstation, waitFor, sleep, stopPid, MINIBROWSER, REPO_ROOT } from '../harness/index.mjs';
import { run, processTree } from '../harness/proc.mjs';
import { startTestServer } from '../../test-server/server.mjs';
import { inPage, signInCashier } from '../harness/page.mjs';
import { serveClient } from './client-server.mjs';
import { record, percentile, printTable } from './figures.mjs';

const BUILD = process.env.ZQ_BUILD_DIR ?? join(REPO_ROOT, 'build');
const KEY_PROBE = join(BUILD, 'native', 'key_probe');
const CLIENT = join(BUILD, 'client');
const SCAN_BRIDGE = join(REPO_ROOT, 'desktop', 'src', 'platform', 'scanner', 'scan-bridge.js');
const CHROMIUM = '/usr/bin/chromium';
const SCANS = Number(process.env.ZQ_BENCH_SCANS ?? 60);
const SCANNER_DELAY_MS = 15;
const IDLE_MS = 10_000;
const DISPLAY_CHANGES = 30;
// The sizes: the cart series with a 1000-article catalogue, the catalogue
// series with a 100-line cart. The catalogue also holds the six samples.
const CASES = [
  { name: 'cart 10, catalogue 1000', lines: 10, articles: 1000 },
  { name: 'cart 1000, catalogue 1000', lines: 1000, articles: 1000 },
  { name: 'cart 100, catalogue 100', lines: 100, articles: 100 },
  { name: 'cart 100, catalogue 5000', lines: 100, articles: 5000 },
].slice(0, Number(process.env.ZQ_BENCH_CASES ?? 4));
const CASES_ALL = 4;
const SAMPLES = 6;
// ZQ_BENCH_AS_SHIPPED=1: the shell and MiniBrowser run without the tests'
// WEBKIT_DISABLE_COMPOSITING_MODE=1, choosing their rendering mode as in a
// store (ZQ_COMPOSITING from this environment still reaches the shell).
const SHELL_ENV = process.env.ZQ_BENCH_AS_SHIPPED === '1' ? { WEBKIT_DISABLE_COMPOSITING_MODE: undefined } : {};

const barcode = (/** @type {number} */ i) => `2900000${String(i).padStart(6, '0')}`;
const keysOf = (/** @type {string} */ code) => [...code, 'Return'];

// One timing per burst, in the page's clock: the Enter, the scan event, the
// first change of the cart's markup after it and the animation frame after
// that change.
const ARM_SCAN_PROBE = `
  if (!window.__zqBench) {
    const bench = { current: null };
    window.__zqBench = bench;
    window.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' || !bench.current || bench.current.enter !== null) return;
      bench.current.enter = performance.now();
    }, true);
    window.addEventListener('zelqora:scan', () => { if (bench.current) bench.current.scanned = performance.now(); });
    new MutationObserver(() => {
      const current = bench.current;
      if (!current || current.enter === null || current.mutated !== null) return;
      current.mutated = performance.now();
      requestAnimationFrame(() => { current.frame = performance.now(); });
    }).observe(document.querySelector('.pos-cart'), { childList: true, subtree: true, characterData: true });
  }
  if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur();
  window.__zqBench.current = { enter: null, scanned: null, mutated: null, frame: null };
  // The cart's header: its count changes with every scan, in the frame that shows the line.
  const header = document.querySelector('.pos-cart__header').getBoundingClientRect();
  return { focused: document.activeElement === document.body,
           region: [Math.round(header.left), Math.round(header.top), Math.round(header.width), Math.round(header.height)] };
`;

/** The cart's count in its header ("سلة المبيعات (N)"). */
const CART_COUNT = `Number(/\\((\\d+)\\)/.exec(document.querySelector('.pos-cart__header').textContent)?.[1] ?? -1)`;

// Fills the cart with one line of each barcode, scans 25 at a time.
const FILL_CART = `
  const codes = args[0];
  const count = () => ${CART_COUNT};
  for (let i = 0; i < codes.length; i += 25) {
    for (const value of codes.slice(i, i + 25)) {
      window.dispatchEvent(new CustomEvent('zelqora:scan', { detail: { value, durationMs: 100 } }));
    }
    const want = Math.min(i + 25, codes.length);
    const t0 = performance.now();
    while (count() < want) {
      if (performance.now() - t0 > 60000) throw new Error('the cart stopped at ' + count() + ' of ' + want);
      await new Promise((r) => setTimeout(r, 5));
    }
  }
  return count();
`;

const CLEAR_CART = `
  const clear = [...document.querySelectorAll('.pos-cart__header button')].find((b) => b.textContent.trim() === 'تفريغ');
  if (clear) clear.click();
  const t0 = performance.now();
  while (${CART_COUNT} !== 0) {
    if (performance.now() - t0 > 10000) throw new Error('the cart was not emptied');
    await new Promise((r) => setTimeout(r, 5));
  }
`;

// The grid renders only the rows near its view: its last article is looked
// for at its end, and the grid is scrolled back to the top.
const LAST_CARD = `
  const grid = document.querySelector('.pos-grid');
  if (!grid) return null;
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
  grid.scrollTop = grid.scrollHeight;
  await frames();
  const title = [...grid.querySelectorAll('.pos-product-card__title')].at(-1)?.textContent ?? null;
  grid.scrollTop = 0;
  await frames();
  return title;`;
const lastArticle = (/** @type {number} */ articles) => `صنف تجريبي ${articles - 1}`;

// The almost empty page: one box whose text changes on every Enter.
const EMPTY_PAGE = `<!doctype html><html><body style="margin:0;background:#fbf9f5">
<div id="box" style="position:fixed;left:40px;top:40px;width:300px;height:60px;font:24px sans-serif">0</div>
<script>let n = 0; addEventListener('keydown', (e) => { if (e.key === 'Enter') document.getElementById('box').textContent = String(++n); });</script>
</body></html>`;

// Idle pages for MiniBrowser: a box whose text is replaced once a second
// (as the customer display's clock), and a focused text field.
const IDLE_CLOCK_PAGE = `<!doctype html><html><body style="margin:0;background:#fbf9f5">
<div id="clock" style="position:fixed;left:40px;top:40px;font:24px monospace"></div>
<script>const clock = document.getElementById('clock');
const tick = () => { clock.textContent = new Date().toLocaleTimeString('ar-SA'); };
tick(); setInterval(tick, 1000);</script>
</body></html>`;
const IDLE_CARET_PAGE = `<!doctype html><html><body style="margin:0;background:#fbf9f5">
<input id="field" autofocus style="position:fixed;left:40px;top:40px;width:300px;font:24px sans-serif">
<script>document.getElementById('field').focus();</script>
</body></html>`;

/** The MiniBrowser window of `pid`, once it is shown. */
function miniBrowserWindow(ws, pid) {
  return waitFor(async () => {
    for (const id of await ws.x.findWindows({ pid })) {
      const g = await ws.x.windowGeometry(id);
      if (g.viewable && g.width > 200) return id;
    }
    return undefined;
  }, { timeoutMs: 20_000, what: 'the MiniBrowser window' });
}

/** @param {number[]} values */
function summary(values) {
  const ms = (/** @type {number} */ v) => `${v.toFixed(1)} ms`;
  if (values.length === 0) return 'no samples';
  return `p50 ${ms(percentile(values, 50))}, p95 ${ms(percentile(values, 95))}, max ${ms(Math.max(...values))} (n=${values.length})`;
}

/**
 * Presses `keys` through XTEST and times the region's change.
 * @returns {Promise<number | null>} milliseconds, null on time-out
 */
async function keyToPixels(env, region, keys, timeoutMs = 2000) {
  const { stdout } = await run(KEY_PROBE, [...region.map(String), String(SCANNER_DELAY_MS), String(timeoutMs), ...keys], {
    env, allowExitCodes: [0, 1], timeoutMs: timeoutMs + 10_000,
  });
  const match = /pixels ([\d.]+)/.exec(stdout);
  return match ? Number(match[1]) : null;
}

/**
 * A page under measurement: `evaluate(body, ...args)` runs an async body,
 * `origin()` is the screen position of the page's top-left corner,
 * `focus()` gives its window the keyboard.
 * @typedef {{ label: string, evaluate: (body: string, ...args: unknown[]) => Promise<any>,
 *   origin: () => Promise<{x: number, y: number}>, focus: () => Promise<void>, reload: () => Promise<void> }} Target
 */

/**
 * Scanner bursts of lines already in the cart, timed to the pixels and in the page.
 * @param {Target} target
 */
async function timeScans(env, target, lines, count) {
  const pixels = [];
  const frames = [];
  const markup = [];
  let rejected = 0;
  let lost = 0;
  const { x, y } = await target.origin();
  await target.focus();
  for (let i = 0; pixels.length < count; i++) {
    const code = barcode((i * 37) % lines);
    const armed = await target.evaluate(ARM_SCAN_PROBE);
    if (!armed.focused) throw new Error('the focus did not leave the search field');
    const [left, top, width, height] = armed.region;
    const ms = await keyToPixels(env, [x + left, y + top, width, height], keysOf(code));
    const started = Date.now();
    const page = await waitFor(
      async () => {
        const current = await target.evaluate('return window.__zqBench.current');
        if (current.frame !== null) return current;
        return Date.now() - started > 3000 ? current : undefined;
      },
      { timeoutMs: 15_000, intervalMs: 5, what: `the cart change of ${code}` },
    );
    if (page.scanned === null || page.frame === null) {
      rejected += 1; // keys too far apart on a busy machine: no scan, typed again
      if (rejected > count) throw new Error(`${target.label}: too many bursts were not taken as scans`);
      continue;
    }
    if (ms === null) {
      lost += 1;
      if (lost > count) throw new Error(`${target.label}: the cart's pixels did not change`);
      continue;
    }
    pixels.push(ms);
    frames.push(page.frame - page.enter);
    markup.push(page.mutated - page.enter);
    await sleep(40);
  }
  return { pixels, frames, markup, rejected, lost };
}

/** Enter → the empty page's box on screen. */
async function timeEmptyPage(env, region, focus, count) {
  const pixels = [];
  await focus();
  for (let lost = 0; pixels.length < count;) {
    const ms = await keyToPixels(env, region, ['Return']);
    if (ms === null) {
      if (++lost > count) throw new Error('the empty page did not change');
    } else {
      pixels.push(ms);
    }
    await sleep(40);
  }
  return pixels;
}

/**
 * Loads the case's catalogue and cart into the page, then times the scans.
 * @param {Target} target
 */
async function runCase(env, server, target, { name, lines, articles }) {
  server.benchArticles(articles);
  await target.reload();
  await waitFor(async () => (await target.evaluate(LAST_CARD)) === lastArticle(articles), {
    timeoutMs: 60_000, what: `${target.label}: ${articles + SAMPLES} articles in the grid`,
  });
  await target.evaluate(CLEAR_CART);
  const filled = await target.evaluate(FILL_CART, Array.from({ length: lines }, (_, i) => barcode(i)));
  if (filled !== lines) throw new Error(`${target.label}: the cart holds ${filled} lines, not ${lines}`);
  await sleep(500);
  const result = await timeScans(env, target, lines, SCANS);
  const elements = await target.evaluate('return document.getElementsByTagName("*").length');
  console.log(`  ${target.label}, ${name} (${elements} elements)`);
  console.log(`    Enter → cart pixels on screen:   ${summary(result.pixels)}`);
  console.log(`    Enter → next animation frame:    ${summary(result.frames)}`);
  console.log(`    Enter → cart markup changed:     ${summary(result.markup)}`);
  if (result.rejected > 0) console.log(`    (${result.rejected} bursts were too slow to be scans and were typed again)`);
  if (result.lost > 0) console.log(`    (${result.lost} scans showed no change within 2 s and were typed again)`);
  return result;
}

/** Context switches and names of each thread (by thread id) and CPU ticks of each process. */
async function activity(pids) {
  const rows = new Map();
  for (const pid of pids) {
    try {
      const name = (await readFile(`/proc/${pid}/comm`, 'utf8')).trim();
      const threads = new Map();
      for (const task of await readdir(`/proc/${pid}/task`)) {
        try {
          const status = await readFile(`/proc/${pid}/task/${task}/status`, 'utf8');
          const comm = (await readFile(`/proc/${pid}/task/${task}/comm`, 'utf8')).trim();
          // WebKit names its threads; the rest carry the process's name.
          const thread = task === String(pid) ? 'main' : comm === name ? '(unnamed)' : comm;
          threads.set(task, {
            thread,
            switches: Number(/^voluntary_ctxt_switches:\s+(\d+)/m.exec(status)?.[1] ?? 0) +
              Number(/^nonvoluntary_ctxt_switches:\s+(\d+)/m.exec(status)?.[1] ?? 0),
          });
        } catch { /* thread gone */ }
      }
      const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      rows.set(pid, { name, threads, ticks: Number(fields[11]) + Number(fields[12]) });
    } catch { /* gone */ }
  }
  return rows;
}

/**
 * Wake-ups per second and CPU share of the processes of `rootPid` over
 * IDLE_MS, printed per process and per thread (threads of one name
 * together; threads that ended in between are not counted, new ones count
 * from zero).
 */
async function idleFigures(rootPid, label) {
  const pids = await processTree(rootPid);
  const before = await activity(pids);
  const t0 = Date.now();
  await sleep(IDLE_MS);
  const after = await activity(pids);
  const seconds = (Date.now() - t0) / 1000;
  const hz = 100; // USER_HZ on Linux
  let wakeups = 0;
  let cpu = 0;
  console.log(`  ${label}, ${IDLE_MS / 1000} s with nothing happening`);
  for (const [pid, end] of after) {
    const start = before.get(pid);
    if (!start) continue;
    const byThread = new Map();
    for (const [tid, { thread, switches }] of end.threads) {
      const rate = (switches - (start.threads.get(tid)?.switches ?? 0)) / seconds;
      byThread.set(thread, (byThread.get(thread) ?? 0) + rate);
    }
    const w = [...byThread.values()].reduce((a, b) => a + b, 0);
    const c = ((end.ticks - start.ticks) / hz / seconds) * 100;
    wakeups += w;
    cpu += c;
    const threads = [...byThread].filter(([, rate]) => rate >= 0.5).sort((a, b) => b[1] - a[1]);
    console.log(`    ${end.name.padEnd(16)} ${w.toFixed(1)} wake-ups/s, CPU ${c.toFixed(2)} %` +
      (threads.length > 0 ? `: ${threads.map(([thread, rate]) => `${thread} ${rate.toFixed(1)}`).join(', ')}` : ''));
  }
  console.log(`    all: ${wakeups.toFixed(1)} wake-ups/s, CPU ${cpu.toFixed(2)} %`);
  return { wakeups, cpu };
}

const figures = {};
const series = (/** @type {string} */ key, /** @type {number[]} */ values) => {
  figures[`${key} p50`] = { value: percentile(values, 50), unit: 'ms' };
  figures[`${key} p95`] = { value: percentile(values, 95), unit: 'ms' };
};

const server = await startTestServer({ port: 0 });
const client = await serveClient(CLIENT, { '/empty': EMPTY_PAGE, '/idle-clock': IDLE_CLOCK_PAGE, '/idle-caret': IDLE_CARET_PAGE });
const clientUrl = `http://127.0.0.1:${/** @type {import('node:net').AddressInfo} */ (client.address()).port}`;
try {
  await withWorkstation(undefined, { driver: true, env: SHELL_ENV }, async (ws) => {
    const session = /** @type {NonNullable<typeof ws.session>} */ (ws.session);
    const { driver } = session;
    await driver.manage().setTimeouts({ script: 180_000 });
    await signInCashier(driver, server.url);
    const pid = await session.programPid();
    const mainWindow = await waitFor(
      async () => {
        for (const id of await ws.x.findWindows({ pid })) if ((await ws.x.windowTitle(id)) === 'Zelqora') return id;
        return undefined;
      },
      { timeoutMs: 15_000, what: 'the main window' },
    );
    /** @type {Target} */
    const shell = {
      label: 'Zelqora (WebKitGTK)',
      evaluate: (body, ...args) => inPage(driver, body, ...args),
      origin: async () => {
        const g = await ws.x.windowGeometry(mainWindow);
        return { x: g.x, y: g.y };
      },
      focus: () => ws.x.activate(mainWindow),
      reload: () => driver.navigate().refresh(),
    };

    console.log(`cashier scans, bursts of 13 keys ${SCANNER_DELAY_MS} ms apart, ${SCANS} per case, the test server answering each`);
    const ours = [];
    for (const c of CASES) ours.push(await runCase(ws.env, server, shell, c));

    // The idle screen as it opens: search field focused, nothing happening.
    server.benchArticles(100);
    await shell.reload();
    await waitFor(async () => (await shell.evaluate(LAST_CARD)) === lastArticle(100), { timeoutMs: 30_000, what: 'the grid' });
    await shell.focus();
    const focused = await shell.evaluate('return document.activeElement?.className ?? ""');
    console.log(`\nidle cashier screen (focus on: ${focused || 'nothing'})`);
    // Long enough for the page before it (the 5000-article case) to be collected.
    await sleep(8000);
    const idle = await idleFigures(pid, 'cashier screen, search field focused');

    // The customer display: open it, measure it idle, then its delay behind the cart.
    const mainHandle = await driver.getWindowHandle();
    await shell.evaluate(CLEAR_CART);
    await shell.evaluate(FILL_CART, Array.from({ length: 100 }, (_, i) => barcode(i)));
    await (await driver.findElement(By.xpath("//button[.='🖥️ شاشة العميل']"))).click();
    const displayHandle = await waitFor(async () => (await driver.getAllWindowHandles()).find((h) => h !== mainHandle), {
      timeoutMs: 10_000, what: 'the customer display',
    });
    await driver.switchTo().window(displayHandle);
    await waitFor(async () => (await driver.executeScript("return document.querySelector('.customer-display__table tbody')?.children.length ?? 0")) >= 1, {
      timeoutMs: 10_000, what: 'the cart on the display',
    });
    await driver.switchTo().window(mainHandle);
    await shell.focus();
    await shell.evaluate(`document.querySelector('.pos-search-input').focus(); return 1`);
    // Long enough for the display's start-up garbage to be collected, and for
    // the repainting that follows a window's raise under the pointer to end.
    await sleep(8000);
    const idleDisplay = await idleFigures(pid, 'cashier screen and customer display open');

    await driver.switchTo().window(displayHandle);
    await driver.executeScript(`
      const seen = [];
      window.__zqDisplaySeen = seen;
      new MutationObserver(() => {
        const entry = { mutated: performance.timeOrigin + performance.now(), frame: null };
        seen.push(entry);
        requestAnimationFrame(() => { entry.frame = performance.timeOrigin + performance.now(); });
      }).observe(document.querySelector('.customer-display__body'), { childList: true, subtree: true, characterData: true });
    `);
    await driver.switchTo().window(mainHandle);
    const changes = await inPage(driver, `
      const changes = [];
      const cart = document.querySelector('.pos-cart');
      for (let i = 0; i < args[0]; i++) {
        const change = { mutated: null };
        const observer = new MutationObserver(() => {
          if (change.mutated === null) change.mutated = performance.timeOrigin + performance.now();
        });
        observer.observe(cart, { childList: true, subtree: true, characterData: true });
        window.dispatchEvent(new CustomEvent('zelqora:scan', { detail: { value: args[1][i % args[1].length], durationMs: 100 } }));
        while (change.mutated === null) await new Promise((r) => setTimeout(r, 1));
        observer.disconnect();
        changes.push(change);
        await new Promise((r) => setTimeout(r, 150));
      }
      return changes;`, DISPLAY_CHANGES, Array.from({ length: 100 }, (_, i) => barcode((i * 37) % 100)));
    await driver.switchTo().window(displayHandle);
    const seen = await waitFor(async () => {
      const entries = await driver.executeScript('return window.__zqDisplaySeen');
      return entries.length >= DISPLAY_CHANGES && entries.every((e) => e.frame !== null) ? entries : undefined;
    }, { timeoutMs: 15_000, what: 'every change on the display' });
    const toDisplay = [];
    for (const change of changes) {
      const shown = seen.find((e) => e.mutated >= change.mutated);
      if (shown) toDisplay.push(shown.frame - change.mutated);
    }
    console.log(`\ncustomer display, 100-line cart: cashier cart changed → display's next frame: ${summary(toDisplay)}`);
    await driver.close();
    await driver.switchTo().window(mainHandle);

    // The engines' floor: the almost empty page in MiniBrowser, same display and settings.
    const mini = spawn(MINIBROWSER, [`${clientUrl}/empty`], { env: ws.env, stdio: 'ignore' });
    let miniFloor = [];
    try {
      const miniWindow = await miniBrowserWindow(ws, mini.pid);
      await sleep(2000);
      const g = await ws.x.windowGeometry(miniWindow);
      miniFloor = await timeEmptyPage(ws.env, [g.x, g.y, g.width, g.height], () => ws.x.activate(miniWindow), SCANS);
      console.log(`\nalmost empty page in MiniBrowser (WebKitGTK, same settings): Enter → pixels ${summary(miniFloor)}`);
    } finally {
      if (mini.pid) await stopPid(mini.pid, { name: 'MiniBrowser' });
    }

    // The engine's idle floor in MiniBrowser: a clock's text replaced once a
    // second, and a focused text field with GTK's own caret blink.
    console.log('\nidle pages in MiniBrowser (WebKitGTK, same settings)');
    const idleFloor = {};
    for (const [page, label] of [['/idle-clock', 'a text replaced once a second'], ['/idle-caret', "a focused text field, GTK's caret blink"]]) {
      const browser = spawn(MINIBROWSER, [`${clientUrl}${page}`], { env: ws.env, stdio: 'ignore' });
      try {
        await ws.x.activate(await miniBrowserWindow(ws, browser.pid));
        await sleep(8000);
        idleFloor[page] = await idleFigures(/** @type {number} */ (browser.pid), label);
      } finally {
        if (browser.pid) await stopPid(browser.pid, { name: 'MiniBrowser' });
      }
    }

    // The same page in Chromium, on the same display, with the same client
    // and the same server; the shell's bridge is stood in for by the answers
    // the shell gave to this session.
    const answers = await inPage(driver, `
      const out = {};
      for (const name of ['app_info', 'read_settings', 'read_auth_session', 'list_printers', 'check_update']) {
        try { out[name] = await window.__NATIVE_BRIDGE__.invoke(name, {}); } catch (e) { out[name] = null; }
      }
      return out;`);
    const browser = await chromium.launch({
      executablePath: CHROMIUM,
      headless: false,
      env: ws.env,
      args: ['--no-sandbox', '--no-first-run', '--disable-background-networking', '--disable-component-update',
        '--disable-sync', '--window-position=0,0', '--window-size=1280,920'],
    });
    let theirs = [];
    let chromiumFloor = [];
    try {
      const context = await browser.newContext({ viewport: null });
      await context.addInitScript({
        content: `(() => {
          const answers = ${JSON.stringify(answers)};
          const invoke = (cmd) => Promise.resolve(cmd in answers ? structuredClone(answers[cmd]) : null);
          Object.defineProperty(window, '__NATIVE_BRIDGE__', { value: Object.freeze({ invoke }) });
        })();`,
      });
      await context.addInitScript({ path: SCAN_BRIDGE });
      const page = await context.newPage();
      await page.goto(`${clientUrl}/`);
      const chromiumWindow = () =>
        waitFor(async () => (await ws.x.findWindows({ name: / - Chromium$/ }))[0], { timeoutMs: 10_000, what: 'the Chromium window' });
      /** @type {Target} */
      const browserTarget = {
        label: 'Chromium',
        evaluate: (body, ...args) => page.evaluate(`(async (args) => { ${body} })(${JSON.stringify(args)})`),
        origin: async () => page.evaluate('({ x: window.screenX + (window.outerWidth - window.innerWidth) / 2, y: window.screenY + window.outerHeight - window.innerHeight })'),
        focus: async () => ws.x.activate(await chromiumWindow()),
        reload: async () => { await page.reload(); },
      };
      await page.waitForSelector('.pos-cart', { timeout: 30_000 });
      for (const c of CASES) theirs.push(await runCase(ws.env, server, browserTarget, c));

      await page.goto(`${clientUrl}/empty`);
      const o = await browserTarget.origin();
      chromiumFloor = await timeEmptyPage(ws.env, [o.x, o.y, 400, 200], browserTarget.focus, SCANS);
      console.log(`\nalmost empty page in Chromium: Enter → pixels ${summary(chromiumFloor)}`);
    } finally {
      await browser.close();
    }

    console.log('\nratios, Zelqora / Chromium (Enter → pixels p50, p95)');
    for (const [i, c] of CASES.entries()) {
      const r = (/** @type {number} */ p) => (percentile(ours[i].pixels, p) / percentile(theirs[i].pixels, p)).toFixed(2);
      console.log(`  ${c.name}: ${r(50)}, ${r(95)}`);
    }
    if (ours.length === CASES_ALL) {
      const flat = (/** @type {number} */ a, /** @type {number} */ b) => (percentile(ours[b].pixels, 95) / percentile(ours[a].pixels, 95)).toFixed(2);
      console.log(`  growth with the work (p95): cart 1000/10 ${flat(0, 1)}, catalogue 5000/100 ${flat(2, 3)}`);
    }

    for (const [i, c] of CASES.entries()) {
      series(`Enter→pixels ${c.name}`, ours[i].pixels);
      series(`Enter→frame ${c.name}`, ours[i].frames);
      series(`Chromium Enter→pixels ${c.name}`, theirs[i].pixels);
    }
    series('empty page Enter→pixels MiniBrowser', miniFloor);
    series('empty page Enter→pixels Chromium', chromiumFloor);
    figures['idle wake-ups, search focused'] = { value: idle.wakeups, unit: '/s' };
    figures['idle CPU, search focused'] = { value: idle.cpu, unit: '%' };
    figures['idle wake-ups, display open'] = { value: idleDisplay.wakeups, unit: '/s' };
    figures['idle CPU, display open'] = { value: idleDisplay.cpu, unit: '%' };
    figures['MiniBrowser idle wake-ups, clock only'] = { value: idleFloor['/idle-clock'].wakeups, unit: '/s' };
    figures['MiniBrowser idle wake-ups, blinking caret'] = { value: idleFloor['/idle-caret'].wakeups, unit: '/s' };
    series('cart change→display frame', toDisplay);
  });
} finally {
  client.close();
  await server.close().catch(() => undefined);
}
await record('cashier', figures);
if (!process.env.ZQ_BENCH_NO_TABLE) await printTable();
