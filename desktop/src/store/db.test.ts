import { IDBFactory } from "fake-indexeddb";
import { afterEach, describe, expect, it, vi } from "vitest";

import { closeDatabase, database, DATABASE_NAME, DATABASE_VERSION, DatabaseUnavailableError, openDatabaseWith } from "./db";

afterEach(() => {
  closeDatabase();
  vi.unstubAllGlobals();
});

describe("the database", () => {
  it("creates its stores at version 1 and reads back what was written, by key, in full and by index", async () => {
    const factory = new IDBFactory();
    const db = await openDatabaseWith(factory);
    expect(DATABASE_VERSION).toBe(1);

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
