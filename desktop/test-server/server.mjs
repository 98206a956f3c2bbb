#!/usr/bin/env node
// A back-office server for tests and trials of the workstation: the API
// under /api/v1/ that the client uses, with sample users, stores, registers
// and a catalogue, held in memory. It records every request it receives so
// tests can check what the client sent, and offers a few test controls under
// /__test__/, a path the API never uses.
//
//   node desktop/test-server/server.mjs [--port N] [--host 127.0.0.1]
//
// prints the server's base address on its first line of standard output.
import { randomBytes } from 'node:crypto';
import http from 'node:http';
import { realpathSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

/** The origin of the pages the workstation shell serves. */
export const SHELL_ORIGIN = 'zelqora://localhost';

/** The request headers the client sends; a preflight admits exactly these. */
export const ALLOWED_HEADERS = Object.freeze([
  'Content-Type',
  'Accept',
  'Authorization',
  'X-Tenant-Subdomain',
  'X-Tenant-Id',
  'X-Branch-Id',
  'Idempotency-Key',
]);
const ALLOWED_METHODS = 'GET, POST, PUT, PATCH, DELETE';
const LOOPBACK_PAGE = /^https?:\/\/(localhost|127\.0\.0\.1|\[::1\])(:\d+)?$/;
const MAX_BODY_BYTES = 1 << 20;

/** True for the shell's origin and for pages served from the loopback host (any port). */
export function isAllowedOrigin(origin) {
  return origin === SHELL_ORIGIN || LOOPBACK_PAGE.test(origin);
}

// ---------------------------------------------------------------------------
// Sample data

export const TENANTS = Object.freeze({
  t_riyadh: Object.freeze({ id: 't_riyadh', name: 'متجر الرياض', slug: 'riyadh', currency: 'SAR' }),
  // No currency: the client falls back to SAR.
  t_jeddah: Object.freeze({ id: 't_jeddah', name: 'Jeddah Corner', slug: 'jeddah' }),
});

export const USERS = Object.freeze([
  // Gets a refresh token, so the client switches tenant and logs out at the server.
  Object.freeze({
    id: 'usr_owner',
    email: 'owner@zelqora.test',
    password: 'owner-pass-1',
    full_name: 'نورة الحربي',
    refresh: true,
    memberships: [
      { tenant: 't_riyadh', role_code: 'owner' },
      { tenant: 't_jeddah', role_code: 'admin' },
    ],
  }),
  // No refresh token and no full name.
  Object.freeze({
    id: 'usr_cashier',
    email: 'cashier@zelqora.test',
    password: 'cashier-pass-1',
    refresh: false,
    memberships: [{ tenant: 't_riyadh', role_code: 'cashier' }],
  }),
  // Belongs to no store.
  Object.freeze({
    id: 'usr_nostore',
    email: 'nostore@zelqora.test',
    password: 'nostore-pass-1',
    refresh: false,
    memberships: [],
  }),
]);

export const REGISTERS = Object.freeze({
  t_riyadh: Object.freeze([
    Object.freeze({ id: 'reg_riyadh_1', name: 'كاشير 1' }),
    Object.freeze({ id: 'reg_riyadh_2', name: 'كاشير 2' }),
  ]),
  t_jeddah: Object.freeze([]),
});

export const CATALOGUE = Object.freeze(
  [
    ['prd_1001', 'مياه معدنية 330 مل', 'مياه معدنية', 'WTR-330', '6281000000014', 'مشروبات', '1.25'],
    ['prd_1002', 'حليب طازج 1 لتر', 'حليب طازج', 'MLK-1000', '6281000000021', 'ألبان', '6.50'],
    ['prd_1003', 'تمر سكري 1 كجم', 'تمر سكري', 'DTS-1000', '6281000000038', 'تمور', '48.00'],
    ['prd_1004', 'قهوة عربية 250 جم', 'قهوة عربية', 'COF-250', '6281000000045', 'قهوة', '32.75'],
    ['prd_1005', 'خبز بر', 'خبز بر', 'BRD-001', '6281000000052', 'مخبوزات', '3.5'],
    ['prd_1006', 'آلة قهوة منزلية', 'آلة قهوة', 'MCH-100', '6281000000069', 'أجهزة', '4850.00'],
  ].map(([id, name, product_title, sku, barcode, category, price]) =>
    Object.freeze({ id, variant_id: id.replace('prd_', 'var_'), name, product_title, sku, barcode, category, price }),
  ),
);

/**
 * `count` generated articles for size benchmarks: "صنف تجريبي <n>", barcode
 * 2900000 followed by n in six digits, prices from 1.00 to 50.99.
 */
export function benchArticles(count) {
  return Array.from({ length: count }, (_, n) =>
    Object.freeze({
      id: `prd_bench_${n}`,
      variant_id: `var_bench_${n}`,
      name: `صنف تجريبي ${n}`,
      product_title: `صنف تجريبي ${n}`,
      sku: `BENCH-${n}`,
      barcode: `2900000${String(n).padStart(6, '0')}`,
      category: 'قياس',
      price: `${1 + (n % 50)}.${String(n % 100).padStart(2, '0')}`,
    }),
  );
}

// ---------------------------------------------------------------------------
// Money in integer cents, never floating point

const MONEY = /^-?[0-9]+(\.[0-9]+)?$/;

function toCents(text) {
  const negative = text.startsWith('-');
  const [whole, fraction = ''] = (negative ? text.slice(1) : text).split('.');
  // Cents: the first two fraction digits; further digits are cut.
  const cents = BigInt(whole) * 100n + BigInt((fraction + '00').slice(0, 2));
  return negative ? -cents : cents;
}

function fromCents(cents) {
  const sign = cents < 0n ? '-' : '';
  const abs = cents < 0n ? -cents : cents;
  return `${sign}${abs / 100n}.${String(abs % 100n).padStart(2, '0')}`;
}

// ---------------------------------------------------------------------------
// State

function token(prefix) {
  return `${prefix}_${randomBytes(18).toString('base64url')}`;
}

function freshState() {
  return {
    requests: [],
    /** access token -> { userId, tenantId | null } */
    accessTokens: new Map(),
    /** refresh token -> { userId, tenantId | null } */
    refreshTokens: new Map(),
    /** working session id -> session */
    sessions: new Map(),
    /** tenant id + idempotency key -> { status, body } */
    salesByKey: new Map(),
    /** tenant id + call kind ("close", "open-day") + idempotency key -> { status, body } */
    shiftCallsByKey: new Map(),
    sales: [],
    overrides: [],
    /** Requests whose answers get lost after the server acted (see loseAnswer). */
    lostAnswers: [],
    /** What the next sale requests meet, in order (see saleControl). */
    saleControls: [],
    /** Answers held back (see delayRequests). */
    requestDelays: [],
    /** the sample catalogue, with generated articles after it when asked for */
    catalogue: CATALOGUE,
    nextSession: 1,
    nextSale: 1,
  };
}

// ---------------------------------------------------------------------------
// HTTP helpers

class HttpError extends Error {
  constructor(status, error, message) {
    super(message);
    this.status = status;
    this.error = error;
  }
}

function corsHeaders(origin) {
  return origin !== undefined && isAllowedOrigin(origin) ? { 'Access-Control-Allow-Origin': origin, Vary: 'Origin' } : { Vary: 'Origin' };
}

/** What a guest network's sign-in page (or a proxy's) answers in place of the server. */
export const PORTAL_PAGE = '<!doctype html><html><head><title>Wi-Fi</title></head><body><form><button>Connect</button></form></body></html>';
export const PORTAL_PATH = '/portal';

function sendPortal(res, origin) {
  res.writeHead(200, { ...corsHeaders(origin), 'Content-Type': 'text/html; charset=utf-8', 'Content-Length': Buffer.byteLength(PORTAL_PAGE) });
  res.end(PORTAL_PAGE);
}

function send(res, status, body, origin, location) {
  const headers = location === undefined ? corsHeaders(origin) : { ...corsHeaders(origin), Location: location };
  if (body === undefined) {
    res.writeHead(status, headers);
    res.end();
    return;
  }
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  res.writeHead(status, {
    ...headers,
    'Content-Type': typeof body === 'string' ? 'text/plain; charset=utf-8' : 'application/json; charset=utf-8',
    'Content-Length': Buffer.byteLength(text),
  });
  res.end(text);
}

/**
 * The whole body as text. A body over the limit is read to its end and
 * thrown away, so that the client gets the 413 answer instead of a reset
 * connection while it is still sending.
 */
function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size <= MAX_BODY_BYTES) chunks.push(chunk);
      else chunks.length = 0;
    });
    req.on('end', () => {
      if (size > MAX_BODY_BYTES) reject(new HttpError(413, 'body_too_large', `request body over ${MAX_BODY_BYTES} bytes`));
      else resolve(Buffer.concat(chunks).toString('utf8'));
    });
    req.on('error', reject);
  });
}

