// The cashier's working state: shift, cart, held carts, status line, the
// register and its working session, and the steps still running on them. It
// lives above the screen, so a visit to another tab finds it as it was, and
// a checkout that completes meanwhile still lands in it. The shift and the
// held carts are the drawer's: they are also kept in the client's database,
// per server, store and branch, so signing in again or restarting the till
// brings them back. The cart, the status line and the working session are
// the signed-in user's. A sale's effect on the shift is written in the same
// transaction as its outbox record, so after a crash the shift counts exactly
// the sales recorded.
import { useCallback, useEffect, useLayoutEffect, useMemo, useSyncExternalStore } from "react";

import type { AuthSession, AuthUser, Platform } from "../../platform/port";
import { database } from "../../store/db";
import { outboxOf, type Outbox, type OutboxStatus, type SameTransactionWrite, type ShiftCallOutcome } from "../../store/outbox";
import { cartWithoutSold, type CountedSale, type DeviceFailures, type SaleBook } from "./sale/checkout";
import { isWaitingFate, saleLine, type SaleLineFacts } from "./sale/saleLine";
import type { StatusLine } from "./statusLine";
import type { PosCart, PosCartLine, PosProduct } from "./sale/cart";
import { linkDisplayToCart } from "./display/displayChannel";
import {
  liveShiftOf,
  liveStartingShift,
  SAMPLE_SHIFT,
  shiftWithCashier,
  shiftWithSale,
  shiftWithWorkingSession,
  workingSessionOf,
  type HeldCart,
  type ShiftState,
} from "./shift/shift";

/**
 * A sale that was written down (and counted in the shift) but whose receipt
 * had not been handed to the printer when the till last stopped.
 */
export interface InterruptedSale {
  readonly key: string;
  readonly totalCents: bigint;
  /** When it was written down, in ms since the epoch. */
  readonly recordedAt: number;
  /** What the server did with it, once the outbox tells (this run's knowledge; not kept). */
  readonly server?: "stored" | "refused";
}

/**
 * One of the shift's sales that the server has not stored: still waiting to
 * be sent, or refused. A refused one stays so once the cashier has dismissed
 * it from the list of refused sales: it is still in the shift's figures.
 */
export interface UnconfirmedSale {
  readonly key: string;
  readonly totalCents: bigint;
  readonly refused: boolean;
}

export interface WorkingStateFields {
  readonly cart: PosCart;
  readonly shift: ShiftState;
  readonly heldCarts: readonly HeldCart[];
  readonly status: StatusLine | null;
  readonly workingSessionId: string | null;
  readonly registerId: string | null;
  /** Sales left unfinished by the last run, until the cashier has seen them. */
  readonly interruptedSales: readonly InterruptedSale[];
  /** The shift's sales the server has not stored, as last read from the outbox. */
  readonly unconfirmedSales: readonly UnconfirmedSale[];
  /** The total of the sale being completed (sent, handed to the devices), while one is. */
  readonly saleUnderwayCents: bigint | null;
}

type FieldName = keyof WorkingStateFields;
type Update<T> = T | ((current: T) => T);

/** A flag of a step that runs at most once at a time. */
export interface BusyFlag {
  current: boolean;
}

/** Where the durable part (shift and held carts) is kept. */
export interface WorkingStateStorage {
  load(scope: string): Promise<unknown>;
  save(record: StoredWorkingState): Promise<void>;
}

/** The record kept per scope. Amounts in cents are decimal texts. */
export interface StoredWorkingState {
  readonly scope: string;
  readonly shift: Record<string, string | number | boolean>;
  readonly heldCarts: readonly StoredHeldCart[];
  /** Sales counted in the shift whose receipt was not handed to the printer yet. */
  readonly unfinishedSales?: readonly StoredUnfinishedSale[];
  /** The shift's sales the server has not stored (older records have none). */
  readonly unconfirmedSales?: readonly StoredUnconfirmedSale[];
  readonly savedAt: number;
}

interface StoredUnconfirmedSale {
  readonly key: string;
  readonly totalCents: string;
  readonly refused: boolean;
}

