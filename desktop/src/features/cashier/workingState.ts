// The cashier's working state: shift, cart, held carts, status line, the
// register and its working session, and the steps still running on them. It
// lives above the screen, so a visit to another tab finds it as it was, and
// a checkout that completes meanwhile still lands in it. The shift and the
// held carts are the drawer's: they are also kept in the client's database,
// per server, store and branch, so signing in again or restarting the till
// brings them back. The cart, the status line and the working session are
// the signed-in user's. A sale's effect on the shift is written in the same
// transaction as its outbox record, so after a crash the shift counts exactly
// the sales recorded; so is a close's or an opening's (shift/shiftSessions).
import { useCallback, useEffect, useLayoutEffect, useMemo, useSyncExternalStore } from "react";

import type { AuthSession, AuthUser, Platform } from "../../platform/port";
import { database } from "../../store/db";
import { outboxOf, type Outbox, type OutboxStatus, type SameTransactionWrite } from "../../store/outbox";
import { cartWithoutSold, type CountedSale, type DeviceFailures, type SaleBook } from "./sale/checkout";
import { isWaitingFate, saleLine } from "./sale/saleLine";
import type { SaleLineFacts, StatusLine } from "./statusLine";
import type { PosCart } from "./sale/cart";
import { linkDisplayToCart } from "./display/displayChannel";
import {
  liveShiftOf,
  liveStartingShift,
  SAMPLE_SHIFT,
  shiftWithCashier,
  shiftWithSale,
  unconfirmedAfterReading,
  type HeldCart,
  type ShiftState,
  type UnconfirmedSale,
} from "./shift/shift";
import { ShiftSessions, type PendingZReport, type ShiftBook, type ShiftChange } from "./shift/shiftSessions";
import { decodeStored, encodeStored, type InterruptedSale, type StoredWorkingState } from "./keptWorkingState";

export type { InterruptedSale, StoredWorkingState } from "./keptWorkingState";
export { decodeStored } from "./keptWorkingState";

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

export class CashierWorkingState implements SaleBook, ShiftBook {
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
  /** Closed shifts' Z-reports not yet handed to the printer. */
  private reports: readonly PendingZReport[] = [];
  private readonly listeners = new Set<() => void>();
  private readonly refs = new Map<FieldName, { readonly current: unknown }>();
  private readonly scope: string | null;
  private readonly storage: WorkingStateStorage;
  private loadedFlag: boolean;
  private saving: Promise<void> = Promise.resolve();
  private savePending = false;
  /** Grows whenever the cart is emptied or replaced: a sale takes its lines only from the cart it sold. */
  private cartGenerationValue = 0;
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

  /** The shift's working session and its close and opening at the server. */
  readonly shiftSessions: ShiftSessions = new ShiftSessions(this);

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
              this.reports = decoded.pendingZReports;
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
      this.shiftSessions.stop();
      this.cartGenerationValue += 1;
      this.fields = { ...this.fields, cart: [], status: null, workingSessionId: null, registerId: null };
    }
    this.user = { id: user.id, name: user.name };
    if (this.loadedFlag) this.set("shift", (current) => shiftWithCashier(current, user.name));
    this.emit();
  }

  /** The signed-in user's name, when known (ShiftBook). */
  get userName(): string | undefined {
    return this.user?.name;
  }

  /** The Z-reports of closed shifts not yet handed to the printer (ShiftBook). */
  get pendingReports(): readonly PendingZReport[] {
    return this.reports;
  }

  /** The print system took the Z-report of `key` (ShiftBook). */
  reportPrinted(key: string): void {
    const rest = this.reports.filter((report) => report.key !== key);
    if (rest.length === this.reports.length) return;
    this.reports = rest;
    this.persist();
  }

  /**
   * Runs `write` (a kept close or opening) with `change` as a write of the
   * same transaction, after the saves asked for so far; then `change` holds
   * in memory, whether the database kept it or not (ShiftBook).
   */
  keepShiftChange<T>(change: ShiftChange, write: (also?: SameTransactionWrite) => Promise<T>): Promise<T> {
    return this.inSaveChain(async () => {
      const reports = change.report === undefined ? this.reports : [...this.reports, change.report];
      const unconfirmed = change.unconfirmedSales ?? this.fields.unconfirmedSales;
      try {
        return await write(this.sameTransaction(change.shift, this.unfinished(), unconfirmed, reports));
      } finally {
        this.reports = reports;
        if (change.forgetSession === true) this.set("workingSessionId", null);
        this.set("unconfirmedSales", unconfirmed);
        this.set("shift", change.shift);
      }
    });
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
   * once now; what becomes of the shift's kept close and opening is heard
   * (shiftSessions). Returns the function that stops it.
   */
  followOutbox(outbox: Pick<Outbox, "statusesOf" | "subscribe"> & Partial<Pick<Outbox, "onShiftCall">>): () => void {
    const read = () => void this.readUnconfirmed(outbox);
    const stop = outbox.subscribe(read);
    const unhear = outbox.onShiftCall === undefined ? () => undefined : this.shiftSessions.follow(outbox as Pick<Outbox, "onShiftCall">);
    this.followed = outbox;
    read();
    return () => {
      stop();
      unhear();
      if (this.followed === outbox) this.followed = null;
    };
  }

  /** The cashier has seen the sales the last run left unfinished. */
  dismissInterrupted(): void {
    this.set("interruptedSales", []);
  }

  private unfinished(): InterruptedSale[] {
    return [...this.fields.interruptedSales, ...this.running.values()];
  }

  /** The kept record with `shift`, `unfinished`, `unconfirmed` and `reports`, as a write for another store's transaction. */
  private sameTransaction(
    shift: ShiftState,
    unfinished: readonly InterruptedSale[],
    unconfirmed: readonly UnconfirmedSale[],
    reports: readonly PendingZReport[] = this.reports,
  ): SameTransactionWrite | undefined {
    // Only the page's database can share a transaction with the outbox.
    if (this.scope === null || this.storage !== databaseStorage) return undefined;
    const record = this.storedRecord(this.scope, shift, unfinished, unconfirmed, reports);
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
    reports: readonly PendingZReport[] = this.reports,
  ): StoredWorkingState {
    return encodeStored(scope, { shift, heldCarts: this.fields.heldCarts, unfinishedSales: unfinished, unconfirmedSales: unconfirmed, pendingZReports: reports });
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
    void state.shiftSessions.start(platform);
    return () => state.shiftSessions.stop();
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
