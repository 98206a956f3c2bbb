// The client's native platform in the real shell: the adapter saves and reads
// the server address through the shell's commands, signs in against the
// back-office test server under the cross-origin rules, and the session
// outlives a restart of the workstation; riyal amounts are formatted with the
// web view's own locale data.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, access } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { join } from 'node:path';

import { withWorkstation, startDriver, REPO_ROOT, teardown } from '../harness/index.mjs';
import { startTestServer } from '../../test-server/server.mjs';
import { inPage, waitForPage, ADAPTER } from '../harness/page.mjs';

const DESKTOP = join(REPO_ROOT, 'desktop');
const IDENTIFIER = 'com.zelqora.workstation';

function configFile(ws, name) {
  return join(ws.home.configHome, IDENTIFIER, name);
}

async function exists(path) {
  try {
    await access(path);
    return true;
  } catch {
    return false;
  }
}

const header = (request, name) => request.headers.find(([n]) => n.toLowerCase() === name.toLowerCase())?.[1];

test('the native adapter keeps the address and the session through the shell and signs in across origins', async (t) => {
  const server = await startTestServer({ port: 0 });
  teardown(t, () => server.close());

  await withWorkstation(t, { driver: true }, async (ws) => {
    const { driver } = ws.session;
    await waitForPage(driver);

    // The address: refused when insecure, saved normalised, read back as saved.
    const address = await inPage(
      driver,
      `${ADAPTER}
       const before = await platform.runtime.apiBaseUrl();
       const insecure = await platform.runtime.saveApiBaseUrl('http://192.168.1.20:8080');
       const saved = await platform.runtime.saveApiBaseUrl(args[0] + '//');
       return { kind: platform.kind, before, insecure, saved, after: await platform.runtime.apiBaseUrl() };`,
      server.url,
    );
    assert.deepEqual(address, { kind: 'native', before: null, insecure: false, saved: true, after: server.url });
    assert.equal(await readFile(configFile(ws, 'zelqora-desktop.json'), 'utf8'), JSON.stringify({ web_app_url: server.url }));

    // Sign-in: the four exchanges from the shell's origin.
    const { session, text: sessionText } = await inPage(
      driver,
      `${ADAPTER}
       const session = await platform.auth.login({ email: 'owner@zelqora.test', password: 'owner-pass-1' });
       return { session, text: JSON.stringify(session) };`,
    );
    assert.equal(session.user.id, 'usr_owner');
    assert.equal(session.user.name, 'نورة الحربي');
    assert.deepEqual(session.tenant, { id: 't_riyadh', name: 'متجر الرياض', subdomain: 'riyadh', currency: 'SAR' });
    assert.deepEqual(session.register, { id: 'reg_riyadh_1', name: 'كاشير 1' });
    assert.ok(session.refreshToken, 'the owner has a refresh token');

    const exchanges = server.requests();
    const api = exchanges.filter((r) => r.method !== 'OPTIONS');
    assert.deepEqual(
      api.map((r) => `${r.method} ${r.path}`),
      ['POST /api/v1/auth/login', 'GET /api/v1/auth/me', 'POST /api/v1/auth/switch-tenant', 'GET /api/v1/pos/registers'],
    );
    for (const request of exchanges) assert.equal(header(request, 'Origin'), 'zelqora://localhost', `${request.method} ${request.path}`);
    // Every exchange sends a header outside the safelist, so each went through a preflight.
    for (const request of api) {
      assert.ok(
        exchanges.some((r) => r.method === 'OPTIONS' && r.path === request.path),
        `a preflight for ${request.path}`,
      );
    }
    // WebKit puts the headers on the wire in an order of its own (not the
    // order the client set them in), so names and values are compared here.
    const ours = new Set(['content-type', 'accept', 'authorization', 'x-tenant-subdomain', 'x-tenant-id', 'x-branch-id']);
    const sent = (request) =>
      Object.fromEntries(request.headers.map(([n, v]) => [n.toLowerCase(), v]).filter(([n]) => ours.has(n)));
    t.diagnostic(
      `header order on the wire: ${api.map((r) => `${r.path}: ${r.headers.map(([n]) => n).filter((n) => ours.has(n.toLowerCase())).join(', ')}`).join(' | ')}`,
    );
    const firstToken = sent(api[1]).authorization;
    assert.match(firstToken, /^Bearer at_/);
    assert.deepEqual(sent(api[0]), { 'content-type': 'application/json', accept: 'application/json' });
    assert.equal(api[0].body, JSON.stringify({ email: 'owner@zelqora.test', password: 'owner-pass-1' }));
    assert.deepEqual(sent(api[1]), { authorization: firstToken, accept: 'application/json' });
    // No Accept of the client's own: the one there is WebKit's default.
    assert.deepEqual(sent(api[2]), { 'content-type': 'application/json', authorization: firstToken, accept: '*/*' });
    assert.deepEqual(Object.keys(JSON.parse(api[2].body)), ['tenant_id', 'refresh_token']);
    assert.deepEqual(sent(api[3]), { authorization: `Bearer ${session.token}`, 'x-tenant-id': 't_riyadh', accept: 'application/json' });
    assert.notEqual(`Bearer ${session.token}`, firstToken, 'the switched token is used from then on');

    // The session file holds the session as compact JSON text, members in their order.
    const stored = await readFile(configFile(ws, 'zelqora-session.json'), 'utf8');
    assert.equal(stored, sessionText);
    assert.deepEqual(Object.keys(JSON.parse(stored)), ['token', 'refreshToken', 'user', 'tenant', 'branch', 'register', 'serverUrl']);
    assert.equal(session.serverUrl, server.url);

    // An ordinary request carries the session's headers.
    server.clearRequests();
    const products = await inPage(
      driver,
      `${ADAPTER}
       return platform.http.request('pos/stock?term=' + encodeURIComponent('حليب'));`,
    );
    assert.deepEqual(products.map((p) => p.barcode), ['6281000000021']);
    const [stock] = server.requests().filter((r) => r.method === 'GET');
    assert.equal(header(stock, 'Authorization'), `Bearer ${session.token}`);
    assert.equal(header(stock, 'X-Tenant-Subdomain'), 'riyadh');
    assert.equal(header(stock, 'X-Tenant-Id'), 't_riyadh');
    assert.equal(header(stock, 'X-Branch-Id'), 'br_main');

    // Restart: the first workstation goes, a new one reads the session back from the file.
    await ws.session.quit();
    const again = await startDriver({ display: ws.display, bus: ws.bus, home: ws.home });
    try {
      await waitForPage(again.driver);
      server.clearRequests();
      const restored = await inPage(
        again.driver,
        `${ADAPTER}
         return { address: await platform.runtime.apiBaseUrl(), session: await platform.auth.getSession() };`,
      );
      assert.deepEqual(restored, { address: server.url, session });
      // The restored frame's cashier screen talks to the server on its own;
      // reading the address and the session back asks it nothing.
      const auth = () => server.requests().filter((r) => r.method === 'POST' && r.path.startsWith('/api/v1/auth/'));
      assert.deepEqual(auth(), [], 'restoring the session needs no sign-in exchange');

      // Sign-out ends the session at the server and removes the file.
      await inPage(again.driver, `${ADAPTER} await platform.auth.logout(); return null;`);
      const logout = auth();
      assert.deepEqual(logout.map((r) => r.path), ['/api/v1/auth/logout']);
      assert.equal(logout[0].body, JSON.stringify({ refresh_token: session.refreshToken }));
      assert.equal(await exists(configFile(ws, 'zelqora-session.json')), false);
      assert.equal(await inPage(again.driver, `${ADAPTER} return platform.auth.getSession();`), null);
    } finally {
      await again.quit();
    }
  });
});

