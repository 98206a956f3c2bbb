// The till's shift and the server's working sessions: one session a shift.
// This is the one place that decides when the till asks the server for its
// working session, and with which session the shift's close and opening go:
//
// - The working session is asked for only while the till's shift is open
//   (and no close or opening of it is still kept): a closed shift has no
//   session at the server, and the next opening starts one.
// - A close is kept on the till together with the shift marked closed and
//   its Z-report, in one transaction, before its request leaves: a till
//   stopped at any moment after that finds its shift closed, and prints the
//   report at its next start if it never reached the printer.
// - An opening is kept together with the shift marked open; the session its
//   answer gives is the shift's. Until the server takes it, its shift's
//   close closes the session that opening starts, and no other.
// - When the server takes or refuses a kept close or opening, the status
//   line says so (unless it tells of something else that must stay).
import type { Platform } from "../../../platform/port";
import { buildZReport, type CloseTold } from "../../../devices/printerDocuments";
import { firstRegisterId } from "../../../store/shiftCalls";
import {
  outboxOf,
  shiftCallKey,
  shiftCallLabel,
  type Outbox,
  type OutboxStatus,
  type SameTransactionWrite,
  type ShiftCallAsked,
  type ShiftCallOutcome,
} from "../../../store/outbox";
import { centsText } from "../sale/cart";
import { isWaitingFate } from "../sale/saleLine";
import type { StatusLine } from "../statusLine";
import {
  closeStatusLine,
  closeToldOf,
  keptCallAnsweredLine,
  notStoredOf,
  openedShift,
  openStatusLine,
  shiftWithWorkingSession,
  unconfirmedAfterReading,
  workingSessionOf,
  type ShiftState,
  type UnconfirmedSale,
} from "./shift";

/** A closed shift's Z-report, kept until the print system has taken it. */
export interface PendingZReport {
  /** The close's key (its kept call's, when there is one). */
  readonly key: string;
  /** Whether the close was kept for the server (false: there was none to tell). */
  readonly told: boolean;
  /** The shift as it closed. */
  readonly shift: ShiftState;
  /** The counted cash as typed. */
  readonly countedCash: string;
  /** When it closed (ms since the epoch). */
  readonly closedAt: number;
  /** The shift's sales the server had not stored when it closed. */
  readonly sales: readonly UnconfirmedSale[];
}

/** A change of the shift kept in one transaction with its close or opening. */
export interface ShiftChange {
  readonly shift: ShiftState;
  /** The working session forgotten (a close). */
  readonly forgetSession?: true;
  /** The unconfirmed sales replaced (a new shift has none). */
  readonly unconfirmedSales?: readonly UnconfirmedSale[];
  /** A Z-report to keep until it is printed. */
  readonly report?: PendingZReport;
}

/** The fields of the working state this part reads and writes. */
export interface ShiftFields {
  readonly shift: ShiftState;
  readonly workingSessionId: string | null;
  readonly registerId: string | null;
  readonly status: StatusLine | null;
  readonly unconfirmedSales: readonly UnconfirmedSale[];
}

type Update<T> = T | ((current: T) => T);

/** What the shift's server story needs of the cashier's working state. */
export interface ShiftBook {
  /** Settles once the kept state has been read. */
  readonly ready: Promise<void>;
  readonly snapshot: ShiftFields;
  set(name: "shift", next: Update<ShiftState>): void;
  set(name: "workingSessionId", next: Update<string | null>): void;
  set(name: "registerId", next: Update<string | null>): void;
  set(name: "status", next: Update<StatusLine | null>): void;
  /** The signed-in user's name, when known. */
  readonly userName: string | undefined;
  /**
   * Runs `write` (the kept close or opening) with `change` as a write of the
   * same transaction, then applies `change` in memory, kept or not.
   */
  keepShiftChange<T>(change: ShiftChange, write: (also?: SameTransactionWrite) => Promise<T>): Promise<T>;
  /** The Z-reports not yet handed to the printer. */
  readonly pendingReports: readonly PendingZReport[];
  /** The print system took the report of `key`: it is done with. */
  reportPrinted(key: string): void;
}

