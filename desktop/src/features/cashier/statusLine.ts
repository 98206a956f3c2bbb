// The cashier screen's status line: a text and its tone, chosen where the
// line is set, and what the line tells of while that can still change. A
// line that tells of something that did not happen, or that the server was
// not told of, is a fault and is drawn in red; only what went through is
// drawn in green.
import type { DeviceFailures } from "./sale/checkout";

/** "done": it went through (green); "error": it failed, or the server was not told (red). */
export type StatusTone = "done" | "error";

/**
 * Where a sale stands with the server: stored at the checkout; waiting to
 * be sent (for the server to answer, for a register of this store to be
 * known, or behind a close or opening kept before it); stored or refused
 * later.
 */
export type SaleFate = "stored" | "waiting" | "waitingRegister" | "waitingBehind" | "storedLater" | "refusedLater";

/** A close or opening kept on the till, as a line names it. */
export interface KeptShiftCall {
  readonly key: string;
  /** "إقفال الوردية #43", "فتح الوردية #44". */
  readonly label: string;
}

/** A completed sale, as its line tells of it. */
export interface SaleLineFacts extends DeviceFailures {
  /** The sale's Idempotency-Key. */
  readonly key: string;
  readonly totalCents: bigint;
  readonly methodLabel: string;
  readonly serverReceiptNumber: string | null;
  readonly fate: SaleFate;
  /** With "waitingBehind": the close or opening it waits behind. */
  readonly behind?: KeptShiftCall;
}

export interface StatusLine {
  readonly text: string;
  readonly tone: StatusTone;
  /**
   * The sale the line tells of, while what it says can still change (the
   * sale stored or refused later, its receipt or drawer pulse failed).
   */
  readonly sale?: SaleLineFacts;
  /** The close or opening the line tells of, while the server has not answered it. */
  readonly call?: KeptShiftCall;
}

/** A line about something that went through. */
export function doneLine(text: string): StatusLine {
  return { text, tone: "done" };
}

/** A line about a failure, or about something the server was not told of. */
export function errorLine(text: string): StatusLine {
  return { text, tone: "error" };
}
