// The sale outbox: every sale the server has not confirmed, kept in the
// page's database so that it survives a crash, a power cut, a restart and a
// sign-out, and sent by itself when the server answers again, always under
// the Idempotency-Key it was first posted with.
//
// A record is written before its sale request first goes out (write-ahead).
// The checkout makes the first attempt itself; later attempts are made here,
// one record at a time, oldest first. Every attempt goes to the record's own
// server address, and only while the page is signed in to the record's store
// and branch there: the HTTP port checks that right before the request
// leaves (the request's `scope`), after every wait, and sends nothing
// otherwise.
//
// Answers: a 2xx whose body is the server's JSON object marks the record
// sent, and it leaves the database as soon as its receipt number is known
// too; 401 pauses sending until the next sign-in; 408, 429, 5xx, no answer,
// the time limit and any answer that is not the server's (a redirect, a 2xx
// that is not a JSON object) retry after a growing pause (RETRY_PAUSES_MS);
// any other 4xx marks it refused with the server's message, and it stays in
// the database and on screen until the cashier dismisses it.
//
// A shift's close and opening (shift calls) are kept here too, in a room of
// their own, until the server answers them: they go out with the sales, one
// at a time in the order they happened at the till, so the sales of a shift
// reach the server after its opening and before its close. While one waits,
// no sale rung after it is posted by the checkout. Their answers are sorted
// as a sale's are (a refused one is listed with the refused sales).
//
// Sending starts at start, after a sign-in, when the server answers again
// after it had not, when a record's pause is over, and after a sale; never
// on every answered request.
import type { AuthSession, Platform, RequestScope } from "../platform/port";
import {
  type Connection,
  type ConnectionEvent,
  connection as pageConnection,
  failureStatus,
  isNotSent,
  envelopeMessageOf,
  serverMessageOf,
} from "../shared/connection";
import { database, type Database, type StoreAccess, type StoreName } from "./db";
import { answerClass, retryPauseMs, SALE_TIME_LIMIT_MS, type AnswerClass, type KeptRecordPlace } from "./answers";
import {
  attemptShiftCallRequest,
  firstRegisterId,
  isShiftCall,
  NO_REGISTER_ERROR as NO_REGISTER_ERROR_NAME,
  shiftCallLabel,
  type ShiftCallAsked,
  type ShiftCallOutcome,
  type ShiftCallRecord,
} from "./shiftCalls";

export { answerClass, retryPauseMs, RETRY_PAUSES_MS, SALE_TIME_LIMIT_MS, type AnswerClass } from "./answers";
export {
  NO_REGISTER_ERROR,
  NO_SESSION_REASON,
  OPENING_REFUSED_REASON,
  shiftCallKey,
  shiftCallLabel,
  type ShiftCallAsked,
  type ShiftCallKind,
  type ShiftCallOutcome,
  type ShiftCallRecord,
} from "./shiftCalls";

export type OutboxStatus = "pending" | "sent" | "refused";

export interface OutboxRecord extends KeptRecordPlace {
  /** The Idempotency-Key: the record's identity, sent with every attempt. */
  readonly key: string;
  /** The register the sale was rung on; null when none was known (then the one active when it goes out). */
  readonly registerId: string | null;
  /** The endpoint it was (or will be) posted to, such as "pos/registers/reg_1/sales"; null until a register is known. */
  readonly path: string | null;
  /** The request body exactly as posted (JSON text). */
  readonly bodyText: string;
  /** The number printed on the receipt; null until the receipt was built. */
  readonly receiptNumber: string | null;
  readonly status: OutboxStatus;
  /** Failed attempts so far (those that retry). */
  readonly attempts: number;
  /** Not sent again by the timer before this time (ms since the epoch). */
  readonly nextAttemptAt: number;
  /** What the server gave once it took the sale. */
  readonly serverReceiptNumber?: string | null;
  readonly sentAt?: number;
  /** The message of the server's error envelope when it refused the sale, "" when it gave none (earlier releases kept its whole answer here). */
  readonly refusal?: string;
  /** The status of the refusal. */
  readonly refusalStatus?: number;
}

/** A refused shift call as a row of the refused list. */
function refusedRowOf(call: ShiftCallRecord): OutboxRecord {
  return {
    key: call.key,
    registerId: call.registerId,
    path: null,
    bodyText: call.bodyText,
    tenantId: call.tenantId,
    branchId: call.branchId,
    serverUrl: call.serverUrl,
    createdAt: call.createdAt,
    receiptNumber: shiftCallLabel(call),
    status: "refused",
    attempts: call.attempts,
    nextAttemptAt: call.nextAttemptAt,
    refusal: call.refusal ?? "",
    refusalStatus: call.refusalStatus,
  };
}

type Queued = { readonly sale: OutboxRecord; readonly call?: undefined } | { readonly call: ShiftCallRecord; readonly sale?: undefined };

function queuedOf(entry: Queued): { readonly key: string; readonly createdAt: number; readonly nextAttemptAt: number } {
  return entry.sale ?? entry.call;
}

/** The endpoint of a sale rung on `registerId`. */
export function saleEndpoint(registerId: string): string {
  return `pos/registers/${encodeURIComponent(registerId)}/sales`;
}

function isJsonObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function receiptNumberOf(answer: unknown): string | null {
  if (!isJsonObject(answer)) return null;
  const number = answer.receipt_number;
  return typeof number === "string" && number !== "" ? number : null;
}

function isRecord(value: unknown): value is OutboxRecord {
  const r = value as Partial<OutboxRecord> | null;
  return typeof r === "object" && r !== null && typeof r.key === "string" && typeof r.bodyText === "string";
}

/** What the refused list says of a refused sale: the server's message, never its raw answer. */
export function refusalMessage(record: OutboxRecord): string {
  const text = record.refusal ?? "";
  if (record.refusalStatus !== undefined) return text !== "" ? text : serverMessageOf(record.refusalStatus, "");
  // Kept by an earlier release: the server's whole answer, or the port's message.
  try {
    JSON.parse(text);
  } catch {
    return /^HTTP Error \d+: $/.test(text) ? serverMessageOf(Number(text.slice(11, -2)), "") : text;
  }
  return serverMessageOf(undefined, text);
}

/**
 * What the top bar shows: counts read through the indexes (the rows are
 * read when a list is opened), and the few closes and openings still kept.
 */
export interface OutboxSummary {
  /** Sales of the store, branch and server address signed in to, recorded and not yet taken by the server. */
  readonly waiting: number;
  /** Sales of the store, branch and server address signed in to that the server refused. */
  readonly refused: number;
  /** Sales waiting on this till for another server address, store or branch. */
  readonly elsewhere: number;
  /** Closes and openings of the store, branch and address signed in to that the server refused. */
  readonly refusedCalls: number;
  /** The closes and openings kept for it and not yet taken by the server, oldest first, as the till names them. */
  readonly waitingCalls: readonly string[];
}

/** Sales waiting on this till for one other server address, store and branch. */
export interface WaitingElsewhere {
  readonly serverUrl: string;
  readonly tenantId: string;
  readonly branchId: string;
  /** The names the latest of them was rung under; empty when their records are of an earlier release. */
  readonly tenantName: string;
  readonly branchName: string;
  readonly count: number;
}

const EMPTY_SUMMARY: OutboxSummary = Object.freeze({ waiting: 0, refused: 0, elsewhere: 0, refusedCalls: 0, waitingCalls: Object.freeze([]) });

function sameSummary(a: OutboxSummary, b: OutboxSummary): boolean {
  return (
    a.waiting === b.waiting &&
    a.refused === b.refused &&
    a.elsewhere === b.elsewhere &&
    a.refusedCalls === b.refusedCalls &&
    a.waitingCalls.length === b.waitingCalls.length &&
    a.waitingCalls.every((label, i) => label === b.waitingCalls[i])
  );
}

/** Where a record belongs: the page's session and saved address when it was made. */
type Scope = RequestScope;

function scopeOf(session: AuthSession, serverUrl: string | null): Scope {
  return { tenantId: session.tenant.id, branchId: session.branch?.id ?? "", serverUrl: serverUrl ?? "" };
}

function isOfScope(record: OutboxRecord, scope: Scope): boolean {
  return record.tenantId === scope.tenantId && record.branchId === scope.branchId && record.serverUrl === scope.serverUrl;
}

function scopeOfRecord(record: OutboxRecord): Scope {
  return { tenantId: record.tenantId, branchId: record.branchId, serverUrl: record.serverUrl };
}

/** The key of the records of `scope` with `status` in the "scopeStatus" index. */
function scopeStatusKey(scope: Scope, status: OutboxStatus): IDBValidKey {
  return [scope.tenantId, scope.branchId, scope.serverUrl, status];
}

const byAge = (a: OutboxRecord, b: OutboxRecord) => a.createdAt - b.createdAt;

/**
 * A write that must be kept or lost together with an outbox record's own, in
 * the same transaction (the sale's effect on the cashier's shift, say).
 */
export interface SameTransactionWrite {
  /** The stores it writes to, besides the outbox. */
  readonly stores: readonly StoreName[];
  /** Awaits only `access` (the transaction ends at any other wait). */
  write(access: StoreAccess): Promise<void>;
}

function storesWith(also: SameTransactionWrite | undefined): StoreName[] {
  return [...new Set<StoreName>(["outbox", ...(also?.stores ?? [])])];
}

export interface OutboxOptions {
  readonly db?: () => Promise<Database>;
  readonly now?: () => number;
  readonly connection?: Connection;
}

