// The client's boot in the real shell against the back-office test server:
// the server-address form at first start, sign-in, the workstation frame by
// role, restart straight into the frame, sign-out, and the root error
// boundary's log record on the shell's standard error.
//
// Set ZQ_SCREENSHOTS to a directory to keep screenshots of the screens.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { access, mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import selenium from 'selenium-webdriver';

import { withWorkstation, startDriver, waitFor, retype, teardown, WAIT_MS } from '../harness/index.mjs';
import { startTestServer } from '../../test-server/server.mjs';

const { By } = selenium;
const IDENTIFIER = 'com.zelqora.workstation';

const REASON = {
  missing: 'لم يُضبط عنوان الخادم. أضِفه في ملف الإعداد ثم أعيد التشغيل.',
  insecure: 'عنوان الخادم يجب أن يكون https لتُحمى جلسة الدخول.',
};
const LABELS = [
  'نقطة البيع (الكاشير)',
  'لوحة التحكم',
  'إدارة المخزون',
  'المشتريات والموردون',
  'التقارير والتحليلات',
  'الموظفون والصلاحيات',
  'صندوق الوارد (Omnichannel)',
  'الإعدادات والأجهزة',
];
const RENDER_FAILED_LINE = '[ERROR] ui render failed {"code":"unknown","request_id":null}';

function configFile(home, name) {
  return join(home.configHome, IDENTIFIER, name);
}

async function exists(path) {
  try {
    await access(path);
    return true;
  } catch {
    return false;
  }
}

/** What the window shows, read from the page in one script. */
const SHOWING = `
  const q = (s) => document.querySelector(s);
  if (q('section.fatal')) return { screen: 'fatal', code: q('section.fatal').dataset.code,
    rows: [...document.querySelectorAll('.fatal__metaRow')].map((r) => r.textContent) };
  if (q('.workstation')) return { screen: 'frame',
    tabs: [...document.querySelectorAll('.workstation__nav-item')].map((b) => b.textContent),
    active: q('.workstation__nav-item--active')?.textContent ?? null,
    title: q('.workstation__topbar-title')?.textContent ?? null,
    line: q('.workstation__topbar-title')?.nextElementSibling?.textContent ?? null,
    online: q('.workstation__badge--online')?.textContent ?? null };
  if (q('#email')) return { screen: 'sign-in', error: q('[role=alert]')?.textContent ?? null,
    button: q('form button[type=submit]')?.textContent ?? null };
  const boot = q('main.boot');
  if (!boot) return { screen: 'nothing' };
  const input = q('#server-url-input');
  return { screen: 'boot', state: q('.boot__state')?.textContent ?? null,
    form: input !== null, input: input?.value ?? null, refusal: q('.boot__refusal')?.textContent ?? null,
    direction: getComputedStyle(boot).direction, pageDirection: document.documentElement.dir };
`;

async function showing(driver) {
  return driver.executeScript(SHOWING);
}

async function waitForScreen(driver, screen, extra = () => true) {
  let last;
  return waitFor(
    async () => {
      last = await showing(driver);
      return last.screen === screen && extra(last) ? last : undefined;
    },
    { timeoutMs: WAIT_MS, what: `the ${screen} screen`, detail: () => `last seen: ${JSON.stringify(last)}` },
  );
}

/**
 * With ZQ_SCREENSHOTS set, saves what the X screen shows under that folder
 * (WebDriver's own screenshot of the web view does not answer under Xvfb).
 */
async function screenshot(ws, driver, name) {
  const dir = process.env.ZQ_SCREENSHOTS;
  if (!dir) return;
  await mkdir(dir, { recursive: true });
  // Let the web view paint what was just rendered.
  await driver.executeAsyncScript(
    'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)));',
  );
  await ws.x.screenshot(join(dir, `${name}.png`));
}

async function replaceText(driver, selector, text) {
  const input = await driver.findElement(By.css(selector));
  await retype(input, text);
}

async function saveAddress(driver, address) {
  await replaceText(driver, '#server-url-input', address);
  await driver.findElement(By.css('form.boot__form button[type=submit]')).click();
}

async function signIn(driver, email, password) {
  await replaceText(driver, '#email', email);
  await replaceText(driver, '#password', password);
  await driver.findElement(By.css('form button[type=submit]')).click();
}

async function signOut(driver) {
  await driver.findElement(By.css('button[title="تسجيل الخروج من المحطة"]')).click();
}

