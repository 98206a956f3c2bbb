// The cashier's shift and the working session the server opens for it.
import { envelopeMessageOf, failureStatus, isUnreadableAnswer, serverMessageOf } from "../../../shared/connection";
import { parseCashAmount } from "../../../shared/money";
import type { CloseTold, NotStoredSales, ZReportShift } from "../../../devices/printerDocuments";
import { NO_REGISTER_ERROR, shiftCallLabel, type OutboxStatus, type ShiftCallKind, type ShiftCallOutcome } from "../../../store/outbox";
import { answeredSession, serverId } from "../../../store/shiftCalls";
import { centsText, type PosCartLine } from "../sale/cart";
import { doneLine, errorLine, type KeptShiftCall, type StatusLine } from "../statusLine";

export type { NotStoredSales } from "../../../devices/printerDocuments";

/** The shift: its number, cashier, opening and figures as its Z-report prints them, and where it stands. */
export interface ShiftState extends ZReportShift {
  /** Sales are possible only while the shift is open. */
  readonly isOpen: boolean;
  /**
   * Set on the sample shift alone, while its made-up figures are in it; a
   * working session started by a server takes them out.
   */
  readonly sample?: true;
  /**
   * Set on the shift a live till starts with, which the cashier did not open
   * at this till: a working session's opening time and float, where the
   * server gives them, are taken for it. A shift opened here keeps the
   * cashier's own.
   */
  readonly notOpenedHere?: true;
  /**
   * The key of this shift's opening while the server has not taken it (kept
   * on the till, or refused): its close closes the session that opening
   * starts, and no other.
   */
  readonly openingKey?: string;
}

/** The open shift the screen starts with. */
export const SAMPLE_SHIFT: ShiftState = {
  isOpen: true,
  number: 42,
  cashierName: "عبدالرحمن سالم الدوسري",
  openedAt: "08:00 ص",
  openingFloatSar: "500.00",
  totalSalesCents: 145_000n,
  cashSalesCents: 65_000n,
  cardSalesCents: 80_000n,
  cashRefundsCents: 0n,
  sample: true,
};

/**
 * The shift a live till starts with when it has none kept: open, with no
 * sales, no float, and the time this till started it as its opening time
 * (until a working session gives the server's). Its number and cashier are
 * those of the sample shift; the signed-in user becomes its cashier.
 */
export function liveStartingShift(now: Date): ShiftState {
  return {
    isOpen: true,
    number: SAMPLE_SHIFT.number,
    cashierName: SAMPLE_SHIFT.cashierName,
    openedAt: localTime(now),
    openingFloatSar: "0.00",
    totalSalesCents: 0n,
    cashSalesCents: 0n,
    cardSalesCents: 0n,
    cashRefundsCents: 0n,
    notOpenedHere: true,
  };
}

/**
 * A kept shift as a live till shows it: a sample shift (kept by an earlier
 * release) loses its made-up figures, float and opening time, as if this
 * till had started it `now`; any other shift stays as it is.
 */
export function liveShiftOf(shift: ShiftState, now: Date): ShiftState {
  if (shift.sample !== true) return shift;
  const { sample: _sample, ...real } = shift;
  return { ...real, ...withoutSampleFigures(shift), openedAt: localTime(now), openingFloatSar: "0.00", notOpenedHere: true };
}

/** The cash paid back for the returns dialog's sample receipt (one shirt at 185.00). */
export const SAMPLE_REFUND_CENTS = 18_500n;

/** A parked sale. */
export interface HeldCart {
  readonly id: string;
  readonly note: string;
  readonly cart: readonly PosCartLine[];
  readonly timestamp: string;
  readonly totalCents: bigint;
}

/** A time as the ar-SA local time with two-digit hour and minute. */
export function localTime(date: Date): string {
  return date.toLocaleTimeString("ar-SA", { hour: "2-digit", minute: "2-digit" });
}

/** The working session of the server's answer to the working-session call. */
export interface WorkingSession {
  readonly id: string;
  /** The opening time as shown; absent when the answer gives none that can be read. */
  readonly openedAt?: string;
  /** The opening float as the server writes it; absent when empty. */
  readonly openingFloat?: string;
}

/**
 * The session the answer starts, or null when it starts none (no `started`
 * true, no `session` object, or a session without an id).
 */
export function workingSessionOf(answer: unknown): WorkingSession | null {
  const session = answeredSession(answer, true);
  if (session === null) return null;
  let openedAt: string | undefined;
  if (typeof session.openedAt === "string" && session.openedAt !== "") {
    const opened = new Date(session.openedAt);
    if (!Number.isNaN(opened.getTime())) openedAt = localTime(opened);
  }
  return { id: session.id, openedAt, openingFloat: serverId(session.openingFloat) ?? undefined };
}

/**
 * The shift once the server has started a working session: open, with the
 * signed-in user's name; its number and sales figures stay, except that the
 * sample shift's made-up figures go (sales rung on it before the answer
 * stay). The session's opening time and float, where given, replace those of
 * a shift the cashier did not open at this till (the sample shift, or the
 * one a live till starts with); a shift opened here keeps the cashier's own,
 * whatever session the server still has open (one a failed close left, say).
 */