interface StoredUnfinishedSale {
  readonly key: string;
  readonly totalCents: string;
  readonly recordedAt: number;
}

interface StoredHeldCart {
  readonly id: string;
  readonly note: string;
  readonly cart: readonly PosCartLine[];
  readonly timestamp: string;
  readonly totalCents: string;
}

/**
 * The key the durable part is kept under: the server address, and the store
 * (tenant) and branch signed in there. The database lives on the till itself,
 * so every record in it is this till's; the scope keeps apart the servers,
 * stores and branches signed in on it (a store's ids mean something only on
 * its own server). It is not the register, which is known only once the
 * server has answered, and not the user: the drawer's shift outlives a change
 * of cashier.
 */
export function workingStateScope(serverAddress: string, session: Pick<AuthSession, "tenant" | "branch">): string {
  return JSON.stringify([serverAddress, session.tenant.id, session.branch?.id ?? ""]);
}

function encodeShift(shift: ShiftState): Record<string, string | number | boolean> {
  const out: Record<string, string | number | boolean> = {};
  for (const [name, value] of Object.entries(shift)) out[name] = typeof value === "bigint" ? value.toString() : (value as string | number | boolean);
  return out;
}

const INTEGER_TEXT = /^-?\d{1,30}$/;

/**
 * A stored shift read field by field against the shape of the sample shift;
 * a figure missing from an older record counts as 0. Anything else that is
 * missing or of the wrong kind makes the record unreadable (null).
 */
export function decodeShift(stored: unknown): ShiftState | null {
  if (typeof stored !== "object" || stored === null) return null;
  const fields = stored as Record<string, unknown>;
  const out: Record<string, unknown> = {};
  for (const [name, template] of Object.entries(SAMPLE_SHIFT)) {
    const value = fields[name];
    if (name === "sample") {
      // Only the sample shift carries the mark; without it a shift is a real one.
      if (value === true) out[name] = true;
      else if (value !== undefined) return null;
    } else if (typeof template === "bigint") {
      if (value === undefined) out[name] = 0n;
      else if (typeof value === "string" && INTEGER_TEXT.test(value)) out[name] = BigInt(value);
      else return null;
    } else if (typeof value === typeof template && (typeof value !== "number" || Number.isSafeInteger(value))) {
      out[name] = value;
    } else {
      return null;
    }
  }
  // Only a live till's starting shift carries this mark; older records never do.
  if (fields.notOpenedHere === true) out.notOpenedHere = true;
  else if (fields.notOpenedHere !== undefined) return null;
  // A shift whose opening the server has not taken; older records never have it.
  if (typeof fields.openingKey === "string") out.openingKey = fields.openingKey;
  else if (fields.openingKey !== undefined) return null;
  return out as unknown as ShiftState;
}

function isProduct(value: unknown): value is PosProduct {
  if (typeof value !== "object" || value === null) return false;
  const p = value as Record<string, unknown>;
  return ["id", "name", "sku", "barcode", "price", "category"].every((name) => typeof p[name] === "string");
}

function decodeHeldCart(stored: unknown): HeldCart | null {
  if (typeof stored !== "object" || stored === null) return null;
  const h = stored as Record<string, unknown>;
  if (typeof h.id !== "string" || typeof h.note !== "string" || typeof h.timestamp !== "string") return null;
  if (typeof h.totalCents !== "string" || !INTEGER_TEXT.test(h.totalCents) || !Array.isArray(h.cart)) return null;
  const cart: PosCartLine[] = [];
  for (const line of h.cart as unknown[]) {
    const l = line as { product?: unknown; quantity?: unknown } | null;
    if (l === null || typeof l !== "object" || !isProduct(l.product)) return null;
    if (typeof l.quantity !== "number" || !Number.isSafeInteger(l.quantity) || l.quantity < 1) return null;
    const { id, name, sku, barcode, price, category } = l.product;
    cart.push({ product: { id, name, sku, barcode, price, category }, quantity: l.quantity });
  }
  return { id: h.id, note: h.note, cart, timestamp: h.timestamp, totalCents: BigInt(h.totalCents) };
}