/** A path segment with its percent-escapes decoded; a malformed escape is the client's fault. */
function pathSegment(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    throw new HttpError(400, 'invalid_path', 'the path holds a malformed percent-escape');
  }
}

function jsonBody(text) {
  if (text === '') throw new HttpError(400, 'invalid_json', 'a JSON body is required');
  try {
    return JSON.parse(text);
  } catch {
    throw new HttpError(400, 'invalid_json', 'the body is not JSON');
  }
}

function isObject(value) {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function jsonObject(text) {
  const value = jsonBody(text);
  if (!isObject(value)) throw new HttpError(400, 'invalid_json', 'the body must be a JSON object');
  return value;
}

// ---------------------------------------------------------------------------
// The API

function createApi(state) {
  function userById(id) {
    return USERS.find((user) => user.id === id);
  }

  function authenticate(req) {
    const match = /^Bearer (\S+)$/i.exec(req.headers.authorization ?? '');
    const grant = match ? state.accessTokens.get(match[1]) : undefined;
    if (grant === undefined) throw new HttpError(401, 'unauthorized', 'missing or unknown bearer token');
    return { ...grant, user: userById(grant.userId), token: match[1] };
  }

  /** The store a POS request works for: X-Tenant-Id, else the token's own. */
  function tenantOf(req, grant) {
    const requested = req.headers['x-tenant-id'] ?? grant.tenantId;
    if (!requested) throw new HttpError(400, 'tenant_required', 'X-Tenant-Id header is required');
    if (grant.tenantId !== null && grant.tenantId !== requested) {
      throw new HttpError(403, 'tenant_mismatch', 'the token belongs to another store');
    }
    if (!grant.user.memberships.some((m) => m.tenant === requested)) {
      throw new HttpError(403, 'not_a_member', 'the user is not a member of this store');
    }
    return requested;
  }

  function registerOf(tenantId, registerId) {
    const register = (REGISTERS[tenantId] ?? []).find((r) => r.id === registerId);
    if (register === undefined) throw new HttpError(404, 'register_not_found', 'unknown register');
    return register;
  }

  function sessionOf(tenantId, sessionId) {
    const session = state.sessions.get(sessionId);
    if (session === undefined || session.tenantId !== tenantId) {
      throw new HttpError(404, 'session_not_found', 'unknown working session');
    }
    return session;
  }

  function openSessionOf(registerId) {
    return [...state.sessions.values()].find((s) => s.registerId === registerId && s.closedAt === null);
  }

  function openSession(tenantId, registerId, userId, openingFloat) {
    const session = {
      id: `ws_${String(state.nextSession++).padStart(4, '0')}`,
      tenantId,
      registerId,
      userId,
      openedAt: new Date().toISOString(),
      openingFloat,
      closedAt: null,
      countedCash: null,
    };
    state.sessions.set(session.id, session);
    return session;
  }

  function sessionView(session) {
    return { id: session.id, opened_at: session.openedAt, opening_float: session.openingFloat };
  }

  /**
   * Where the answer to a shift call (a close or an open-day) of this store is
   * remembered, when it carries an Idempotency-Key; undefined without one.
   */
  function shiftCallKey(req, tenantId, kind) {
    const key = req.headers['idempotency-key'];
    return key ? `${tenantId}\u0000${kind}\u0000${key}` : undefined;
  }

  /** A shift call's successful answer, remembered under its key (if any) for the same key again. */
  function rememberShiftCall(callKey, status, body) {
    if (callKey !== undefined) state.shiftCallsByKey.set(callKey, { status, body });
    return [status, body];
  }

  function issueTokens(user, tenantId) {
    const access = token('at');
    state.accessTokens.set(access, { userId: user.id, tenantId });
    const answer = { access_token: access, token_type: 'Bearer', expires_in: 3600 };
    if (user.refresh) {
      const refresh = token('rt');
      state.refreshTokens.set(refresh, { userId: user.id, tenantId, access });
      answer.refresh_token = refresh;
    }
    return answer;
  }

  const routes = [
    ['POST', /^auth\/login$/, (req, body) => {
      const { email, password } = jsonObject(body);
      const user = USERS.find((u) => u.email === email && u.password === password);
      if (user === undefined) throw new HttpError(401, 'invalid_credentials', 'wrong e-mail or password');
      return [200, issueTokens(user, null)];
    }],

    ['GET', /^auth\/me$/, (req) => {
      const { user } = authenticate(req);
      const profile = { id: user.id, email: user.email };
      if (user.full_name !== undefined) profile.full_name = user.full_name;
      profile.tenants = user.memberships.map((m) => ({ ...TENANTS[m.tenant], role_code: m.role_code }));
      return [200, profile];
    }],

    ['POST', /^auth\/switch-tenant$/, (req, body) => {
      const grant = authenticate(req);
      const { tenant_id: tenantId, refresh_token: refresh } = jsonObject(body);
      const refreshGrant = state.refreshTokens.get(refresh);
      if (refreshGrant === undefined || refreshGrant.userId !== grant.userId) {
        throw new HttpError(401, 'invalid_refresh_token', 'unknown refresh token');
      }
      if (!grant.user.memberships.some((m) => m.tenant === tenantId)) {
        throw new HttpError(403, 'not_a_member', 'the user is not a member of this store');
      }
      // The old pair is spent.
      state.refreshTokens.delete(refresh);
      state.accessTokens.delete(refreshGrant.access);
      state.accessTokens.delete(grant.token);
      return [200, issueTokens(grant.user, tenantId)];
    }],

    ['POST', /^auth\/logout$/, (req, body) => {
      const grant = authenticate(req);
      const { refresh_token: refresh } = jsonObject(body);
      const refreshGrant = state.refreshTokens.get(refresh);
      if (refreshGrant !== undefined && refreshGrant.userId === grant.userId) {
        state.refreshTokens.delete(refresh);
        state.accessTokens.delete(refreshGrant.access);
      }
      state.accessTokens.delete(grant.token);
      return [204, undefined];
    }],

    ['GET', /^pos\/registers$/, (req) => {
      const grant = authenticate(req);
      return [200, REGISTERS[tenantOf(req, grant)] ?? []];
    }],

    ['POST', /^pos\/registers\/([^/]+)\/working-session$/, (req, body, [registerId]) => {
      const grant = authenticate(req);
      const tenantId = tenantOf(req, grant);
      registerOf(tenantId, registerId);
      if (body !== '') jsonObject(body);
      // The register's open session is resumed; without one a new one starts.
      const session = openSessionOf(registerId) ?? openSession(tenantId, registerId, grant.userId, '0.00');
      return [200, { started: true, session: sessionView(session) }];
    }],

    ['POST', /^pos\/registers\/([^/]+)\/open-day$/, (req, body, [registerId]) => {
      const grant = authenticate(req);
      const tenantId = tenantOf(req, grant);
      registerOf(tenantId, registerId);
      const callKey = shiftCallKey(req, tenantId, 'open-day');
      const replay = callKey === undefined ? undefined : state.shiftCallsByKey.get(callKey);
      if (replay !== undefined) return [replay.status, replay.body];
      const { opening_float: openingFloat } = jsonObject(body);
      if (typeof openingFloat !== 'string' || !MONEY.test(openingFloat)) {
        throw new HttpError(422, 'invalid_opening_float', 'opening_float must be a decimal text');
      }
      const open = openSessionOf(registerId);
      if (open !== undefined) {
        throw new HttpError(409, 'session_already_open', `register ${registerId} already has session ${open.id}`);
      }
      return rememberShiftCall(callKey, 201, { session: sessionView(openSession(tenantId, registerId, grant.userId, openingFloat)) });
    }],

    ['POST', /^pos\/sessions\/([^/]+)\/close$/, (req, body, [sessionId]) => {
      const grant = authenticate(req);
      const tenantId = tenantOf(req, grant);
      const session = sessionOf(tenantId, sessionId);
      const callKey = shiftCallKey(req, tenantId, 'close');
      const replay = callKey === undefined ? undefined : state.shiftCallsByKey.get(callKey);
      if (replay !== undefined) return [replay.status, replay.body];
      const { counted_cash: counted } = jsonObject(body);
      if (counted !== null && typeof counted !== 'string') {
        throw new HttpError(422, 'invalid_counted_cash', 'counted_cash must be a text or null');
      }
      if (session.closedAt !== null) throw new HttpError(409, 'session_closed', 'the session is already closed');
      session.closedAt = new Date().toISOString();
      session.countedCash = counted;
      return rememberShiftCall(callKey, 200, {
        closed: true,
        session: { ...sessionView(session), closed_at: session.closedAt, counted_cash: counted },
      });
    }],

    ['GET', /^pos\/stock$/, (req, body, params, url) => {
      const grant = authenticate(req);
      tenantOf(req, grant);
      const term = (url.searchParams.get('term') ?? '').trim().toLowerCase();
      const matches = (product) =>
        [product.name, product.product_title, product.sku, product.barcode, product.category].some((field) =>
          field.toLowerCase().includes(term),
        );
      return [200, state.catalogue.filter((product) => term === '' || matches(product))];
    }],

    ['POST', /^pos\/sessions\/([^/]+)\/scan$/, (req, body, [sessionId]) => {
      const grant = authenticate(req);
      const session = sessionOf(tenantOf(req, grant), sessionId);
      if (session.closedAt !== null) throw new HttpError(409, 'session_closed', 'the session is closed');
      const { identifier_type: kind, value } = jsonObject(body);
      if (kind !== 'barcode' || typeof value !== 'string') {
        throw new HttpError(422, 'invalid_identifier', 'identifier_type must be "barcode" and value a text');
      }
      const product = state.catalogue.find((p) => p.barcode === value);
      if (product === undefined) throw new HttpError(404, 'product_not_found', `no product has barcode ${value}`);
      return [200, product];
    }],

    ['POST', /^pos\/registers\/([^/]+)\/sales$/, (req, body, [registerId]) => {
      const grant = authenticate(req);
      const tenantId = tenantOf(req, grant);
      registerOf(tenantId, registerId);
      const key = req.headers['idempotency-key'];
      if (!key) throw new HttpError(400, 'idempotency_key_required', 'Idempotency-Key header is required');
      const replay = state.salesByKey.get(`${tenantId}\u0000${key}`);
      if (replay !== undefined) return [replay.status, replay.body];

      const { items, payments } = jsonObject(body);
      if (!Array.isArray(items) || items.length === 0) throw new HttpError(422, 'invalid_items', 'items must be a non-empty list');
      let total = 0n;
      const lines = items.map((item) => {
        const product = state.catalogue.find((p) => p.variant_id === item?.variant_id);
        if (product === undefined) throw new HttpError(422, 'unknown_variant', `unknown variant_id ${item?.variant_id}`);
        if (!Number.isSafeInteger(item.quantity) || item.quantity <= 0) {
          throw new HttpError(422, 'invalid_quantity', 'quantity must be a positive integer');
        }
        const lineTotal = toCents(product.price) * BigInt(item.quantity);
        total += lineTotal;
        return { variant_id: product.variant_id, quantity: item.quantity, unit_price: product.price, total: fromCents(lineTotal) };
      });
      if (!Array.isArray(payments)) throw new HttpError(422, 'invalid_payments', 'payments must be a list');
      for (const payment of payments) {
        if (!isObject(payment) || (payment.method !== 'cash' && payment.method !== 'card')) {
          throw new HttpError(422, 'invalid_payment_method', 'payment method must be "cash" or "card"');
        }
        if (typeof payment.amount !== 'string' || !MONEY.test(payment.amount)) {
          throw new HttpError(422, 'invalid_payment_amount', 'payment amount must be a decimal text');
        }
      }

      const number = state.nextSale++;
      const sale = {
        order_id: `ord_${String(number).padStart(6, '0')}`,
        receipt_number: `RCP-${String(number).padStart(6, '0')}`,
        grand_total: fromCents(total),
        tenant_id: tenantId,
        register_id: registerId,
        // The register's open working session when the sale was stored (null without one).
        session_id: openSessionOf(registerId)?.id ?? null,
        idempotency_key: key,
        items: lines,
        payments: payments.map((p) => ({ method: p.method, amount: p.amount })),
      };
      state.sales.push(sale);
      const answer = { status: 201, body: { order_id: sale.order_id, receipt_number: sale.receipt_number, grand_total: sale.grand_total } };
      state.salesByKey.set(`${tenantId}\u0000${key}`, answer);
      return [answer.status, answer.body];
    }],
  ];

  function route(req, path, url, body) {
    const endpoint = path.slice('/api/v1/'.length);
    for (const [method, pattern, handler] of routes) {
      const match = pattern.exec(endpoint);
      if (match === null) continue;
      if (req.method !== method) throw new HttpError(405, 'method_not_allowed', `${req.method} is not allowed here`);
      return handler(req, body, match.slice(1).map(pathSegment), url);
    }
    throw new HttpError(404, 'not_found', `no endpoint ${path}`);
  }

  /** The answer of a route, or of its failure, as [status, body]. */
  function routeAnswer(req, path, url, body) {
    try {
      return route(req, path, url, body);
    } catch (err) {
      if (err instanceof HttpError) return [err.status, { error: err.error, message: err.message }];
      throw err;
    }
  }

  /** A sale request under a control: dropped, held, delayed, failed or answered without its receipt number. */
  async function controlledSale(control, req, res, path, url, body, origin) {
    if (control.action === 'portal') {
      sendPortal(res, origin);
      return;
    }
    if (control.action === 'redirect') {
      res.writeHead(302, { ...corsHeaders(origin), Location: PORTAL_PATH, 'Content-Length': 0 });
      res.end();
      return;
    }
    if (control.action === 'fail') {
      send(res, control.status, control.body, origin);
      return;
    }
    if (control.action === 'delay') {
      await new Promise((resolve) => setTimeout(resolve, control.delayMs));
      if (res.destroyed) return;
      const [status, answer] = routeAnswer(req, path, url, body);
      send(res, status, answer, origin);
      return;
    }
    // drop, hang and no-receipt: stored first when asked (no-receipt always is).
    let answer = [0, undefined];
    if (control.store || control.action === 'no-receipt') answer = routeAnswer(req, path, url, body);
    if (control.action === 'drop') {
      res.destroy();
    } else if (control.action === 'no-receipt') {
      const [status, sent] = answer;
      const { receipt_number: _dropped, ...rest } = isObject(sent) ? sent : {};
      send(res, status, status >= 200 && status < 300 ? rest : sent, origin);
    }
    // hang: no answer ever; the connection stays open until the client or close() ends it.
  }

  // A request meets, in order: its request delay; an override, which answers
  // in place of the route (nothing acts); a lost answer, where the route acts
  // and its answer is thrown away; and for a sale, the sale controls.
  return async function handleApi(req, res, path, url, body, origin) {
    if (!(await afterRequestDelay(state, req, res, path))) return;
    const override = useMatching(state.overrides, req, path);
    if (override !== undefined) {
      send(res, override.status, override.body, origin, override.location);
      return;
    }
    if (useMatching(state.lostAnswers, req, path) !== undefined) {
      // An error the route answers is lost just the same; only a fault of the server itself still answers 500.
      routeAnswer(req, path, url, body);
      res.destroy();
      return;
    }
    if (req.method === 'POST' && SALE_PATH.test(path) && state.saleControls.length > 0) {
      const control = state.saleControls[0];
      if (control.times !== 0 && --control.times === 0) state.saleControls.shift();
      await controlledSale(control, req, res, path, url, body, origin);
      return;
    }
    const [status, answer] = route(req, path, url, body);
    send(res, status, answer, origin);
  };
}

// -- Slow answers ----------------------------------------------------------
// A request delay holds the answers to requests of one method and path
// (without query) back for a while, like a slow server: `times` requests
// (default 1; 0 for every one until cleared), each answered as usual once
// `delayMs` have passed.

/** Checks a request delay (see delayRequests) and fills its defaults. */
function requestDelayOf(spec) {
  if (!isObject(spec) || typeof spec.method !== 'string' || typeof spec.path !== 'string') {
    throw new HttpError(400, 'invalid_request_delay', 'method and path are required');
  }
  const times = spec.times ?? 1;
  if (!Number.isInteger(spec.delayMs) || spec.delayMs < 0) throw new HttpError(400, 'invalid_request_delay', 'delayMs must be a whole number');
  if (!Number.isInteger(times) || times < 0) throw new HttpError(400, 'invalid_request_delay', 'times must be a whole number, 0 for every request');
  return { method: spec.method.toUpperCase(), path: spec.path, delayMs: spec.delayMs, times };
}

/**
 * The first entry of `list` ({method, path, times}) for this request, counted
 * as used: one with `times` used up leaves the list (0 never does).
 */
function useMatching(list, req, path) {
  const index = list.findIndex((entry) => entry.method === req.method && entry.path === path);
  if (index < 0) return undefined;
  const entry = list[index];
  if (entry.times !== 0 && --entry.times === 0) list.splice(index, 1);
  return entry;
}

/** Waits out the first request delay that matches; false when the client left meanwhile. */
async function afterRequestDelay(state, req, res, path) {
  const delay = useMatching(state.requestDelays, req, path);
  if (delay === undefined) return true;
  await new Promise((resolve) => setTimeout(resolve, delay.delayMs));
  return !res.destroyed;
}

// -- Lost answers ----------------------------------------------------------
// A lost answer lets a request of one method and path (without query) act as
// usual, a session closed or a sale stored, and then closes the connection
// without answering, like a network that loses the reply: `times` requests
// (default 1; 0 for every one until the overrides are cleared).

/** Checks a lost answer (see loseAnswer) and fills its defaults. */
function lostAnswerOf(spec) {
  if (!isObject(spec) || typeof spec.method !== 'string' || typeof spec.path !== 'string') {
    throw new HttpError(400, 'invalid_lost_answer', 'method and path are required');
  }
  const times = spec.times ?? 1;
  if (!Number.isInteger(times) || times < 0) throw new HttpError(400, 'invalid_lost_answer', 'times must be a whole number, 0 for every request');
  return { method: spec.method.toUpperCase(), path: spec.path, times };
}

const SALE_PATH = /^\/api\/v1\/pos\/registers\/[^/]+\/sales$/;
const SALE_ACTIONS = ['drop', 'hang', 'delay', 'fail', 'no-receipt', 'portal', 'redirect'];

/** Checks a sale control (see saleControl) and fills its defaults. */
function saleControlOf(spec) {
  if (!isObject(spec) || !SALE_ACTIONS.includes(spec.action)) {
    throw new HttpError(400, 'invalid_sale_control', `action must be one of ${SALE_ACTIONS.join(', ')}`);
  }
  const times = spec.times ?? 1;
  if (!Number.isInteger(times) || times < 0) throw new HttpError(400, 'invalid_sale_control', 'times must be a whole number, 0 for every request');
  if (spec.action === 'fail' && !Number.isInteger(spec.status)) throw new HttpError(400, 'invalid_sale_control', 'fail needs a status');
  if (spec.action === 'delay' && !(Number.isInteger(spec.delayMs) && spec.delayMs >= 0)) {
    throw new HttpError(400, 'invalid_sale_control', 'delay needs delayMs');
  }
  return { action: spec.action, store: spec.store === true, status: spec.status, body: spec.body, delayMs: spec.delayMs, times };
}

// ---------------------------------------------------------------------------
// The server

/**
 * Builds the server without listening. `state` holds everything it knows;
 * `reset()` forgets the recorded requests and every change to the data.
 */
export function createTestServer({ log } = {}) {
  let state = freshState();
  let handleApi = createApi(state);

  const reset = () => {
    state = freshState();
    handleApi = createApi(state);
  };

  const server = http.createServer(async (req, res) => {
    const origin = req.headers.origin;
    try {
      const url = new URL(req.url ?? '/', 'http://test-server.invalid');
      const path = url.pathname;
      const body = await readBody(req);

      if (path.startsWith('/__test__/')) {
        handleControl(req, res, path, body, origin);
        return;
      }

      const headers = [];
      for (let i = 0; i + 1 < req.rawHeaders.length; i += 2) headers.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
      state.requests.push({ method: req.method, path: req.url, headers, body, at: Date.now() });
      log?.(`${req.method} ${req.url}`);

      if (req.method === 'OPTIONS') {
        if (origin === undefined || !isAllowedOrigin(origin)) {
          send(res, 403, undefined, undefined);
          return;
        }
        res.writeHead(204, {
          ...corsHeaders(origin),
          'Access-Control-Allow-Methods': ALLOWED_METHODS,
          'Access-Control-Allow-Headers': ALLOWED_HEADERS.join(', '),
          'Access-Control-Max-Age': '600',
        });
        res.end();
        return;
      }
      if (path === PORTAL_PATH) {
        sendPortal(res, origin);
        return;
      }
      if (!path.startsWith('/api/v1/')) throw new HttpError(404, 'not_found', `no endpoint ${path}`);
      await handleApi(req, res, path, url, body, origin);
    } catch (err) {
      if (res.headersSent) {
        res.destroy();
        return;
      }
      if (err instanceof HttpError) {
        send(res, err.status, { error: err.error, message: err.message }, origin);
      } else {
        send(res, 500, { error: 'internal', message: String(err?.message ?? err) }, origin);
      }
    }
  });

  function handleControl(req, res, path, body, origin) {
    if (req.method === 'OPTIONS') {
      res.writeHead(204, { ...corsHeaders(origin), 'Access-Control-Allow-Methods': 'GET, POST', 'Access-Control-Allow-Headers': 'Content-Type' });
      res.end();
    } else if (req.method === 'GET' && path === '/__test__/requests') {
      send(res, 200, state.requests, origin);
    } else if (req.method === 'GET' && path === '/__test__/sales') {
      send(res, 200, state.sales, origin);
    } else if (req.method === 'GET' && path === '/__test__/sessions') {
      send(res, 200, sessionList(), origin);
    } else if (req.method === 'POST' && path === '/__test__/clear-overrides') {
      clearOverrides();
      send(res, 204, undefined, origin);
    } else if (req.method === 'POST' && path === '/__test__/reset') {
      reset();
      send(res, 204, undefined, origin);
    } else if (req.method === 'POST' && path === '/__test__/clear-requests') {
      state.requests = [];
      send(res, 204, undefined, origin);
    } else if (req.method === 'POST' && path === '/__test__/override') {
      addOverride(jsonObject(body));
      send(res, 204, undefined, origin);
    } else if (req.method === 'POST' && path === '/__test__/sale-control') {
      state.saleControls.push(saleControlOf(jsonBody(body)));
      send(res, 204, undefined, origin);
    } else if (req.method === 'POST' && path === '/__test__/lose-answer') {
      state.lostAnswers.push(lostAnswerOf(jsonBody(body)));
      send(res, 204, undefined, origin);
    } else if (req.method === 'POST' && path === '/__test__/request-delay') {
      state.requestDelays.push(requestDelayOf(jsonBody(body)));
      send(res, 204, undefined, origin);
    } else if (req.method === 'POST' && path === '/__test__/clear-sale-controls') {
      state.saleControls = [];
      send(res, 204, undefined, origin);
    } else if (req.method === 'POST' && path === '/__test__/bench-articles') {
      setBenchArticles(jsonObject(body).count);
      send(res, 204, undefined, origin);
    } else {
      throw new HttpError(404, 'not_found', `no test control ${req.method} ${path}`);
    }
  }

  function setBenchArticles(count) {
    if (!Number.isSafeInteger(count) || count < 0) throw new HttpError(400, 'invalid_count', 'count must be a whole number');
    state.catalogue = [...CATALOGUE, ...benchArticles(count)];
  }

  function addOverride({ method, path, status, body, location, times = 1 }) {
    if (typeof method !== 'string' || typeof path !== 'string' || !Number.isInteger(status)) {
      throw new HttpError(400, 'invalid_override', 'method, path and status are required');
    }
    if (location !== undefined && typeof location !== 'string') throw new HttpError(400, 'invalid_override', 'location must be a text');
    if (!Number.isInteger(times) || times < 0) throw new HttpError(400, 'invalid_override', 'times must be a whole number, 0 for every request');
    state.overrides.push({ method: method.toUpperCase(), path, status, body, location, times });
  }

  function clearOverrides() {
    state.overrides = [];
    state.lostAnswers = [];
  }

  /** The working sessions, in the order they were opened. */
  function sessionList() {
    return [...state.sessions.values()].map((s) => ({
      id: s.id,
      register_id: s.registerId,
      opened_at: s.openedAt,
      opening_float: s.openingFloat,
      closed_at: s.closedAt,
      counted_cash: s.countedCash,
    }));
  }

  return {
    server,
    /** Every request received since the start or the last reset (test controls excluded). */
    requests: () => structuredClone(state.requests),
    /** The sales stored since the start or the last reset. */
    sales: () => structuredClone(state.sales),
    /** The working sessions opened since the start or the last reset, with their close. */
    sessions: () => sessionList(),
    reset,
    /** Forgets the recorded requests only; tokens, sessions and sales stay. */
    clearRequests: () => {
      state.requests = [];
    },
    /**
     * Answers the next request of `method` to `path` (such as "/api/v1/auth/me")
     * with `status` and `body` (JSON, a plain text, or undefined for none), once;
     * with `location`, the answer carries that Location header (a redirect).
     */
    override: (spec) => addOverride(spec),
    /** Forgets every override and lost answer not yet used up. */
    clearOverrides,
    /**
     * Lets the next `times` requests (default 1; 0 for every one until the
     * overrides are cleared) of `method` to `path` (such as
     * "/api/v1/pos/sessions/ws_0001/close", no query) act as usual, then closes
     * the connection without an answer. An override for the same request wins.
     */
    loseAnswer: (spec) => {
      state.lostAnswers.push(lostAnswerOf(spec));
    },
    /**
     * What the next sale request (POST /api/v1/pos/registers/{id}/sales, any
     * register) meets instead of the plain answer; controls queue up and each
     * serves `times` requests (default 1; 0 for every request until cleared):
     *   {action: 'drop'}                 the connection is closed, no answer; with store: true the sale is stored first
     *   {action: 'hang'}                 no answer ever; with store: true the sale is stored first
     *   {action: 'delay', delayMs}       the plain answer, that much later
     *   {action: 'fail', status, body}   that answer, nothing stored
     *   {action: 'no-receipt'}           stored and answered without receipt_number
     *   {action: 'portal'}               200 with an HTML page (a guest network's sign-in page), nothing stored
     *   {action: 'redirect'}             302 to that page (at PORTAL_PATH), nothing stored
     */
    saleControl: (spec) => {
      state.saleControls.push(saleControlOf(spec));
    },
    /** Forgets every sale control. */
    clearSaleControls: () => {
      state.saleControls = [];
    },
    /** Serves the sample catalogue followed by `count` generated articles (`benchArticles`). */
    benchArticles: (count) => setBenchArticles(count),
    /**
     * Holds back the answers to the next `times` requests (default 1; 0 for
     * every one until reset) of `method` to `path` (such as
     * "/api/v1/pos/stock", no query) by `delayMs`.
     */
    delayRequests: (spec) => {
      state.requestDelays.push(requestDelayOf(spec));
    },
  };
}

/**
 * Starts the server on the loopback host. `port` 0 picks a free port.
 * Resolves with { url, requests(), sales(), reset(), clearRequests(), override(),
 * loseAnswer(), saleControl(), clearSaleControls(), close() }.
 */
export async function startTestServer({ port = 0, host = '127.0.0.1', log } = {}) {
  const testServer = createTestServer({ log });
  const { server } = testServer;
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve();
    });
  });
  const address = server.address();
  const shownHost = address.family === 'IPv6' ? `[${address.address}]` : address.address;
  return {
    url: `http://${shownHost}:${address.port}`,
    requests: testServer.requests,
    sales: testServer.sales,
    sessions: testServer.sessions,
    clearOverrides: testServer.clearOverrides,
    reset: testServer.reset,
    clearRequests: testServer.clearRequests,
    override: testServer.override,
    loseAnswer: testServer.loseAnswer,
    saleControl: testServer.saleControl,
    clearSaleControls: testServer.clearSaleControls,
    benchArticles: testServer.benchArticles,
    delayRequests: testServer.delayRequests,
    close: () =>
      new Promise((resolve, reject) => {
        server.close((err) => (err ? reject(err) : resolve()));
        server.closeAllConnections();
      }),
  };
}

function parseArgs(argv) {
  const options = { port: 0, host: '127.0.0.1' };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const [name, inline] = arg.split('=', 2);
    const value = inline ?? argv[++i];
    if (name === '--port' && /^\d+$/.test(value ?? '') && Number(value) <= 65535) options.port = Number(value);
    else if (name === '--host' && ['127.0.0.1', 'localhost', '::1'].includes(value)) options.host = value;
    else throw new Error(`usage: server.mjs [--port N] [--host 127.0.0.1|localhost|::1] (bad argument ${arg})`);
  }
  return options;
}

function isMain() {
  if (process.argv[1] === undefined) return false;
  try {
    return realpathSync(process.argv[1]) === realpathSync(fileURLToPath(import.meta.url));
  } catch {
    return false;
  }
}

if (isMain()) {
  let options;
  try {
    options = parseArgs(process.argv.slice(2));
  } catch (err) {
    process.stderr.write(`${err.message}\n`);
    process.exit(2);
  }
  const running = await startTestServer({ ...options, log: (line) => process.stderr.write(`${line}\n`) });
  process.stdout.write(`${running.url}\n`);
  const stop = () => {
    running.close().finally(() => process.exit(0));
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}
