// The client's durable store: the one IndexedDB database of our origin.
//
// Every record the page keeps across a restart lives here, in one versioned
// database opened once per page. Do not open another database: add an
// object store here instead.
//
// Adding a version: append one step to UPGRADES. Step i takes a database at
// version i to version i + 1, so a till that skipped releases runs every step
// it missed, in order. Never change a step that has shipped; a later step
// may create, delete or reindex stores (it gets the upgrade transaction for
// that). DATABASE_VERSION follows from the number of steps.
//
// A write resolves when its transaction completes (asked for with strict
// durability where the engine knows it), so a resolved write survives a
// crash of the page. Without IndexedDB, or when the database cannot be
// opened, every call rejects with DatabaseUnavailableError: callers keep
// their state in memory and go on.
//
// A connection the engine closes under the page (WebKit's network process,
// which holds the databases, ended) is opened again at its next use; see
// `database()`.

export const DATABASE_NAME = "zelqora-workstation";

/** The object stores and the key each keeps its records under. */
export type StoreName = "outbox" | "catalogue" | "cashier" | "shiftCalls";

type Upgrade = (db: IDBDatabase, transaction: IDBTransaction) => void;

const UPGRADES: readonly Upgrade[] = [
  // 0 -> 1
  (db) => {
    // Sales waiting for the server, under their idempotency key; sent oldest first.
    const outbox = db.createObjectStore("outbox", { keyPath: "key" });
    outbox.createIndex("createdAt", "createdAt");
    // The last catalogue the server gave, per store.
    db.createObjectStore("catalogue", { keyPath: "scope" });
    // The cashier's shift and held carts, per store and branch signed in on this till.
    db.createObjectStore("cashier", { keyPath: "scope" });
  },
  // 1 -> 2
  (_db, transaction) => {
    const outbox = transaction.objectStore("outbox");
    // One store's sales of one status, read or counted without the others.
    outbox.createIndex("scopeStatus", ["tenantId", "branchId", "serverUrl", "status"]);
    outbox.createIndex("status", "status");
    // Sales the server took and whose receipt was printed are done with:
    // they leave (pending and refused ones, and any whose receipt never
    // printed, stay).
    const cursor = outbox.openCursor();
    cursor.onsuccess = () => {
      const at = cursor.result;
      if (at === null) return;
      const record = at.value as { status?: unknown; receiptNumber?: unknown };
      if (record.status === "sent" && typeof record.receiptNumber === "string") at.delete();
      at.continue();
    };
  },
  // 2 -> 3
  (db) => {
    // Shift closes and openings the server has not answered, under their key;
    // sent with the sales, in the order they happened at the till.
    const calls = db.createObjectStore("shiftCalls", { keyPath: "key" });
    calls.createIndex("scopeStatus", ["tenantId", "branchId", "serverUrl", "status"]);
    calls.createIndex("status", "status");
  },
];

export const DATABASE_VERSION = UPGRADES.length;

/** The database cannot be used: no IndexedDB, refused, blocked, or closed under us. */
export class DatabaseUnavailableError extends Error {
  constructor(message: string, options?: { cause?: unknown }) {
    super(message, options);
    this.name = "DatabaseUnavailableError";
  }
}

/** The reads and writes of one transaction; each resolves with its request's result. */
export interface StoreAccess {
  get(store: StoreName, key: IDBValidKey): Promise<unknown>;
  getAll(store: StoreName): Promise<unknown[]>;
  /**
   * The records of `store` in the order of `index` (for example oldest
   * first); with `key`, only those whose index key equals it.
   */
  getAllByIndex(store: StoreName, index: string, key?: IDBValidKey): Promise<unknown[]>;
  /** How many records of `store` have `key` in `index`. */
  countByIndex(store: StoreName, index: string, key: IDBValidKey): Promise<number>;
  put(store: StoreName, record: object): Promise<void>;
  delete(store: StoreName, key: IDBValidKey): Promise<void>;
}

