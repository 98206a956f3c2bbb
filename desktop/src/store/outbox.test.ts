import { IDBFactory } from "fake-indexeddb";
import { afterEach, describe, expect, it, vi } from "vitest";

import { createNoopPlatform } from "../platform";
import type { AuthSession, HttpRequestOptions, Platform } from "../platform";
import { Connection } from "../shared/connection";
import { httpFailure, RIYADH_CASHIER } from "../test/fixtures";
import { type Database, openDatabaseWith, type StoreAccess } from "./db";
import { answerClass, Outbox, type OutboxRecord, refusalMessage, retryPauseMs } from "./outbox";

const SERVER = "http://127.0.0.1:8787";
/** Long enough for a loaded two-core machine. */
const WAIT = { timeout: 5_000 };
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
  const reads = { records: 0 };
  const connection = new Connection();
  const outbox = new Outbox(platform, { db: async () => counting(db, reads), now: () => now, connection });
  const byKey = async (key: string) => (await outbox.records()).find((r) => r.key === key) as OutboxRecord;
  return {
    state,
    request,
    db,
    reads,
    outbox,
    connection,
    byKey,
    advance: (ms: number) => {
      now += ms;
    },
    now: () => now,
  };
}

/** `db` counting in `reads.records` every record a read hands back (a count is not a read). */
function counting(db: Database, reads: { records: number }): Database {
  const count = async <T>(read: Promise<T>): Promise<T> => {
    const result = await read;
    reads.records += Array.isArray(result) ? result.length : result === undefined ? 0 : 1;
    return result;
  };
  const counted = (access: StoreAccess): StoreAccess => ({
    ...access,
    get: (store, key) => count(access.get(store, key)),
    getAll: (store) => count(access.getAll(store)),
    getAllByIndex: (store, index, key) => count(access.getAllByIndex(store, index, key)),
  });
  return {
    ...db,
    ...counted(db as unknown as StoreAccess),
    transaction: (stores, mode, body) => db.transaction(stores, mode, (access) => body(counted(access))),
  } as Database;
}

/** A record as the outbox keeps it, for seeding the database. */
function stored(key: string, fields: Partial<OutboxRecord> = {}): OutboxRecord {
  return {
    key,
    registerId: "reg_1",
    path: "pos/registers/reg_1/sales",
    bodyText: JSON.stringify(BODY),
    tenantId: "t_riyadh",
    branchId: "br_main",
    serverUrl: SERVER,
    createdAt: 1_000,
    receiptNumber: `LOCAL-${key}`,
    status: "pending",
    attempts: 0,
    nextAttemptAt: 0,
    ...fields,
  };
}

const JEDDAH: AuthSession = { ...RIYADH_CASHIER, tenant: { id: "t_jeddah", name: "Jeddah Corner", subdomain: "jeddah" } };

afterEach(() => {
  vi.useRealTimers();
});

describe("answers and pauses", () => {
  it.each([
    ["a 2xx answer", "sent", undefined],
    ["a 2xx answer that is not JSON", "retry", named("SyntaxError")],
    ["a 2xx answer that is not a JSON object", "retry", named("UnexpectedAnswerError")],
    ["a request that never left", "held", named("NotSentError")],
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
      {
        method: "POST",
        headers: { "Idempotency-Key": "pos_sale_1_1" },
        body: BODY,
        timeoutMs: 10_000,
        scope: { tenantId: "t_riyadh", branchId: "br_main", serverUrl: SERVER },
        expectObject: true,
      },
    ]);
    expect(await byKey("pos_sale_1_1")).toMatchObject({ status: "sent", serverReceiptNumber: "RCP-000009" });
    await vi.waitFor(() => expect(outbox.getSummary().waiting).toBe(0), WAIT);
  });
});

