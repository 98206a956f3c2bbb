// The barcode-scan bridge in the workstation's real window: key bursts typed
// through the X server (XTEST, as a keyboard-wedge scanner's keys arrive),
// events read back from the page through WebDriver.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withWorkstation, waitFor, windowTitled, WAIT_MS } from '../harness/index.mjs';
import { requireTool, run } from '../harness/proc.mjs';

const EAN = '4006381333931';
// Upper case (Shift), lower case, punctuation and digits.
const MIXED = 'Sku-4006381333931';

// Pause between two key presses, in milliseconds. `xdotool key --delay N`
// leaves about N ms between presses (unlike `xdotool type`, which halves it).
const SCANNER_DELAY_MS = 12;
const HUMAN_DELAY_MS = 150;
const MAX_SCANNER_GAP_MS = 80;

// What the page records: every scan event and every key-down that reaches the
// window (after the bridge's capture listener has seen it).
const PROBE = `
  const probe = { scans: [], keys: [], submits: 0 };
  window.__zqScanProbe = probe;
  window.addEventListener('zelqora:scan', (event) => {
    probe.scans.push({
      value: event.detail.value,
      durationMs: event.detail.durationMs,
      detailKeys: Object.keys(event.detail),
      onWindow: event.target === window,
      bubbles: event.bubbles,
      cancelable: event.cancelable,
    });
  });
  window.addEventListener('keydown', (event) => {
    const target = event.target;
    probe.keys.push({
      code: event.code,
      key: event.key,
      t: event.timeStamp,
      prevented: event.defaultPrevented,
      target: target === document.body ? 'body' : target.id || target.tagName,
    });
  });
`;

/** Empties the probe and leaves the keyboard focus on the page body. */
const FOCUS_BODY = `
  const probe = window.__zqScanProbe;
  probe.scans.length = 0;
  probe.keys.length = 0;
  probe.submits = 0;
  document.getElementById('zq-scan-form')?.remove();
  if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur();
  return document.activeElement === document.body;
`;

/** A form with one text input that takes the focus; submissions are counted, not sent. */
const FOCUS_FIELD = `
  const probe = window.__zqScanProbe;
  probe.scans.length = 0;
  probe.keys.length = 0;
  probe.submits = 0;
  document.getElementById('zq-scan-form')?.remove();
  const form = document.createElement('form');
  form.id = 'zq-scan-form';
  const input = document.createElement('input');
  input.id = 'zq-scan-field';
  input.type = 'text';
  form.append(input);
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    probe.submits += 1;
  });
  document.body.append(form);
  input.focus();
  return document.activeElement === input;
`;

const READ_PROBE = `
  const probe = window.__zqScanProbe;
  const field = document.getElementById('zq-scan-field');
  return { scans: probe.scans, keys: probe.keys, submits: probe.submits, field: field ? field.value : null };
`;

/**
 * The X key codes of the US keyboard's keys, from the server's key map
 * (read before any other layout is chosen). A scanner sends key positions,
 * so the bursts are typed as key codes whatever layout is active.
 * @param {NodeJS.ProcessEnv} env
 * @returns {Promise<Map<string, number>>} keysym name → key code
 */
async function usKeyCodes(env) {
  const xmodmap = await requireTool('xmodmap', 'x11-xserver-utils');
  const { stdout } = await run(xmodmap, ['-pke'], { env });
  /** @type {Map<string, number>} */
  const codes = new Map();
  for (const line of stdout.split('\n')) {
    const match = /^keycode\s+(\d+) = (\S+)/.exec(line);
    if (match && !codes.has(match[2])) codes.set(match[2], Number(match[1]));
  }
  return codes;
}

/**
 * xdotool key arguments for a burst: each character by key code (Shift for
 * upper case), then Return.
 * @param {Map<string, number>} codes
 * @param {string} text
 */
function burstKeys(codes, text) {
  const code = (/** @type {string} */ keysym) => {
    const found = codes.get(keysym);
    if (found === undefined) throw new Error(`no key code for ${keysym} in the key map`);
    return String(found);
  };
  const keys = [...text].map((ch) => {
    if (ch === '-') return code('minus');
    if (/[A-Z]/.test(ch)) return `shift+${code(ch.toLowerCase())}`;
    if (/[a-z0-9]/.test(ch)) return code(ch);
    throw new Error(`no key for ${ch}`);
  });
  return [...keys, code('Return')];
}

/**
 * @typedef {{code: string, key: string, t: number, prevented: boolean, target: string}} SeenKey
 * @typedef {{value: string, durationMs: number, detailKeys: string[], onWindow: boolean, bubbles: boolean, cancelable: boolean}} SeenScan
 * @typedef {{scans: SeenScan[], keys: SeenKey[], submits: number, field: string | null}} Seen
 */