export interface Database {
  get(store: StoreName, key: IDBValidKey): Promise<unknown>;
  getAll(store: StoreName): Promise<unknown[]>;
  getAllByIndex(store: StoreName, index: string, key?: IDBValidKey): Promise<unknown[]>;
  countByIndex(store: StoreName, index: string, key: IDBValidKey): Promise<number>;
  /** Resolves once the record is written durably. */
  put(store: StoreName, record: object): Promise<void>;
  delete(store: StoreName, key: IDBValidKey): Promise<void>;
  /**
   * Runs `body` in one transaction over `stores` and resolves with its result
   * once the transaction has completed; rejects (and nothing of it is kept)
   * when a request fails or `body` throws. Inside `body`, await only the
   * accesses it is given: waiting for anything else lets the transaction end.
   */
  transaction<T>(stores: readonly StoreName[], mode: IDBTransactionMode, body: (access: StoreAccess) => Promise<T> | T): Promise<T>;
  close(): void;
}

type HealthListener = () => void;

/**
 * Whether the page can keep records: false from an opening or a write that
 * failed (no IndexedDB, a full or broken data folder) until a write
 * completes again. Screens that must not act on data the till cannot keep
 * read it (`useSyncExternalStore`).
 */
export const databaseHealth = (() => {
  let usable = true;
  const listeners = new Set<HealthListener>();
  const set = (next: boolean) => {
    if (next === usable) return;
    usable = next;
    for (const listener of [...listeners]) listener();
  };
  return {
    subscribe(listener: HealthListener): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    getUsable: (): boolean => usable,
    failed: () => set(false),
    wrote: () => set(true),
  };
})();

function requestResult<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error("IndexedDB request failed"));
  });
}

/**
 * Whether the engine is closing `db` under the page (its link to the
 * database is lost): it then refuses to start a transaction.
 */
function closingUnderUs(db: IDBDatabase): boolean {
  try {
    db.transaction(db.objectStoreNames[0]!, "readonly").abort();
    return false;
  } catch (error) {
    // Not `instanceof`: a connection opened through a frame throws that frame's DOMException.
    return typeof error === "object" && error !== null && (error as { name?: unknown }).name === "InvalidStateError";
  }
}

/**
 * `reopen`, when given, takes over a transaction that could not start
 * because the engine is closing the connection under the page: it runs on a
 * connection opened again instead (its body had not run).
 */
function wrap(db: IDBDatabase, reopen?: (from: Database) => Promise<Database>): Database {
  let closed = false;

  const transaction = <T>(
    stores: readonly StoreName[],
    mode: IDBTransactionMode,
    body: (access: StoreAccess) => Promise<T> | T,
  ): Promise<T> => {
    if (closed) return Promise.reject(new DatabaseUnavailableError("the database is closed"));
    let tx: IDBTransaction;
    try {
      tx = db.transaction(stores as string[], mode, { durability: mode === "readwrite" ? "strict" : "default" });
    } catch (error) {
      if (reopen !== undefined && !closed && closingUnderUs(db)) {
        return reopen(self).then((again) => again.transaction(stores, mode, body));
      }
      if (mode === "readwrite") databaseHealth.failed();
      return Promise.reject(new DatabaseUnavailableError("no transaction could be started", { cause: error }));
    }
    const done = new Promise<void>((resolve, reject) => {
      tx.oncomplete = () => {
        if (mode === "readwrite") databaseHealth.wrote();
        resolve();
      };
      tx.onabort = () => {
        // Aborted by the engine (a full disk, a broken file), not by a body
        // that gave up. A connection lost meanwhile is not the database
        // failing: nothing of this transaction is kept, and the next use
        // opens the database again.
        if (!closed && tx.error !== null && closingUnderUs(db)) {
          reject(new DatabaseUnavailableError("the connection to the database was lost", { cause: tx.error }));
          return;
        }
        if (mode === "readwrite" && tx.error !== null) databaseHealth.failed();
        reject(tx.error ?? new Error("IndexedDB transaction aborted"));
      };
      tx.onerror = () => undefined; // onabort follows and carries the error
    });
    const access: StoreAccess = {
      get: (store, key) => requestResult(tx.objectStore(store).get(key)),
      getAll: (store) => requestResult(tx.objectStore(store).getAll()),
      getAllByIndex: (store, index, key) => requestResult(tx.objectStore(store).index(index).getAll(key)),
      countByIndex: (store, index, key) => requestResult(tx.objectStore(store).index(index).count(key)),
      put: (store, record) => requestResult(tx.objectStore(store).put(record)).then(() => undefined),
      delete: (store, key) => requestResult(tx.objectStore(store).delete(key)).then(() => undefined),
    };
    let result: Promise<T>;
    try {
      result = Promise.resolve(body(access));
    } catch (error) {
      result = Promise.reject(error);
    }
    return result.then(
      async (value) => {
        await done;
        return value;
      },
      async (error: unknown) => {
        try {
          tx.abort();
        } catch {
          // Already finished or aborted.
        }
        await done.catch(() => undefined);
        throw error;
      },
    );
  };

  const self: Database = {
    get: (store, key) => transaction([store], "readonly", (a) => a.get(store, key)),
    getAll: (store) => transaction([store], "readonly", (a) => a.getAll(store)),
    getAllByIndex: (store, index, key) => transaction([store], "readonly", (a) => a.getAllByIndex(store, index, key)),
    countByIndex: (store, index, key) => transaction([store], "readonly", (a) => a.countByIndex(store, index, key)),
    put: (store, record) => transaction([store], "readwrite", (a) => a.put(store, record)),
    delete: (store, key) => transaction([store], "readwrite", (a) => a.delete(store, key)),
    transaction,
    close: () => {
      closed = true;
      db.close();
    },
  };
  return self;
}