describe("refused sales", () => {
  it("keeps a refused sale with the server's message, shows it, and never sends it again", async () => {
    const { state, request, outbox, byKey } = await setUp();
    state.answer = async () => Promise.reject(httpFailure(422, '{"error":"unknown_variant","message":"variant var_1002 is withdrawn"}'));
    const record = await outbox.record({ key: "pos_sale_2_2", registerId: "reg_1", body: BODY });
    await outbox.post(record);
    expect(await byKey("pos_sale_2_2")).toMatchObject({
      status: "refused",
      refusal: "variant var_1002 is withdrawn",
      refusalStatus: 422,
      bodyText: JSON.stringify(BODY),
    });
    await vi.waitFor(() => expect(outbox.getSummary().refused).toBe(1), WAIT);
    expect((await outbox.refusedList()).map((r) => r.key)).toEqual(["pos_sale_2_2"]);
    expect(outbox.getSummary().waiting).toBe(0);
    // The receipt is printed after the answer: the list shows its number.
    await outbox.printed("pos_sale_2_2", "LOCAL-1797000000000");
    expect((await outbox.refusedList()).map((r) => r.receiptNumber)).toEqual(["LOCAL-1797000000000"]);

    state.answer = async () => ({ receipt_number: "RCP-1" });
    await outbox.drain(true);
    expect(request).toHaveBeenCalledTimes(1);

    // Dealt with, it leaves the list and the database; a sale still waiting cannot be dismissed.
    await outbox.record({ key: "k_waiting", registerId: "reg_1", body: BODY });
    await outbox.dismiss("k_waiting");
    await outbox.dismiss("pos_sale_2_2");
    expect(outbox.getSummary().refused).toBe(0);
    expect(await outbox.refusedList()).toEqual([]);
    expect((await outbox.records()).map((r) => r.key)).toEqual(["k_waiting"]);
  });

  // The refusal's status and body → what the list says: the envelope's message, else the status; never the raw answer.
  it.each([
    ["an error envelope", 422, '{"error":"validation_failed","message":"variant var_1003 is out of stock"}', "variant var_1003 is out of stock"],
    ["an envelope without message", 409, '{"error":"conflict"}', "رفض الخادم الطلب دون ذكر السبب (رمز الحالة 409)"],
    ["a blank message", 400, '{"error":"bad","message":"  "}', "رفض الخادم الطلب دون ذكر السبب (رمز الحالة 400)"],
    ["a JSON text", 404, '"not found"', "رفض الخادم الطلب دون ذكر السبب (رمز الحالة 404)"],
    ["a proxy's page", 403, "<html><body>Forbidden</body></html>", "رفض الخادم الطلب دون ذكر السبب (رمز الحالة 403)"],
    ["no body", 410, "", "رفض الخادم الطلب دون ذكر السبب (رمز الحالة 410)"],
  ])("lists a refusal with %s by what the server said", async (_case, status, body, shown) => {
    const { state, outbox, byKey } = await setUp();
    state.answer = async () => Promise.reject(httpFailure(status, body));
    await outbox.post(await outbox.record({ key: "k", registerId: "reg_1", body: BODY }));
    expect(refusalMessage(await byKey("k"))).toBe(shown);
  });

  it("lists a refusal an earlier release kept as the server's whole answer by its message", () => {
    const kept = { refusal: '{"error":"validation_failed","message":"variant var_1003 is out of stock"}' } as OutboxRecord;
    expect(refusalMessage(kept)).toBe("variant var_1003 is out of stock");
    expect(refusalMessage({ refusal: '{"error":"gone"}' } as OutboxRecord)).toBe("رفض الخادم الطلب دون ذكر السبب");
    expect(refusalMessage({ refusal: "HTTP Error 422: " } as OutboxRecord)).toBe("رفض الخادم الطلب دون ذكر السبب (رمز الحالة 422)");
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
      await vi.waitFor(() => expect(keys()).toEqual(["k1", "k2"]), WAIT);
      await outbox.drain(true);
      await new Promise((resolve) => setTimeout(resolve, 20));
      expect(keys()).toEqual(["k1", "k2"]);
      expect(most).toBe(1);

      state.answer = async () => ({ receipt_number: "R" });
      connection.signedIn();
      await vi.waitFor(async () => expect((await byKey("k3")).status).toBe("sent"), WAIT);
      expect(keys()).toEqual(["k1", "k2", "k2", "k3"]);
    } finally {
      stop();
    }
  });
});