export class Outbox {
  readonly #platform: Platform;
  readonly #db: () => Promise<Database>;
  readonly #now: () => number;
  readonly #connection: Connection;
  /** Records an attempt is under way for: never sent twice at once. */
  readonly #inFlight = new Set<string>();
  /** The store the page last had a session for: where a sale made while signed out belongs. */
  #lastScope: Scope | null = null;
  /** The names of the store and branch of `#lastScope`, kept with the sales rung there. */
  #lastNames: { readonly tenantName?: string; readonly branchName?: string } = {};
  #paused = false;
  /** The latest `createdAt` given: every record gets a later one, so the order they happened in is theirs. */
  #lastCreatedAt = Number.NEGATIVE_INFINITY;
  #draining = false;
  #again: { force: boolean } | null = null;
  #timer: ReturnType<typeof setTimeout> | undefined;
  #timerAt = Number.POSITIVE_INFINITY;
  #summary: OutboxSummary = EMPTY_SUMMARY;
  /** The latest summary reading; an earlier one that ends later is dropped. */
  #summaryReads = 0;
  readonly #listeners = new Set<() => void>();
  #starts = 0;
  /** False once the last start was stopped: a drain under way ends at its next record. */
  #active = true;
  #unsubscribe: (() => void) | null = null;
  readonly #callListeners = new Set<(call: ShiftCallRecord, outcome: ShiftCallOutcome) => void>();

  constructor(platform: Platform, options: OutboxOptions = {}) {
    this.#platform = platform;
    this.#db = options.db ?? database;
    this.#now = options.now ?? Date.now;
    this.#connection = options.connection ?? pageConnection;
  }

  /** Now, or just after the last record made here when the clock has not moved on (or went back). */
  #createdAt(): number {
    const at = Math.max(this.#now(), this.#lastCreatedAt + 1);
    this.#lastCreatedAt = at;
    return at;
  }

  // -- what the screens read ------------------------------------------------

  readonly subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  readonly getSummary = (): OutboxSummary => this.#summary;

  /** Every record of every store, oldest first (reads them all: not for the till's own work). */
  async records(): Promise<OutboxRecord[]> {
    const db = await this.#db();
    return (await db.getAllByIndex("outbox", "createdAt")).filter(isRecord);
  }

  /**
   * The status of each record of `keys` still kept; a key whose record has
   * left (sent and printed, or dismissed) is missing. Rejects when the
   * database cannot be read.
   */
  async statusesOf(keys: readonly string[]): Promise<Map<string, OutboxStatus>> {
    const db = await this.#db();
    const stored = await db.transaction(["outbox"], "readonly", (access) => Promise.all(keys.map((key) => access.get("outbox", key))));
    const statuses = new Map<string, OutboxStatus>();
    for (const record of stored) if (isRecord(record)) statuses.set(record.key, record.status);
    return statuses;
  }

  /** Reads the top bar's figures again, for the store, branch and address signed in to now. */
  readonly refresh = (): Promise<void> => this.#refreshSummary();

  /** The refused sales of the store, branch and address signed in to, oldest first (the refused list). */
  async refusedList(): Promise<OutboxRecord[]> {
    const scope = await this.#currentScope();
    if (scope === null) return [];
    const db = await this.#db();
    return (await db.getAllByIndex("outbox", "scopeStatus", scopeStatusKey(scope, "refused"))).filter(isRecord).sort(byAge);
  }

  /**
   * The refused closes and openings of the store, branch and address signed
   * in to, oldest first, as rows of a refused list: the close or opening
   * named in the place of the receipt number, the counted cash or float as
   * the amount.
   */
  async refusedCallsList(): Promise<OutboxRecord[]> {
    const scope = await this.#currentScope();
    if (scope === null) return [];
    const db = await this.#db();
    return (await db.getAllByIndex("shiftCalls", "scopeStatus", scopeStatusKey(scope, "refused"))).filter(isShiftCall).map(refusedRowOf).sort(byAge);
  }

  /** The sales waiting for another server address, store or branch, by where they belong (the list of those). */
  async elsewhereList(): Promise<WaitingElsewhere[]> {
    const scope = await this.#currentScope();
    const db = await this.#db();
    const pending = (await db.getAllByIndex("outbox", "status", "pending")).filter(isRecord).sort(byAge);
    const groups = new Map<string, WaitingElsewhere>();
    for (const record of pending) {
      if (scope !== null && isOfScope(record, scope)) continue;
      const key = JSON.stringify([record.serverUrl, record.tenantId, record.branchId]);
      const before = groups.get(key);
      groups.set(key, {
        serverUrl: record.serverUrl,
        tenantId: record.tenantId,
        branchId: record.branchId,
        tenantName: record.tenantName ?? before?.tenantName ?? "",
        branchName: record.branchName ?? before?.branchName ?? "",
        count: (before?.count ?? 0) + 1,
      });
    }
    return [...groups.values()];
  }