test('first start to sign-in, the frame by role, restart into the frame and sign-out', async (t) => {
  const server = await startTestServer({ port: 0 });
  teardown(t, () => server.close());

  await withWorkstation(t, { driver: true }, async (ws) => {
    const { driver } = ws.session;
    const settingsFile = configFile(ws.home, 'zelqora-desktop.json');
    const sessionFile = configFile(ws.home, 'zelqora-session.json');

    // First start: nothing saved, so the address form with its reason, in the page's direction.
    const first = await waitForScreen(driver, 'boot', (s) => s.form);
    assert.equal(first.state, REASON.missing);
    assert.equal(first.form, true);
    assert.equal(first.direction, first.pageDirection);
    await screenshot(ws, driver, 'address-form');

    // Plain http to another host: not saved, the screen says why under the form, and the form stays as it was.
    await saveAddress(driver, 'http://192.168.1.20:8080');
    const refused = await waitForScreen(driver, 'boot', (s) => s.refusal !== null);
    assert.equal(refused.refusal, 'لم يُحفظ عنوان الخادم: لا يُقبل http://\u200E إلا لخادم على هذا الجهاز نفسه؛ اكتب العنوان بـ https://\u200E.');
    assert.equal(refused.state, REASON.missing);
    assert.equal(refused.input, 'http://192.168.1.20:8080');
    assert.equal(await exists(settingsFile), false);

    // The test server's loopback address is saved (trailing "/" stripped) and leads to sign-in.
    await saveAddress(driver, `  ${server.url}/ `);
    const signInScreen = await waitForScreen(driver, 'sign-in');
    assert.equal(signInScreen.error, null);
    assert.equal(await readFile(settingsFile, 'utf8'), JSON.stringify({ web_app_url: server.url }));
    await screenshot(ws, driver, 'sign-in');

    // A wrong password: the server's refusal in the error box, as the client words it.
    await signIn(driver, 'owner@zelqora.test', 'not-the-password');
    const refusedSignIn = await waitForScreen(driver, 'sign-in', (s) => s.error !== null);
    assert.equal(
      refusedSignIn.error,
      'Login failed (401): {"error":"invalid_credentials","message":"wrong e-mail or password"}',
    );
    assert.equal(await exists(sessionFile), false);

    // A cashier: cashier, inventory and settings; the cashier screen open.
    await signIn(driver, 'cashier@zelqora.test', 'cashier-pass-1');
    const cashier = await waitForScreen(driver, 'frame');
    assert.deepEqual(cashier.tabs, [`🛒${LABELS[0]}`, `📦${LABELS[2]}`, `⚙️${LABELS[7]}`]);
    assert.equal(cashier.active, `🛒${LABELS[0]}`);
    assert.equal(cashier.title, 'نقطة البيع والكاشير');
    assert.equal(cashier.line, 'المتجر: متجر الرياض | الفرع: الفرع الرئيسي | الكاشير: cashier');
    assert.equal(cashier.online, `● متصل: ${server.url}`);
    assert.equal(await exists(sessionFile), true);
    await screenshot(ws, driver, 'frame-cashier');

    // Sign-out: back to sign-in, the session file gone.
    await signOut(driver);
    await waitForScreen(driver, 'sign-in');
    assert.equal(await exists(sessionFile), false);

    // An owner: all eight screens.
    await signIn(driver, 'owner@zelqora.test', 'owner-pass-1');
    const owner = await waitForScreen(driver, 'frame');
    assert.deepEqual(
      owner.tabs.map((tab) => tab.replace(/^\S+?(?=\p{Script=Arabic})/u, '')),
      LABELS,
    );
    assert.equal(owner.line, 'المتجر: متجر الرياض | الفرع: الفرع الرئيسي | الكاشير: نورة الحربي');
    await screenshot(ws, driver, 'frame-owner');

    // Each back-office screen opens in the web view with its title and content.
    const BACK_OFFICE = [
      ['لوحة التحكم', 'لوحة التحكم والمؤشرات'],
      ['إدارة المخزون', 'المخزون والجرد الدوري'],
      ['المشتريات والموردون', 'المشتريات وإدارة الموردين'],
      ['التقارير والتحليلات', 'التقارير المالية والتحليلات'],
      ['الموظفون والصلاحيات', 'إدارة الموظفين وفريق العمل'],
      ['صندوق الوارد (Omnichannel)', 'صندوق الوارد وخدمة العملاء'],
    ];
    for (const [index, [label, title]] of BACK_OFFICE.entries()) {
      const buttons = await driver.findElements(By.css('.workstation__nav-item'));
      for (const button of buttons) if ((await button.getText()).endsWith(label)) await button.click();
      await waitForScreen(driver, 'frame', (seen) => seen.title === title);
      const text = await driver.executeScript(
        'return document.querySelector(".workstation__main > :last-child")?.textContent ?? ""',
      );
      assert.ok(String(text).trim().length > 0, `the ${label} screen shows nothing`);
      await screenshot(ws, driver, `frame-owner-${index + 1}`);
    }
    await driver.findElement(By.css('.workstation__nav-item')).click();
    await waitForScreen(driver, 'frame', (seen) => seen.title === 'نقطة البيع والكاشير');

    // Restart: the session comes back from its file, straight into the frame.
    await ws.session.quit();
    const again = await startDriver({ display: ws.display, bus: ws.bus, home: ws.home });
    try {
      const restored = await waitForScreen(again.driver, 'frame');
      assert.deepEqual(restored.tabs, owner.tabs);
      assert.equal(restored.active, `🛒${LABELS[0]}`);

      // Sign-out ends the session at the server too (the owner has a refresh token).
      server.clearRequests();
      await signOut(again.driver);
      await waitForScreen(again.driver, 'sign-in');
      assert.equal(await exists(sessionFile), false);
      assert.deepEqual(
        server.requests().filter((r) => r.method === 'POST' && r.path.startsWith('/api/v1/auth/')).map((r) => r.path),
        ['/api/v1/auth/logout'],
      );
    } finally {
      await again.quit();
    }
  });
});