function decodeUnfinishedSale(stored: unknown): InterruptedSale | null {
  if (typeof stored !== "object" || stored === null) return null;
  const u = stored as Record<string, unknown>;
  if (typeof u.key !== "string" || typeof u.totalCents !== "string" || !INTEGER_TEXT.test(u.totalCents)) return null;
  if (typeof u.recordedAt !== "number" || !Number.isFinite(u.recordedAt)) return null;
  return { key: u.key, totalCents: BigInt(u.totalCents), recordedAt: u.recordedAt };
}

function encodeUnfinishedSale(sale: InterruptedSale): StoredUnfinishedSale {
  return { key: sale.key, totalCents: sale.totalCents.toString(), recordedAt: sale.recordedAt };
}

function decodeUnconfirmedSale(stored: unknown): UnconfirmedSale | null {
  if (typeof stored !== "object" || stored === null) return null;
  const u = stored as Record<string, unknown>;
  if (typeof u.key !== "string" || typeof u.totalCents !== "string" || !INTEGER_TEXT.test(u.totalCents)) return null;
  if (typeof u.refused !== "boolean") return null;
  return { key: u.key, totalCents: BigInt(u.totalCents), refused: u.refused };
}

/**
 * The shift's unconfirmed sales after a reading of their outbox records
 * (`statuses`, by key; a key without a record is missing): waiting ones
 * stay, refused ones are marked so, those the server took go. A sale once
 * seen refused stays after its record is gone: the cashier dismissed it.
 * Sales added since the reading (not in `read`) stay as they are.
 */
export function unconfirmedAfterReading(
  current: readonly UnconfirmedSale[],
  read: ReadonlySet<string>,
  statuses: ReadonlyMap<string, OutboxStatus>,
): readonly UnconfirmedSale[] {
  const next: UnconfirmedSale[] = [];
  for (const sale of current) {
    const status = statuses.get(sale.key);
    if (!read.has(sale.key) || status === "pending") next.push(sale);
    else if (status === "refused") next.push(sale.refused ? sale : { ...sale, refused: true });
    else if (status === undefined && sale.refused) next.push(sale);
  }
  return next.length === current.length && next.every((sale, i) => sale === current[i]) ? current : next;
}

/** The shift and held carts of a stored record, or null when it cannot be read. */
export function decodeStored(
  stored: unknown,
): { shift: ShiftState; heldCarts: HeldCart[]; unfinishedSales: InterruptedSale[]; unconfirmedSales: UnconfirmedSale[] } | null {
  if (typeof stored !== "object" || stored === null) return null;
  const record = stored as { shift?: unknown; heldCarts?: unknown };
  const shift = decodeShift(record.shift);
  if (shift === null || !Array.isArray(record.heldCarts)) return null;
  const heldCarts: HeldCart[] = [];
  for (const entry of record.heldCarts as unknown[]) {
    const held = decodeHeldCart(entry);
    if (held === null) return null;
    heldCarts.push(held);
  }
  // Older records have none; an entry that cannot be read is left out.
  const unfinished = (record as { unfinishedSales?: unknown }).unfinishedSales;
  const unfinishedSales = Array.isArray(unfinished)
    ? unfinished.map(decodeUnfinishedSale).filter((sale): sale is InterruptedSale => sale !== null)
    : [];
  const unconfirmed = (record as { unconfirmedSales?: unknown }).unconfirmedSales;
  const unconfirmedSales = Array.isArray(unconfirmed)
    ? unconfirmed.map(decodeUnconfirmedSale).filter((sale): sale is UnconfirmedSale => sale !== null)
    : [];
  return { shift, heldCarts, unfinishedSales, unconfirmedSales };
}

/** The client's database; a page without one keeps the records for as long as it lives. */
const memoryRecords = new Map<string, StoredWorkingState>();
export const databaseStorage: WorkingStateStorage = {
  async load(scope) {
    try {
      return await (await database()).get("cashier", scope);
    } catch {
      return memoryRecords.get(scope);
    }
  },
  async save(record) {
    memoryRecords.set(record.scope, record);
    await (await database()).put("cashier", record);
  },
};

