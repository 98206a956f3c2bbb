// @vitest-environment node
// The outbox on the real native adapter (the shell's commands stood in for)
// against the back-office test server: where a sale goes when the address,
// the sign-in or the session change while a drain waits, and what counts as
// the server having it.
import { IDBFactory } from "fake-indexeddb";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { type RecordedRequest, type RunningTestServer, type SaleControl, startTestServer } from "../../test-server/server.mjs";
import type { Platform } from "../platform/port";
import { Connection, watchConnection } from "../shared/connection";
import { deferred } from "../test/deferred";
import { type FakeShell, installFakeShell, removeFakeShell } from "../test/fakeShell";
import { openDatabaseWith } from "./db";
import { Outbox, type OutboxRecord } from "./outbox";

/** Long enough for a loaded two-core machine. */
const WAIT = { timeout: 5_000 };
const BODY = { items: [{ variant_id: "var_1002", quantity: 1 }], payments: [{ method: "cash", amount: "6.50" }] };
const CASHIER = { email: "cashier@zelqora.test", password: "cashier-pass-1" };

let serverA: RunningTestServer;
let serverB: RunningTestServer;
let fake: FakeShell;
let platform: Platform;
let connection: Connection;
let outbox: Outbox;
const realFetch = globalThis.fetch;

beforeAll(async () => {
  [serverA, serverB] = await Promise.all([startTestServer({ port: 0 }), startTestServer({ port: 0 })]);
});

afterAll(async () => {
  await Promise.all([serverA?.close(), serverB?.close()]);
});

beforeEach(async () => {
  serverA.reset();
  serverB.reset();
  fake = installFakeShell();
  fake.settings = serverA.url;
  vi.resetModules();
  const adapter = await import("../platform/native/index");
  connection = new Connection();
  platform = watchConnection(adapter.createNativePlatform(), connection);
  const db = await openDatabaseWith(new IDBFactory());
  outbox = new Outbox(platform, { db: async () => db, connection });
});

afterEach(() => {
  removeFakeShell();
  vi.unstubAllGlobals();
});

const isSale = (r: RecordedRequest) => r.method === "POST" && r.path.endsWith("/sales");
const header = (r: RecordedRequest, name: string) => r.headers.find(([n]) => n.toLowerCase() === name.toLowerCase())?.[1];
const byKey = async (key: string) => (await outbox.records()).find((r) => r.key === key) as OutboxRecord;

/** Signs in with a session that has no register, so that a sale rung now waits on GET pos/registers when it goes out. */
async function signInWithoutRegister(server: RunningTestServer, credentials: { email: string; password: string; subdomain?: string }) {
  server.override({ method: "GET", path: "/api/v1/pos/registers", status: 200, body: [] });
  const session = await platform.auth.login(credentials);
  expect(session.register).toBeUndefined();
  return session;
}

/** Holds the next request whose address ends with `suffix` until the test releases it. */
function holdNext(suffix: string) {
  const release = deferred<void>();
  const seen = deferred<void>();
  let armed = true;
  vi.stubGlobal("fetch", async (input: string, init?: RequestInit) => {
    if (armed && String(input).endsWith(suffix)) {
      armed = false;
      seen.resolve();
      await release.promise;
    }
    return realFetch(input, init);
  });
  return { seen: seen.promise, release: () => release.resolve() };
}

