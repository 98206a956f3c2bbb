import { IDBFactory } from "fake-indexeddb";
import { afterEach, describe, expect, it, vi } from "vitest";

import { createNoopPlatform } from "../platform";
import type { AuthSession, HttpRequestOptions, Platform } from "../platform";
import { Connection } from "../shared/connection";
import { httpFailure, RIYADH_CASHIER } from "../test/fixtures";
import { openDatabaseWith } from "./db";
import { answerClass, Outbox, type OutboxRecord, retryPauseMs } from "./outbox";

const SERVER = "http://127.0.0.1:8787";
const BODY = { items: [{ variant_id: "var_1002", quantity: 2 }], payments: [{ method: "cash", amount: "13.00" }] };

const named = (name: string) => Object.assign(new Error(name), { name });

type Answer = (endpoint: string, options?: HttpRequestOptions) => Promise<unknown>;

/** An outbox on a fresh database, with the session, address and server answers under the test's hand. */
async function setUp() {
  let now = 1_000_000;
  const state: { session: AuthSession | null; server: string; answer: Answer } = {
    session: RIYADH_CASHIER,
    server: SERVER,
    answer: async () => ({ receipt_number: "RCP-000001" }),
  };
  const request = vi.fn((endpoint: string, options?: HttpRequestOptions) => state.answer(endpoint, options));
  const base = createNoopPlatform();
  const platform: Platform = {
    ...base,
    auth: { ...base.auth, getSession: async () => state.session },
    runtime: { ...base.runtime, apiBaseUrl: async () => state.server },
    http: { request: request as Platform["http"]["request"] },
  };
  const db = await openDatabaseWith(new IDBFactory());
  const connection = new Connection();
  const outbox = new Outbox(platform, { db: async () => db, now: () => now, connection });
  const byKey = async (key: string) => (await outbox.records()).find((r) => r.key === key) as OutboxRecord;
  return {
    state,
    request,
    outbox,
    connection,
    byKey,
    advance: (ms: number) => {
      now += ms;
    },
    now: () => now,
  };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("answers and pauses", () => {
  it.each([
    ["a 2xx answer", "sent", undefined],
    ["a 2xx answer that is not JSON", "sent", named("SyntaxError")],
    ["401", "paused", httpFailure(401)],
    ["408", "retry", httpFailure(408)],
    ["429", "retry", httpFailure(429)],
    ["500", "retry", httpFailure(500)],
    ["503", "retry", httpFailure(503)],
    ["no answer at all", "retry", new TypeError("Load failed")],
    ["the time limit", "retry", named("TimeoutError")],
    ["400", "refused", httpFailure(400)],
    ["404", "refused", httpFailure(404)],
    ["409", "refused", httpFailure(409)],
    ["422", "refused", httpFailure(422)],
  ])("%s: %s", (_case, expected, error) => {
    expect(answerClass(error)).toBe(expected);
  });

  it("pauses longer after each failed attempt, up to two minutes", () => {
    expect([1, 2, 3, 4, 5, 6, 7, 50].map(retryPauseMs)).toEqual([5_000, 10_000, 20_000, 40_000, 80_000, 120_000, 120_000, 120_000]);
  });

  it("keeps a sale the server did not take and sends it again, same key and body, once its pause is over", async () => {
    const { state, request, outbox, byKey, advance } = await setUp();
    state.answer = async () => Promise.reject(httpFailure(503, "busy"));
    const record = await outbox.record({ key: "pos_sale_1_1", registerId: "reg_1", body: BODY });
    expect(await outbox.post(record)).toBeNull();
    expect(await byKey("pos_sale_1_1")).toMatchObject({ status: "pending", attempts: 1, nextAttemptAt: 1_005_000 });

    // Not before its pause is over...
    state.answer = async () => ({ receipt_number: "RCP-000009" });
    await outbox.drain();
    expect(request).toHaveBeenCalledTimes(1);
    advance(5_000);
    await outbox.drain();
    expect(request).toHaveBeenCalledTimes(2);
    expect(request.mock.calls[1]).toEqual([
      "pos/registers/reg_1/sales",
      { method: "POST", headers: { "Idempotency-Key": "pos_sale_1_1" }, body: BODY, timeoutMs: 10_000 },
    ]);
    expect(await byKey("pos_sale_1_1")).toMatchObject({ status: "sent", serverReceiptNumber: "RCP-000009" });
    expect(outbox.getSummary().waiting).toBe(0);
  });
});

describe("refused sales", () => {
  it("keeps a refused sale with the server's text, shows it, and never sends it again", async () => {
    const { state, request, outbox, byKey } = await setUp();
    state.answer = async () => Promise.reject(httpFailure(422, '{"error":"unknown_variant"}'));
    const record = await outbox.record({ key: "pos_sale_2_2", registerId: "reg_1", body: BODY });
    await outbox.post(record);
    expect(await byKey("pos_sale_2_2")).toMatchObject({ status: "refused", refusal: '{"error":"unknown_variant"}', bodyText: JSON.stringify(BODY) });
    await vi.waitFor(() => expect(outbox.getSummary().refused.map((r) => r.key)).toEqual(["pos_sale_2_2"]));
    expect(outbox.getSummary().waiting).toBe(0);
    // The receipt is printed after the answer: the list shows its number.
    await outbox.printed("pos_sale_2_2", "LOCAL-1797000000000");
    await vi.waitFor(() => expect(outbox.getSummary().refused.map((r) => r.receiptNumber)).toEqual(["LOCAL-1797000000000"]));

    state.answer = async () => ({ receipt_number: "RCP-1" });
    await outbox.drain(true);
    expect(request).toHaveBeenCalledTimes(1);
  });
});

describe("where a sale goes", () => {
  it("sends a sale only while signed in to its store, branch and server address", async () => {
    const { state, request, outbox, byKey } = await setUp();
    state.answer = async () => Promise.reject(new TypeError("Load failed"));
    await outbox.post(await outbox.record({ key: "k_riyadh", registerId: "reg_1", body: BODY }));
    expect(request).toHaveBeenCalledTimes(1);
    state.answer = async () => ({ receipt_number: "RCP-2" });

    const elsewhere: [string, AuthSession | null, string][] = [
      ["another store", { ...RIYADH_CASHIER, tenant: { id: "t_jeddah", name: "Jeddah Corner", subdomain: "jeddah" } }, SERVER],
      ["another branch", { ...RIYADH_CASHIER, branch: { id: "br_2", name: "فرع 2" } }, SERVER],
      ["another server", RIYADH_CASHIER, "https://other.example"],
      ["signed out", null, SERVER],
    ];
    for (const [, session, server] of elsewhere) {
      state.session = session;
      state.server = server;
      await outbox.drain(true);
    }
    expect(request).toHaveBeenCalledTimes(1);
    expect(await byKey("k_riyadh")).toMatchObject({ status: "pending", tenantId: "t_riyadh", branchId: "br_main", serverUrl: SERVER });

    state.session = RIYADH_CASHIER;
    state.server = SERVER;
    await outbox.drain(true);
    expect(request).toHaveBeenCalledTimes(2);
    expect(await byKey("k_riyadh")).toMatchObject({ status: "sent" });
  });

  it("sends a sale recorded without a register with the register active when it goes out", async () => {
    const { state, request, outbox, byKey } = await setUp();
    state.session = { ...RIYADH_CASHIER, register: undefined };
    state.answer = async (endpoint) => (endpoint === "pos/registers" ? [{ id: "reg_2", name: "كاشير 2" }] : { receipt_number: "RCP-3" });
    const record = await outbox.record({ key: "k_none", registerId: null, body: BODY });
    expect(record.path).toBeNull();
    await outbox.drain(true);
    expect(request.mock.calls.map(([endpoint]) => endpoint)).toEqual(["pos/registers", "pos/registers/reg_2/sales"]);
    expect(await byKey("k_none")).toMatchObject({ status: "sent", registerId: "reg_2", path: "pos/registers/reg_2/sales" });
  });

  it("sends oldest first, one at a time, and waits for a sign-in after a 401", async () => {
    const { state, request, outbox, connection, byKey, advance } = await setUp();
    state.answer = async () => Promise.reject(new TypeError("Load failed"));
    for (const key of ["k1", "k2", "k3"]) {
      await outbox.post(await outbox.record({ key, registerId: "reg_1", body: BODY }));
      advance(1);
    }
    let running = 0;
    let most = 0;
    state.answer = async (_endpoint, options) => {
      running += 1;
      most = Math.max(most, running);
      await new Promise((resolve) => setTimeout(resolve, 5));
      running -= 1;
      if (options?.headers?.["Idempotency-Key"] === "k2") throw httpFailure(401);
      return { receipt_number: "R" };
    };
    request.mockClear();
    const keys = () => request.mock.calls.map(([, options]) => options?.headers?.["Idempotency-Key"]);
    const stop = outbox.start();
    try {
      await vi.waitFor(() => expect(keys()).toEqual(["k1", "k2"]));
      await outbox.drain(true);
      await new Promise((resolve) => setTimeout(resolve, 20));
      expect(keys()).toEqual(["k1", "k2"]);
      expect(most).toBe(1);

      state.answer = async () => ({ receipt_number: "R" });
      connection.signedIn();
      await vi.waitFor(async () => expect((await byKey("k3")).status).toBe("sent"));
      expect(keys()).toEqual(["k1", "k2", "k2", "k3"]);
    } finally {
      stop();
    }
  });
});