export interface WorkingStateOptions {
  /** Where shift and held carts are kept; null keeps nothing beyond this object. */
  readonly scope: string | null;
  readonly storage?: WorkingStateStorage;
  /**
   * A live till (the native platform): it never shows the sample shift. It
   * starts from a shift of its own, opened when it is made, and a sample
   * shift kept by an earlier release loses its made-up figures.
   */
  readonly live?: boolean;
}

export class CashierWorkingState implements SaleBook {
  private fields: WorkingStateFields = {
    cart: [],
    shift: SAMPLE_SHIFT,
    heldCarts: [],
    status: null,
    workingSessionId: null,
    registerId: null,
    interruptedSales: [],
    unconfirmedSales: [],
    saleUnderwayCents: null,
  };
  /** This run's sales counted in the shift and not yet handed to the printer. */
  private readonly running = new Map<string, InterruptedSale>();
  /** The register and working-session requests under way; settles when they have. */
  private starting: Promise<void> | null = null;
  private readonly listeners = new Set<() => void>();
  private readonly refs = new Map<FieldName, { readonly current: unknown }>();
  private readonly scope: string | null;
  private readonly storage: WorkingStateStorage;
  private loadedFlag: boolean;
  private saving: Promise<void> = Promise.resolve();
  private savePending = false;
  /** Grows whenever the cart is emptied or replaced: a sale takes its lines only from the cart it sold. */
  private cartGenerationValue = 0;
  /** Grows when a shift starts to close or to open: older working-session answers no longer apply. */
  private shiftEpoch = 0;
  private sessionRequests = 0;
  /** The signed-in user the cart, status line and working session belong to. */
  private user: Pick<AuthUser, "id" | "name"> | null = null;
  /** The outbox followed now, if any. */
  private followed: Pick<Outbox, "statusesOf"> | null = null;

  /** One checkout, one close, one opening and one refund at a time. */
  readonly busy: { readonly checkout: BusyFlag; readonly closing: BusyFlag; readonly opening: BusyFlag; readonly refunding: BusyFlag } = {
    checkout: { current: false },
    closing: { current: false },
    opening: { current: false },
    refunding: { current: false },
  };

  /** Settles once the durable part has been read (or found missing or unreadable). */
  readonly ready: Promise<void>;

  constructor(options: WorkingStateOptions) {
    this.scope = options.scope;
    this.storage = options.storage ?? databaseStorage;
    const live = options.live === true;
    const startedAt = new Date();
    if (live) this.fields = { ...this.fields, shift: liveStartingShift(startedAt) };
    if (this.scope === null) {
      this.loadedFlag = true;
      this.ready = Promise.resolve();
    } else {
      this.loadedFlag = false;
      const scope = this.scope;
      this.ready = this.storage
        .load(scope)
        .then(
          (stored) => {
            // No record: a till that never had a shift here starts from the sample shift.
            const decoded = stored === undefined || stored === null ? null : decodeStored(stored);
            if (decoded !== null) {
              this.fields = {
                ...this.fields,
                shift: live ? liveShiftOf(decoded.shift, startedAt) : decoded.shift,
                heldCarts: decoded.heldCarts,
                interruptedSales: decoded.unfinishedSales,
                unconfirmedSales: decoded.unconfirmedSales,
              };
            }
            this.fields = { ...this.fields, shift: shiftWithCashier(this.fields.shift, this.user?.name) };
          },
          () => undefined,
        )
        .finally(() => {
          this.loadedFlag = true;
          this.emit();
        });
    }
  }

  get loaded(): boolean {
    return this.loadedFlag;
  }

  get snapshot(): WorkingStateFields {
    return this.fields;
  }