const SPEEDS = {
  scanner: {
    delayMs: SCANNER_DELAY_MS,
    fits: (/** @type {number[]} */ gaps) => Math.max(...gaps) <= MAX_SCANNER_GAP_MS,
  },
  human: {
    delayMs: HUMAN_DELAY_MS,
    fits: (/** @type {number[]} */ gaps) => Math.min(...gaps) > MAX_SCANNER_GAP_MS,
  },
  // Typed at scanner speed, but any arrival will do.
  any: { delayMs: SCANNER_DELAY_MS, fits: () => true },
};
const ATTEMPTS = 3;

/**
 * Types a burst into one window and waits until its Enter has reached the
 * page. `prepare` (FOCUS_BODY or FOCUS_FIELD) runs in the page first. The
 * gaps are checked on the page's own time stamps, which the bridge reads too:
 * a busy machine can stretch or bunch keys, and a burst that did not arrive
 * at the wanted speed proves nothing, so it is typed again (at most
 * ATTEMPTS times in all).
 * @param {import('../harness/workstation.mjs').Workstation} ws
 * @param {import('selenium-webdriver').WebDriver} driver  switched to the window's page
 * @param {number} windowId
 * @param {string[]} keys  xdotool key arguments
 * @param {{speed: keyof typeof SPEEDS, prepare: string}} opts
 * @returns {Promise<Seen>}
 */
async function typeBurst(ws, driver, windowId, keys, { speed, prepare }) {
  const xdotool = await requireTool('xdotool', 'xdotool');
  const { delayMs, fits } = SPEEDS[speed];
  /** @type {number[][]} */
  const tried = [];
  for (let attempt = 0; attempt < ATTEMPTS; attempt += 1) {
    assert.equal(await driver.executeScript(prepare), true, 'the focus is not where the burst should go');
    await ws.x.activate(windowId);
    await run(xdotool, ['key', '--delay', String(delayMs), ...keys], {
      env: ws.env,
      timeoutMs: WAIT_MS + keys.length * delayMs,
    });
    const seen = await waitFor(
      async () => {
        const probe = /** @type {Seen} */ (await driver.executeScript(READ_PROBE));
        return probe.keys.at(-1)?.code === 'Enter' ? probe : undefined;
      },
      {
        timeoutMs: WAIT_MS,
        what: "the burst's Enter to reach the page",
        detail: async () => JSON.stringify(await driver.executeScript(READ_PROBE)),
      },
    );
    const keyGaps = gaps(seen.keys);
    if (fits(keyGaps)) return seen;
    tried.push(keyGaps.map(Math.round));
  }
  throw new Error(`no burst reached the page at ${speed} speed in ${ATTEMPTS} attempts; gaps (ms): ${JSON.stringify(tried)}`);
}

/** @param {SeenKey[]} keys */
function gaps(keys) {
  return keys.slice(1).map((key, i) => key.t - keys[i].t);
}

/**
 * Waits until the page has finished its first render steps (its markup is
 * unchanged for a second, a ticking clock's digits aside), so that nothing
 * takes the focus in mid-burst.
 * @param {import('selenium-webdriver').WebDriver} driver
 */
async function settle(driver) {
  let last = '';
  let stableSince = Date.now();
  await waitFor(
    async () => {
      const state = await driver.executeScript(
        'return document.readyState + document.body.innerHTML.replace(/[0-9\u0660-\u0669]/g, "")',
      );
      if (state !== last) {
        last = String(state);
        stableSince = Date.now();
      }
      return last.startsWith('complete') && Date.now() - stableSince >= 1000;
    },
    { timeoutMs: WAIT_MS, intervalMs: 100, what: 'the page to settle' },
  );
}

/**
 * @param {Seen} seen
 * @param {string} value
 */
function assertOneScan(seen, value) {
  assert.deepEqual(seen.keys.map((k) => k.target).filter((t) => t !== 'body'), [], 'every key went to the page body');
  const first = seen.keys.find((k) => !k.code.startsWith('Shift'));
  const enter = seen.keys.at(-1);
  assert.ok(first && enter);
  assert.deepEqual(seen.scans, [
    {
      value,
      durationMs: enter.t - first.t,
      detailKeys: ['value', 'durationMs'],
      onWindow: true,
      bubbles: false,
      cancelable: false,
    },
  ]);
  // Only the accepted Enter loses its default action.
  assert.deepEqual(
    seen.keys.filter((k) => k.prevented).map((k) => k.code),
    ['Enter'],
  );
}