describe("a sale goes only to its own server, store and branch, under a live session", () => {
  it.each([
    ["the drain waits on GET pos/registers", "/pos/registers"],
    ["an earlier sale's request is out", "/sales"],
  ])("saving the address as server B while %s sends nothing of server A's to B", async (_case, held) => {
    await signInWithoutRegister(serverA, CASHIER);
    const first = await outbox.record({ key: "k_a1", registerId: held === "/sales" ? "reg_riyadh_1" : null, body: BODY });
    await outbox.record({ key: "k_a2", registerId: null, body: BODY });
    expect(first.serverUrl).toBe(serverA.url);

    const hold = holdNext(held);
    const drained = outbox.drain(true);
    await hold.seen;
    fake.settings = serverB.url; // as the settings screen saves it
    hold.release();
    await drained;

    expect(serverB.requests().filter(isSale)).toEqual([]);
    expect(serverB.requests().filter((r) => header(r, "X-Tenant-Id") === "t_riyadh")).toEqual([]);
    expect((await byKey("k_a2")).status).toBe("pending");

    // Back on A, the rest go there, each once.
    fake.settings = serverA.url;
    await outbox.drain(true);
    expect(serverA.sales().map((s) => s.idempotency_key).sort()).toEqual(["k_a1", "k_a2"]);
    expect(serverA.requests().filter(isSale).filter((r) => header(r, "Idempotency-Key") === "k_a2")).toHaveLength(1);
  });

  it("a sign-in to store B while the drain waits on GET pos/registers sends nothing under B's session", async () => {
    const owner = { email: "owner@zelqora.test", password: "owner-pass-1" };
    await signInWithoutRegister(serverA, { ...owner, subdomain: "riyadh" });
    await outbox.record({ key: "k_riyadh", registerId: null, body: BODY });

    const hold = holdNext("/pos/registers");
    const drained = outbox.drain(true);
    await hold.seen;
    const jeddah = await platform.auth.login({ ...owner, subdomain: "jeddah" });
    expect(jeddah.tenant.id).toBe("t_jeddah");
    hold.release();
    await drained;

    const sales = serverA.requests().filter(isSale);
    expect(sales.filter((r) => header(r, "Authorization") === `Bearer ${jeddah.token}` || header(r, "X-Tenant-Id") === "t_jeddah")).toEqual([]);
    expect(sales).toEqual([]);
    expect((await byKey("k_riyadh")).status).toBe("pending");

    // Signed in to Riyadh again, it goes out under Riyadh's session.
    const riyadh = await platform.auth.login({ ...owner, subdomain: "riyadh" });
    await outbox.drain(true);
    const [sent] = serverA.requests().filter(isSale);
    expect([header(sent!, "Authorization"), header(sent!, "X-Tenant-Id")]).toEqual([`Bearer ${riyadh.token}`, "t_riyadh"]);
    expect(serverA.sales().map((s) => [s.idempotency_key, s.tenant_id])).toEqual([["k_riyadh", "t_riyadh"]]);
  });

  it("after a 401 ended the session, the checkout's own sale is kept and held, never posted without Authorization", async () => {
    await platform.auth.login(CASHIER);
    outbox.start();
    serverA.override({ method: "GET", path: "/api/v1/pos/stock", status: 401, body: { error: "expired" } });
    await expect(platform.http.request("pos/stock")).rejects.toMatchObject({ status: 401 });
    expect(connection.state).toBe("signed-out");

    serverA.clearRequests();
    const record = await outbox.record({ key: "k_after_401", registerId: "reg_riyadh_1", body: BODY });
    await expect(outbox.post(record)).resolves.toBeNull();
    await outbox.drain(true);
    expect(serverA.requests().filter(isSale)).toEqual([]);
    expect(await byKey("k_after_401")).toMatchObject({ status: "pending", attempts: 0, tenantId: "t_riyadh" });

    // The next sign-in sends it, with its credentials.
    const session = await platform.auth.login(CASHIER);
    await vi.waitFor(() => expect(serverA.sales().map((s) => s.idempotency_key)).toEqual(["k_after_401"]), WAIT);
    expect(header(serverA.requests().filter(isSale)[0]!, "Authorization")).toBe(`Bearer ${session.token}`);
  });
});

describe("sent means stored", () => {
  // What answers the sale instead of the server: the record stays pending and the server counts as not answering.
  it.each<[string, SaleControl]>([
    ["200 with an HTML page", { action: "portal" }],
    ["a redirect to such a page", { action: "redirect" }],
    ["200 with a JSON array", { action: "fail", status: 200, body: [{ receipt_number: "RCP-000001" }] }],
    ["200 with a JSON text", { action: "fail", status: 201, body: '"stored"' }],
    ["204 with no body", { action: "fail", status: 204 }],
  ])("%s: the sale stays pending, the server is not answering, and it is sent later, once", async (_case, control) => {
    await platform.auth.login(CASHIER);
    serverA.saleControl(control);
    const record = await outbox.record({ key: "k_portal", registerId: "reg_riyadh_1", body: BODY });
    await expect(outbox.post(record)).resolves.toBeNull();
    expect(await byKey("k_portal")).toMatchObject({ status: "pending", attempts: 1 });
    expect(connection.state).toBe("unreachable");
    expect(outbox.getSummary().waiting).toBe(1);
    // Nothing of the portal reached the page by following the redirect.
    expect(serverA.requests().map((r) => r.path)).not.toContain("/portal");

    await outbox.drain(true);
    expect(serverA.sales().map((s) => s.idempotency_key)).toEqual(["k_portal"]);
    expect((await byKey("k_portal")).status).toBe("sent");
    expect(connection.state).toBe("online");
  });
});

describe("a 401 whatever clearing the session file answers", () => {
  it("holds the sale until the next sign-in and says the session ended, not that the server does not answer", async () => {
    await platform.auth.login(CASHIER);
    fake.answers.set("clear_auth_session", () => Promise.reject("Permission denied (os error 13)"));
    serverA.saleControl({ action: "fail", status: 401, body: { error: "expired" } });
    const record = await outbox.record({ key: "k_401", registerId: "reg_riyadh_1", body: BODY });
    await outbox.post(record);
    expect(connection.state).toBe("signed-out");
    expect(await byKey("k_401")).toMatchObject({ status: "pending", attempts: 0 });
    await outbox.drain(true);
    expect(serverA.requests().filter(isSale)).toHaveLength(1);
  });
});
