// The back-office screens in the real shell, signed in as the test server's
// owner: the reports' CSV export saved as a file in the user's download
// folder, and the screens usable at the main window's minimum size.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readdir, readFile, rename, writeFile } from 'node:fs/promises';
import { join } from 'node:path';

import {
  withWorkstation,
  startDriver,
  signInOwner,
  element,
  button,
  windowTitled,
  waitFor,
  inPage,
  pixelAt,
  waitForBridge,
  teardown,
  WAIT_MS,
} from '../harness/index.mjs';
import { run } from '../harness/proc.mjs';
import { ALL_CARD_TITLES, SHOW_CARD } from '../harness/cashier.mjs';
import { CATALOGUE, startTestServer } from '../../test-server/server.mjs';

/** The sales report as the export writes it: BOM, every field quoted, LF between lines only. */
const SALES_CSV =
  '\uFEFF' +
  [
    ['رقم الفاتورة', 'التاريخ والوقت', 'اسم الكاشير', 'طريقة الدفع', 'الإجمالي (ر.س)', 'عدد الأصناف'],
    ['INV-2026-0891', '2026-11-22 14:30', 'أحمد العتيبي', 'بطاقة', '345.00', '4'],
    ['INV-2026-0892', '2026-11-22 14:45', 'أحمد العتيبي', 'نقدي', '120.00', '2'],
    ['INV-2026-0893', '2026-11-22 15:10', 'سارة القحطاني', 'بطاقة', '680.50', '7'],
    ['INV-2026-0894', '2026-11-22 15:35', 'أحمد العتيبي', 'مقسم', '450.00', '3'],
    ['INV-2026-0895', '2026-11-22 16:00', 'سارة القحطاني', 'بطاقة', '920.00', '5'],
  ]
    .map((row) => row.map((field) => `"${field}"`).join(','))
    .join('\n');

/** The colour of the shell's notice (the frame's sidebar colour), and of a failure's (the page's danger colour). */
const NOTICE = [0x18, 0x1c, 0x24];
const FAILURE = [0x9b, 0x2c, 0x2c];

/**
 * The colours of a screen column, one a row: `height` rows from `y` up.
 * @param {string} png @param {number} x @param {number} y @param {number} height
 */
async function columnColours(png, x, y, height) {
  const { stdout } = await run('/usr/bin/convert', [png, '-crop', `1x${height}+${x}+${y - height + 1}`, '-depth', '8', 'txt:-']);
  return [...stdout.matchAll(/^\d+,(\d+):.*?#([0-9A-Fa-f]{6})/gm)].map(([, row, hex]) => ({
    y: y - height + 1 + Number(row),
    colour: [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16)),
  }));
}
const same = (/** @type {number[]} */ a, /** @type {number[]} */ b) => a.every((value, i) => value === b[i]);

/** Opens a frame tab by its label and waits for its screen's title. */
async function openTab(driver, label, title) {
  await (await element(driver, `//button[contains(@class, 'workstation__nav-item') and contains(., '${label}')]`, `the tab ${label}`)).click();
  await element(driver, `//h1[contains(@class, 'workstation__topbar-title') and normalize-space(.)='${title}']`, `the ${label} screen`);
}

async function stderrLine(shellStderr, line, what, timeoutMs = WAIT_MS) {
  return waitFor(async () => (await shellStderr()).split('\n').includes(line) || undefined, {
    timeoutMs,
    what,
  });
}

async function filesIn(folder) {
  return (await readdir(folder)).sort();
}

