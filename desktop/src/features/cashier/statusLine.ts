// The cashier screen's status line: a text and its tone, chosen where the
// line is set. A line that tells of something that did not happen, or that
// the server was not told of, is a fault and is drawn in red; only what
// went through is drawn in green.
import type { SaleLineFacts } from "./sale/saleLine";

/** "done": it went through (green); "error": it failed, or the server was not told (red). */
export type StatusTone = "done" | "error";

export interface StatusLine {
  readonly text: string;
  readonly tone: StatusTone;
  /**
   * The sale the line tells of, while what it says can still change (the
   * sale stored or refused later, its receipt or drawer pulse failed).
   */
  readonly sale?: SaleLineFacts;
}

/** A line about something that went through. */
export function doneLine(text: string): StatusLine {
  return { text, tone: "done" };
}

/** A line about a failure, or about something the server was not told of. */
export function errorLine(text: string): StatusLine {
  return { text, tone: "error" };
}
