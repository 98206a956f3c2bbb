// What the server's answer (or its silence) means for a record the till
// keeps until the server has it: a sale in the outbox, or a shift's close or
// opening. One table for all of them, so they are sent again, paused or
// listed as refused alike.
import { failureStatus, isNotSent } from "../shared/connection";

/** How long a request of a kept record may wait for its answer before it counts as unanswered. */
export const SALE_TIME_LIMIT_MS = 10_000;

/** The pause before the next attempt after the n-th failed one (n = 1, 2, ...); the last repeats. */
export const RETRY_PAUSES_MS: readonly number[] = [5_000, 10_000, 20_000, 40_000, 80_000, 120_000];

export function retryPauseMs(failedAttempts: number): number {
  const index = Math.min(Math.max(failedAttempts, 1), RETRY_PAUSES_MS.length) - 1;
  return RETRY_PAUSES_MS[index]!;
}

/** Where a kept record belongs, and when it was made. */
export interface KeptRecordPlace {
  /** The store, branch and server address it belongs to; it is never sent anywhere else. */
  readonly tenantId: string;
  readonly branchId: string;
  readonly serverUrl: string;
  /** The store's and branch's names when it was made (absent in records of earlier releases). */
  readonly tenantName?: string;
  readonly branchName?: string;
  /** When it was made (ms since the epoch); the sending order. */
  readonly createdAt: number;
}

/** What an answer (or its absence) means for a record. */
export type AnswerClass = "sent" | "paused" | "retry" | "refused" | "held";

/**
 * Sorts the outcome of one attempt: `error` undefined for a 2xx answer with
 * the server's JSON object, else the HTTP port's rejection.
 */
export function answerClass(error?: unknown): AnswerClass {
  if (error === undefined) return "sent";
  // Never sent: the page is not signed in where the record belongs.
  if (isNotSent(error)) return "held";
  const status = failureStatus(error);
  if (status === 401) return "paused";
  if (status !== undefined && status >= 400 && status < 500 && status !== 408 && status !== 429) return "refused";
  // No answer, the time limit, 408, 429, 5xx, or an answer that is not the server's.
  return "retry";
}
