import { forceCloseDatabase, IDBFactory } from "fake-indexeddb";
import { afterEach, describe, expect, it, vi } from "vitest";

import {
  closeDatabase,
  database,
  databaseConnection,
  databaseHealth,
  DATABASE_NAME,
  DATABASE_VERSION,
  DatabaseUnavailableError,
  openDatabaseWith,
  REOPEN_WAIT_MS,
} from "./db";

afterEach(() => {
  closeDatabase();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

/**
 * A page's IndexedDB as WebKit gives it: once the engine has closed the
 * page's connection under it, every opening in the page's document fails,
 * while a document made since (a new frame's) opens the same database. The
 * page's connections are kept, to be closed by the engine.
 */
function webKitPage() {
  const engine = new IDBFactory();
  const connections: IDBDatabase[] = [];
  const open = engine.open.bind(engine);
  vi.spyOn(engine, "open").mockImplementation((name, version) => {
    const request = open(name, version);
    request.addEventListener("success", () => connections.push(request.result));
    return request;
  });
  let linkLost = false;
  const own = {
    open(name: string, version?: number) {
      if (!linkLost) return engine.open(name, version);
      const refused = { error: new DOMException("Connection to Indexed Database server lost. Refresh the page to try again", "UnknownError") } as {
        error: DOMException;
        onerror?: () => void;
      };
      setTimeout(() => refused.onerror?.());
      return refused;
    },
  } as unknown as IDBFactory;
  vi.stubGlobal("indexedDB", own);
  const frames = vi.spyOn(HTMLIFrameElement.prototype, "contentWindow", "get").mockReturnValue({ indexedDB: engine } as unknown as Window);
  return {
    frames,
    /** The engine ends the link: the page's connection is closed under it. */
    loseLink() {
      linkLost = true;
      // The library declares the connection's class where it takes a connection.
      for (const connection of connections.splice(0)) forceCloseDatabase(connection as unknown as Parameters<typeof forceCloseDatabase>[0]);
    },
  };
}

describe("the database", () => {
  it("creates its stores and reads back what was written, by key, in full and by index", async () => {
    const factory = new IDBFactory();
    const db = await openDatabaseWith(factory);
    expect(DATABASE_VERSION).toBe(3);

    await db.put("outbox", { key: "pos_sale_2", createdAt: 2000, body: "b" });
    await db.put("outbox", { key: "pos_sale_1", createdAt: 3000, body: "a" });
    await db.put("outbox", { key: "pos_sale_3", createdAt: 1000, body: "c" });
    await db.put("cashier", { scope: "t1/reg_1", shift: { number: 43 } });
    await db.put("catalogue", { scope: "t1", products: [] });
    // put replaces the record under the same key
    await db.put("cashier", { scope: "t1/reg_1", shift: { number: 44 } });

    expect(await db.get("cashier", "t1/reg_1")).toEqual({ scope: "t1/reg_1", shift: { number: 44 } });
    expect(await db.get("cashier", "other")).toBeUndefined();
    expect(((await db.getAll("outbox")) as { key: string }[]).map((r) => r.key)).toEqual(["pos_sale_1", "pos_sale_2", "pos_sale_3"]);
    expect(((await db.getAllByIndex("outbox", "createdAt")) as { key: string }[]).map((r) => r.key)).toEqual([
      "pos_sale_3",
      "pos_sale_2",
      "pos_sale_1",
    ]);
    await db.delete("outbox", "pos_sale_2");
    expect(await db.get("outbox", "pos_sale_2")).toBeUndefined();
    expect(await db.getAll("catalogue")).toEqual([{ scope: "t1", products: [] }]);

    // A resolved write is there for a new connection after the old one closed.
    db.close();
    const again = await openDatabaseWith(factory);
    expect(await again.get("cashier", "t1/reg_1")).toEqual({ scope: "t1/reg_1", shift: { number: 44 } });
    expect(await again.getAll("outbox")).toHaveLength(2);
    again.close();
  });

  it("upgrades a database of the first version: the sales still to send or listed stay, the finished ones leave, the indexes answer", async () => {
    const factory = new IDBFactory();
    // The first version as it shipped, with records as its outbox kept them.
    const scope = { tenantId: "t1", branchId: "br_main", serverUrl: "https://shop.example" };
    const sale = (key: string, status: string, receiptNumber: string | null, createdAt: number, more: object = {}) => ({
      key, ...scope, status, receiptNumber, createdAt, bodyText: "{}", registerId: "r", path: "p", attempts: 0, nextAttemptAt: 0, ...more,
    });
    const kept = [
      sale("pending", "pending", null, 1),
      sale("pending_printed", "pending", "LOCAL-2", 2),
      sale("refused", "refused", "LOCAL-3", 3, { refusal: '{"error":"x"}' }),
      sale("sent_unprinted", "sent", null, 4),
      sale("elsewhere", "pending", "LOCAL-5", 5, { tenantId: "t2" }),
    ];
    await new Promise<void>((resolve, reject) => {
      const request = factory.open(DATABASE_NAME, 1);
      request.onupgradeneeded = () => {
        const old = request.result;
        old.createObjectStore("outbox", { keyPath: "key" }).createIndex("createdAt", "createdAt");
        old.createObjectStore("catalogue", { keyPath: "scope" });
        old.createObjectStore("cashier", { keyPath: "scope" });
        const outbox = request.transaction!.objectStore("outbox");
        for (const record of kept) outbox.put(record);
        for (let i = 0; i < 50; i += 1) outbox.put(sale(`sent_${i}`, "sent", `RCP-${i}`, 100 + i, { serverReceiptNumber: `RCP-${i}` }));
        request.transaction!.objectStore("cashier").put({ scope: "t1/br_main", shift: { number: 7 } });
      };
      request.onsuccess = () => {
        request.result.close();
        resolve();
      };
      request.onerror = () => reject(request.error);
    });

    const db = await openDatabaseWith(factory);
    expect(await db.getAllByIndex("outbox", "createdAt")).toEqual(kept);
    expect(await db.get("cashier", "t1/br_main")).toEqual({ scope: "t1/br_main", shift: { number: 7 } });
    const key = (status: string, tenantId = "t1") => [tenantId, scope.branchId, scope.serverUrl, status];
    expect(((await db.getAllByIndex("outbox", "scopeStatus", key("pending"))) as { key: string }[]).map((r) => r.key).sort()).toEqual([
      "pending",
      "pending_printed",
    ]);
    expect(await db.countByIndex("outbox", "scopeStatus", key("refused"))).toBe(1);
    expect(await db.countByIndex("outbox", "scopeStatus", key("pending", "t2"))).toBe(1);
    expect(await db.countByIndex("outbox", "status", "sent")).toBe(1);
    db.close();
  });

  it("a transaction keeps all of its writes or none of them", async () => {
    const db = await openDatabaseWith(new IDBFactory());
    const result = await db.transaction(["outbox", "cashier"], "readwrite", async (tx) => {
      await tx.put("outbox", { key: "k1", createdAt: 1 });
      await tx.put("cashier", { scope: "s", held: [] });
      return (await tx.getAll("outbox")).length;
    });
    expect(result).toBe(1);

    const failures: [string, () => Promise<unknown>][] = [
      [
        "a body that throws",
        () =>
          db.transaction(["outbox", "cashier"], "readwrite", async (tx) => {
            await tx.put("outbox", { key: "k2", createdAt: 2 });
            throw new Error("changed my mind");
          }),
      ],
      [
        "a record without its key",
        () =>
          db.transaction(["outbox", "cashier"], "readwrite", async (tx) => {
            await tx.delete("cashier", "s");
            await tx.put("outbox", { createdAt: 3 });
          }),
      ],
    ];
    for (const [, run] of failures) await expect(run()).rejects.toBeTruthy();
    expect(((await db.getAll("outbox")) as { key: string }[]).map((r) => r.key)).toEqual(["k1"]);
    expect(await db.get("cashier", "s")).toEqual({ scope: "s", held: [] });
    await expect(db.put("cashier", { noScope: true })).rejects.toBeTruthy();
    db.close();
    await expect(db.get("cashier", "s")).rejects.toBeInstanceOf(DatabaseUnavailableError);
  });

  it("fails clearly without IndexedDB, and the page's connection opens once it is there", async () => {
    await expect(openDatabaseWith(undefined)).rejects.toBeInstanceOf(DatabaseUnavailableError);
    const refusing = { open: () => { throw new Error("SecurityError"); } } as unknown as IDBFactory;
    await expect(openDatabaseWith(refusing)).rejects.toBeInstanceOf(DatabaseUnavailableError);

    vi.stubGlobal("indexedDB", undefined);
    await expect(database()).rejects.toBeInstanceOf(DatabaseUnavailableError);

    // Not kept: the next use tries again, and every later use shares one connection.
    const factory = new IDBFactory();
    const open = vi.spyOn(factory, "open");
    vi.stubGlobal("indexedDB", factory);
    const [a, b] = await Promise.all([database(), database()]);
    expect(a).toBe(b);
    expect(await database()).toBe(a);
    expect(open).toHaveBeenCalledTimes(1);
    expect(open).toHaveBeenCalledWith(DATABASE_NAME, DATABASE_VERSION);
  });

  it("a newer version opened elsewhere closes this connection; the next use opens afresh", async () => {
    const factory = new IDBFactory();
    vi.stubGlobal("indexedDB", factory);
    const first = await database();
    await first.put("cashier", { scope: "s" });
    // Another page asks for a newer version: ours steps aside so it is not blocked.
    const newer = await new Promise<IDBDatabase>((resolve, reject) => {
      const request = factory.open(DATABASE_NAME, DATABASE_VERSION + 1);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    newer.close();
    await expect(first.get("cashier", "s")).rejects.toBeInstanceOf(DatabaseUnavailableError);
    // This page's code knows only the older version: it cannot open, and says so.
    await expect(database()).rejects.toBeInstanceOf(DatabaseUnavailableError);
  });
});

describe("a connection the engine closes under the page", () => {
  it("is opened again at the next use, through a new frame, and the till was never told its database does not work", async () => {
    const page = webKitPage();
    const told: string[] = [];
    const unsubscribe = databaseConnection.subscribe((event) => told.push(event));
    await (await database()).put("outbox", { key: "before", createdAt: 1 });
    const health: boolean[] = [];
    const unwatch = databaseHealth.subscribe(() => health.push(databaseHealth.getUsable()));
    try {
      page.loseLink();
      expect(told).toEqual(["lost"]);

      // A sale rung meanwhile is kept, once, beside the one kept before.
      await (await database()).put("outbox", { key: "during", createdAt: 2 });
      expect(((await (await database()).getAll("outbox")) as { key: string }[]).map((r) => r.key)).toEqual(["before", "during"]);
      expect(told).toEqual(["lost", "reopened"]);
      expect(page.frames).toHaveBeenCalled();
      expect(health).toEqual([]);
      expect(databaseHealth.getUsable()).toBe(true);
    } finally {
      unsubscribe();
      unwatch();
    }
  });

  it("an opening the engine never answers while it comes back is left, and a new frame opens the database", async () => {
    const page = webKitPage();
    const told: string[] = [];
    const unsubscribe = databaseConnection.subscribe((event) => told.push(event));
    await (await database()).put("outbox", { key: "before", createdAt: 1 });
    // The first frame made after the loss asks into the void.
    const unanswered = { open: () => ({}) } as unknown as IDBFactory;
    page.frames.mockReturnValueOnce({ indexedDB: unanswered } as unknown as Window);
    try {
      page.loseLink();
      await (await database()).put("outbox", { key: "during", createdAt: 2 });
      expect(((await (await database()).getAll("outbox")) as { key: string }[]).map((r) => r.key)).toEqual(["before", "during"]);
      expect(told).toEqual(["lost", "reopened"]);
      expect(databaseHealth.getUsable()).toBe(true);
    } finally {
      unsubscribe();
    }
  }, REOPEN_WAIT_MS + 10_000);

  it("a write that comes while the engine is still closing the connection runs on a new one", async () => {
    const page = webKitPage();
    const first = await database();
    await first.put("cashier", { scope: "s", held: [] });
    // A read in flight holds the connection open: the engine's close waits
    // for it, and until then the old connection refuses new transactions.
    const reading = first.get("cashier", "s");
    page.loseLink();
    await first.put("outbox", { key: "rung", createdAt: 1 });
    expect(await reading).toEqual({ scope: "s", held: [] });
    expect(await (await database()).get("outbox", "rung")).toEqual({ key: "rung", createdAt: 1 });
    expect(await database()).not.toBe(first);
    expect(databaseHealth.getUsable()).toBe(true);
  });
});