test('a saved address that is plain http to another host shows its reason with the form', async (t) => {
  await withWorkstation(t, {}, async (ws) => {
    await mkdir(join(ws.home.configHome, IDENTIFIER), { recursive: true, mode: 0o700 });
    await writeFile(configFile(ws.home, 'zelqora-desktop.json'), JSON.stringify({ web_app_url: 'http://192.168.1.20:8080' }));
    const session = await startDriver({ display: ws.display, bus: ws.bus, home: ws.home });
    try {
      const boot = await waitForScreen(session.driver, 'boot', (s) => s.state !== null);
      assert.equal(boot.state, REASON.insecure);
      assert.equal(boot.form, true);
    } finally {
      await session.quit();
    }
  });
});

test('a render failure shows the fatal panel, logs "render failed" on standard error, and retry recovers', async (t) => {
  const server = await startTestServer({ port: 0 });
  teardown(t, () => server.close());

  await withWorkstation(t, { driver: true }, async (ws) => {
    const { driver, shellStderr } = ws.session;
    await waitForScreen(driver, 'boot', (s) => s.form);
    await saveAddress(driver, server.url);
    await waitForScreen(driver, 'sign-in');
    await signIn(driver, 'cashier@zelqora.test', 'cashier-pass-1');
    await waitForScreen(driver, 'frame');

    // The failure is injected from outside: the page's document refuses to
    // create form elements, so the sign-in screen that follows a sign-out
    // cannot render. The fatal panel itself has no form.
    await driver.executeScript(`
      const original = document.createElement;
      window.__restoreCreateElement = () => { document.createElement = original; };
      document.createElement = function (tag, options) {
        if (String(tag).toLowerCase() === 'form') throw new Error('form elements are refused by the test');
        return original.call(this, tag, options);
      };
    `);
    await signOut(driver);
    const fatal = await waitForScreen(driver, 'fatal');
    assert.deepEqual(fatal, { screen: 'fatal', code: 'unknown', rows: ['رمز الخطأunknown'] });
    await screenshot(ws, driver, 'fatal-panel');

    const stderr = await waitFor(
      async () => {
        const text = await shellStderr();
        return text.includes(`${RENDER_FAILED_LINE}\n`) ? text : undefined;
      },
      { timeoutMs: WAIT_MS, what: 'the render failure on standard error' },
    );
    assert.deepEqual(
      stderr.split('\n').filter((line) => line.includes('render failed')),
      [RENDER_FAILED_LINE],
    );

    // Retry builds the tree afresh: the sign-out had completed, so sign-in.
    await driver.executeScript('window.__restoreCreateElement()');
    await driver.findElement(By.css('button.fatal__retry')).click();
    await waitForScreen(driver, 'sign-in');
  });
});
