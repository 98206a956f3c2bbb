// The built client served alone, the way an ordinary browser would see it:
// without the shell's command bridge the page runs the offline platform,
// which knows no server address, so the address form stays whatever is saved.
// Driven in Debian's Chromium (headless) through playwright-core; no browser
// is ever downloaded.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';

import { REPO_ROOT, teardown, processesWithEnv, sleep, stopPid, withTimeout, WAIT_MS } from '../harness/index.mjs';

const DESKTOP = join(REPO_ROOT, 'desktop');
const CHROMIUM = '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];
// The page security policy the shell sends with its HTML pages.
const PAGE_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
  "font-src 'self' data:; connect-src 'self' http: https: ws: wss:; object-src 'none'; base-uri 'none'; " +
  "frame-ancestors 'none'";
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.map': 'application/json' };
const MISSING = 'لم يُضبط عنوان الخادم. أضِفه في ملف الإعداد ثم أعيد التشغيل.';

/** Builds the client into a fresh directory, as the native build does. */
async function buildClient(t) {
  const outDir = await mkdtemp(join(tmpdir(), 'zelqora-client-'));
  teardown(t, () => rm(outDir, { recursive: true, force: true }));
  const env = { ...process.env };
  delete env.NODE_ENV;
  await promisify(execFile)(
    process.execPath,
    [join(DESKTOP, 'node_modules/vite/bin/vite.js'), 'build', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'error'],
    { cwd: DESKTOP, env, timeout: 5 * WAIT_MS, killSignal: 'SIGKILL' },
  );
  return outDir;
}

/** Serves `root` on the loopback host; records every path asked for. */
async function serve(t, root) {
  const requested = [];
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    requested.push(path);
    if (path === '/favicon.ico') {
      // The browser's own probe; the page names no icon.
      response.writeHead(204).end();
      return;
    }
    const file = normalize(join(root, path === '/' ? 'index.html' : path));
    if (!file.startsWith(root)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      const type = TYPES[extname(file)] ?? 'application/octet-stream';
      const headers = { 'Content-Type': type };
      if (type.startsWith('text/html')) headers['Content-Security-Policy'] = PAGE_POLICY;
      response.writeHead(200, headers).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  teardown(t, () => new Promise((resolve) => server.close(resolve)));
  return { url: `http://127.0.0.1:${server.address().port}`, requested };
}

/**
 * Starts Chromium on a fresh profile. Every process of the browser carries
 * the profile's folder in one variable of its environment, so that however
 * the test ends all of them are found and stopped by pid, and the folder is
 * removed only once none of them is left to write into it.
 */
async function openBrowser(t) {
  const profile = await mkdtemp(join(tmpdir(), 'zelqora-chromium-'));
  const marker = `ZQ_E2E_CHROMIUM_PROFILE=${profile}`;
  teardown(t, () => rm(profile, { recursive: true, force: true, maxRetries: 3 }));
  teardown(t, async () => {
    // Closed, the browser ends with its helpers; give them a moment, then stop what is left.
    let left = await processesWithEnv(marker);
    const deadline = Date.now() + 10_000;
    while (left.length > 0 && Date.now() < deadline) {
      await sleep(100);
      left = await processesWithEnv(marker);
    }
    await Promise.all(left.map(({ pid }) => stopPid(pid, { name: 'Chromium' })));
  });
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    env: { ...process.env, ZQ_E2E_CHROMIUM_PROFILE: profile },
    timeout: WAIT_MS,
  });
  teardown(t, () => withTimeout(context.close(), WAIT_MS, 'Chromium to close'));
  return context;
}

test('outside the shell the offline platform keeps the address form', async (t) => {
  const dist = await buildClient(t);
  const site = await serve(t, dist);
  const context = await openBrowser(t);
  const page = await context.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') problems.push(message.text());
  });
  page.on('pageerror', (error) => problems.push(error.message));

  await page.goto(`${site.url}/index.html`);
  const input = page.locator('#server-url-input');
  await input.waitFor({ timeout: WAIT_MS });
  assert.equal(await page.locator('.boot__state').textContent(), MISSING);

  // The page follows the engine's language; the boot screen has no direction of its own.
  const locale = await page.evaluate(() => ({
    language: navigator.language,
    lang: document.documentElement.lang,
    dir: document.documentElement.dir,
    boot: getComputedStyle(document.querySelector('main.boot')).direction,
  }));
  const english = locale.language.toLowerCase().startsWith('en');
  assert.deepEqual(
    { lang: locale.lang, dir: locale.dir, boot: locale.boot },
    english ? { lang: 'en', dir: 'ltr', boot: 'ltr' } : { lang: 'ar', dir: 'rtl', boot: 'rtl' },
    `engine language ${locale.language}`,
  );

  // The offline save answers true but stores nothing: the re-check finds no
  // address again and the form stays, keeping what was typed.
  await input.fill('https://shop.example');
  await page.getByRole('button', { name: 'حفظ والاتصال' }).click();
  await page.waitForTimeout(500);
  assert.equal(await page.locator('.boot__state').textContent(), MISSING);
  assert.equal(await input.inputValue(), 'https://shop.example');
  assert.equal(await page.locator('#email').count(), 0);

  // Nothing loaded the native adapter, and the page ran within its policy.
  assert.equal(site.requested.filter((path) => /\/native-[^/]+\.js$/.test(path)).length, 0, site.requested.join(', '));
  assert.deepEqual(problems, []);
});