/**
 * Opens (and creates or upgrades) the database `name` of `factory`. Rejects
 * with DatabaseUnavailableError when that cannot be done.
 */
export function openDatabaseWith(factory: IDBFactory | undefined, name: string = DATABASE_NAME): Promise<Database> {
  return openWith(factory, name, {});
}

interface ConnectionHooks {
  /** Takes over a transaction that `from` refused, its connection closing under the page. */
  readonly reopen?: (from: Database) => Promise<Database>;
  /** The connection was closed by a newer page's upgrade, or by the engine (`lost`). */
  readonly closed?: (database: Database, lost: boolean) => void;
}

function openWith(factory: IDBFactory | undefined, name: string, hooks: ConnectionHooks): Promise<Database> {
  if (factory === undefined || factory === null) {
    return Promise.reject(new DatabaseUnavailableError("this page has no IndexedDB"));
  }
  return new Promise<Database>((resolve, reject) => {
    let request: IDBOpenDBRequest;
    try {
      request = factory.open(name, DATABASE_VERSION);
    } catch (error) {
      reject(new DatabaseUnavailableError("the database could not be opened", { cause: error }));
      return;
    }
    request.onupgradeneeded = (event) => {
      const db = request.result;
      const upgrade = request.transaction!;
      for (let version = event.oldVersion; version < DATABASE_VERSION; version += 1) UPGRADES[version]!(db, upgrade);
    };
    request.onblocked = () => {
      // Another page holds an older version open; it is asked to close (versionchange) and opening goes on then.
    };
    request.onerror = () => reject(new DatabaseUnavailableError("the database could not be opened", { cause: request.error }));
    request.onsuccess = () => {
      const db = request.result;
      const database = wrap(db, hooks.reopen);
      // A newer page wants to upgrade: step aside; the next use opens again.
      db.onversionchange = () => {
        database.close();
        hooks.closed?.(database, false);
      };
      // Closed by the engine, not by us (WebKit's network process ended).
      db.onclose = () => hooks.closed?.(database, true);
      resolve(database);
    };
  });
}

type ConnectionListener = (event: "lost" | "reopened") => void;

/**
 * The page's connection lost and opened again, for the log: "lost" when the
 * engine closed it under the page, "reopened" once a use after that has
 * opened it again.
 */
export const databaseConnection = (() => {
  const listeners = new Set<ConnectionListener>();
  return {
    subscribe(listener: ConnectionListener): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    tell(event: "lost" | "reopened") {
      for (const listener of [...listeners]) listener(event);
    },
  };
})();

