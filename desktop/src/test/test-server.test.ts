// @vitest-environment node
// The back-office test server's own edges and its sale controls, which the
// client's outage tests rely on.
import { request as httpRequest } from "node:http";

import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { PORTAL_PAGE, type RunningTestServer, startTestServer } from "../../test-server/server.mjs";

let server: RunningTestServer;
let token = "";

beforeAll(async () => {
  server = await startTestServer({ port: 0 });
});

afterAll(async () => {
  await server?.close();
});

beforeEach(async () => {
  server.reset();
  const answer = await fetch(`${server.url}/api/v1/auth/login`, {
    method: "POST",
    body: JSON.stringify({ email: "cashier@zelqora.test", password: "cashier-pass-1" }),
  });
  token = ((await answer.json()) as { access_token: string }).access_token;
});

const SALE = { items: [{ variant_id: "var_1002", quantity: 2 }], payments: [{ method: "cash", amount: "13.00" }] };

function postSale(key: string, signal?: AbortSignal) {
  return fetch(`${server.url}/api/v1/pos/registers/reg_riyadh_1/sales`, {
    method: "POST",
    headers: { Authorization: `Bearer ${token}`, "X-Tenant-Id": "t_riyadh", "Idempotency-Key": key },
    body: JSON.stringify(SALE),
    signal,
  });
}

describe("edges", () => {
  it("answers a body over its limit with 413 instead of resetting the connection", async () => {
    const status = await new Promise<number>((resolve, reject) => {
      const req = httpRequest(`${server.url}/api/v1/auth/login`, { method: "POST" }, (res) => {
        res.resume();
        resolve(res.statusCode ?? 0);
      });
      req.on("error", reject);
      req.end(Buffer.alloc((1 << 20) + 1, 0x20));
    });
    expect(status).toBe(413);
  });

  it("answers a malformed percent-escape in a path segment with 400", async () => {
    const answer = await fetch(`${server.url}/api/v1/pos/registers/reg%zz/sales`, {
      method: "POST",
      headers: { Authorization: `Bearer ${token}`, "Idempotency-Key": "k" },
      body: JSON.stringify(SALE),
    });
    expect(answer.status).toBe(400);
    expect(await answer.json()).toMatchObject({ error: "invalid_path" });
  });
});

