// A shift's close and opening as the till keeps them until the server has
// answered, and the request that tells the server of one: which working
// session a close closes, what an opening's answer gives, and what a 409
// means when an earlier attempt went out and its answer was lost.
//
// Every close and opening goes out under its own Idempotency-Key (its
// record's key), the same on every attempt, so a server that knows the key
// answers a repeat with its first answer. A server that ignores the key
// answers the repeat of a call it already carried out with 409; after an
// attempt that got no answer the server stands by, that 409 is the server's
// memory of the first attempt, not a refusal:
// - a close: its session is closed, as the till wanted;
// - an opening: the register's open session is this opening's when its
//   float is the one kept here; it becomes the shift's session.
import { failureStatus, envelopeMessageOf, saleAnswer } from "../shared/connection";
import { priceCents, readPriceText } from "../shared/money";
import { answerClass, type AnswerClass, type KeptRecordPlace } from "./answers";

export type ShiftCallKind = "close" | "open";

/** A shift's close or opening, kept until the server answers it. */
export interface ShiftCallRecord extends KeptRecordPlace {
  /** Its identity, and the Idempotency-Key of every attempt. */
  readonly key: string;
  readonly kind: ShiftCallKind;
  /** The till's number of the shift it closes or opens. */
  readonly shiftNumber: number;
  /** The register it is for; null when none was known (then the one active when it goes out). */
  readonly registerId: string | null;
  /**
   * A close: the working session it closes. Null while that is not known:
   * then the session its shift's kept opening started (`openingKey`), or,
   * without one, the register's open session as the server tells it when
   * the close goes out (everything rung before it has gone out by then).
   */
  readonly sessionId: string | null;
  /** A close: the kept opening of its shift, whose answer gives the session. */
  readonly openingKey: string | null;
  /** The request body (JSON text): {"counted_cash"} or {"opening_float"}. */
  readonly bodyText: string;
  readonly status: "pending" | "refused";
  readonly attempts: number;
  readonly nextAttemptAt: number;
  /** An attempt went out and got no answer the server stands by: the server may have carried it out. */
  readonly unanswered?: true;
  readonly refusal?: string;
  readonly refusalStatus?: number;
}

/** A close or opening as the till asks for it: what its record is made of, and the body to send. */
export type ShiftCallAsked = Pick<ShiftCallRecord, "key" | "kind" | "shiftNumber" | "registerId" | "sessionId" | "openingKey"> & { readonly body: unknown };

/** What became of a shift call's attempt at the till. */
export interface ShiftCallOutcome {
  /**
   * "sent": the server took it; "refused": listed with the server's
   * message; "waiting": kept behind earlier records, not sent yet; else
   * kept and sent again later ("retry", "paused", "held").
   */
  readonly kind: AnswerClass | "waiting";
  /** Whether it is kept on the till (false when the database could not keep it). */
  readonly kept: boolean;
  /** An opening the server took: the session it started (null when its answer gave none). */
  readonly sessionId: string | null;
  /** The request's failure, when it failed. */
  readonly error?: unknown;
  /** A refused one: what the refused list says of it. */
  readonly refusal?: string;
}

/** Why a close is not sent: the server says the register has no open working session. */
export const NO_SESSION_REASON = "لا توجد جلسة عمل مفتوحة لدى الخادم لهذا الجهاز";
/** Why a close is not sent: the server refused the opening of its shift. */
export const OPENING_REFUSED_REASON = "رفض الخادم فتح هذه الوردية، فلا جلسة لها لديه";

/** The name of the failure of a shift call that found no register to go to. */
export const NO_REGISTER_ERROR = "NoRegisterError";

/** A fresh key for a shift call. */
export function shiftCallKey(kind: ShiftCallKind, nowMs: number = Date.now(), random: number = Math.random()): string {
  return `pos_shift_${kind}_${Math.trunc(nowMs)}_${Math.min(999, Math.max(0, Math.floor(random * 1000)))}`;
}

export function isShiftCall(value: unknown): value is ShiftCallRecord {
  const r = value as Partial<ShiftCallRecord> | null;
  return typeof r === "object" && r !== null && typeof r.key === "string" && (r.kind === "close" || r.kind === "open") && typeof r.bodyText === "string";
}

/** How the till names a close or opening: its shift and what it was. */
export function shiftCallLabel(call: Pick<ShiftCallRecord, "kind" | "shiftNumber">): string {
  return call.kind === "close" ? `إقفال الوردية #${call.shiftNumber}` : `فتح الوردية #${call.shiftNumber}`;
}

function isJsonObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** An identifier the server wrote as a non-empty text or a number; anything else is none (null). */
export function serverId(value: unknown): string | null {
  if (typeof value === "string") return value === "" ? null : value;
  return typeof value === "number" && Number.isFinite(value) ? String(value) : null;
}

/** The register a till without one goes with: the first of the store's list, or null. */
export function firstRegisterId(registers: unknown): string | null {
  return Array.isArray(registers) && isJsonObject(registers[0]) ? serverId(registers[0].id) : null;
}

/** A session as an answer to the open-day or working-session call gives it; its other fields as written. */
export interface AnsweredSession {
  readonly id: string;
  readonly openedAt: unknown;
  readonly openingFloat: unknown;
}

/** The session of an answer to the open-day or working-session call (`started` true for the latter), or null when it gives none. */
export function answeredSession(answer: unknown, needsStarted: boolean): AnsweredSession | null {
  if (!isJsonObject(answer)) return null;
  if (needsStarted && answer.started !== true) return null;
  const session = answer.session;
  if (!isJsonObject(session)) return null;
  const id = serverId(session.id);
  return id === null ? null : { id, openedAt: session.opened_at, openingFloat: session.opening_float };
}

