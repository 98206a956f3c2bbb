// The cashier screen as the end-to-end tests read and drive it: page
// snippets for WebDriver's executeScript, and scanner bursts through XTEST.
import assert from 'node:assert/strict';

import { run, sleep, waitFor, WAIT_MS } from './proc.mjs';
import { element, waitForScript } from './page.mjs';

export const SEARCH_PLACEHOLDER = 'امسح الباركود أو ابحث بالاسم، الكود، SKU... [F4]';
// About 15 ms between keys: well inside the scan bridge's 80 ms.
export const SCANNER_DELAY_MS = 15;
// A cashier who has just scanned looks at the screen before pressing a key:
// a good fraction of a second. The till tells the two apart by that pause (a
// key within the scan bridge's 80 ms of a burst belongs to the burst), so the
// keys a person presses come at least this long after the last burst.
export const PERSON_PAUSE_MS = 300;
const ATTEMPTS = 5;

export const PAYMENT_TITLE = 'إتمام الدفع - الفاتورة';
/** The status line after a sale completed at the till, to be sent once the server answers. */
export const LOCAL_STATUS = /^تم إتمام البيع محلياً \(.+ ر\.س\) — سيُرسل للسيرفر عند الاتصال$/;
/** The status line once the server has stored a sale completed at the till. */
export const STORED_LATER_STATUS = /^حفظ الخادم البيع الذي تم محلياً \(.+ ر\.س\)$/;
/** The titles of the open dialogs. */
export const DIALOGS = `return [...document.querySelectorAll('.modal-card h3')].map((h) => h.textContent);`;
/** The status line's text, null without one. */
export const STATUS = `return document.querySelector('[role=status]')?.textContent ?? null;`;

/** Records the scan events and Enter presses that reach the page; returns their counts. */
export const SCAN_PROBE = `
  if (!window.__zqCashierProbe) {
    const probe = { scans: [], enters: 0 };
    window.__zqCashierProbe = probe;
    window.addEventListener('zelqora:scan', (event) => probe.scans.push(event.detail.value));
    window.addEventListener('keydown', (event) => { if (event.key === 'Enter') probe.enters += 1; });
  }
  return { scans: window.__zqCashierProbe.scans.length, enters: window.__zqCashierProbe.enters };
`;

/** The cart's lines as {name, quantity}. */
export const CART = `
  return [...document.querySelectorAll('.pos-cart__item')].map((line) => ({
    name: line.firstElementChild.firstElementChild.textContent,
    quantity: Number(line.lastElementChild.children[1].textContent),
  }));
`;

/**
 * The printed texts of the amounts, made in the page with its own locale
 * data the way the client prints an amount in cents (Arabic (Saudi) riyal
 * format, the digits as they stand, the locale's marks around them, without
 * the currency sign, since " SAR" follows on paper). Takes the amounts in
 * cents as decimal texts in `args[0]`.
 */
export const AMOUNT_TEXTS = `
  const currency = new Intl.NumberFormat('ar-SA', { style: 'currency', currency: 'SAR', minimumFractionDigits: 0, maximumFractionDigits: 20 });
  const plain = new Intl.NumberFormat('ar-SA', { maximumFractionDigits: 0 });
  const decimal = currency.formatToParts(1.5).find((p) => p.type === 'decimal').value;
  return args[0].map((centsText) => {
    const cents = BigInt(centsText);
    const integer = cents / 100n;
    const fraction = String(cents % 100n).padStart(2, '0');
    let out = '';
    let written = false;
    for (const part of currency.formatToParts(integer === 0n ? -1 : -Number(integer))) {
      if (part.type === 'integer' || part.type === 'group') {
        if (written) continue;
        written = true;
        out += plain.format(integer) + decimal + [...fraction].map((d) => plain.format(Number(d))).join('');
      } else if (part.type === 'currency') out = out.replace(/[\s\u00a0\u202f]+$/u, '');
      else if (part.type !== 'minusSign') out += part.value;
    }
    return out;
  });
`;

/** The titles of the cards in the page; the grid renders only those near its view. */
export const CARD_TITLES = `return [...document.querySelectorAll('.pos-product-card__title')].map((t) => t.textContent);`;