test('the reports export is saved in the download folder under a free name; foreign addresses stay refused', async (t) => {
  const server = await startTestServer({ port: 0 });
  teardown(t, () => server.close());

  await withWorkstation(t, {}, async (ws) => {
    // The download folder of this home, through user-dirs.dirs; it does not exist yet.
    await writeFile(join(ws.home.configHome, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/التنزيلات"\n');
    const folder = join(ws.home.home, 'التنزيلات');
    const session = await startDriver({ display: ws.display, bus: ws.bus, home: ws.home });
    try {
      const { driver, shellStderr } = session;
      await signInOwner(driver, server.url);
      await openTab(driver, 'التقارير والتحليلات', 'التقارير المالية والتحليلات');
      const windowId = await windowTitled({ ...ws, session }, 'Zelqora');
      const geometry = await ws.x.windowGeometry(windowId);
      // Where the notice shows: bottom centre, inside its box's lower padding.
      const noticeAt = [geometry.x + Math.round(geometry.width / 2), geometry.y + geometry.height - 24 - 4];
      const noticeShown = async () => {
        const shot = await ws.x.screenshot(join(ws.home.root, 'notice.png'));
        return (await pixelAt(shot, ...noticeAt)).every((value, i) => value === NOTICE[i]);
      };
      assert.equal(await noticeShown(), false);

      // Two exports of the same report: two files, the second numbered, each the whole CSV.
      const exportButton = await button(driver, '📥 تصدير Excel (CSV)');
      await exportButton.click();
      await exportButton.click();
      const names = ['sample_data_sales_report_today (1).csv', 'sample_data_sales_report_today.csv'];
      await waitFor(async () => JSON.stringify(await filesIn(folder).catch(() => [])) === JSON.stringify(names), {
        timeoutMs: WAIT_MS,
        what: `the two exports in ${folder}`,
      });
      for (const name of names) {
        const bytes = await readFile(join(folder, name));
        assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], name);
        assert.equal(bytes.toString('utf8'), SALES_CSV, name);
      }
      const saved = (await shellStderr()).split('\n').filter((line) => line.includes('download saved'));
      assert.deepEqual(saved.sort(), names.map((name) => `[INFO] zelqora_desktop_lib download saved as ${join(folder, name)}`).sort());
      await waitFor(noticeShown, { timeoutMs: WAIT_MS, what: 'the notice of the saved file' });

      // A data address with a hostile name: saved in the folder, the name disarmed.
      await driver.executeScript(`
        const link = document.createElement('a');
        link.href = 'data:text/csv;charset=utf-8,%EF%BB%BF%22x%22';
        link.download = '../\\u0007..\\u202Eevil.csv';
        document.body.append(link); link.click(); link.remove();`);
      const [disarmed] = await waitFor(
        async () => {
          // A download in progress is a hidden part file; the saved name appears only when it is whole.
          const added = (await filesIn(folder)).filter((name) => !names.includes(name) && !name.startsWith('.zelqora-download-'));
          return added.length > 0 ? added : undefined;
        },
        { timeoutMs: WAIT_MS, what: 'the data download' },
      );
      assert.match(disarmed, /^[^.\s][^\/\\\u0000-\u001f\u202a-\u202e\u2066-\u2069]*evil\.csv$/u);
      assert.equal(await readFile(join(folder, disarmed), 'utf8'), '\uFEFF"x"');
      assert.equal((await readdir(ws.home.home)).some((name) => name.includes('evil')), false);

      // Foreign addresses are refused as before, a download link to another
      // origin's blob included (the engine stops that one before the shell's
      // policy, which would refuse it too); nothing is written.
      await driver.executeScript(`
        const link = document.createElement('a');
        link.href = 'blob:http://127.0.0.1:9/3f1c2a9e-0b7d-4c1e-9a57-2f0d8c1b6e41'; link.download = 'foreign.csv';
        document.body.append(link); link.click(); link.remove();`);
      const foreignPage = `${server.url}/report.csv`;
      await driver.executeScript('location.href = arguments[0]', foreignPage);
      await stderrLine(shellStderr, `[WARN] zelqora_desktop_lib refused navigation to ${foreignPage}`, 'the http address refused');
      assert.match(await driver.getCurrentUrl(), /^zelqora:\/\/localhost\//);
      assert.deepEqual(await filesIn(folder), [disarmed, ...names].sort());

      // A folder that cannot be made: a warning, and no file anywhere.
      await rename(folder, `${folder}.away`);
      await writeFile(folder, '');
      await exportButton.click();
      await waitFor(
        async () => (await shellStderr()).split('\n').find((line) =>
          line.startsWith('[WARN] zelqora_desktop_lib download of sample_data_sales_report_today.csv failed: ')),
        { timeoutMs: WAIT_MS, what: 'the failed download on standard error' },
      );
      assert.equal((await readFile(folder)).length, 0);
      assert.deepEqual(await filesIn(`${folder}.away`), [disarmed, ...names].sort());
    } finally {
      await session.quit();
    }
  });
});

/**
 * Starts downloads from the page: each case one link, clicked `after` ms from
 * the start (cases with the same time run in one task, in order); the blob
 * address is revoked right after its click, as the reports' export does.
 * `attached` links are in the document when clicked, the others are not.
 */
const START_DOWNLOADS = `
  const [cases, done] = arguments;
  const click = ({ name, text, kind, attached, bytes }) => {
    const body = bytes ? text + '#'.repeat(bytes) : text;
    const href = kind === 'data' ? 'data:text/csv;charset=utf-8,' + encodeURIComponent(body)
      : URL.createObjectURL(new Blob([body], { type: 'text/csv' }));
    const link = document.createElement('a');
    link.href = href;
    link.download = name;
    if (attached) document.body.append(link);
    link.click();
    link.remove();
    if (kind === 'blob') URL.revokeObjectURL(href);
  };
  const times = [...new Set(cases.map((c) => c.after))];
  Promise.all(times.map((after) => new Promise((resolve) => setTimeout(() => {
    for (const c of cases) if (c.after === after) click(c);
    resolve();
  }, after)))).then(() => done(true));`;

test('downloads started together are each saved under the name the page gave, extension kept', async (t) => {
  const long = 'ب'.repeat(200);
  await withWorkstation(t, { driver: true }, async (ws) => {
    const { driver, shellStderr } = /** @type {NonNullable<typeof ws.session>} */ (ws.session);
    await waitForBridge(driver);
    const folder = join(ws.home.home, 'Downloads');
    const rounds = [
      {
        what: 'three in one task, links in the document',
        cases: [
          { name: 'line\nbreak.csv', saved: 'linebreak.csv', kind: 'blob', attached: true, after: 0 },
          { name: '.csv', saved: 'download.csv', kind: 'blob', attached: true, after: 0 },
          { name: `${long}.csv`, saved: `${'ب'.repeat(118)}.csv`, kind: 'blob', attached: true, after: 0 },
          { name: 'nul\u0000.csv', saved: 'nul.csv', kind: 'blob', attached: true, after: 0 },
        ],
      },
      {
        what: 'three in one task, links outside the document',
        cases: ['blob', 'data', 'blob'].map((kind, i) => ({ name: `out-${i}.csv`, saved: `out-${i}.csv`, kind, attached: false, after: 0 })),
      },
      {
        what: 'five of 4 MB, 0 to 5 ms apart',
        cases: [0, 0, 1, 3, 5].map((after, i) => ({ name: `big-${i}.csv`, saved: `big-${i}.csv`, kind: 'blob', attached: i % 2 === 0, after, bytes: 4 << 20 })),
      },
    ];
    const expected = [];
    for (const round of rounds) {
      const cases = round.cases.map((c) => ({ ...c, text: `${round.what}: ${c.saved}\n` }));
      await driver.executeAsyncScript(START_DOWNLOADS, cases);
      expected.push(...cases);
      const names = expected.map((c) => c.saved).sort();
      let seen;
      await waitFor(async () => JSON.stringify((seen = await filesIn(folder).catch(() => []))) === JSON.stringify(names), {
        timeoutMs: WAIT_MS,
        what: `the downloads of "${round.what}" saved`,
        detail: () => `files: ${JSON.stringify(seen)}`,
      });
      for (const c of cases) {
        const text = await readFile(join(folder, c.saved), 'utf8');
        assert.equal(text, c.bytes ? c.text + '#'.repeat(c.bytes) : c.text, c.saved);
      }
    }
    const lines = (await shellStderr()).split('\n');
    assert.deepEqual(
      lines.filter((line) => line.includes('download saved as')).sort(),
      expected.map((c) => `[INFO] zelqora_desktop_lib download saved as ${join(folder, c.saved)}`).sort(),
    );
    assert.deepEqual(lines.filter((line) => line.includes('[WARN]') && line.includes('download')), []);

    // A download the page itself cancels once it was announced (a handler of
    // its own, after the shell's, stops the link's navigation) never starts;
    // it is told: a warning and the notice, and no file.
    const windowId = await windowTitled(ws, 'Zelqora');
    const geometry = await ws.x.windowGeometry(windowId);
    const noticeShown = async (colour = NOTICE) => {
      const shot = await ws.x.screenshot(join(ws.home.root, 'notice.png'));
      const at = [geometry.x + Math.round(geometry.width / 2), geometry.y + geometry.height - 24 - 4];
      return same(await pixelAt(shot, ...at), colour);
    };
    await waitFor(async () => !(await noticeShown()), { timeoutMs: WAIT_MS, what: 'the notices of the saved files gone' });
    await driver.executeScript(`
      const link = document.createElement('a');
      link.href = 'data:text/csv,lost'; link.download = 'lost.csv';
      window.addEventListener('click', (event) => event.preventDefault(), { once: true });
      document.body.append(link); link.click(); link.remove();`);
    await stderrLine(shellStderr, '[WARN] zelqora_desktop_lib download of lost.csv failed: it did not start within 10 s',
      'the lost download told', WAIT_MS);
    await waitFor(() => noticeShown(FAILURE), { timeoutMs: WAIT_MS, what: 'the failure notice of the lost download' });
    assert.deepEqual(await filesIn(folder), expected.map((c) => c.saved).sort());
    assert.deepEqual(
      (await shellStderr()).split('\n').filter((line) => line.includes('[WARN]') && line.includes('download')),
      ['[WARN] zelqora_desktop_lib download of lost.csv failed: it did not start within 10 s'],
    );
  });
});

test('a failed download names its reason and stays until closed, with later notices below it', async (t) => {
  await withWorkstation(t, { driver: true }, async (ws) => {
    const { driver, shellStderr } = /** @type {NonNullable<typeof ws.session>} */ (ws.session);
    await waitForBridge(driver);
    // A download folder of 1 MiB (a small file system of its own: this needs
    // root, as the tests run): room for small exports, not for one of 4 MiB.
    const folder = join(ws.home.home, 'Downloads');
    await mkdir(folder);
    await run('mount', ['-t', 'tmpfs', '-o', 'size=1m,mode=0755', 'zq-small-downloads', folder]);
    try {
      const windowId = await windowTitled(ws, 'Zelqora');
      const geometry = await ws.x.windowGeometry(windowId);
      const x = geometry.x + Math.round(geometry.width / 2);
      const bottom = geometry.y + geometry.height - 24 - 4;
      /** The notices' colours in the window's bottom 300 rows, at its middle. */
      const column = async () => columnColours(await ws.x.screenshot(join(ws.home.root, 'notices.png')), x, bottom, 300);
      const rowsOf = (rows, colour) => rows.filter((row) => same(row.colour, colour));

      // Saved, failed for want of room, saved: as the reports' exports would be.
      const download = (name, bytes = 0) =>
        driver.executeAsyncScript(START_DOWNLOADS, [{ name, text: `${name}\n`, kind: 'blob', attached: true, after: 0, bytes }]);
      await download('one.csv');
      await waitFor(async () => (await filesIn(folder)).includes('one.csv'), { timeoutMs: WAIT_MS, what: 'one.csv saved' });
      await download('big.csv', 4 << 20);
      const failed = await waitFor(
        async () => (await shellStderr()).split('\n').find((line) => line.includes('download of big.csv failed')),
        { timeoutMs: WAIT_MS, what: 'the failed download on standard error' },
      );
      assert.match(failed, new RegExp(`^\\[WARN\\] zelqora_desktop_lib download of big\\.csv failed: the folder ${folder} has no room for \\d+ bytes: No space left on device$`));
      await download('three.csv');
      await waitFor(async () => (await filesIn(folder)).includes('three.csv'), { timeoutMs: WAIT_MS, what: 'three.csv saved' });
      assert.deepEqual(await filesIn(folder), ['one.csv', 'three.csv']);

      // The last notice, of the saved file, is at the bottom; the failure's stays above it.
      let rows = await waitFor(
        async () => {
          const seen = await column();
          return same(seen.at(-1).colour, NOTICE) && rowsOf(seen, FAILURE).length > 0 ? seen : undefined;
        },
        { timeoutMs: WAIT_MS, what: 'the saved notice below the failure notice' },
      );
      assert.ok(rowsOf(rows, FAILURE).at(-1).y < rowsOf(rows, NOTICE).at(-1).y, 'the failure notice is above the later one');
      // The notices of saved files go by themselves; the failure's stays.
      rows = await waitFor(
        async () => {
          const seen = await column();
          return rowsOf(seen, NOTICE).length === 0 ? seen : undefined;
        },
        { timeoutMs: WAIT_MS, what: 'the notices of the saved files gone' },
      );
      const failure = rowsOf(rows, FAILURE);
      assert.ok(failure.length > 0, 'the failure notice went by itself');
      assert.ok(same(rows.at(-1).colour, FAILURE), 'the failure notice is at the bottom once alone');
      // Closed by a click on it.
      await ws.x.pointer(x, failure[Math.floor(failure.length / 2)].y);
      await waitFor(async () => rowsOf(await column(), FAILURE).length === 0, { timeoutMs: WAIT_MS, what: 'the failure notice closed' });
    } finally {
      await run('umount', [folder]);
    }
  });
});

/** The page's sizes that tell whether anything scrolls sideways, and where `xpath`'s element lies in its scroll box. */
const LAYOUT = `
  const [xpath, boxSelector] = arguments;
  const content = document.querySelector('.workstation__content');
  const target = document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
  const box = target?.closest(boxSelector);
  const rect = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; };
  return {
    viewport: { width: innerWidth, height: innerHeight, scrollWidth: document.documentElement.scrollWidth },
    content: content && { scrollWidth: content.scrollWidth, clientWidth: content.clientWidth },
    target: target && rect(target),
    box: box && { ...rect(box), scrollbar: box.offsetHeight - box.clientHeight - box.clientTop * 2,
      downScrollbar: box.offsetWidth - box.clientWidth - box.clientLeft * 2, hiddenRows: box.scrollHeight > box.clientHeight },
  };`;

/**
 * Turns the mouse wheel sideways over the target's scroll box, as a user
 * would, until the target lies wholly inside it; then presses it with the
 * pointer. Fails when the target cannot be brought into view.
 */
async function scrollIntoViewAndPress(ws, driver, windowId, xpath) {
  const origin = await ws.x.windowGeometry(windowId);
  let layout = await driver.executeScript(LAYOUT, xpath, '.data-table-container');
  assert.ok(layout.target && layout.box, `no ${xpath} in a table box`);
  assert.ok(layout.viewport.scrollWidth <= layout.viewport.width, `the page scrolls sideways: ${JSON.stringify(layout.viewport)}`);
  assert.ok(layout.content.scrollWidth <= layout.content.clientWidth, `the screen scrolls sideways: ${JSON.stringify(layout.content)}`);
  // The box ends inside the window; rows it cannot hold are reached through its own scroll bar.
  assert.ok(layout.box.bottom <= layout.viewport.height, `the table box ends below the window: ${JSON.stringify(layout.box)}`);
  if (layout.box.hiddenRows) assert.ok(layout.box.downScrollbar > 0, `the table box hides rows without a scroll bar: ${JSON.stringify(layout.box)}`);
  const inside = ({ target, box }) => target.left >= box.left - 0.5 && target.right <= box.right + 0.5;
  for (let turns = 0; !inside(layout) && turns < 40; turns += 1) {
    // Wheel left (button 6): the tables run right to left, their ends lie on the left.
    await ws.x.pointer(origin.x + (layout.box.left + layout.box.right) / 2, origin.y + (layout.box.top + layout.box.bottom) / 2, { button: 6, repeat: 3 });
    layout = await driver.executeScript(LAYOUT, xpath, '.data-table-container');
  }
  assert.ok(inside(layout), `${xpath} stays out of view: ${JSON.stringify(layout)}`);
  await ws.x.pointer(origin.x + (layout.target.left + layout.target.right) / 2, origin.y + (layout.target.top + layout.target.bottom) / 2);
  return layout;
}

/** Sizes the main window to its smallest, 940×600, and waits until the X window and the page have that size. */
async function toSmallestWindow(ws, driver, windowId) {
  await driver.manage().window().setRect({ width: 940, height: 600 });
  await waitFor(
    async () => {
      const g = await ws.x.windowGeometry(windowId);
      return g.width === 940 && g.height === 600 && (await driver.executeScript('return innerWidth')) === 940;
    },
    { timeoutMs: WAIT_MS, what: 'the window at 940×600' },
  );
}

test('at the window\'s minimum size wide tables scroll sideways in their panel, and the cart list shows its scroll bar', async (t) => {
  const server = await startTestServer({ port: 0 });
  teardown(t, () => server.close());

  await withWorkstation(t, { driver: true }, async (ws) => {
    const { driver } = ws.session;
    await signInOwner(driver, server.url);
    await element(driver, "//*[contains(@class, 'pos-cart__items')]", 'the cart');
    const windowId = await windowTitled(ws, 'Zelqora');
    await toSmallestWindow(ws, driver, windowId);

    // The cart list: no scroll bar while its lines fit, one that stays shown once they overflow.
    const CART = `const list = document.querySelector('.pos-cart__items');
      return { lines: list.querySelectorAll('.pos-cart__item').length, overflows: list.scrollHeight > list.clientHeight,
        scrollbar: list.offsetWidth - list.clientWidth - list.clientLeft * 2 };`;
    assert.deepEqual(await driver.executeScript(CART), { lines: 0, overflows: false, scrollbar: 0 });
    // The screen shows the server's catalogue once its first search is answered.
    // Wait for the server's six articles, then find each card as it is pressed.
    // The grid renders only the cards near its view: it is walked through, and
    // scrolled to each card before the card is pressed.
    const titles = CATALOGUE.map((product) => product.product_title);
    let shown;
    await waitFor(async () => JSON.stringify((shown = await inPage(driver, ALL_CARD_TITLES))) === JSON.stringify(titles), {
      timeoutMs: WAIT_MS,
      what: "the server's catalogue on the cashier screen",
      detail: () => JSON.stringify(shown),
    });
    for (const title of titles) {
      await inPage(driver, SHOW_CARD, title);
      await (
        await element(
          driver,
          `//*[contains(concat(' ', @class, ' '), ' pos-product-card ') and .//*[contains(@class, 'pos-product-card__title') and normalize-space(.)='${title}']]`,
          `the card ${title}`,
        )
      ).click();
    }
    const cart = await driver.executeScript(CART);
    assert.equal(cart.lines, 6);
    assert.equal(cart.overflows, true);
    assert.ok(cart.scrollbar > 0, `the overflowing cart list shows no scroll bar: ${JSON.stringify(cart)}`);

    // Inventory: the last column's "تسوية رصيد" opens its dialog.
    await openTab(driver, 'إدارة المخزون', 'المخزون والجرد الدوري');
    const adjust = "(//td/button[normalize-space(.)='تسوية رصيد'])[1]";
    const inventory = await scrollIntoViewAndPress(ws, driver, windowId, adjust);
    assert.ok(inventory.box.scrollbar > 0, `the wide table shows no scroll bar: ${JSON.stringify(inventory.box)}`);
    await element(driver, "//*[@role='dialog' and contains(., 'تسوية رصيد مخزون: قميص أكسفورد كلاسيك أبيض')]", 'the adjustment dialog');
    await (await button(driver, 'إلغاء')).click();

    // Team: the first member's "تعطيل الحساب" switches the account off.
    await openTab(driver, 'الموظفون والصلاحيات', 'إدارة الموظفين وفريق العمل');
    await scrollIntoViewAndPress(ws, driver, windowId, "(//td/button[normalize-space(.)='تعطيل الحساب'])[1]");
    await element(driver, "(//tbody/tr)[1][.//button[normalize-space(.)='تفعيل الحساب'] and contains(., 'معطل')]", 'the first account switched off');
  });
});

/** Where the frame's parts lie in the window, in CSS pixels (the page is not zoomed). */
const FRAME_LAYOUT = `
  const box = (el) => { if (!el) return null; const r = el.getBoundingClientRect(); return { left: Math.round(r.left), right: Math.round(r.right), top: Math.round(r.top), bottom: Math.round(r.bottom) }; };
  const bar = document.querySelector('.workstation__topbar');
  const badges = [...bar.querySelectorAll('.workstation__badge')].map((b) => ({ text: b.textContent, ...box(b) }));
  const table = document.querySelector('.data-table-container');
  const content = document.querySelector('.workstation__content');
  const adjust = document.evaluate("(//td/button[normalize-space(.)='تسوية رصيد'])[1]", document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
  return {
    window: { width: innerWidth, height: innerHeight },
    bar: box(bar),
    title: box(bar.querySelector('.workstation__topbar-title')),
    badges,
    badgeRows: new Set(badges.map((b) => b.top)).size,
    signOut: box(bar.querySelector('button[title="تسجيل الخروج من المحطة"]')),
    table: table && { ...box(table), scrollbar: table.offsetHeight - table.clientHeight - table.clientTop * 2 },
    pageScroll: content ? content.scrollTop : null,
    adjust: box(adjust),
  };`;

test('at 940×600 the top bar keeps its title, every badge and the sign-out button in the window, and a wide table shows its sideways bar', async (t) => {
  const server = await startTestServer({ port: 0 });
  teardown(t, () => server.close());

  await withWorkstation(t, { driver: true }, async (ws) => {
    const { driver } = ws.session;
    await signInOwner(driver, server.url);
    const windowId = await windowTitled(ws, 'Zelqora');
    // Every badge the bar can show: the shift, a server that does not answer a sale,
    // a sale waiting to go out and a sale the server refused (on a later attempt:
    // one refused at its checkout does not happen).
    server.saleControl({ action: 'fail', status: 503, body: 'down' });
    server.saleControl({ action: 'fail', status: 422, body: { error: 'unknown_variant', message: 'variant withdrawn' } });
    server.saleControl({ action: 'fail', status: 503, body: 'down', times: 0 });
    teardown(t, () => server.clearSaleControls());
    const water = "//div[@class='pos-product-card'][.//div[@class='pos-product-card__title'][.='مياه معدنية']]";
    await element(driver, water, "the server's catalogue");
    for (let sale = 0; sale < 2; sale += 1) {
      await (await element(driver, water, 'the card of the water')).click();
      await (await element(driver, "//button[@title='إتمام الدفع واختيار الطريقة (F1)']", 'the checkout button')).click();
      await (await button(driver, '💵 نقدي [1]')).click();
      await waitFor(async () => (await driver.findElements({ css: '.modal-card' })).length === 0, { timeoutMs: WAIT_MS, what: `sale ${sale + 1}` });
    }
    await waitFor(async () => (await driver.findElements({ css: '.workstation__badge--refused' })).length === 1 &&
      (await driver.findElements({ css: '.workstation__badge--waiting' })).length === 1, { timeoutMs: WAIT_MS, what: 'the waiting and refused badges' });

    await toSmallestWindow(ws, driver, windowId);
    const inside = (b, { width, height }) => b.left >= 0 && b.right <= width && b.top >= 0 && b.bottom <= height;

    const frame = await driver.executeScript(FRAME_LAYOUT);
    t.diagnostic(`top bar at 940×600: ${JSON.stringify({ title: frame.title, badgeRows: frame.badgeRows, badges: frame.badges, signOut: frame.signOut, bar: frame.bar })}`);
    await openTab(driver, 'إدارة المخزون', 'المخزون والجرد الدوري');
    const inventory = await driver.executeScript(FRAME_LAYOUT);
    t.diagnostic(`inventory at 940×600: ${JSON.stringify({ table: inventory.table, adjust: inventory.adjust, pageScroll: inventory.pageScroll })}`);

    assert.equal(frame.badges.length, 4, JSON.stringify(frame.badges));
    assert.ok(inside(frame.title, frame.window), `the title leaves the window: ${JSON.stringify(frame.title)}`);
    for (const badge of frame.badges) {
      assert.ok(inside(badge, frame.window), `a badge leaves the window: ${JSON.stringify(badge)}`);
      assert.ok(badge.top >= frame.bar.top && badge.bottom <= frame.bar.bottom, `a badge leaves the top bar: ${JSON.stringify({ badge, bar: frame.bar })}`);
    }
    assert.ok(inside(frame.signOut, frame.window), `the sign-out button leaves the window: ${JSON.stringify(frame.signOut)}`);
    assert.ok(frame.signOut.top >= frame.bar.top && frame.signOut.bottom <= frame.bar.bottom, `the sign-out button leaves the top bar: ${JSON.stringify(frame)}`);

    // The sideways bar lies along the table box's foot: it is in the window with the page at its top.
    assert.equal(inventory.pageScroll, 0);
    assert.ok(inventory.table.scrollbar > 0, `no sideways scroll bar: ${JSON.stringify(inventory.table)}`);
    assert.ok(inventory.table.bottom <= inventory.window.height, `the table's scroll bar lies below the window: ${JSON.stringify(inventory.table)}`);
    assert.ok(inventory.adjust.left < inventory.table.left, 'the table is not wider than its box: the case shows nothing');
  });
});