describe("small and fast whatever it holds", () => {
  it.each([
    ["the checkout's answer, then its receipt", "post"],
    ["the receipt, then a later send", "drain"],
  ])("a sale the server took leaves the database once its receipt is printed too (%s)", async (_case, order) => {
    const { state, outbox, byKey } = await setUp();
    if (order === "drain") state.answer = async () => Promise.reject(new TypeError("Load failed"));
    const record = await outbox.record({ key: "k_done", registerId: "reg_1", body: BODY });
    await outbox.post(record);
    if (order === "post") expect(await byKey("k_done")).toMatchObject({ status: "sent", receiptNumber: null });
    await outbox.printed("k_done", "LOCAL-1797000000000");
    if (order === "drain") {
      state.answer = async () => ({ receipt_number: "RCP-7" });
      await outbox.drain(true);
    }
    expect(await outbox.records()).toEqual([]);
  });

  it("keeps a sale the server took whose receipt never printed (the till stopped in between)", async () => {
    const { outbox, byKey } = await setUp();
    await outbox.post(await outbox.record({ key: "k_unprinted", registerId: "reg_1", body: BODY }));
    expect(await byKey("k_unprinted")).toMatchObject({ status: "sent", receiptNumber: null, serverReceiptNumber: "RCP-000001" });
  });

  it("finds this store's waiting and refused sales without reading the others or the sent ones", async () => {
    const { db, reads, request, outbox } = await setUp();
    for (let i = 0; i < 1_500; i += 1) await db.put("outbox", stored(`sent_${i}`, { status: "sent", createdAt: i }));
    for (let i = 0; i < 200; i += 1) await db.put("outbox", stored(`jeddah_${i}`, { tenantId: "t_jeddah", createdAt: i }));
    await db.put("outbox", stored("mine_2", { createdAt: 2_000 }));
    await db.put("outbox", stored("mine_1", { createdAt: 1_999 }));
    await db.put("outbox", stored("mine_refused", { status: "refused", refusal: "gone", refusalStatus: 410 }));

    await outbox.refresh();
    await outbox.drain(true);
    expect(request.mock.calls.map(([, options]) => options?.headers?.["Idempotency-Key"])).toEqual(["mine_1", "mine_2"]);
    await vi.waitFor(() => expect(outbox.getSummary()).toMatchObject({ waiting: 0, refused: 1, elsewhere: 200 }), WAIT);
    expect((await outbox.refusedList()).map((r) => r.key)).toEqual(["mine_refused"]);
    // Its own three records a few times over; none of the 1,700 others.
    expect(reads.records).toBeLessThan(20);
  });

  it("starts sending at start, after a sale and when the server answers again; not on every answered request", async () => {
    const { state, request, outbox, connection, advance } = await setUp();
    const keys = () => request.mock.calls.map(([, options]) => options?.headers?.["Idempotency-Key"]);
    const down = async () => Promise.reject(new TypeError("Load failed"));
    const up = async () => ({ receipt_number: "R" });
    state.answer = down;
    await outbox.post(await outbox.record({ key: "k_start", registerId: "reg_1", body: BODY }));
    request.mockClear();
    state.answer = up;
    const stop = outbox.start();
    try {
      await vi.waitFor(() => expect(keys()).toEqual(["k_start"]), WAIT);

      // A sale that fails, then one that goes: the first goes after it once its pause is over.
      state.answer = down;
      await outbox.post(await outbox.record({ key: "k_after", registerId: "reg_1", body: BODY }));
      advance(5_000);
      state.answer = up;
      await outbox.post(await outbox.record({ key: "k_sale", registerId: "reg_1", body: BODY }));
      await vi.waitFor(() => expect(keys()).toEqual(["k_start", "k_after", "k_sale", "k_after"]), WAIT);

      state.answer = down;
      await outbox.post(await outbox.record({ key: "k_due", registerId: "reg_1", body: BODY }));
      advance(5_000);
      state.answer = up;
      request.mockClear();
      // Scans and searches answered while the server is known to answer start nothing.
      connection.report();
      connection.report(httpFailure(404, "no such barcode"));
      await new Promise((resolve) => setTimeout(resolve, 200));
      expect(keys()).toEqual([]);

      // The server answering again after it had not does.
      connection.report(new TypeError("Load failed"));
      connection.report();
      await vi.waitFor(() => expect(keys()).toEqual(["k_due"]), WAIT);
    } finally {
      stop();
    }
  });
});