// The grid walked from its top to its end, a view at a time (for inPage):
// every card's title in the grid's order, then the grid back at its top.
export const ALL_CARD_TITLES = `
  const grid = document.querySelector('.pos-grid');
  if (!grid) return [];
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const found = new Map();
  for (let top = 0; ; top += Math.max(1, grid.clientHeight)) {
    grid.scrollTop = top;
    await frames();
    const box = grid.getBoundingClientRect();
    for (const card of grid.querySelectorAll('.pos-product-card')) {
      const at = card.getBoundingClientRect();
      const y = Math.round(at.top - box.top + grid.scrollTop);
      found.set(y * 100000 - Math.round(at.left), card.querySelector('.pos-product-card__title')?.textContent ?? '');
    }
    if (grid.scrollTop + grid.clientHeight >= grid.scrollHeight) break;
  }
  grid.scrollTop = 0;
  await frames();
  return [...found.entries()].sort((a, b) => a[0] - b[0]).map(([, title]) => title);
`;

// Scrolls the grid until the card titled args[0] is rendered and in view (for inPage).
export const SHOW_CARD = `
  const grid = document.querySelector('.pos-grid');
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const find = () => [...grid.querySelectorAll('.pos-product-card')].find((card) => card.querySelector('.pos-product-card__title')?.textContent === args[0]);
  for (let top = 0; !find(); top += Math.max(1, grid.clientHeight)) {
    if (top > grid.scrollHeight) throw new Error('no card titled ' + args[0]);
    grid.scrollTop = top;
    await frames();
  }
  find().scrollIntoView({ block: 'nearest' });
  await frames();
`;

export const FOCUS_BODY = `
  if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur();
  return document.activeElement === document.body;
`;

/**
 * Types `code` and Enter as one scanner burst with the focus on the page
 * body, and waits for the bridge's scan event of the whole code. A machine
 * too busy to keep the keys within the bridge's gap delivers the burst in
 * parts: the bridge then makes no scan of it, or (a pause after the first
 * keys) a scan of its tail alone, a shorter code that ends the typed one.
 * Such a burst is typed again, as a scanner whose scan was not taken is
 * (at most ATTEMPTS bursts in all); any other scan fails at once.
 * SCAN_PROBE must be installed. Returns every scan the page made of the
 * bursts, in order (the tails first, then the whole code), for a test that
 * checks what the page asked the server for each of them.
 * @param {import('./workstation.mjs').Workstation} ws
 * @param {import('selenium-webdriver').WebDriver} driver
 * @param {number} windowId
 * @param {string} code
 * @returns {Promise<string[]>}
 */
export async function scanOnBody(ws, driver, windowId, code) {
  /** @type {string[]} */
  const seen = [];
  for (let attempt = 0; attempt < ATTEMPTS; attempt += 1) {
    const before = await driver.executeScript(SCAN_PROBE);
    assert.equal(await driver.executeScript(FOCUS_BODY), true, 'the focus did not leave the search field');
    await typeBurst(ws, windowId, code);
    await waitFor(async () => (await driver.executeScript(SCAN_PROBE)).enters > before.enters, {
      timeoutMs: WAIT_MS,
      what: "the burst's Enter to reach the page",
    });
    burstSeen.set(String(windowId), Date.now());
    /** @type {string[]} */
    const scans = await driver.executeScript('return window.__zqCashierProbe.scans.slice(arguments[0])', before.scans);
    seen.push(...scans);
    if (scans.length === 1 && scans[0] !== code && isTail(scans[0], code)) continue;
    if (scans.length > 0) {
      assert.deepEqual(scans, [code]);
      return seen;
    }
  }
  throw new Error(`no scan event for ${code} in ${ATTEMPTS} bursts${seen.length > 0 ? `; scans of parts of them: ${seen.join(', ')}` : ''}`);
}

/**
 * True when `part` is what the bridge makes of `code` delivered with a pause
 * in it: its last characters, at least the bridge's shortest scan.
 * @param {string} part
 * @param {string} code
 */
export function isTail(part, code) {
  return part.length >= 6 && part.length < code.length && code.endsWith(part);
}

/** When the page last saw (or, unseen, the harness typed) the Enter of a scanner burst into each window. */
const burstSeen = new Map();

