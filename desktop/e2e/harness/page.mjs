// Running code in the workstation's page through a WebDriver session.
import { By, Key } from 'selenium-webdriver';

import { waitFor, WAIT_MS } from './proc.mjs';

/**
 * Runs `body` (an async function body) in the page and returns its result.
 * Inside the body, `args` holds the extra arguments. A rejection or throw in
 * the page fails with its text.
 * @param {import('selenium-webdriver').WebDriver} driver
 * @param {string} body
 * @param {...unknown} args
 */
export async function inPage(driver, body, ...args) {
  const result = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const args = Array.from(arguments).slice(0, -1);
     (async () => { ${body} })().then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, error: typeof error === 'string' ? error : String(error && error.message || error) }));`,
    ...args,
  );
  if (!result.ok) throw new Error(`page script failed: ${result.error}`);
  return result.value;
}

/**
 * Waits until the client has rendered into #root.
 * @param {import('selenium-webdriver').WebDriver} driver
 */
export async function waitForPage(driver) {
  await waitFor(
    async () => (await driver.executeScript('return document.getElementById("root")?.childElementCount ?? 0')) > 0,
    { timeoutMs: WAIT_MS, what: 'the client to render into #root' },
  );
}

/**
 * Runs `script` in the page until its answer is `expected` (compared as
 * JSON) or, when `expected` is a function, until that accepts the answer;
 * returns the answer.
 * @param {import('selenium-webdriver').WebDriver} driver
 * @param {string} script
 * @param {unknown} expected
 * @param {string} what
 * @param {{timeoutMs?: number}} [opts]
 */
export async function waitForScript(driver, script, expected, what, { timeoutMs = WAIT_MS } = {}) {
  const accept = typeof expected === 'function' ? expected : (value) => JSON.stringify(value) === JSON.stringify(expected);
  let last;
  await waitFor(
    async () => {
      last = await driver.executeScript(script);
      return accept(last);
    },
    { timeoutMs, what, detail: () => `last: ${JSON.stringify(last)}` },
  );
  return last;
}

/**
 * Waits until the shell's command bridge is in the page.
 * @param {import('selenium-webdriver').WebDriver} driver
 */
export async function waitForBridge(driver) {
  await driver.wait(
    async () => driver.executeScript('return typeof window.__NATIVE_BRIDGE__?.invoke === "function"'),
    WAIT_MS,
    'the command bridge did not appear in the page',
  );
}

/**
 * Page code (for `inPage`) that loads the native adapter the page itself chose
 * at start-up — the same module instance, so the same page session — as
 * `platform`.
 */
export const ADAPTER = `
  const link = [...document.querySelectorAll('link[rel=modulepreload]')].find((l) => /\\/assets\\/native-[^/]+\\.js$/.test(l.href));
  if (!link) throw new Error('the page did not load the native adapter');
  const platform = (await import(link.href)).createNativePlatform();
`;

/**
 * Page code (for `inPage`) that opens the page's own database as `db`; the
 * code after it closes it.
 */
export const OPEN_DB = `
  const db = await new Promise((resolve, reject) => {
    const open = indexedDB.open('zelqora-workstation');
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(open.error);
  });
`;

/** @param {'getAll' | 'count'} call */
const readStore = (call) => `
  ${OPEN_DB}
  try {
    return await new Promise((resolve, reject) => {
      const store = db.transaction(args[0]).objectStore(args[0]);
      const read = (args[1] === undefined ? store : store.index(args[1])).${call}();
      read.onsuccess = () => resolve(read.result);
      read.onerror = () => reject(read.error);
    });
  } finally {
    db.close();
  }
`;

/**
 * Page code (for `inPage`): all records of one store of the page's database
 * (args[0]), in the order of its index args[1] when one is named, else of
 * their keys.
 */
export const DB_RECORDS = readStore('getAll');

/** Page code (for `inPage`): how many records one store of the page's database (args[0]) holds. */
export const DB_COUNT = readStore('count');

/**
 * Once the page has rendered, saves `serverUrl` as the server address and
 * signs the test server's cashier in through the page's own adapter, then
 * reloads: the page boots straight into the frame. `beforeReload` runs
 * between the sign-in and the reload (to forget the sign-in's requests, say).
 * @param {import('selenium-webdriver').WebDriver} driver
 * @param {string} serverUrl
 * @param {{beforeReload?: () => void}} [opts]
 */
export async function signInCashier(driver, serverUrl, { beforeReload } = {}) {
  await signInAs(driver, serverUrl, { email: 'cashier@zelqora.test', password: 'cashier-pass-1' }, beforeReload);
}

/**
 * As `signInCashier`, for the test server's owner, who opens every screen.
 * @param {import('selenium-webdriver').WebDriver} driver
 * @param {string} serverUrl
 */
export async function signInOwner(driver, serverUrl) {
  await signInAs(driver, serverUrl, { email: 'owner@zelqora.test', password: 'owner-pass-1' });
}

/**
 * @param {import('selenium-webdriver').WebDriver} driver
 * @param {string} serverUrl
 * @param {{email: string, password: string}} credentials
 * @param {() => void} [beforeReload]
 */
async function signInAs(driver, serverUrl, credentials, beforeReload) {
  await waitForPage(driver);
  await inPage(
    driver,
    `${ADAPTER}
     if (!(await platform.runtime.saveApiBaseUrl(args[0]))) throw new Error('the address was refused');
     await platform.auth.login(args[1]);`,
    serverUrl,
    credentials,
  );
  beforeReload?.();
  await driver.navigate().refresh();
}

/**
 * Finds the one element matching the XPath, waiting for it.
 * @param {import('selenium-webdriver').WebDriver} driver
 * @param {string} xpath
 * @param {string} what  named in the timeout's message
 */
export async function element(driver, xpath, what) {
  return waitFor(
    async () => {
      const found = await driver.findElements(By.xpath(xpath));
      return found.length === 1 ? found[0] : null;
    },
    { timeoutMs: WAIT_MS, what },
  );
}

/**
 * The one button whose text is `text`, waiting for it.
 * @param {import('selenium-webdriver').WebDriver} driver
 * @param {string} text
 */
export const button = (driver, text) => element(driver, `//button[normalize-space(.)='${text}']`, `the button "${text}"`);

/**
 * Replaces what a text field holds by `text`, as a person does: the keys
 * delete the old text and type the new (WebDriver's own clear empties the
 * field without telling the page, which then puts its own text back when it
 * next draws the field).
 * @param {import('selenium-webdriver').WebElement} field
 * @param {string} text
 */
export async function retype(field, text) {
  const old = String(await field.getAttribute('value') ?? '');
  await field.sendKeys(Key.END, ...Array.from({ length: old.length }, () => Key.BACK_SPACE), ...(text === '' ? [] : [text]));
}