test('a request answered 401 ends the stored session', async (t) => {
  const server = await startTestServer({ port: 0 });
  teardown(t, () => server.close());

  await withWorkstation(t, { driver: true }, async (ws) => {
    const { driver } = ws.session;
    await waitForPage(driver);
    const outcome = await inPage(
      driver,
      `${ADAPTER}
       await platform.runtime.saveApiBaseUrl(args[0]);
       await platform.auth.login({ email: 'cashier@zelqora.test', password: 'cashier-pass-1' });
       await fetch(args[0] + '/__test__/reset', { method: 'POST' });
       let failure;
       try { await platform.http.request('pos/stock'); } catch (error) { failure = error.message; }
       return { failure, session: await platform.auth.getSession() };`,
      server.url,
    );
    assert.deepEqual(outcome, {
      failure: 'HTTP Error 401: {"error":"unauthorized","message":"missing or unknown bearer token"}',
      session: null,
    });
    assert.equal(await exists(configFile(ws, 'zelqora-session.json')), false);
  });
});

/** The client's money module, bundled from its sources into a script that defines `zqMoney`. */
async function moneyScript() {
  const require = createRequire(join(DESKTOP, 'package.json'));
  const { rolldown } = await import(require.resolve('rolldown'));
  const bundle = await rolldown({ input: join(DESKTOP, 'src/shared/money.ts'), cwd: DESKTOP, logLevel: 'silent' });
  try {
    const { output } = await bundle.generate({ format: 'iife', name: 'zqMoney' });
    return output[0].code;
  } finally {
    await bundle.close();
  }
}

const codePoints = (text) => [...text].map((c) => `U+${c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}`).join(' ');

test('riyal amounts in the web view use its Arabic (Saudi) locale data', async (t) => {
  const script = await moneyScript();
  const node = new Function(`${script}\nreturn zqMoney;`)();
  const values = ['4850.00', '12.5', '-1234567.89', '0'];

  await withWorkstation(t, { driver: true }, async (ws) => {
    const { driver } = ws.session;
    await waitForPage(driver);
    const shown = await driver.executeScript(`${script}\nreturn arguments[0].map((v) => zqMoney.formatSar(v));`, values);

    for (const [i, value] of values.entries()) {
      t.diagnostic(`formatSar(${value}): web view ${codePoints(shown[i])} | node ${codePoints(node.formatSar(value))}`);
    }
    // The digits and separators, then a space and the riyal sign after the number.
    const [amount, small, negative, zero] = shown;
    const RIYAL = /^[\u200E\u200F\u061C]*([\u0660-\u0669\u066B\u066C]+)[\u00A0 ](ر\.س\.|\u20C1)[\u200E\u200F\u061C]*$/u;
    assert.equal(RIYAL.exec(amount)?.[1], '٤٬٨٥٠٫٠٠', codePoints(amount));
    assert.equal(RIYAL.exec(small)?.[1], '١٢٫٥', codePoints(small));
    assert.equal(RIYAL.exec(zero)?.[1], '٠', codePoints(zero));
    assert.match(negative, /-.*١٬٢٣٤٬٥٦٧٫٨٩/u, codePoints(negative));
    assert.doesNotMatch(amount, /-/);
  });
});