describe("the top bar counts this store's sales", () => {
  it("counts the waiting and refused sales of the store, branch and server signed in to, and follows a sign-in", async () => {
    const { db, state, outbox, connection } = await setUp();
    state.answer = async () => Promise.reject(new TypeError("Load failed"));
    const elsewhere: Partial<OutboxRecord>[] = [{ tenantId: "t_jeddah" }, { branchId: "br_2" }, { serverUrl: "https://other.example" }];
    for (const [i, fields] of elsewhere.entries()) {
      await db.put("outbox", stored(`away_${i}`, fields));
      await db.put("outbox", stored(`away_refused_${i}`, { ...fields, status: "refused", refusal: "no", refusalStatus: 400 }));
    }
    await db.put("outbox", stored("mine", { nextAttemptAt: Number.MAX_SAFE_INTEGER }));
    await db.put("outbox", stored("mine_refused", { status: "refused", refusal: "no", refusalStatus: 400 }));
    const stop = outbox.start();
    try {
      await vi.waitFor(() => expect(outbox.getSummary()).toEqual({ waiting: 1, refused: 1, elsewhere: 3, refusedCalls: 0, waitingCalls: [] }), WAIT);
      expect((await outbox.refusedList()).map((r) => r.key)).toEqual(["mine_refused"]);

      state.session = JEDDAH;
      connection.signedIn();
      await vi.waitFor(() => expect(outbox.getSummary()).toEqual({ waiting: 1, refused: 1, elsewhere: 3, refusedCalls: 0, waitingCalls: [] }), WAIT);
      expect((await outbox.refusedList()).map((r) => r.key)).toEqual(["away_refused_0"]);
    } finally {
      stop();
    }
  });

  it.each([
    ["another store", (state: { session: AuthSession | null; server: string }) => void (state.session = JEDDAH)],
    ["another server address", (state: { session: AuthSession | null; server: string }) => void (state.server = "https://other.example")],
  ])("never shows the counts of the store before after a switch to %s, whatever reading ends last", async (_case, switchTo) => {
    const { db, state, outbox } = await setUp();
    await db.put("outbox", stored("mine", { nextAttemptAt: Number.MAX_SAFE_INTEGER }));
    await outbox.refresh();
    expect(outbox.getSummary()).toEqual({ waiting: 1, refused: 0, elsewhere: 0, refusedCalls: 0, waitingCalls: [] });
    // The switch lands, then the frame asks for its figures twice (the full reading and the refresh), in either order.
    switchTo(state);
    await Promise.all([outbox.refresh(), outbox.drain(true), outbox.refresh()]);
    expect(outbox.getSummary()).toEqual({ waiting: 0, refused: 0, elsewhere: 1, refusedCalls: 0, waitingCalls: [] });
  });

  it("counts refused sales without reading them; their rows are read only for the list", async () => {
    const { db, reads, outbox } = await setUp();
    for (let i = 0; i < 5_000; i += 1) await db.put("outbox", stored(`refused_${i}`, { status: "refused", refusal: "no", refusalStatus: 400, createdAt: i }));
    reads.records = 0;
    await outbox.refresh();
    await outbox.record({ key: "k_new", registerId: "reg_1", body: BODY });
    await outbox.printed("k_new", "LOCAL-1");
    await vi.waitFor(() => expect(outbox.getSummary()).toEqual({ waiting: 1, refused: 5_000, elsewhere: 0, refusedCalls: 0, waitingCalls: [] }), WAIT);
    expect(reads.records).toBeLessThan(5);
    expect(await outbox.refusedList()).toHaveLength(5_000);
  });

  it("lists the sales waiting elsewhere by server address, store and branch, with the names they were rung under", async () => {
    const { db, outbox } = await setUp();
    await db.put("outbox", stored("mine"));
    await db.put("outbox", stored("j1", { tenantId: "t_jeddah", tenantName: "Jeddah Corner", branchName: "الفرع الرئيسي", createdAt: 1 }));
    await db.put("outbox", stored("j2", { tenantId: "t_jeddah", createdAt: 2 }));
    await db.put("outbox", stored("o1", { serverUrl: "https://other.example", createdAt: 3 }));
    await db.put("outbox", stored("r1", { serverUrl: "https://other.example", status: "refused", createdAt: 4 }));
    expect(await outbox.elsewhereList()).toEqual([
      { serverUrl: SERVER, tenantId: "t_jeddah", branchId: "br_main", tenantName: "Jeddah Corner", branchName: "الفرع الرئيسي", count: 2 },
      { serverUrl: "https://other.example", tenantId: "t_riyadh", branchId: "br_main", tenantName: "", branchName: "", count: 1 },
    ]);
    // A sale rung here keeps the names of its store and branch.
    await outbox.refresh();
    const rung = await outbox.record({ key: "k_named", registerId: "reg_1", body: BODY });
    expect([rung.tenantName, rung.branchName]).toEqual([RIYADH_CASHIER.tenant.name, RIYADH_CASHIER.branch?.name]);
  });
});