/** An amount written as a money text, in cents as the till counts them; null when it is none. */
function moneyCents(value: unknown): bigint | null {
  const text = readPriceText(value);
  return text === null ? null : priceCents(text);
}

export const workingSessionEndpoint = (registerId: string) => `pos/registers/${encodeURIComponent(registerId)}/working-session`;
const openDayEndpoint = (registerId: string) => `pos/registers/${encodeURIComponent(registerId)}/open-day`;
const closeEndpoint = (sessionId: string) => `pos/sessions/${encodeURIComponent(sessionId)}/close`;

/** What one attempt at a close or opening came to. */
export interface ShiftCallAttempt {
  readonly kind: AnswerClass;
  /** The request's failure, when it failed (the till's own reasons have none). */
  readonly failure?: unknown;
  /** A refused one: the message of the server's error envelope ("" when it gave none), or the till's own reason. */
  readonly refusal?: string;
  readonly refusalStatus?: number;
  /** A close: the session it closes, as known after this attempt. */
  readonly sessionId: string | null;
  /** An opening taken: the session it started (null when the answer gave none). */
  readonly openedSession: string | null;
  /** The close or open-day request of this attempt went out and got no answer the server stands by. */
  readonly unanswered: boolean;
}

/** Posts `body` to `path` and resolves with the server's answer; rejects as the HTTP port does. */
export type ShiftCallPost = (path: string, body: unknown, headers?: Record<string, string>) => Promise<unknown>;

/**
 * One attempt at `call` with `registerId`: the open-day call for an
 * opening; for a close, the close of its session (found first when the
 * record does not know it yet). `openingOf` reads the kept opening a close
 * waits on. Never rejects.
 */
export async function attemptShiftCallRequest(
  call: ShiftCallRecord,
  registerId: string,
  post: ShiftCallPost,
  openingOf: (key: string) => Promise<unknown>,
): Promise<ShiftCallAttempt> {
  const body: unknown = JSON.parse(call.bodyText);
  const keyed = { "Idempotency-Key": call.key };
  let sessionId = call.sessionId;
  // Whether the failure below is the close's or the opening's own request (not a lookup before it).
  let ownRequest = false;
  const done = (fields: Partial<ShiftCallAttempt> & Pick<ShiftCallAttempt, "kind">): ShiftCallAttempt => ({
    sessionId,
    openedSession: null,
    unanswered: false,
    ...fields,
  });
  try {
    if (call.kind === "open") {
      ownRequest = true;
      const answer = await post(openDayEndpoint(registerId), body, keyed);
      return done({ kind: "sent", openedSession: answeredSession(answer, false)?.id ?? null });
    }
    if (sessionId === null && call.openingKey !== null) {
      // Its shift's opening was not taken: there is no session of its own to close.
      const opening = await openingOf(call.openingKey);
      const refusal = isShiftCall(opening) && opening.status === "refused" && opening.refusal ? opening.refusal : OPENING_REFUSED_REASON;
      return done({ kind: "refused", refusal });
    }
    if (sessionId === null) {
      // Everything rung before it has gone out: the register's open session is its shift's.
      sessionId = answeredSession(await post(workingSessionEndpoint(registerId), {}), true)?.id ?? null;
      if (sessionId === null) return done({ kind: "refused", refusal: NO_SESSION_REASON });
    }
    ownRequest = true;
    await post(closeEndpoint(sessionId), body, keyed);
    return done({ kind: "sent" });
  } catch (error) {
    const failure = error ?? new Error("request failed");
    const kind = answerClass(failure);
    if (kind === "refused" && ownRequest && call.unanswered === true && failureStatus(failure) === 409) {
      const remembered = await rememberedCall(call, registerId, body, post);
      if (remembered !== null) return done(remembered);
    }
    if (kind !== "refused") return done({ kind, failure, unanswered: ownRequest && kind === "retry" && saleAnswer(failure) === "silent" });
    const text = (failure as { body?: unknown } | null)?.body;
    return done({
      kind,
      failure,
      refusal: envelopeMessageOf(typeof text === "string" ? text : "") ?? "",
      refusalStatus: failureStatus(failure),
    });
  }
}

/**
 * A 409 to a call whose earlier attempt may have been carried out: the
 * attempt's outcome as the server's state shows it, or null when it is a
 * refusal after all (an opening while another session, of another float,
 * is open).
 */
async function rememberedCall(
  call: ShiftCallRecord,
  registerId: string,
  body: unknown,
  post: ShiftCallPost,
): Promise<(Partial<ShiftCallAttempt> & Pick<ShiftCallAttempt, "kind">) | null> {
  // The session is closed: that is what the close was for.
  if (call.kind === "close") return { kind: "sent" };
  let open: AnsweredSession | null;
  try {
    // A session is open (the 409 says so): this asks for it and starts none.
    open = answeredSession(await post(workingSessionEndpoint(registerId), {}), true);
  } catch (error) {
    const failure = error ?? new Error("request failed");
    const kind = answerClass(failure);
    // Not known yet: asked again with the next attempt.
    return kind === "refused" ? null : { kind, failure };
  }
  const kept = moneyCents((body as { opening_float?: unknown } | null)?.opening_float);
  if (open === null || kept === null || moneyCents(open.openingFloat) !== kept) return null;
  return { kind: "sent", openedSession: open.id };
}