describe("sale controls", () => {
  it("stores a sale whose answer is lost, and the same key again stores nothing", async () => {
    server.saleControl({ action: "drop", store: true });
    await expect(postSale("k-drop")).rejects.toThrow();
    expect(server.sales().map((s) => s.idempotency_key)).toEqual(["k-drop"]);
    const again = await postSale("k-drop");
    expect(again.status).toBe(201);
    expect(await again.json()).toHaveProperty("receipt_number", server.sales()[0]!.receipt_number);
    expect(server.sales()).toHaveLength(1);
  });

  it.each([
    ["hang, stored", { action: "hang", store: true } as const, 1],
    ["hang", { action: "hang" } as const, 0],
  ])("%s: no answer arrives", async (_case, control, stored) => {
    server.saleControl(control);
    await expect(postSale("k-hang", AbortSignal.timeout(300))).rejects.toThrow();
    expect(server.sales()).toHaveLength(stored);
  });

  it("fails, delays and drops the receipt number in the order queued, then answers plainly", async () => {
    server.saleControl({ action: "fail", status: 503, body: "busy", times: 2 });
    server.saleControl({ action: "no-receipt" });
    server.saleControl({ action: "delay", delayMs: 200 });
    expect((await postSale("a")).status).toBe(503);
    expect((await postSale("a")).status).toBe(503);
    const bare = await postSale("a");
    expect(bare.status).toBe(201);
    expect(await bare.json()).not.toHaveProperty("receipt_number");
    const started = Date.now();
    const late = await postSale("b");
    expect(Date.now() - started).toBeGreaterThanOrEqual(190);
    expect(await late.json()).toHaveProperty("receipt_number");
    expect((await postSale("c")).status).toBe(201);
    expect(server.sales().map((s) => s.idempotency_key)).toEqual(["a", "b", "c"]);
  });

  it("answers as a guest network's page would: 200 with HTML, or a redirect to it; nothing stored", async () => {
    server.saleControl({ action: "portal" });
    server.saleControl({ action: "redirect" });
    const portal = await postSale("k-portal");
    expect([portal.status, portal.headers.get("content-type"), await portal.text()]).toEqual([200, "text/html; charset=utf-8", PORTAL_PAGE]);
    const redirect = await fetch(`${server.url}/api/v1/pos/registers/reg_riyadh_1/sales`, {
      method: "POST",
      headers: { Authorization: `Bearer ${token}`, "Idempotency-Key": "k-portal" },
      body: JSON.stringify(SALE),
      redirect: "manual",
    });
    expect([redirect.status, redirect.headers.get("location")]).toEqual([302, "/portal"]);
    const followed = await fetch(`${server.url}/portal`);
    expect([followed.status, await followed.text()]).toEqual([200, PORTAL_PAGE]);
    expect(server.sales()).toEqual([]);
  });

  it("keeps a control with times 0 until it is cleared, also over HTTP", async () => {
    const control = await fetch(`${server.url}/__test__/sale-control`, {
      method: "POST",
      body: JSON.stringify({ action: "fail", status: 500, times: 0 }),
    });
    expect(control.status).toBe(204);
    for (const key of ["x", "y", "z"]) expect((await postSale(key)).status).toBe(500);
    await fetch(`${server.url}/__test__/clear-sale-controls`, { method: "POST" });
    expect((await postSale("x")).status).toBe(201);
    const refused = await fetch(`${server.url}/__test__/sale-control`, { method: "POST", body: JSON.stringify({ action: "explode" }) });
    expect(refused.status).toBe(400);
  });
});

describe("request delays", () => {
  it("holds back the answers to one method and path as many times as asked, then answers at once", async () => {
    server.delayRequests({ method: "get", path: "/api/v1/pos/stock", delayMs: 300, times: 2 });
    const stock = async () => {
      const started = Date.now();
      const answer = await fetch(`${server.url}/api/v1/pos/stock?term=x`, { headers: { Authorization: `Bearer ${token}`, "X-Tenant-Id": "t_riyadh" } });
      expect(answer.status).toBe(200);
      return Date.now() - started;
    };
    const [first, second] = await Promise.all([stock(), stock()]);
    expect(Math.min(first, second)).toBeGreaterThanOrEqual(290);
    expect(await stock()).toBeLessThan(290);
    const refused = await fetch(`${server.url}/__test__/request-delay`, { method: "POST", body: JSON.stringify({ method: "GET", path: "/x" }) });
    expect(refused.status).toBe(400);
  });
});

function postShift(path: string, body: object, key?: string) {
  return fetch(`${server.url}/api/v1/pos/${path}`, {
    method: "POST",
    headers: { Authorization: `Bearer ${token}`, "X-Tenant-Id": "t_riyadh", ...(key === undefined ? {} : { "Idempotency-Key": key }) },
    body: JSON.stringify(body),
  });
}

async function statusAndBody(answer: Promise<Response>) {
  const response = await answer;
  return [response.status, await response.json()];
}