test('scanner bursts in the main window and the customer display', async (t) => {
  await withWorkstation(t, { driver: true }, async (ws) => {
    const session = /** @type {NonNullable<typeof ws.session>} */ (ws.session);
    const { driver } = session;
    const codes = await usKeyCodes(ws.env);
    const main = await windowTitled(ws, 'Zelqora');
    const mainHandle = await driver.getWindowHandle();
    await settle(driver);
    assert.equal(await driver.executeScript('return window.__ZELQORA_SCAN_BRIDGE_INSTALLED'), true);
    await driver.executeScript(PROBE);

    await t.test('a 13-digit code at scanner speed on the page body raises one event', async () => {
      const seen = await typeBurst(ws, driver, main, burstKeys(codes, EAN), { speed: 'scanner', prepare: FOCUS_BODY });
      assertOneScan(seen, EAN);
    });

    await t.test('Shift, letters and punctuation at scanner speed', async () => {
      const seen = await typeBurst(ws, driver, main, burstKeys(codes, MIXED), { speed: 'scanner', prepare: FOCUS_BODY });
      assertOneScan(seen, MIXED);
    });

    await t.test('the same code at human speed raises nothing', async () => {
      const seen = await typeBurst(ws, driver, main, burstKeys(codes, EAN), { speed: 'human', prepare: FOCUS_BODY });
      assert.deepEqual(seen.keys.map((k) => k.target).filter((t) => t !== 'body'), []);
      assert.equal(seen.keys.length, EAN.length + 1);
      assert.deepEqual(seen.scans, []);
      assert.deepEqual(seen.keys.filter((k) => k.prevented), []);
    });

    await t.test('a burst into a text input stays in the field and raises nothing', async () => {
      const seen = await typeBurst(ws, driver, main, burstKeys(codes, EAN), { speed: 'scanner', prepare: FOCUS_FIELD });
      assert.deepEqual(seen.scans, []);
      assert.equal(seen.field, EAN);
      // Its Enter reached the field and submitted the field's form.
      assert.deepEqual(seen.keys.filter((k) => k.prevented), []);
      assert.equal(seen.submits, 1);
    });

    // A scanner sends key positions; with an Arabic layout active the same
    // positions type Arabic letters (and, with Eastern Arabic numerals, digits),
    // and the bridge must still read the Latin code.
    const setxkbmap = await requireTool('setxkbmap', 'x11-xkb-utils');
    for (const variant of ['', 'digits']) {
      await t.test(`with the Arabic layout${variant ? ` (${variant})` : ''} the burst gives the same Latin value`, async () => {
        await run(setxkbmap, ['-layout', 'ara', '-variant', variant], { env: ws.env });
        const { stdout: query } = await run(setxkbmap, ['-query'], { env: ws.env });
        assert.match(query, /^layout:\s+ara$/m);
        if (variant) assert.match(query, new RegExp(`^variant:\\s+${variant}$`, 'm'));

        for (const value of [EAN, MIXED]) {
          const seen = await typeBurst(ws, driver, main, burstKeys(codes, value), { speed: 'scanner', prepare: FOCUS_BODY });
          assertOneScan(seen, value);
        }

        // The layout is really active in the page: the same keys typed into a
        // field give Arabic text, and the page saw Arabic characters as keys.
        // (Shaping Arabic text in a field can slow the page down; the speed
        // of this burst does not matter.)
        const seen = await typeBurst(ws, driver, main, burstKeys(codes, MIXED), { speed: 'any', prepare: FOCUS_FIELD });
        assert.deepEqual(seen.scans, []);
        const field = String(seen.field);
        assert.match(field, /[\u0600-\u06FF]/, `no Arabic in the field: ${field}`);
        assert.doesNotMatch(field, /[A-Za-z]/, `Latin letters in the field: ${field}`);
        if (variant === 'digits') assert.doesNotMatch(field, /[0-9]/, `Latin digits in the field: ${field}`);
        assert.ok(seen.keys.some((k) => /[\u0600-\u06FF]/.test(k.key)), 'the page saw no Arabic key');
      });
    }

    await t.test('the customer-display window has no bridge', async () => {
      const opened = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        window.__NATIVE_BRIDGE__.invoke('open_customer_display', {}).then(
          (result) => done({ ok: true, result }),
          (error) => done({ ok: false, error: String(error) }),
        );
      `);
      assert.deepEqual(opened, { ok: true, result: null });
      const display = await windowTitled(ws, 'Zelqora - شاشة العميل');
      const displayHandle = await waitFor(
        async () => (await driver.getAllWindowHandles()).find((h) => h !== mainHandle),
        { timeoutMs: WAIT_MS, what: 'the customer display to appear among the WebDriver windows' },
      );
      await driver.switchTo().window(displayHandle);
      assert.match(String(await driver.getCurrentUrl()), /#customer-display$/);
      await settle(driver);
      assert.equal(await driver.executeScript('return window.__ZELQORA_SCAN_BRIDGE_INSTALLED === undefined'), true);
      await driver.executeScript(PROBE);
      await driver.switchTo().window(mainHandle);
      assert.equal(await driver.executeScript(FOCUS_BODY), true);

      await driver.switchTo().window(displayHandle);
      const seen = await typeBurst(ws, driver, display, burstKeys(codes, EAN), { speed: 'scanner', prepare: FOCUS_BODY });
      assert.deepEqual(seen.keys.map((k) => k.target).filter((t) => t !== 'body'), []);
      assert.deepEqual(seen.scans, []);
      assert.deepEqual(seen.keys.filter((k) => k.prevented), []);

      // The burst did not reach the main window either.
      await driver.switchTo().window(mainHandle);
      const main = /** @type {Seen} */ (await driver.executeScript(READ_PROBE));
      assert.deepEqual({ scans: main.scans, keys: main.keys }, { scans: [], keys: [] });
    });
  });
});