  async #refreshSummary(): Promise<void> {
    const reading = ++this.#summaryReads;
    let next: OutboxSummary = EMPTY_SUMMARY;
    try {
      // Always the store, branch and address signed in to now: a reading for
      // an earlier one never lands after it.
      const scope = await this.#currentScope();
      if (scope !== null) {
        const db = await this.#db();
        const [waiting, refused, allWaiting, refusedCalls, keptCalls] = await db.transaction(["outbox", "shiftCalls"], "readonly", (access) =>
          Promise.all([
            access.countByIndex("outbox", "scopeStatus", scopeStatusKey(scope, "pending")),
            access.countByIndex("outbox", "scopeStatus", scopeStatusKey(scope, "refused")),
            access.countByIndex("outbox", "status", "pending"),
            access.countByIndex("shiftCalls", "scopeStatus", scopeStatusKey(scope, "refused")),
            // A few at most: a close and an opening a shift.
            access.getAllByIndex("shiftCalls", "scopeStatus", scopeStatusKey(scope, "pending")),
          ]),
        );
        const waitingCalls = keptCalls
          .filter(isShiftCall)
          .sort((a, b) => a.createdAt - b.createdAt)
          .map(shiftCallLabel);
        next = { waiting, refused, elsewhere: allWaiting - waiting, refusedCalls, waitingCalls };
      }
    } catch {
      return; // Nothing new to show without the database.
    }
    if (reading !== this.#summaryReads) return;
    const before = this.#summary;
    if (sameSummary(before, next)) return;
    this.#summary = Object.freeze(next);
    for (const listener of [...this.#listeners]) listener();
  }

  // -- the checkout's side --------------------------------------------------

  /** The store, branch and address a sale rung now belongs to. */
  async #currentScope(): Promise<Scope | null> {
    const session = await this.#platform.auth.getSession();
    if (session === null) return this.#lastScope;
    const scope = scopeOf(session, await this.#platform.runtime.apiBaseUrl());
    this.#lastScope = scope;
    this.#lastNames = { tenantName: session.tenant.name, ...(session.branch === undefined ? {} : { branchName: session.branch.name }) };
    return scope;
  }

  /**
   * Writes the sale down before it is posted. Resolves with the record once
   * it is durable; rejects when it cannot be kept (no database).
   */
  async record(
    sale: { readonly key: string; readonly registerId: string | null; readonly body: unknown },
    also?: SameTransactionWrite,
  ): Promise<OutboxRecord> {
    const scope = (await this.#currentScope()) ?? { tenantId: "", branchId: "", serverUrl: "" };
    const names = this.#lastNames;
    const record: OutboxRecord = {
      key: sale.key,
      registerId: sale.registerId,
      path: sale.registerId === null ? null : saleEndpoint(sale.registerId),
      bodyText: JSON.stringify(sale.body),
      tenantId: scope.tenantId,
      branchId: scope.branchId,
      serverUrl: scope.serverUrl,
      ...names,
      createdAt: this.#createdAt(),
      receiptNumber: null,
      status: "pending",
      attempts: 0,
      nextAttemptAt: 0,
    };
    const db = await this.#db();
    if (also === undefined) {
      await db.put("outbox", record);
    } else {
      // Both are kept, or neither: a crash never leaves one without the other.
      await db.transaction(storesWith(also), "readwrite", async (access) => {
        await access.put("outbox", record);
        await also.write(access);
      });
    }
    void this.#refreshSummary();
    return record;
  }

  /**
   * Takes back the record of `key` when the server refused it, with `also`
   * in the same transaction: the sale did not happen, nothing of it is sent.
   * Resolves with the record taken back, or null when it is not refused (and
   * then nothing is written); rejects when the database cannot be used.
   */
  async withdrawRefused(key: string, also?: SameTransactionWrite): Promise<OutboxRecord | null> {
    const db = await this.#db();
    const withdrawn = await db.transaction(storesWith(also), "readwrite", async (access) => {
      const stored = await access.get("outbox", key);
      if (!isRecord(stored) || stored.status !== "refused") return null;
      await access.delete("outbox", key);
      if (also !== undefined) await also.write(access);
      return stored;
    });
    if (withdrawn !== null) void this.#refreshSummary();
    return withdrawn;
  }

  /**
   * The checkout's own attempt at `record`, given up at `deadline` (ms since
   * the epoch; SALE_TIME_LIMIT_MS from now when absent). Resolves with the
   * server's receipt number, or null when the sale stays (or ends) here;
   * never rejects. While a 401 holds sending, nothing is posted: the sale
   * waits for the next sign-in.
   */
  async post(record: OutboxRecord, deadline?: number): Promise<string | null> {
    if (this.#paused || this.#inFlight.has(record.key)) return null;
    if (record.registerId === null || (await this.#callsWaiting(scopeOfRecord(record)))) {
      // Sent by the outbox: with the register active when it goes out, or
      // after the close or opening kept before it.
      void this.drain(false);
      return null;
    }
    const limit = deadline === undefined ? SALE_TIME_LIMIT_MS : Math.max(1, deadline - this.#now());
    const outcome = await this.#attempt(record, record.registerId, limit);
    if (outcome.kind === "retry") this.#wakeAt(this.#now() + retryPauseMs(record.attempts + 1));
    // The server answered: what else waits and is due goes now.
    if (outcome.kind === "sent" || outcome.kind === "refused") void this.drain(false);
    return outcome.receiptNumber;
  }

  /** Keeps the number printed on the sale's receipt; a sale the server already has is done with and leaves. */
  async printed(key: string, receiptNumber: string): Promise<void> {
    try {
      const db = await this.#db();
      await db.transaction(["outbox"], "readwrite", async (access) => {
        const stored = await access.get("outbox", key);
        if (!isRecord(stored)) return;
        if (stored.status === "sent") await access.delete("outbox", key);
        else await access.put("outbox", { ...stored, receiptNumber });
      });
      void this.#refreshSummary();
    } catch {
      // The record keeps its other facts.
    }
  }

  /** Removes a refused sale (or close or opening) from the list (and the database) once the cashier has dealt with it. */
  async dismiss(key: string): Promise<void> {
    const db = await this.#db();
    await db.transaction(["outbox", "shiftCalls"], "readwrite", async (access) => {
      const stored = await access.get("outbox", key);
      if (isRecord(stored) && stored.status === "refused") await access.delete("outbox", key);
      const call = await access.get("shiftCalls", key);
      if (isShiftCall(call) && call.status === "refused") await access.delete("shiftCalls", key);
    });
    await this.#refreshSummary();
  }

  // -- the shift's close and opening ----------------------------------------

  /**
   * Keeps a shift's close or opening on the till, with `also` in the same
   * transaction (the shift closed or opened, say), before anything of it
   * is sent. Resolves with its record and whether it is kept durably; when
   * the database cannot keep it, nothing of `also` is kept either. Never
   * rejects.
   */
  async keepShiftCall(call: ShiftCallAsked, also?: SameTransactionWrite): Promise<{ readonly record: ShiftCallRecord; readonly kept: boolean }> {
    const record = await this.#shiftCallRecord(call);
    try {
      const db = await this.#db();
      await db.transaction([...new Set<StoreName>(["shiftCalls", ...(also?.stores ?? [])])], "readwrite", async (access) => {
        await access.put("shiftCalls", record);
        if (also !== undefined) await also.write(access);
      });
    } catch {
      return { record, kept: false };
    }
    void this.#refreshSummary();
    return { record, kept: true };
  }

  /**
   * Tries a close or opening at once when nothing rung before it still
   * waits (else it waits for them: call `drain(true)` once the till's state
   * knows of it). `kept` says whether `keepShiftCall` kept it: one that is
   * not kept is tried once all the same. Resolves with what became of it;
   * never rejects.
   */
  async sendShiftCall(record: ShiftCallRecord, kept: boolean): Promise<ShiftCallOutcome> {
    // Claimed at once: a drain that finds the record meanwhile leaves it to this attempt.
    if (this.#inFlight.has(record.key)) return { kind: "waiting", kept, sessionId: null };
    this.#inFlight.add(record.key);
    let claimed = true;
    try {
      if (kept && (this.#paused || (await this.#waitsBehind(record)))) return { kind: "waiting", kept, sessionId: null };
      const session = await this.#platform.auth.getSession();
      if (session === null) return { kind: "held", kept, sessionId: null };
      claimed = false;
      const outcome = await this.#attemptShiftCall(record, session);
      if (outcome.kind === "retry") this.#wakeAt(this.#now() + retryPauseMs(1));
      if (outcome.kind === "sent" || outcome.kind === "refused") void this.drain(false);
      return { ...outcome, kept: kept && outcome.kind !== "sent" };
    } finally {
      if (claimed) this.#inFlight.delete(record.key);
    }
  }

  /**
   * Keeps a shift's close or opening and tries it (`keepShiftCall`, then
   * `sendShiftCall`); a call the database cannot keep is tried once all the
   * same. Never rejects.
   */
  async shiftCall(call: ShiftCallAsked, also?: SameTransactionWrite): Promise<ShiftCallOutcome> {
    const { record, kept } = await this.keepShiftCall(call, also);
    return this.sendShiftCall(record, kept);
  }

  async #shiftCallRecord(call: ShiftCallAsked): Promise<ShiftCallRecord> {
    const scope = (await this.#currentScope()) ?? { tenantId: "", branchId: "", serverUrl: "" };
    return {
      key: call.key,
      kind: call.kind,
      shiftNumber: call.shiftNumber,
      registerId: call.registerId,
      sessionId: call.sessionId,
      openingKey: call.openingKey,
      bodyText: JSON.stringify(call.body),
      tenantId: scope.tenantId,
      branchId: scope.branchId,
      serverUrl: scope.serverUrl,
      ...this.#lastNames,
      createdAt: this.#createdAt(),
      status: "pending",
      attempts: 0,
      nextAttemptAt: 0,
    };
  }

  /** Whether a close or opening of the store, branch and address signed in to is kept and not yet answered. */
  async shiftCallsWaiting(): Promise<boolean> {
    const scope = await this.#currentScope();
    return scope !== null && (await this.#callsWaiting(scope));
  }

  /**
   * Where the close or opening of `key` stands: kept and not yet answered,
   * refused (and listed), or neither (null: the server took it, or it was
   * never kept, or dismissed). Rejects when the database cannot be read.
   */
  async shiftCallStatus(key: string): Promise<"pending" | "refused" | null> {
    const stored = await (await this.#db()).get("shiftCalls", key);
    return isShiftCall(stored) ? stored.status : null;
  }

  /**
   * The close or opening a sale of `record` waits behind: the latest one of
   * its store, branch and address kept before it and not yet answered, or
   * null when none is (or the database cannot tell).
   */
  async callBefore(record: Pick<OutboxRecord, "createdAt" | "tenantId" | "branchId" | "serverUrl">): Promise<{ readonly key: string; readonly label: string } | null> {
    try {
      const db = await this.#db();
      const pending = (await db.getAllByIndex("shiftCalls", "scopeStatus", scopeStatusKey(scopeOfRecord(record as OutboxRecord), "pending"))).filter(isShiftCall);
      const before = pending.filter((call) => call.createdAt <= record.createdAt).sort((a, b) => b.createdAt - a.createdAt)[0];
      return before === undefined ? null : { key: before.key, label: shiftCallLabel(before) };
    } catch {
      return null;
    }
  }

  /** Hears what became of every attempt at a close or opening. */
  onShiftCall(listener: (call: ShiftCallRecord, outcome: ShiftCallOutcome) => void): () => void {
    this.#callListeners.add(listener);
    return () => this.#callListeners.delete(listener);
  }

  async #callsWaiting(scope: Scope): Promise<boolean> {
    try {
      const db = await this.#db();
      return (await db.countByIndex("shiftCalls", "scopeStatus", scopeStatusKey(scope, "pending"))) > 0;
    } catch {
      return false;
    }
  }

  /** Whether a record of the call's store rung before it still waits, or another one is being sent. */
  async #waitsBehind(call: ShiftCallRecord): Promise<boolean> {
    if ([...this.#inFlight].some((key) => key !== call.key)) return true;
    try {
      const queue = await this.#queueOf(scopeOfRecord(call as unknown as OutboxRecord));
      return queue.some((entry) => queuedOf(entry).key !== call.key && queuedOf(entry).createdAt <= call.createdAt);
    } catch {
      return false;
    }
  }

  /**
   * One attempt at a close or opening, to its own server address under a
   * session of its store and branch; the record is updated with the outcome
   * (an opening taken gives its session to the close of its shift) and the
   * listeners told before this resolves. The caller has marked it in
   * flight; it is no longer once this resolves.
   */
  async #attemptShiftCall(given: ShiftCallRecord, session: AuthSession): Promise<ShiftCallOutcome> {
    let attempt: Awaited<ReturnType<typeof attemptShiftCallRequest>>;
    let call = given;
    try {
      // As kept now: an opening answered meanwhile may have given it its session.
      const fresh = await this.#db()
        .then((db) => db.get("shiftCalls", given.key))
        .catch(() => undefined);
      call = isShiftCall(fresh) ? fresh : given;
      const scope = scopeOfRecord(call as unknown as OutboxRecord);
      const post = (path: string, body: unknown, headers?: Record<string, string>) =>
        this.#platform.http.request<unknown>(path, {
          method: "POST",
          ...(headers === undefined ? {} : { headers }),
          body,
          timeoutMs: SALE_TIME_LIMIT_MS,
          scope,
          expectObject: true,
        });
      try {
        const registerId = call.registerId ?? (await this.#activeRegister(call as unknown as OutboxRecord, session));
        if (registerId === null) throw Object.assign(new Error("no register is known"), { name: NO_REGISTER_ERROR_NAME });
        attempt = await attemptShiftCallRequest(call, registerId, post, async (key) => (await this.#db()).get("shiftCalls", key));
      } catch (error) {
        // No register to go to (or none could be asked for): tried again later.
        const failure = error ?? new Error("request failed");
        attempt = { kind: answerClass(failure), failure, sessionId: call.sessionId, openedSession: null, unanswered: false };
      }
      await this.#settleShiftCall(call, attempt).catch(() => undefined);
    } finally {
      this.#inFlight.delete(given.key);
    }
    const { kind, failure, refusal, refusalStatus } = attempt;
    if (kind === "paused") this.#paused = true;
    const outcome: ShiftCallOutcome = {
      kind,
      kept: kind !== "sent",
      sessionId: attempt.openedSession,
      ...(failure === undefined ? {} : { error: failure }),
      ...(refusal === undefined ? {} : { refusal: refusal !== "" ? refusal : serverMessageOf(refusalStatus, "") }),
    };
    for (const listener of [...this.#callListeners]) {
      try {
        listener(call, outcome);
      } catch {
        // A listener's fault is its own.
      }
    }
    void this.#refreshSummary();
    return outcome;
  }

  /** Writes what one attempt at `call` came to; the record stays as it was when that fails (it is tried again). */
  async #settleShiftCall(call: ShiftCallRecord, attempt: Awaited<ReturnType<typeof attemptShiftCallRequest>>): Promise<void> {
    const { kind } = attempt;
    if (kind === "held" || kind === "paused") return;
    const now = this.#now();
    const scope = scopeOfRecord(call as unknown as OutboxRecord);
    const db = await this.#db();
    await db.transaction(["shiftCalls"], "readwrite", async (access) => {
      const stored = await access.get("shiftCalls", call.key);
      if (!isShiftCall(stored) || stored.status !== "pending") return;
      const known = {
        ...stored,
        sessionId: attempt.sessionId,
        ...(stored.unanswered === true || attempt.unanswered ? { unanswered: true as const } : {}),
      };
      if (kind === "retry") {
        const attempts = stored.attempts + 1;
        await access.put("shiftCalls", { ...known, attempts, nextAttemptAt: now + retryPauseMs(attempts) });
        return;
      }
      if (kind === "sent") await access.delete("shiftCalls", call.key);
      else await access.put("shiftCalls", { ...known, status: "refused", refusal: attempt.refusal ?? "", refusalStatus: attempt.refusalStatus });
      if (stored.kind !== "open") return;
      // The close of the opening's shift closes the session it started.
      const waiting = await access.getAllByIndex("shiftCalls", "scopeStatus", scopeStatusKey(scope, "pending"));
      for (const close of waiting.filter(isShiftCall)) {
        if (close.kind !== "close" || close.openingKey !== call.key) continue;
        if (kind === "sent") await access.put("shiftCalls", { ...close, sessionId: attempt.openedSession, openingKey: null });
      }
    });
  }

  // -- sending --------------------------------------------------------------

  /**
   * One attempt at sending `record` with `registerId`, to the record's own
   * server address under a session of its store and branch (else nothing
   * leaves: "held"); the record is updated with the outcome before this
   * resolves.
   */
  async #attempt(
    record: OutboxRecord,
    registerId: string,
    limitMs: number = SALE_TIME_LIMIT_MS,
  ): Promise<{ readonly kind: AnswerClass; readonly receiptNumber: string | null }> {
    const path = record.path ?? saleEndpoint(registerId);
    this.#inFlight.add(record.key);
    let answer: unknown;
    let failure: unknown;
    try {
      answer = await this.#platform.http.request<unknown>(path, {
        method: "POST",
        headers: { "Idempotency-Key": record.key },
        body: JSON.parse(record.bodyText),
        timeoutMs: limitMs,
        scope: scopeOfRecord(record),
        expectObject: true,
      });
    } catch (error) {
      failure = error ?? new Error("request failed");
    }
    // Sent means the server's own answer: a JSON object.
    const kind = failure === undefined && !isJsonObject(answer) ? "retry" : answerClass(failure);
    const now = this.#now();
    const receiptNumber = kind === "sent" ? receiptNumberOf(answer) : null;
    try {
      if (kind !== "held" && kind !== "paused") {
        await this.#update(record.key, (stored) => {
          const base = { ...stored, path, registerId: stored.registerId ?? registerId };
          switch (kind) {
            case "sent":
              // Done with once its receipt is printed too.
              return stored.receiptNumber !== null ? null : { ...base, status: "sent", serverReceiptNumber: receiptNumber, sentAt: now };
            case "refused": {
              const status = failureStatus(failure);
              const body = (failure as { body?: unknown } | null)?.body;
              return { ...base, status: "refused", refusal: envelopeMessageOf(typeof body === "string" ? body : "") ?? "", refusalStatus: status };
            }
            case "retry": {
              const attempts = stored.attempts + 1;
              return { ...base, attempts, nextAttemptAt: now + retryPauseMs(attempts) };
            }
          }
        });
      }
    } catch {
      // The record stays as it was; it is tried again.
    } finally {
      this.#inFlight.delete(record.key);
    }
    if (kind === "paused") this.#paused = true;
    void this.#refreshSummary();
    return { kind, receiptNumber };
  }

  /** Changes a pending record; a change to null removes it. */
  async #update(key: string, change: (stored: OutboxRecord) => OutboxRecord | null): Promise<void> {
    const db = await this.#db();
    await db.transaction(["outbox"], "readwrite", async (access) => {
      const stored = await access.get("outbox", key);
      if (!isRecord(stored) || stored.status !== "pending") return;
      const next = change(stored);
      if (next === null) await access.delete("outbox", key);
      else await access.put("outbox", next);
    });
  }

  /** The register a record without one goes out with: the session's, else the first its store lists. */
  async #activeRegister(record: OutboxRecord, session: AuthSession): Promise<string | null> {
    if (session.register?.id) return session.register.id;
    try {
      return firstRegisterId(await this.#platform.http.request<unknown>("pos/registers", { scope: scopeOfRecord(record) }));
    } catch (error) {
      // Not asked at all: the page is no longer where the record belongs.
      if (isNotSent(error)) throw error;
      // Otherwise tried again later.
    }
    return null;
  }

  /** The pending sales and shift calls of `scope`, in the order they happened at the till. */
  async #queueOf(scope: Scope): Promise<Queued[]> {
    const db = await this.#db();
    const [sales, calls] = await db.transaction(["outbox", "shiftCalls"], "readonly", (access) =>
      Promise.all([
        access.getAllByIndex("outbox", "scopeStatus", scopeStatusKey(scope, "pending")),
        access.getAllByIndex("shiftCalls", "scopeStatus", scopeStatusKey(scope, "pending")),
      ]),
    );
    const queue: Queued[] = [...sales.filter(isRecord).map((sale) => ({ sale })), ...calls.filter(isShiftCall).map((call) => ({ call }))];
    return queue.sort((a, b) => queuedOf(a).createdAt - queuedOf(b).createdAt);
  }

  async #isPendingCall(key: string): Promise<boolean> {
    const db = await this.#db();
    const stored = await db.get("shiftCalls", key);
    return isShiftCall(stored) && stored.status === "pending";
  }

  async #isPending(key: string): Promise<boolean> {
    const db = await this.#db();
    const stored = await db.get("outbox", key);
    return isRecord(stored) && stored.status === "pending";
  }

  /**
   * Sends the records of the signed-in store, oldest first, until one fails
   * or none is left. `force` sends the oldest at once even while it waits out
   * its pause (the server was just seen answering again, or a sign-in).
   */
  async drain(force = false): Promise<void> {
    if (this.#draining) {
      this.#again = { force: force || (this.#again?.force ?? false) };
      return;
    }
    this.#draining = true;
    try {
      let round: { force: boolean } | null = { force };
      while (round !== null) {
        this.#again = null;
        await this.#drainRound(round.force);
        round = this.#again;
      }
    } finally {
      this.#draining = false;
    }
  }

  async #drainRound(force: boolean): Promise<void> {
    if (this.#paused || !this.#active) return;
    const session = await this.#platform.auth.getSession();
    if (session === null) return;
    const scope = scopeOf(session, await this.#platform.runtime.apiBaseUrl());
    this.#lastScope = scope;
    let queue: Queued[];
    try {
      queue = await this.#queueOf(scope);
    } catch {
      return;
    }
    let sendNow = force;
    for (const [index, entry] of queue.entries()) {
      if (this.#paused || !this.#active) return;
      const due = queuedOf(entry).nextAttemptAt;
      if (!sendNow && due > this.#now()) {
        this.#wakeAt(due);
        return;
      }
      const current = await this.#platform.auth.getSession();
      if (current === null) return;
      if (entry.call !== undefined) {
        // Nothing rung after a close or opening goes before it is answered.
        const key = entry.call.key;
        if (this.#inFlight.has(key)) return;
        this.#inFlight.add(key);
        if (!(await this.#isPendingCall(key).catch(() => false))) {
          this.#inFlight.delete(key);
          return;
        }
        const outcome = await this.#attemptShiftCall(entry.call, current);
        if (outcome.kind === "retry") {
          this.#wakeAt(this.#now() + retryPauseMs(entry.call.attempts + 1));
          return;
        }
        if (outcome.kind === "paused" || outcome.kind === "held") return;
        sendNow = true;
        continue;
      }
      const next = entry.sale;
      let registerId: string | null;
      try {
        registerId = next.registerId ?? (await this.#activeRegister(next, current));
      } catch {
        return;
      }
      if (registerId === null) {
        const attempts = next.attempts + 1;
        const at = this.#now() + retryPauseMs(attempts);
        await this.#update(next.key, (stored) => ({ ...stored, attempts, nextAttemptAt: at })).catch(() => undefined);
        this.#wakeAt(at);
        return;
      }
      // Sent meanwhile by the checkout, or under way there: not again (and
      // a close or opening after it waits for its answer).
      if (this.#inFlight.has(next.key) && queue.slice(index + 1).some((later) => later.call !== undefined)) return;
      if (!(await this.#isPending(next.key).catch(() => false)) || this.#inFlight.has(next.key)) continue;
      // The store, branch, address and session are checked once more by the
      // HTTP port, right before the request leaves.
      const outcome = await this.#attempt(next, registerId);
      if (outcome.kind === "retry") {
        this.#wakeAt(this.#now() + retryPauseMs(next.attempts + 1));
        return;
      }
      if (outcome.kind === "paused" || outcome.kind === "held") return;
      // The server answers: the rest go now.
      sendNow = true;
    }
  }

  #wakeAt(at: number): void {
    if (this.#starts === 0 || at >= this.#timerAt) return;
    clearTimeout(this.#timer);
    this.#timerAt = at;
    this.#timer = setTimeout(() => {
      this.#timer = undefined;
      this.#timerAt = Number.POSITIVE_INFINITY;
      void this.drain(false);
    }, Math.max(0, at - this.#now()));
  }

  #onConnection = (event: ConnectionEvent): void => {
    switch (event.kind) {
      case "signed-in":
        this.#paused = false;
        void this.drain(true);
        void this.#refreshSummary();
        return;
      case "answered":
        // The server answers again after it had not: what waits goes now.
        if (event.previous === "unreachable") void this.drain(true);
        return;
      case "unauthorised":
        this.#paused = true;
        return;
      default:
        return;
    }
  };

  /**
   * Starts sending: now, after every sign-in, when the server answers again
   * and when a record's pause is over. The returned function stops it again.
   */
  start(): () => void {
    this.#starts += 1;
    this.#active = true;
    if (this.#starts === 1) {
      this.#paused = false;
      this.#unsubscribe = this.#connection.onEvent(this.#onConnection);
    }
    void this.#refreshSummary();
    void this.drain(true);
    let stopped = false;
    return () => {
      if (stopped) return;
      stopped = true;
      this.#starts -= 1;
      if (this.#starts === 0) {
        this.#active = false;
        this.#unsubscribe?.();
        this.#unsubscribe = null;
        clearTimeout(this.#timer);
        this.#timer = undefined;
        this.#timerAt = Number.POSITIVE_INFINITY;
      }
    };
  }
}

const outboxes = new WeakMap<Platform, Outbox>();

/** The page's outbox for `platform` (one per platform object). */
export function outboxOf(platform: Platform): Outbox {
  let outbox = outboxes.get(platform);
  if (outbox === undefined) {
    outbox = new Outbox(platform);
    outboxes.set(platform, outbox);
  }
  return outbox;
}