describe("shift calls with an Idempotency-Key", () => {
  it("answers the same key again with the first answer and acts once; errors and other calls are judged anew", async () => {
    const opened = await statusAndBody(postShift("registers/reg_riyadh_1/open-day", { opening_float: "50.00" }, "k-open"));
    expect(opened).toMatchObject([201, { session: { id: "ws_0001", opening_float: "50.00" } }]);
    expect(await statusAndBody(postShift("registers/reg_riyadh_1/open-day", { opening_float: "70.00" }, "k-open"))).toEqual(opened);
    // An error is not remembered: "k-later" is judged again once the register is free (below).
    expect((await postShift("registers/reg_riyadh_1/open-day", { opening_float: "10.00" }, "k-later")).status).toBe(409);
    expect(server.sessions().map((s) => [s.id, s.opening_float])).toEqual([["ws_0001", "50.00"]]);

    const closed = await statusAndBody(postShift("sessions/ws_0001/close", { counted_cash: "48.50" }, "k-close"));
    expect(closed).toMatchObject([200, { closed: true, session: { id: "ws_0001", counted_cash: "48.50" } }]);
    expect(await statusAndBody(postShift("sessions/ws_0001/close", { counted_cash: "99.00" }, "k-close"))).toEqual(closed);
    expect((await postShift("sessions/ws_0001/close", { counted_cash: "48.50" })).status).toBe(409);
    expect(server.sessions()[0]).toMatchObject({ counted_cash: "48.50" });

    // A close's key is no open-day's key, nor a sale's.
    expect(await statusAndBody(postShift("registers/reg_riyadh_1/open-day", { opening_float: "10.00" }, "k-close"))).toMatchObject([
      201,
      { session: { id: "ws_0002" } },
    ]);
    expect((await postShift("sessions/ws_0002/close", { counted_cash: null }, "k-later")).status).toBe(200);
    expect(await statusAndBody(postShift("registers/reg_riyadh_1/open-day", { opening_float: "10.00" }, "k-later"))).toMatchObject([
      201,
      { session: { id: "ws_0003" } },
    ]);
    expect((await postSale("k-close")).status).toBe(201);
    expect(server.sales()).toHaveLength(1);
    expect(server.sessions().map((s) => s.id)).toEqual(["ws_0001", "ws_0002", "ws_0003"]);
  });
});

describe("lost answers", () => {
  const CLOSE = "/api/v1/pos/sessions/ws_0001/close";

  beforeEach(async () => {
    expect((await postShift("registers/reg_riyadh_1/open-day", { opening_float: "50.00" })).status).toBe(201);
  });

  it("closes the session yet loses the answer as many times as asked, then the key's retry gets the close", async () => {
    const control = await fetch(`${server.url}/__test__/lose-answer`, { method: "POST", body: JSON.stringify({ method: "post", path: CLOSE, times: 2 }) });
    expect(control.status).toBe(204);
    await expect(postShift("sessions/ws_0001/close", { counted_cash: "48.50" }, "k-close")).rejects.toThrow();
    expect(server.sessions()).toEqual([expect.objectContaining({ id: "ws_0001", counted_cash: "48.50", closed_at: expect.any(String) })]);
    await expect(postShift("sessions/ws_0001/close", { counted_cash: "48.50" }, "k-close")).rejects.toThrow();
    expect(await statusAndBody(postShift("sessions/ws_0001/close", { counted_cash: "48.50" }, "k-close"))).toMatchObject([
      200,
      { closed: true, session: { counted_cash: "48.50" } },
    ]);
    expect(() => server.loseAnswer({ method: "POST", path: CLOSE, times: -1 })).toThrow();
    const refused = await fetch(`${server.url}/__test__/lose-answer`, { method: "POST", body: JSON.stringify({ path: CLOSE }) });
    expect(refused.status).toBe(400);
  });

  it("yields to an override, which acts on nothing, and is forgotten with the overrides", async () => {
    server.loseAnswer({ method: "POST", path: CLOSE, times: 0 });
    server.override({ method: "POST", path: CLOSE, status: 503, body: "busy" });
    expect((await postShift("sessions/ws_0001/close", { counted_cash: "1.00" })).status).toBe(503);
    expect(server.sessions()[0]).toMatchObject({ closed_at: null });
    expect((await fetch(`${server.url}/__test__/clear-overrides`, { method: "POST" })).status).toBe(204);
    expect((await postShift("sessions/ws_0001/close", { counted_cash: "1.00" })).status).toBe(200);
  });
});