/** The close or opening of the line, the sale it waits behind, or nothing the call's answer changes. */
function linesTheAnswerReplaces(line: StatusLine | null, key: string): boolean {
  if (line === null || line.tone === "done" || line.call?.key === key) return true;
  return line.sale?.behind?.key === key && isWaitingFate(line.sale.fate);
}

export class ShiftSessions {
  readonly #book: ShiftBook;
  /** The register and working-session requests under way; settles when they have. */
  #starting: Promise<void> | null = null;
  #requests = 0;
  /** Grows when a shift starts to close or to open: older working-session answers no longer apply. */
  #epoch = 0;
  /** Z-reports being printed now: never twice at once. */
  readonly #printing = new Set<string>();

  constructor(book: ShiftBook) {
    this.#book = book;
  }

  // -- the register and the working session ---------------------------------

  /**
   * The register (the session's, else the server's first one) and, while
   * the shift is open, its working session. The answer applies only while
   * it is the latest such request and no shift was closed or opened since;
   * it names the user and the session's time and float on the open shift.
   * Failures leave things as they are. Z-reports the last run did not hand
   * to the printer are printed too.
   */
  start(platform: Platform): Promise<void> {
    const run = this.#ask(platform);
    this.#starting = run;
    void run.finally(() => {
      if (this.#starting === run) this.#starting = null;
    });
    void this.#book.ready.then(() => this.printKeptReports(platform));
    return run;
  }

  /**
   * Settles once the register and working-session requests under way have
   * (at once when none is): till then a scan cannot know where to look.
   */
  settled(): Promise<void> {
    return this.#starting ?? Promise.resolve();
  }

  /** Forgets requests under way: their answers no longer apply. */
  stop(): void {
    this.#requests += 1;
  }

  async #ask(platform: Platform): Promise<void> {
    const book = this.#book;
    const request = ++this.#requests;
    const epoch = this.#epoch;
    const stale = () => request !== this.#requests || epoch !== this.#epoch;
    try {
      await book.ready;
      const session = await platform.auth.getSession();
      const register = session?.register?.id || firstRegisterId(await platform.http.request<unknown>("pos/registers"));
      if (!register || request !== this.#requests) return;
      book.set("registerId", register);
      // A closed shift has no session at the server: the next opening starts
      // one. While a close or opening waits on the till, the register's open
      // session is one this till has closed, or not its shift's: it is not
      // taken up (nor a new one started); the kept opening's answer gives
      // the shift its session. (A close or opening from here on makes the
      // request stale.)
      if (!this.#mayAskSession() || (await outboxOf(platform).shiftCallsWaiting()) || stale()) return;
      const answer = await platform.http.request<unknown>(`pos/registers/${encodeURIComponent(register)}/working-session`, {
        method: "POST",
        body: {},
      });
      const started = workingSessionOf(answer);
      if (started === null || stale()) return;
      book.set("workingSessionId", started.id);
      book.set("shift", (current) => (current.isOpen ? shiftWithWorkingSession(current, started, book.userName ?? session?.user.name) : current));
    } catch {
      // Without a register no sale is posted; without a session scans are looked up here.
    }
  }

  #mayAskSession(): boolean {
    const { shift } = this.#book.snapshot;
    return shift.isOpen && shift.openingKey === undefined;
  }

  // -- the close and the opening --------------------------------------------

  /**
   * Closes the open shift with the counted cash (`text` as typed, `cents`
   * as read): keeps the close, the shift marked closed and its Z-report in
   * one transaction, tells the server (after whatever was rung before and is
   * still unsent), prints the Z-report, and answers the status line. A close
   * the server was not told of closes here all the same; it is sent again
   * until the server answers it. Null when the shift is not open.
   */
  async close(platform: Platform, counted: { readonly text: string; readonly cents: bigint }): Promise<StatusLine | null> {
    const book = this.#book;
    const closing = book.snapshot.shift;
    if (!closing.isOpen) return null;
    this.#epoch += 1;
    const outbox = outboxOf(platform);
    const session = book.snapshot.workingSessionId;
    const registerId = book.snapshot.registerId;
    const openingKey = closing.openingKey ?? null;
    // Without a server (the offline platform) and no session there is nothing to tell.
    const told = !(session === null && openingKey === null && platform.kind !== "native");
    const key = shiftCallKey("close");
    const { openingKey: _closed, ...shift } = closing;
    const report: PendingZReport = { key, told, shift, countedCash: counted.text, closedAt: Date.now(), sales: book.snapshot.unconfirmedSales };
    const change: ShiftChange = { shift: { ...shift, isOpen: false }, forgetSession: true, report };
    // Its report is this close's to print: a start meanwhile leaves it alone.
    this.#printing.add(key);
    try {
      const outcome = await this.#keepAndSend(
        outbox,
        change,
        told
          ? {
              key,
              kind: "close",
              shiftNumber: closing.number,
              registerId,
              sessionId: session,
              openingKey: session === null ? openingKey : null,
              // The server reads money as a plain decimal text, whatever digits were typed.
              body: { counted_cash: centsText(counted.cents) },
            }
          : null,
      );
      await this.#print(platform, report, closeToldOf(outcome));
      // Kept behind earlier records: the outbox sends them, then it.
      if (outcome?.kind === "waiting") void outbox.drain(true);
      return closeStatusLine(closing.number, {
        outcome: await this.#takenSince(outbox, key, outcome),
        call: { key, label: shiftCallLabel({ kind: "close", shiftNumber: closing.number }) },
        registerKnown: registerId !== null,
      });
    } finally {
      this.#printing.delete(key);
    }
  }

