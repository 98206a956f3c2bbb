// The look of two builds side by side: screenshots of the cashier screen and
// the customer display, each shell in turn against the same test server, at
// the main window's size (1280×820) and its least size (940×600), the display
// also at its own (1024×768): empty, with lines, scrolled to the last line,
// and under a dialog. Then the pixels that differ per screen and where.
// Asserts nothing; the images stay in OUT_DIR.
//
//   node bench/screens.mjs OUT_DIR BEFORE_SHELL [AFTER_SHELL]
//
// AFTER_SHELL defaults to this tree's build. The display's clock, which
// differs from second to second, is hidden in both.
import { mkdir, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';

import { withWorkstation, waitFor, sleep, REPO_ROOT } from '../harness/index.mjs';
import { requireTool, run } from '../harness/proc.mjs';
import { inPage, signInCashier } from '../harness/page.mjs';
import { startTestServer, benchArticles } from '../../test-server/server.mjs';

const [out, before, after = join(process.env.ZQ_BUILD_DIR ?? join(REPO_ROOT, 'build'), 'native', 'zelqora')] =
  process.argv.slice(2);
if (!out || !before) {
  console.error('usage: node bench/screens.mjs OUT_DIR BEFORE_SHELL [AFTER_SHELL]');
  process.exit(2);
}
const MAIN_SIZES = [[1280, 820], [940, 600]];
const DISPLAY_SIZES = [[1024, 768], ...MAIN_SIZES];
const LINES = 14;
const CODES = benchArticles(LINES).map((article) => article.barcode);

const STEADY = `
  let style = document.getElementById('zq-screens');
  if (!style) {
    style = document.createElement('style');
    style.id = 'zq-screens';
    style.textContent = '.customer-display__clock { visibility: hidden; }';
    document.head.append(style);
  }
  if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur();
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  return true;`;
const CART_COUNT = `return Number(/\\((\\d+)\\)/.exec(document.querySelector('.pos-cart__header')?.textContent ?? '')?.[1] ?? -1);`;
const SCAN = `window.dispatchEvent(new CustomEvent('zelqora:scan', { detail: { value: args[0], durationMs: 100 } })); return true;`;
const CARDS = `return document.querySelectorAll('.pos-product-card').length;`;
const scrollToEnd = (selector) => `
  const list = document.querySelector('${selector}');
  for (let i = 0; i < 3; i++) {
    list.scrollTop = list.scrollHeight;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  }
  return true;`;

/** Takes every screen of one shell into `dir`. */
async function screens(server, shellPath, dir) {
  await mkdir(dir, { recursive: true });
  await withWorkstation(undefined, { driver: { shellPath } }, async (ws) => {
    const { driver } = /** @type {NonNullable<typeof ws.session>} */ (ws.session);
    const xdotool = (/** @type {string[]} */ args) => run('xdotool', args, { env: ws.env });
    await signInCashier(driver, server.url);
    const pid = await /** @type {NonNullable<typeof ws.session>} */ (ws.session).programPid();
    const main = await waitFor(async () => {
      for (const id of await ws.x.findWindows({ pid })) if ((await ws.x.windowTitle(id)) === 'Zelqora') return id;
      return undefined;
    }, { timeoutMs: 15_000, what: 'the main window' });
    const catalogue = async () => waitFor(async () => (await inPage(driver, CARDS)) > 0 ? true : undefined,
      { timeoutMs: 30_000, what: 'the catalogue' });
    await catalogue();
    await xdotool(['mousemove', '0', '0']); // no card under the pointer
    const resize = async (/** @type {number} */ id, /** @type {number} */ w, /** @type {number} */ h) => {
      await xdotool(['windowsize', '--sync', String(id), String(w), String(h)]);
      await sleep(800);
    };
    const shot = async (/** @type {number} */ id, /** @type {string} */ name) => {
      await inPage(driver, STEADY);
      await sleep(700); // overlay scroll bars and the caret settle
      await ws.x.screenshot(join(dir, `${name}.png`), { window: id });
    };
    const scan = async (/** @type {number} */ count) => {
      const start = await inPage(driver, CART_COUNT);
      for (const [i, code] of CODES.slice(0, count).entries()) {
        await inPage(driver, SCAN, code);
        await waitFor(async () => (await inPage(driver, CART_COUNT)) === start + i + 1 ? true : undefined,
          { timeoutMs: 10_000, what: `the cart's line ${i + 1}` });
      }
    };

    for (const [w, h] of MAIN_SIZES) {
      await resize(main, w, h);
      await shot(main, `cashier-empty-${w}x${h}`);
    }
    await scan(LINES);
    for (const [w, h] of MAIN_SIZES) {
      await resize(main, w, h);
      await shot(main, `cashier-lines-${w}x${h}`);
      await inPage(driver, scrollToEnd('.pos-cart__items'));
      await shot(main, `cashier-lines-end-${w}x${h}`);
      await inPage(driver, `document.querySelector('.pos-cart__items').scrollTop = 0; return true;`);
    }
    await resize(main, ...MAIN_SIZES[0]);
    await (await driver.findElement(By.xpath("//button[starts-with(normalize-space(.), '📋')]"))).click();
    await shot(main, `cashier-dialog-${MAIN_SIZES[0].join('x')}`);

    // The display, opened on a fresh screen (an empty cart), then given lines.
    await driver.navigate().refresh();
    await catalogue();
    const mainHandle = await driver.getWindowHandle();
    await (await driver.findElement(By.xpath("//button[.='🖥️ شاشة العميل']"))).click();
    const displayHandle = await waitFor(async () => (await driver.getAllWindowHandles()).find((h) => h !== mainHandle),
      { timeoutMs: 10_000, what: 'the customer display' });
    const display = await waitFor(async () => {
      for (const id of await ws.x.findWindows({ pid })) if (id !== main && (await ws.x.windowTitle(id)) !== 'Zelqora') return id;
      return undefined;
    }, { timeoutMs: 10_000, what: "the customer display's window" });
    await xdotool(['windowmove', '--sync', String(display), '0', '0']);
    const displayScreens = async (/** @type {string} */ state) => {
      await driver.switchTo().window(displayHandle);
      for (const [w, h] of DISPLAY_SIZES) {
        await resize(display, w, h);
        await xdotool(['windowraise', String(display)]);
        await shot(display, `display-${state}-${w}x${h}`);
      }
      await driver.switchTo().window(mainHandle);
    };
    await sleep(1500);
    await displayScreens('empty');
    await scan(LINES);
    await sleep(1500);
    await displayScreens('lines');
    await driver.switchTo().window(displayHandle);
    await inPage(driver, scrollToEnd('.customer-display__table-wrap'));
    await shot(display, `display-lines-end-${DISPLAY_SIZES.at(-1)?.join('x')}`);
    await driver.switchTo().window(mainHandle);
  });
}

const server = await startTestServer({ port: 0 });
server.benchArticles(LINES);
try {
  await screens(server, before, join(out, 'before'));
  await screens(server, after, join(out, 'after'));
} finally {
  await server.close().catch(() => undefined);
}

const compare = await requireTool('/usr/bin/compare', 'imagemagick');
const convert = await requireTool('/usr/bin/convert', 'imagemagick');
console.log(`screens of ${before} (before) and ${after} (after), in ${out}`);
console.log('screen'.padEnd(32), 'pixels that differ, and the box around them');
for (const name of (await readdir(join(out, 'before'))).filter((f) => f.endsWith('.png')).sort()) {
  const [a, b] = [join(out, 'before', name), join(out, 'after', name)];
  const { stderr } = await run(compare, ['-metric', 'AE', a, b, 'null:'], { allowExitCodes: [0, 1, 2] });
  let where = '';
  if (stderr.trim() !== '0') {
    const { stdout } = await run(convert, [a, b, '-compose', 'difference', '-composite', '-colorspace', 'gray',
      '-threshold', '0', '-bordercolor', 'black', '-border', '1', '-trim', '-format', '%w %h %X %Y', 'info:'],
    { allowExitCodes: [0, 1] });
    // The offsets count the border added for the trim.
    const [w, h, x, y] = stdout.trim().split(/\s+/).map(Number);
    where = ` in ${w}×${h} at ${x - 1},${y - 1}`;
  }
  console.log(name.replace(/\.png$/, '').padEnd(32), `${stderr.trim()}${where}`);
}