  get cartGeneration(): number {
    return this.cartGenerationValue;
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private emit() {
    for (const listener of [...this.listeners]) listener();
  }

  /** A ref-like view of one field: its `current` is always the latest value. */
  ref<K extends FieldName>(name: K): { readonly current: WorkingStateFields[K] } {
    let ref = this.refs.get(name);
    if (ref === undefined) {
      const fields = () => this.fields;
      ref = {
        get current() {
          return fields()[name];
        },
      };
      this.refs.set(name, ref);
    }
    return ref as { readonly current: WorkingStateFields[K] };
  }

  set<K extends FieldName>(name: K, next: Update<WorkingStateFields[K]>): void {
    const current = this.fields[name];
    const value = typeof next === "function" ? (next as (c: WorkingStateFields[K]) => WorkingStateFields[K])(current) : next;
    if (Object.is(value, current)) return;
    if (name === "cart" && (value as PosCart).length === 0) this.cartGenerationValue += 1;
    this.fields = { ...this.fields, [name]: value };
    if (name === "shift" || name === "heldCarts" || name === "interruptedSales" || name === "unconfirmedSales") this.persist();
    this.emit();
  }

  /** The cart replaced by other lines (a held cart resumed): a running sale no longer touches it. */
  replaceCart(lines: PosCart): void {
    this.cartGenerationValue += 1;
    this.fields = { ...this.fields, cart: lines };
    this.emit();
  }

  /**
   * The sold lines taken out of the cart, but only out of the cart they were
   * sold from: if it was emptied, held or replaced since `generation`,
   * nothing of the cart there now is touched.
   */
  removeSold(sold: PosCart, generation: number): void {
    if (generation !== this.cartGenerationValue) return;
    this.set("cart", (current) => cartWithoutSold(current, sold));
  }

  /**
   * The user signed in at this drawer. Another user than the last starts
   * with an empty cart, no status line and no register or working session
   * of the last one (answers still under way for it no longer apply); the
   * shift and the held carts stay with the drawer. The shift's cashier is
   * the signed-in user from now on, so the next receipt names them.
   */
  signIn(user: Pick<AuthUser, "id" | "name">): void {
    if (this.user !== null && this.user.id !== user.id) {
      this.sessionRequests += 1;
      this.cartGenerationValue += 1;
      this.fields = { ...this.fields, cart: [], status: null, workingSessionId: null, registerId: null };
    }
    this.user = { id: user.id, name: user.name };
    if (this.loadedFlag) this.set("shift", (current) => shiftWithCashier(current, user.name));
    this.emit();
  }

  /** A shift starts to close or to open: answers to earlier working-session requests are dropped. */
  shiftChanging(): void {
    this.shiftEpoch += 1;
  }

  /**
   * The register and its working session: the session's register, else the
   * server's first one; then the working-session call. Its answer applies
   * only while it is the latest such request and no shift was closed or
   * opened since it was made; it names the user and the session's time and
   * float on an open shift and never reopens a closed one. Failures leave
   * things as they are.
   */
  start(platform: Platform): Promise<void> {
    const run = this.askSession(platform);
    this.starting = run;
    void run.finally(() => {
      if (this.starting === run) this.starting = null;
    });
    return run;
  }

  /**
   * Settles once the register and working-session requests under way have
   * (at once when none is): till then a scan cannot know where to look.
   */
  sessionSettled(): Promise<void> {
    return this.starting ?? Promise.resolve();
  }

  private async askSession(platform: Platform): Promise<void> {
    const request = ++this.sessionRequests;
    const epoch = this.shiftEpoch;
    const stale = () => request !== this.sessionRequests || epoch !== this.shiftEpoch;
    try {
      await this.ready;
      const session = await platform.auth.getSession();
      let register = session?.register?.id;
      if (!register) {
        const registers = await platform.http.request<unknown>("pos/registers");
        if (Array.isArray(registers) && registers.length > 0) {
          const first = (registers[0] ?? {}) as { id?: unknown };
          if (typeof first.id === "string" && first.id !== "") register = first.id;
          else if (typeof first.id === "number" && Number.isFinite(first.id)) register = String(first.id);
        }
      }
      if (!register || request !== this.sessionRequests) return;
      this.set("registerId", register);
      // While a close or opening waits on the till, the register's open
      // session at the server is one this till has closed, or not its
      // shift's: it is not taken up (nor a new one started); the kept
      // opening's answer gives the shift its session.
      if (this.fields.shift.openingKey !== undefined || (await outboxOf(platform).shiftCallsWaiting()) || stale()) return;
      const answer = await platform.http.request<unknown>(`pos/registers/${encodeURIComponent(register)}/working-session`, {
        method: "POST",
        body: {},
      });
      const started = workingSessionOf(answer);
      if (started === null || stale()) return;
      this.set("workingSessionId", started.id);
      this.set("shift", (current) => (current.isOpen ? shiftWithWorkingSession(current, started, this.user?.name ?? session?.user.name) : current));
    } catch {
      // Without a register no sale is posted; without a session scans are looked up here.
    }
  }

  /** Forgets requests under way: their answers no longer apply. */
  stop(): void {
    this.sessionRequests += 1;
  }

  // -- the sales' effect on the shift (SaleBook) -----------------------------

  /**
   * Counts `sale` in the shift: `record` writes the sale down, and the
   * shift with the sale in it goes into the same transaction (when this
   * state is kept). Counted in memory whatever the database did: the sale
   * completes all the same.
   */
  countSale<T>(sale: CountedSale, record: (also?: SameTransactionWrite) => Promise<T>): Promise<T> {
    const entry: InterruptedSale = { key: sale.key, totalCents: sale.totalCents, recordedAt: Date.now() };
    const change = (shift: ShiftState) => shiftWithSale(shift, sale.totalCents, sale.cash);
    const unconfirmed: UnconfirmedSale = { key: sale.key, totalCents: sale.totalCents, refused: false };
    return this.inSaveChain(async () => {
      const also = this.sameTransaction(change(this.fields.shift), [...this.unfinished(), entry], [...this.fields.unconfirmedSales, unconfirmed]);
      let recorded = false;
      try {
        const result = await record(also);
        recorded = true;
        return result;
      } finally {
        this.running.set(sale.key, entry);
        this.set("shift", change);
        // Only a sale written down can be looked up in the outbox.
        if (recorded) this.set("unconfirmedSales", (current) => [...current, unconfirmed]);
      }
    });
  }

  /**
   * Takes `sale` out of the shift again when `withdraw` (which takes its
   * record back, with the shift's change in the same transaction) answers
   * something other than null.
   */
  uncountSale<T>(sale: CountedSale, withdraw: (also?: SameTransactionWrite) => Promise<T | null>): Promise<T | null> {
    const change = (shift: ShiftState) => shiftWithSale(shift, -sale.totalCents, sale.cash);
    const others = (current: readonly UnconfirmedSale[]) => current.filter((entry) => entry.key !== sale.key);
    return this.inSaveChain(async () => {
      const rest = this.unfinished().filter((entry) => entry.key !== sale.key);
      const result = await withdraw(this.sameTransaction(change(this.fields.shift), rest, others(this.fields.unconfirmedSales)));
      if (result !== null) {
        this.running.delete(sale.key);
        this.set("shift", change);
        this.set("unconfirmedSales", others);
      }
      return result;
    });
  }

  /** The shell has answered for the receipt of the sale of `key`: the sale is finished. */
  saleHandedOver(key: string): void {
    if (this.running.delete(key)) this.persist();
  }

  /**
   * Reads the outbox records of the shift's unconfirmed sales again: those
   * the server took go, refused ones are marked (and stay marked once
   * dismissed). The sale the status line says is waiting, and the sales the
   * last run left unfinished, are read too: once the server has stored or
   * refused one, the line and the notice say so. A database that cannot be
   * read changes nothing.
   */
  async readUnconfirmed(outbox: Pick<Outbox, "statusesOf">): Promise<void> {
    await this.ready;
    const line = this.fields.status?.sale;
    const lineKey = line !== undefined && isWaitingFate(line.fate) ? line.key : null;
    const interrupted = this.fields.interruptedSales.filter((sale) => sale.server === undefined).map((sale) => sale.key);
    const unconfirmed = this.fields.unconfirmedSales.map((sale) => sale.key);
    const keys = [...new Set([...unconfirmed, ...interrupted, ...(lineKey === null ? [] : [lineKey])])];
    if (keys.length === 0) return;
    let statuses: ReadonlyMap<string, OutboxStatus>;
    try {
      statuses = await outbox.statusesOf(keys);
    } catch {
      return;
    }
    const read = new Set(keys);
    // A sale whose record has left was taken by the server, unless it was seen refused (and dismissed since).
    const refusedBefore = new Set(this.fields.unconfirmedSales.filter((sale) => sale.refused).map((sale) => sale.key));
    const fateOf = (key: string): "stored" | "refused" | null => {
      const status = statuses.get(key);
      if (status === "pending") return null;
      if (status === "refused" || (status === undefined && refusedBefore.has(key))) return "refused";
      return "stored";
    };
    this.set("unconfirmedSales", (current) => unconfirmedAfterReading(current, read, statuses));
    if (lineKey !== null) {
      const fate = fateOf(lineKey);
      if (fate !== null) {
        this.set("status", (current) =>
          current?.sale?.key === lineKey && isWaitingFate(current.sale.fate)
            ? saleLine({ ...current.sale, fate: fate === "stored" ? "storedLater" : "refusedLater" })
            : current,
        );
      }
    }
    if (interrupted.length > 0) {
      this.set("interruptedSales", (current) => {
        let changed = false;
        const next = current.map((sale) => {
          if (sale.server !== undefined || !read.has(sale.key)) return sale;
          const fate = fateOf(sale.key);
          if (fate === null) return sale;
          changed = true;
          return { ...sale, server: fate };
        });
        return changed ? next : current;
      });
    }
  }

  /**
   * The print system refused a sale's drawer pulse or receipt (`failures`):
   * the status line tells so, on the sale's own line when it still shows,
   * else in place of whatever it shows now (the cashier must hear of it).
   */
  devicesFailed(sale: SaleLineFacts, failures: DeviceFailures): void {
    if (failures.drawer === undefined && failures.receipt === undefined) return;
    this.set("status", (current) => saleLine({ ...(current?.sale?.key === sale.key ? current.sale : sale), ...failures }));
    // What the line says of the server may have changed since it was set.
    if (this.followed !== null) void this.readUnconfirmed(this.followed);
  }

  /**
   * Follows the outbox: its records of the shift's sales are read again
   * whenever its figures change (a sale sent, refused or dismissed), and
   * once now. Returns the function that stops it.
   */
  followOutbox(outbox: Pick<Outbox, "statusesOf" | "subscribe"> & Partial<Pick<Outbox, "onShiftCall">>): () => void {
    const read = () => void this.readUnconfirmed(outbox);
    const stop = outbox.subscribe(read);
    const unhear = outbox.onShiftCall?.((call, outcome) => this.openingAnswered(call.key, outcome)) ?? (() => undefined);
    this.followed = outbox;
    read();
    return () => {
      stop();
      unhear();
      if (this.followed === outbox) this.followed = null;
    };
  }

  /**
   * The server took the kept opening of `key`: when it is the open shift's,
   * the session it started becomes the working session.
   */
  openingAnswered(key: string, outcome: Pick<ShiftCallOutcome, "kind" | "sessionId">): void {
    const shift = this.fields.shift;
    if (outcome.kind !== "sent" || !shift.isOpen || shift.openingKey !== key) return;
    const { openingKey: _taken, ...taken } = shift;
    this.sessionRequests += 1;
    this.set("shift", taken);
    if (outcome.sessionId !== null) this.set("workingSessionId", outcome.sessionId);
  }

  /** A new shift opened: none of its sales is unconfirmed yet. */
  shiftOpened(shift: ShiftState): void {
    this.set("unconfirmedSales", []);
    this.set("shift", shift);
  }

  /** The cashier has seen the sales the last run left unfinished. */
  dismissInterrupted(): void {
    this.set("interruptedSales", []);
  }

  private unfinished(): InterruptedSale[] {
    return [...this.fields.interruptedSales, ...this.running.values()];
  }

  /** The kept record with `shift` and `unfinished`, as a write for another store's transaction. */
  private sameTransaction(
    shift: ShiftState,
    unfinished: readonly InterruptedSale[],
    unconfirmed: readonly UnconfirmedSale[],
  ): SameTransactionWrite | undefined {
    // Only the page's database can share a transaction with the outbox.
    if (this.scope === null || this.storage !== databaseStorage) return undefined;
    const record = this.storedRecord(this.scope, shift, unfinished, unconfirmed);
    return {
      stores: ["cashier"],
      write: async (access) => {
        await access.put("cashier", record);
        memoryRecords.set(record.scope, record);
      },
    };
  }

  /** Runs `step` after the saves asked for so far (and after the kept state was read), before any asked for later. */
  private inSaveChain<T>(step: () => Promise<T>): Promise<T> {
    const run = this.saving.then(async () => {
      await this.ready;
      return step();
    });
    this.saving = run.then(
      () => undefined,
      () => undefined,
    );
    return run;
  }

  private storedRecord(
    scope: string,
    shift: ShiftState,
    unfinished: readonly InterruptedSale[],
    unconfirmed: readonly UnconfirmedSale[] = this.fields.unconfirmedSales,
  ): StoredWorkingState {
    return {
      scope,
      shift: encodeShift(shift),
      heldCarts: this.fields.heldCarts.map((held) => ({
        id: held.id,
        note: held.note,
        cart: held.cart.map((line) => ({ product: { ...line.product }, quantity: line.quantity })),
        timestamp: held.timestamp,
        totalCents: held.totalCents.toString(),
      })),
      unfinishedSales: unfinished.map(encodeUnfinishedSale),
      unconfirmedSales: unconfirmed.map((sale) => ({ key: sale.key, totalCents: sale.totalCents.toString(), refused: sale.refused })),
      savedAt: Date.now(),
    };
  }

  private persist() {
    if (this.scope === null || !this.loadedFlag) return;
    if (this.savePending) return;
    this.savePending = true;
    const scope = this.scope;
    this.saving = this.saving.then(async () => {
      this.savePending = false;
      const record = this.storedRecord(scope, this.fields.shift, this.unfinished());
      try {
        await this.storage.save(record);
      } catch {
        // Kept in memory for this page's life; the next change tries again.
      }
    });
  }

  /** Resolves once every change so far has been handed to the storage. */
  flushed(): Promise<void> {
    return this.saving;
  }
}

/** One working state per server, store and branch, for as long as the page lives. */
const liveStates = new Map<string, CashierWorkingState>();

/**
 * The working state of the signed-in server, store and branch, shared by
 * every frame of this page that signs in there and handed to its user; its
 * register and working session asked for once per frame. While the frame
 * lives, the customer display follows its cart, whatever screen is shown,
 * and the shift's sales the server has not stored follow the outbox.
 */
export function useCashierWorkingState(platform: Platform, session: AuthSession, serverAddress: string): CashierWorkingState {
  const scope = workingStateScope(serverAddress, session);
  const { id: userId, name: userName } = session.user;
  // A live till is one on the native platform; a page's platform never changes kind.
  const isLive = platform.kind === "native";
  const state = useMemo(() => {
    let live = liveStates.get(scope);
    if (live === undefined) {
      live = new CashierWorkingState({ scope, live: isLive });
      liveStates.set(scope, live);
    }
    return live;
  }, [scope, isLive]);
  // Before anything is painted or asked of the server: the cart shown is the signed-in user's.
  useLayoutEffect(() => state.signIn({ id: userId, name: userName }), [state, userId, userName]);
  useEffect(() => {
    void state.start(platform);
    return () => state.stop();
  }, [state, platform]);
  useEffect(() => linkDisplayToCart(state), [state]);
  useEffect(() => state.followOutbox(outboxOf(platform)), [state, platform]);
  return state;
}

/** Forgets the page's live states (tests). */
export function forgetLiveWorkingStates(): void {
  liveStates.clear();
  memoryRecords.clear();
}

/** One field of the working state for a component: [value, ref, set]. */
export function useWorkingField<K extends FieldName>(state: CashierWorkingState, name: K) {
  const value = useSyncExternalStore(state.subscribe, () => state.snapshot[name]);
  const ref = useMemo(() => state.ref(name), [state, name]);
  const set = useCallback((next: Update<WorkingStateFields[K]>) => state.set(name, next), [state, name]);
  return [value, ref, set] as const;
}

/** Whether the durable part has been read, for a component. */
export function useWorkingStateLoaded(state: CashierWorkingState): boolean {
  return useSyncExternalStore(state.subscribe, () => state.loaded);
}
