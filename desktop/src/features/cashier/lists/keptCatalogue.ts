// The last catalogue the server gave each store, kept in the page's
// database: what scans and searches look in when the server does not
// answer. The sample catalogue stands in only on the offline platform (a
// page outside the shell), and there only while no server ever gave one: a
// live till never shows or sells it.
import type { Platform } from "../../../platform/port";
import { database, type Database } from "../../../store/db";
import type { PosProduct } from "../sale/cart";
import { DEMO_PRODUCTS } from "./catalog";

/** The record kept per store: its scope is the server address and the store's (tenant's) id. */
interface KeptRecord {
  readonly scope: string;
  readonly products: readonly PosProduct[];
  readonly savedAt: number;
}

function isKept(value: unknown): value is KeptRecord {
  const r = value as Partial<KeptRecord> | null;
  return typeof r === "object" && r !== null && typeof r.scope === "string" && Array.isArray(r.products);
}

export class KeptCatalogue {
  readonly #db: () => Promise<Database>;
  /** What this page knows, per store; filled from the database on first use. */
  readonly #memory = new Map<string, readonly PosProduct[]>();
  #loaded: Promise<void> | null = null;
  /** The store the page last had a session for: the one a screen signed out by a 401 still works in. */
  #lastScope: string | null = null;

  constructor(db: () => Promise<Database> = database) {
    this.#db = db;
  }

  #load(): Promise<void> {
    this.#loaded ??= (async () => {
      try {
        for (const record of await (await this.#db()).getAll("catalogue")) {
          if (isKept(record) && !this.#memory.has(record.scope)) this.#memory.set(record.scope, record.products);
        }
      } catch {
        // Nothing kept can be read: this page's own answers still count.
      }
    })();
    return this.#loaded;
  }

  /**
   * The signed-in store on its server: a store's ids mean something only on
   * the server that gave them. Records kept under a store's id alone (before
   * the server was part of the key) are not read: their server is unknown.
   */
  async #scope(platform: Platform): Promise<string | null> {
    const [session, server] = await Promise.all([platform.auth.getSession(), platform.runtime.apiBaseUrl()]);
    if (session !== null) this.#lastScope = JSON.stringify([server ?? "", session.tenant.id]);
    return this.#lastScope;
  }

  /** Keeps the whole catalogue the server just gave the signed-in store. */
  async save(platform: Platform, products: readonly PosProduct[]): Promise<void> {
    const scope = await this.#scope(platform);
    if (scope === null || products.length === 0) return;
    await this.#load();
    this.#memory.set(scope, products);
    try {
      await (await this.#db()).put("catalogue", { scope, products, savedAt: Date.now() } satisfies KeptRecord);
    } catch {
      // Kept for this page only.
    }
  }

  /**
   * What to look in when the server does not answer: the store's kept
   * catalogue; else, on the offline platform that was never given one, the
   * sample catalogue; else nothing (a kept catalogue is never empty, so an
   * empty answer means that none is kept for the store).
   */
  async fallback(platform: Platform): Promise<readonly PosProduct[]> {
    const scope = await this.#scope(platform);
    await this.#load();
    const kept = scope === null ? undefined : this.#memory.get(scope);
    if (kept !== undefined) return kept;
    return platform.kind !== "native" && this.#memory.size === 0 ? DEMO_PRODUCTS : [];
  }
}

const keepers = new WeakMap<Platform, KeptCatalogue>();

/** The page's keeper for `platform` (one per platform object). */
export function keptCatalogueOf(platform: Platform): KeptCatalogue {
  let keeper = keepers.get(platform);
  if (keeper === undefined) {
    keeper = new KeptCatalogue();
    keepers.set(platform, keeper);
  }
  return keeper;
}