// Where the page opens its connection. WebKit binds a document to the
// network process it first reached for its databases: once that process
// has ended (killed, crashed), every opening in that document fails
// ("Connection to Indexed Database server lost"), while a document made
// after that reaches the new one. So after a lost connection the page opens
// the database through a new empty frame of its own (hidden; it runs
// nothing and lives as long as the connection it holds), made afresh for
// each opening until one succeeds; later openings go through that frame
// until a connection is lost again.
let lost = false;
let frame: HTMLIFrameElement | null = null;

function pageFactory(): IDBFactory | undefined {
  const own = frame?.contentWindow?.indexedDB;
  if (own !== undefined && own !== null) return own;
  return typeof indexedDB === "undefined" ? undefined : indexedDB;
}

function freshFactory(): IDBFactory | undefined {
  frame?.remove();
  frame = null;
  if (typeof document === "undefined") return pageFactory();
  const next = document.createElement("iframe");
  next.hidden = true;
  next.tabIndex = -1;
  next.setAttribute("aria-hidden", "true");
  (document.body ?? document.documentElement).append(next);
  const factory = next.contentWindow?.indexedDB;
  if (factory === undefined || factory === null) {
    next.remove();
    return pageFactory();
  }
  frame = next;
  return factory;
}

let opened: Promise<Database> | null = null;
let openedDb: Database | null = null;

function forget() {
  opened = null;
  openedDb = null;
}

const pageHooks: ConnectionHooks = {
  reopen: (from) => {
    lostConnection(from);
    return database();
  },
  closed: (closed, byEngine) => {
    if (byEngine) lostConnection(closed);
    else if (opened !== null && openedDb === closed) forget();
  },
};

/** The engine closed (or is closing) the page's connection `closed`. */
function lostConnection(closed: Database | null) {
  if (closed === null || openedDb !== closed) return;
  forget();
  if (!lost) databaseConnection.tell("lost");
  lost = true;
}

/** How long an opening after a lost connection may go unanswered before a new frame tries again. */
export const REOPEN_WAIT_MS = 3_000;
/** How many frames try in turn before the database counts as one that cannot be opened. */
const REOPEN_TRIES = 10;

/**
 * Opens the database again after the engine closed the page's connection.
 * An opening made while WebKit is still bringing its network process back
 * may never be answered; after `REOPEN_WAIT_MS` it is left (a late answer is
 * closed) and a new frame tries again.
 */
function openAfterLoss(): Promise<Database> {
  return new Promise<Database>((resolve, reject) => {
    let tries = 0;
    const tryOnce = () => {
      tries += 1;
      let settled = false;
      const timer = setTimeout(() => {
        if (settled) return;
        settled = true;
        if (tries < REOPEN_TRIES) tryOnce();
        else reject(new DatabaseUnavailableError("the database could not be opened again"));
      }, REOPEN_WAIT_MS);
      openWith(freshFactory(), DATABASE_NAME, pageHooks).then(
        (db) => {
          if (settled) {
            db.close();
            return;
          }
          settled = true;
          clearTimeout(timer);
          resolve(db);
        },
        (error: unknown) => {
          if (settled) return;
          settled = true;
          clearTimeout(timer);
          reject(error);
        },
      );
    };
    tryOnce();
  });
}

/**
 * The page's one connection to the database, opened on first use. A failed
 * opening is not kept: the next call tries again. A connection the engine
 * closed is opened again by the next call, not told as a database that
 * cannot be opened.
 */
export function database(): Promise<Database> {
  if (opened === null) {
    const reopening = lost;
    const attempt = (reopening ? openAfterLoss() : openWith(pageFactory(), DATABASE_NAME, pageHooks)).then((db) => {
      if (opened === attempt) {
        openedDb = db;
        if (reopening) {
          lost = false;
          databaseConnection.tell("reopened");
        }
      }
      return db;
    });
    opened = attempt;
    attempt.catch(() => {
      databaseHealth.failed();
      if (opened === attempt) forget();
    });
  }
  return opened;
}

/** Closes the page's connection; the next `database()` opens a new one. */
export function closeDatabase(): void {
  const db = openedDb;
  forget();
  db?.close();
}