export function shiftWithWorkingSession(shift: ShiftState, session: WorkingSession, userName: string | undefined): ShiftState {
  const { sample, ...real } = shift;
  const fromServer = sample === true || shift.notOpenedHere === true;
  return {
    ...real,
    ...(sample === true ? withoutSampleFigures(shift) : {}),
    isOpen: true,
    cashierName: typeof userName === "string" && userName !== "" ? userName : shift.cashierName,
    openedAt: fromServer ? (session.openedAt ?? shift.openedAt) : shift.openedAt,
    openingFloatSar: fromServer ? (session.openingFloat ?? shift.openingFloatSar) : shift.openingFloatSar,
  };
}

/** The figures of `shift` less the sample shift's own. */
function withoutSampleFigures(shift: ShiftState): Pick<ShiftState, "totalSalesCents" | "cashSalesCents" | "cardSalesCents" | "cashRefundsCents"> {
  return {
    totalSalesCents: shift.totalSalesCents - SAMPLE_SHIFT.totalSalesCents,
    cashSalesCents: shift.cashSalesCents - SAMPLE_SHIFT.cashSalesCents,
    cardSalesCents: shift.cardSalesCents - SAMPLE_SHIFT.cardSalesCents,
    cashRefundsCents: shift.cashRefundsCents - SAMPLE_SHIFT.cashRefundsCents,
  };
}

/** The shift with `name` as its cashier's; an empty name changes nothing. */
export function shiftWithCashier(shift: ShiftState, name: string | undefined): ShiftState {
  return typeof name === "string" && name !== "" && name !== shift.cashierName ? { ...shift, cashierName: name } : shift;
}

/**
 * The opening-float field as a float text with two decimals ("1,000" gives
 * "1000.00"), or null while the field holds no amount that `parseCashAmount`
 * reads whole.
 */
export function openingFloatText(field: string): string | null {
  const amount = parseCashAmount(field);
  return amount.ok ? centsText(amount.cents) : null;
}

/** The next shift: open, numbered after `previous`, same cashier, no sales yet. */
export function openedShift(previous: ShiftState, floatText: string, now: Date): ShiftState {
  return {
    isOpen: true,
    number: previous.number + 1,
    cashierName: previous.cashierName,
    openedAt: localTime(now),
    openingFloatSar: floatText,
    totalSalesCents: 0n,
    cashSalesCents: 0n,
    cardSalesCents: 0n,
    cashRefundsCents: 0n,
  };
}

/** The shift with one more sale in its figures. */
export function shiftWithSale(shift: ShiftState, totalCents: bigint, cash: boolean): ShiftState {
  return {
    ...shift,
    totalSalesCents: shift.totalSalesCents + totalCents,
    cashSalesCents: cash ? shift.cashSalesCents + totalCents : shift.cashSalesCents,
    cardSalesCents: cash ? shift.cardSalesCents : shift.cardSalesCents + totalCents,
  };
}

/** The shift with a refund paid out of the drawer. */
export function shiftWithRefund(shift: ShiftState, refundCents: bigint): ShiftState {
  return { ...shift, cashRefundsCents: shift.cashRefundsCents + refundCents };
}

/**
 * A parked copy of the cart; `heldCount` is the number of carts already held,
 * which numbers the customer in its note.
 */
export function heldCartOf(cart: readonly PosCartLine[], heldCount: number, totalCents: bigint, now: Date): HeldCart {
  return {
    id: `held_${now.getTime()}`,
    note: `عميل #${heldCount + 1}`,
    cart: cart.slice(),
    timestamp: localTime(now),
    totalCents,
  };
}

/**
 * Why the server was not told of a close or an opening, from the failure of
 * its request: what the server said when it refused it, that it was not
 * available, or that it did not answer.
 */
export function notToldReason(error: unknown): string {
  if ((error as { name?: unknown } | null | undefined)?.name === NO_REGISTER_ERROR) return NO_REGISTER_REASON;
  const status = failureStatus(error);
  const body = (error as { body?: unknown } | null | undefined)?.body;
  const text = typeof body === "string" ? body : undefined;
  if (isUnreadableAnswer(error) || (status !== undefined && status < 400)) {
    return status === undefined ? "جواب غير متوقع من الخادم" : `جواب غير متوقع من الخادم (رمز الحالة ${status})`;
  }
  if (status === undefined) return "الخادم لا يستجيب";
  if (status >= 500) return envelopeMessageOf(text) ?? `الخادم غير متاح حالياً (رمز الحالة ${status})`;
  return serverMessageOf(status, text);
}

// -- what the till says of a close or opening the server was not told of ---

/** Why a close or opening did not reach the server: the till knows no register there. */
export const NO_REGISTER_REASON = "لا توجد نقطة بيع معروفة لهذا الجهاز لدى الخادم";

