// The cashier screen as the end-to-end tests read and drive it: page
// snippets for WebDriver's executeScript, and scanner bursts through XTEST.
import assert from 'node:assert/strict';

import { waitFor } from './proc.mjs';

export const SEARCH_PLACEHOLDER = 'امسح الباركود أو ابحث بالاسم، الكود، SKU... [F4]';
// About 15 ms between keys: well inside the scan bridge's 80 ms.
export const SCANNER_DELAY_MS = 15;
const ATTEMPTS = 3;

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

export const CARD_TITLES = `return [...document.querySelectorAll('.pos-product-card__title')].map((t) => t.textContent);`;

export const FOCUS_BODY = `
  if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur();
  return document.activeElement === document.body;
`;

/**
 * Types `code` and Enter as one scanner burst with the focus on the page
 * body, and waits for the bridge's scan event. A machine too busy to keep
 * the keys within the bridge's gap makes no scan of them; such a burst is
 * typed again (at most ATTEMPTS times in all). SCAN_PROBE must be installed.
 * @param {import('./workstation.mjs').Workstation} ws
 * @param {import('selenium-webdriver').WebDriver} driver
 * @param {number} windowId
 * @param {string} code
 */
export async function scanOnBody(ws, driver, windowId, code) {
  for (let attempt = 0; attempt < ATTEMPTS; attempt += 1) {
    const before = await driver.executeScript(SCAN_PROBE);
    assert.equal(await driver.executeScript(FOCUS_BODY), true, 'the focus did not leave the search field');
    await ws.x.typeKeys(windowId, `${code}\n`, { delayMs: SCANNER_DELAY_MS });
    await waitFor(async () => (await driver.executeScript(SCAN_PROBE)).enters > before.enters, {
      timeoutMs: 10_000,
      what: "the burst's Enter to reach the page",
    });
    const scans = await driver.executeScript('return window.__zqCashierProbe.scans.slice(arguments[0])', before.scans);
    if (scans.length > 0) {
      assert.deepEqual(scans, [code]);
      return;
    }
  }
  throw new Error(`no scan event for ${code} in ${ATTEMPTS} bursts`);
}