/**
 * Types `code` and Enter into the window at scanner speed, as one burst.
 * @param {{x: import('./x11.mjs').X11}} ws
 * @param {number|string} windowId
 * @param {string} code
 */
export async function typeBurst(ws, windowId, code) {
  await ws.x.typeKeys(windowId, `${code}\n`, { delayMs: SCANNER_DELAY_MS });
  burstSeen.set(String(windowId), Date.now());
}

/**
 * Presses the keys (X keysym names) through XTEST into the window, about
 * `delayMs` apart, in one xdotool run, as a person does: the first comes at
 * least PERSON_PAUSE_MS after the page saw the last scanner burst.
 * @param {{x: import('./x11.mjs').X11, env: NodeJS.ProcessEnv}} ws
 * @param {number|string} windowId
 * @param {string[]} keysyms
 * @param {number} [delayMs]
 */
export async function pressKeys(ws, windowId, keysyms, delayMs = 40) {
  const sinceBurst = Date.now() - (burstSeen.get(String(windowId)) ?? -Infinity);
  if (sinceBurst < PERSON_PAUSE_MS) await sleep(PERSON_PAUSE_MS - sinceBurst);
  await ws.x.activate(windowId);
  await run('xdotool', ['key', '--delay', String(delayMs), ...keysyms], { env: ws.env });
}

/** Closes the open dialogs as Escape does; returns how many are still open. */
export const CLOSE_DIALOGS = `
  for (let i = 0; i < 4 && document.querySelector('.modal-card'); i += 1) window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
  return document.querySelectorAll('.modal-card').length;`;

/**
 * Brings the cashier screen to where a case starts, whatever the case before
 * it left: no dialog open and an empty cart.
 * @param {import('selenium-webdriver').WebDriver} driver
 */
export async function bareScreen(driver) {
  await waitForScript(driver, CLOSE_DIALOGS, 0, 'the open dialogs to close');
  if ((await driver.executeScript(CART)).length > 0) {
    await (await element(driver, "//button[.='تفريغ']", 'the empty-cart button')).click();
    await waitForScript(driver, CART, [], 'the emptied cart');
  }
}

/**
 * Waits for the cashier screen's search field, then installs SCAN_PROBE.
 * @param {import('selenium-webdriver').WebDriver} driver
 */
export async function cashierScreen(driver) {
  await element(driver, `//input[@placeholder='${SEARCH_PLACEHOLDER}']`, 'the cashier search field');
  await driver.executeScript(SCAN_PROBE);
}

/**
 * Waits until the test server's catalogue is on the cashier screen.
 * @param {import('selenium-webdriver').WebDriver} driver
 */
export async function serverCatalogue(driver) {
  await waitForScript(
    driver,
    `return [...document.querySelectorAll('.pos-product-card__title')].some((t) => t.textContent === 'حليب طازج');`,
    true,
    "the server's catalogue",
  );
}

/**
 * Scans one article into an emptied cart (whatever the case before left on
 * the screen) and opens the payment dialog. SCAN_PROBE must be installed.
 * @param {import('./workstation.mjs').Workstation} ws
 * @param {import('selenium-webdriver').WebDriver} driver
 * @param {number} windowId
 * @param {string} code
 * @param {string} name  the article's name on its cart line
 * @param {{cartTimeoutMs?: number}} [opts]  how long the article may take to reach the cart
 */
export async function ringUp(ws, driver, windowId, code, name, { cartTimeoutMs = WAIT_MS } = {}) {
  await bareScreen(driver);
  await scanOnBody(ws, driver, windowId, code);
  await waitForScript(driver, CART, [{ name, quantity: 1 }], `${name} in the cart`, { timeoutMs: cartTimeoutMs });
  await pressKeys(ws, windowId, ['F1']);
  await waitForScript(driver, DIALOGS, [PAYMENT_TITLE], 'the payment dialog');
}

/**
 * The sale requests the test server got under one idempotency key.
 * @param {{requests: () => {method: string, path: string, headers: [string, string][]}[]}} server
 * @param {string} key
 */
export const salePosts = (server, key) =>
  server.requests().filter(
    (r) => r.method === 'POST' && r.path.endsWith('/sales') && r.headers.some(([n, v]) => n.toLowerCase() === 'idempotency-key' && v === key),
  );