/** Why a close or opening was not sent yet: it waits on the till behind what was rung before it. */
export const WAITING_REASON = "ينتظر على هذا الجهاز إرسال ما سبقه إلى الخادم";
/** Said after the reason when the close or opening is kept on the till and sent by itself later. */
export const KEPT_NOTE = "؛ وهو محفوظ على هذا الجهاز ويُرسل حين يستجيب الخادم";
/** Said instead when what it waits for is a register of this store at the server. */
export const KEPT_FOR_REGISTER_NOTE = "؛ وهو محفوظ على هذا الجهاز ويُرسل حين تتوفر نقطة بيع لهذا المتجر لدى الخادم";

const CLOSE_NOT_TOLD = "، لكن الخادم لم يُبلَّغ بالإقفال: ";
const OPEN_NOT_TOLD = "، لكن الخادم لم يُبلَّغ بفتحها: ";

/**
 * Why the server was not told of a close or opening, from what became of
 * its attempt (null when the server took it). `registerKnown`: whether the
 * till knew a register of this store when it was made; without one, what a
 * kept call waits for is a register.
 */
export function shiftCallReason(outcome: ShiftCallOutcome, registerKnown = true): string | null {
  switch (outcome.kind) {
    case "sent":
      return null;
    case "refused":
      return outcome.refusal ?? notToldReason(outcome.error);
    case "waiting":
    case "held":
      return registerKnown ? WAITING_REASON : NO_REGISTER_REASON;
    default:
      return notToldReason(outcome.error);
  }
}

function notToldTail(outcome: ShiftCallOutcome, reason: string): string {
  const kept = outcome.kept && outcome.kind !== "refused";
  if (!kept) return reason;
  return `${reason}${reason === NO_REGISTER_REASON ? KEPT_FOR_REGISTER_NOTE : KEPT_NOTE}`;
}

/** A close or opening the line tells of: what was done, and the call while the server has not answered it. */
export interface ShiftCallLineFacts {
  /** Null when there was nothing to tell (no server). */
  readonly outcome: ShiftCallOutcome | null;
  /** The kept call, named as the till names it. */
  readonly call: KeptShiftCall;
  readonly registerKnown: boolean;
}

/** The line of a close or opening: done when told (or nothing to tell); else a fault, with the reason. */
function shiftCallLine(done: string, notTold: string, { outcome, call, registerKnown }: ShiftCallLineFacts): StatusLine {
  const reason = outcome === null ? null : shiftCallReason(outcome, registerKnown);
  if (reason === null) return doneLine(done);
  const line = errorLine(`${notTold}${notToldTail(outcome!, reason)}`);
  // Kept: the line changes once the server answers it.
  return outcome!.kept && outcome!.kind !== "refused" ? { ...line, call } : line;
}

/** The status line after a close. */
export function closeStatusLine(number: number, facts: ShiftCallLineFacts): StatusLine {
  return shiftCallLine(
    `تم إقفال الوردية #${number} بنجاح وطباعة تقرير الـ Z-Report`,
    `تم إقفال الوردية #${number} وطباعة تقرير الـ Z-Report${CLOSE_NOT_TOLD}`,
    facts,
  );
}

/** The status line after an opening. */
export function openStatusLine(number: number, floatText: string, facts: ShiftCallLineFacts): StatusLine {
  return shiftCallLine(
    `تم فتح الوردية #${number} بعهدة نقدية ${floatText} ر.س`,
    `تم فتح الوردية #${number} بعهدة نقدية ${floatText} ر.س${OPEN_NOT_TOLD}`,
    facts,
  );
}

/**
 * The status line once the server has answered a close or opening that was
 * kept on the till: taken (done), or refused with its message (a fault).
 */
export function keptCallAnsweredLine(call: { readonly kind: ShiftCallKind; readonly shiftNumber: number }, outcome: ShiftCallOutcome): StatusLine | null {
  if (outcome.kind === "sent") {
    return doneLine(call.kind === "close" ? `أُبلغ الخادم بإقفال الوردية #${call.shiftNumber}` : `أُبلغ الخادم بفتح الوردية #${call.shiftNumber}`);
  }
  if (outcome.kind !== "refused") return null;
  const message = outcome.refusal ?? notToldReason(outcome.error);
  return errorLine(`رفض الخادم ${shiftCallLabel(call)}: ${message}؛ تجده في قائمة عمليات الوردية المرفوضة أعلى الشاشة`);
}

/** What the Z-report says of the close: "taken" only when the server took it before the report prints. */
export function closeToldOf(outcome: ShiftCallOutcome | null): CloseTold {
  if (outcome === null || outcome.kind === "sent") return "taken";
  if (outcome.kind === "refused") return "refused";
  return outcome.kept ? "kept" : "lost";
}

// -- the shift's sales the server has not stored -----------------------------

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

export function notStoredOf(sales: readonly { readonly totalCents: bigint }[]): NotStoredSales {
  return { count: sales.length, totalCents: sales.reduce((sum, sale) => sum + sale.totalCents, 0n) };
}
