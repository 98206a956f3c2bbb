// The shell built with AddressSanitizer and UndefinedBehaviorSanitizer
// (scripts/sanitize.sh passes it as ZQ_SHELL) left a minute on the
// server-address screen and a minute on the cashier screen, signed in
// against the test server, then closed: it must stay up throughout and write
// no sanitizer report. The other end-to-end cases are over in seconds; the
// engine releases much of what it holds (its JavaScript machines, caches,
// the page's old documents) only later, on timers, and those paths run
// through our code too.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import selenium from 'selenium-webdriver';

import { withWorkstation, waitFor, isAlive, sleep } from '../harness/index.mjs';
import { startTestServer } from '../../test-server/server.mjs';

const { By } = selenium;

const HOLD_MS = 60_000;
const REPORT = /AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|runtime error:/;

/** The screen the window shows. */
const SCREEN = `
  if (document.querySelector('.workstation')) {
    return document.querySelector('.pos-search-input') ? 'cashier' : 'frame';
  }
  if (document.querySelector('#email')) return 'sign-in';
  if (document.querySelector('#server-url-input')) return 'address';
  return 'other';
`;

/**
 * The lines of the shell's standard error from the first sanitizer report
 * on, or null when there is none.
 * @param {string} text
 */
function firstReport(text) {
  const lines = text.split('\n');
  const at = lines.findIndex((line) => REPORT.test(line));
  return at < 0 ? null : lines.slice(Math.max(0, at - 2), at + 40).join('\n');
}

/**
 * Keeps the shell on `screen` for HOLD_MS, looking every two seconds that
 * it is alive, still shows that screen and has reported nothing.
 * @param {import('node:test').TestContext} t
 * @param {import('selenium-webdriver').WebDriver} driver
 * @param {NonNullable<import('../harness/workstation.mjs').Workstation['session']>} session
 * @param {string} screen
 */
async function hold(t, driver, session, screen) {
  const pid = await session.programPid();
  const start = Date.now();
  while (Date.now() - start < HOLD_MS) {
    await sleep(2000);
    const seconds = Math.round((Date.now() - start) / 1000);
    const alive = await isAlive(pid);
    if (firstReport(await session.shellStderr()) !== null) {
      await sleep(1000); // the rest of the report: its stack
      assert.fail(`a sanitizer report after ${seconds} s on the ${screen} screen:\n${firstReport(await session.shellStderr())}`);
    }
    if (!alive) {
      const last = (await session.shellStderr()).split('\n').slice(-20).join('\n');
      assert.fail(`the shell ended after ${seconds} s on the ${screen} screen; its standard error ends:\n${last}`);
    }
    assert.equal(await driver.executeScript(SCREEN), screen, `the window left the ${screen} screen`);
  }
  t.diagnostic(`${((Date.now() - start) / 1000).toFixed(1)} s on the ${screen} screen`);
}

/**
 * @param {import('selenium-webdriver').WebDriver} driver
 * @param {string} screen
 */
async function waitForScreen(driver, screen) {
  let last;
  await waitFor(
    async () => {
      last = await driver.executeScript(SCREEN);
      return last === screen;
    },
    { timeoutMs: 60_000, what: `the ${screen} screen`, detail: async () => `last seen: ${last}` },
  );
}

/**
 * @param {import('selenium-webdriver').WebDriver} driver
 * @param {Record<string, string>} fields  CSS selector → text
 * @param {string} submit  CSS selector of the form's button
 */
async function fillAndSubmit(driver, fields, submit) {
  for (const [selector, text] of Object.entries(fields)) {
    const input = await driver.findElement(By.css(selector));
    await input.clear();
    await input.sendKeys(text);
  }
  await driver.findElement(By.css(submit)).click();
}

test('a minute on the address screen and a minute on the cashier screen without a sanitizer report', async (t) => {
  const server = await startTestServer({ port: 0 });
  t.after(() => server.close());

  await withWorkstation(t, { driver: { sessionTimeoutMs: 60_000 } }, async (ws) => {
    const session = /** @type {NonNullable<typeof ws.session>} */ (ws.session);
    const { driver } = session;
    // The shell under test calls into both sanitizers' run-time libraries.
    const executable = await readFile(`/proc/${await session.shellPid()}/exe`);
    assert.ok(executable.includes('__asan_init'), 'the shell is not built with AddressSanitizer');
    assert.ok(executable.includes('__ubsan_handle_'), 'the shell is not built with UndefinedBehaviorSanitizer');

    // First start: nothing saved, the address form.
    await waitForScreen(driver, 'address');
    await hold(t, driver, session, 'address');

    await fillAndSubmit(driver, { '#server-url-input': server.url }, 'form.boot__form button[type=submit]');
    await waitForScreen(driver, 'sign-in');
    await fillAndSubmit(
      driver,
      { '#email': 'cashier@zelqora.test', '#password': 'cashier-pass-1' },
      'form button[type=submit]',
    );
    await waitForScreen(driver, 'cashier');
    // The register's catalogue is on the screen before the minute starts.
    await waitFor(async () => (await driver.findElements(By.css('.pos-product-card__title'))).length > 0, {
      timeoutMs: 30_000,
      what: "the server's catalogue on the cashier screen",
    });
    await hold(t, driver, session, 'cashier');

    // Closing the window runs the shell's and the engine's teardown.
    await session.quit();
    const report = firstReport(await session.shellStderr());
    if (report !== null) assert.fail(`a sanitizer report while the shell closed:\n${report}`);
  });
});