  /**
   * Opens the next shift with `floatText` (two decimals): keeps the opening
   * and the shift marked open in one transaction, tells the server (after
   * whatever was rung before it), and answers the status line. The shift's
   * sales go out after its opening. Null when the shift is open.
   */
  async open(platform: Platform, floatText: string): Promise<StatusLine | null> {
    const book = this.#book;
    const current = book.snapshot.shift;
    if (current.isOpen) return null;
    this.#epoch += 1;
    const outbox = outboxOf(platform);
    const registerId = book.snapshot.registerId;
    const told = !(registerId === null && platform.kind !== "native");
    const key = shiftCallKey("open");
    const opened = openedShift(current, floatText, new Date());
    // Until the server takes it, the shift's close closes what this opening starts.
    const change: ShiftChange = { shift: told ? { ...opened, openingKey: key } : opened, unconfirmedSales: [] };
    const outcome = await this.#keepAndSend(
      outbox,
      change,
      told ? { key, kind: "open", shiftNumber: opened.number, registerId, sessionId: null, openingKey: null, body: { opening_float: floatText } } : null,
    );
    if (outcome?.kind === "sent") this.#openingTaken(key, outcome.sessionId);
    if (outcome?.kind === "waiting") void outbox.drain(true);
    return openStatusLine(opened.number, floatText, { outcome, call: { key, label: shiftCallLabel({ kind: "open", shiftNumber: opened.number }) }, registerKnown: registerId !== null });
  }

  /**
   * Keeps `call` with `change` in one transaction and tells the server; one
   * the database cannot keep is told once all the same. Without a call (no
   * server to tell) `change` is kept alone, and there is no outcome.
   */
  async #keepAndSend(
    outbox: Outbox,
    change: ShiftChange,
    call: ShiftCallAsked | null,
  ): Promise<ShiftCallOutcome | null> {
    if (call === null) {
      await this.#book.keepShiftChange(change, async () => undefined);
      return null;
    }
    const { record, kept } = await this.#book.keepShiftChange(change, (also) => outbox.keepShiftCall(call, also));
    return outbox.sendShiftCall(record, kept);
  }

  /**
   * `outcome` as it stands now: a close kept when its attempt ended may have
   * been taken by the outbox's next attempt while its report printed (and
   * the answer told on a line this one replaces).
   */
  async #takenSince(outbox: Outbox, key: string, outcome: ShiftCallOutcome | null): Promise<ShiftCallOutcome | null> {
    if (outcome === null || !outcome.kept || outcome.kind === "sent" || outcome.kind === "refused") return outcome;
    try {
      return (await outbox.shiftCallStatus(key)) === null ? { kind: "sent", kept: false, sessionId: null } : outcome;
    } catch {
      return outcome;
    }
  }

  /** The server took the opening of `key`: when it is the open shift's, the session it started is the working session. */
  #openingTaken(key: string, sessionId: string | null): void {
    const book = this.#book;
    const shift = book.snapshot.shift;
    if (!shift.isOpen || shift.openingKey !== key) return;
    const { openingKey: _taken, ...taken } = shift;
    this.#requests += 1;
    book.set("shift", taken);
    if (sessionId !== null) book.set("workingSessionId", sessionId);
  }

  /**
   * Follows what becomes of the kept closes and openings: an opening taken
   * gives the open shift its session, and the status line tells of a kept
   * one the server takes or refuses. Returns the function that stops it.
   */
  follow(outbox: Pick<Outbox, "onShiftCall">): () => void {
    return outbox.onShiftCall((call, outcome) => {
      if (call.kind === "open" && outcome.kind === "sent") this.#openingTaken(call.key, outcome.sessionId);
      const line = keptCallAnsweredLine(call, outcome);
      if (line !== null) this.#book.set("status", (current) => (linesTheAnswerReplaces(current, call.key) ? line : current));
    });
  }

  // -- the Z-report -----------------------------------------------------------

  /**
   * Prints the Z-reports of closed shifts that the last run did not hand to
   * the printer, each once, saying what the server has been told of its
   * close by now.
   */
  async printKeptReports(platform: Platform): Promise<void> {
    const outbox = outboxOf(platform);
    for (const report of this.#book.pendingReports) {
      if (this.#printing.has(report.key)) continue;
      this.#printing.add(report.key);
      try {
        let told: CloseTold = "taken";
        if (report.told) {
          try {
            const status = await outbox.shiftCallStatus(report.key);
            told = status === "pending" ? "kept" : status === "refused" ? "refused" : "taken";
          } catch {
            told = "kept";
          }
        }
        await this.#print(platform, report, told);
      } finally {
        this.#printing.delete(report.key);
      }
    }
  }

  /**
   * Prints `report` (the caller holds it in `#printing`, so it prints once
   * at a time); it stays kept until the print system has taken it.
   */
  async #print(platform: Platform, report: PendingZReport, closeTold: CloseTold): Promise<void> {
    try {
      const notStored = notStoredOf(await this.#stillNotStored(platform, report.sales));
      await platform.printer.printRaw(
        buildZReport({ shift: report.shift, countedCash: report.countedCash, closedAt: new Date(report.closedAt), notStored, closeTold }),
      );
      this.#book.reportPrinted(report.key);
    } catch {
      // No paper: the report stays kept, and prints at the next start.
    }
  }

  /** Of the shift's sales the server had not stored, those it still has not, as the outbox tells now. */
  async #stillNotStored(platform: Platform, sales: readonly UnconfirmedSale[]): Promise<readonly UnconfirmedSale[]> {
    if (sales.length === 0) return sales;
    const keys = sales.map((sale) => sale.key);
    let statuses: ReadonlyMap<string, OutboxStatus>;
    try {
      statuses = await outboxOf(platform).statusesOf(keys);
    } catch {
      return sales;
    }
    return unconfirmedAfterReading(sales, new Set(keys), statuses);
  }
}
