// The cashier's shift and the working session the server opens for it.
import { parseCashAmount } from "../../../shared/money";
import { centsText, type PosCartLine } from "../sale/cart";

export interface ShiftState {
  /** Sales are possible only while the shift is open. */
  readonly isOpen: boolean;
  readonly number: number;
  readonly cashierName: string;
  /** The opening time as shown. */
  readonly openedAt: string;
  /** The cash float at opening, a decimal text. */
  readonly openingFloatSar: string;
  readonly totalSalesCents: bigint;
  readonly cashSalesCents: bigint;
  readonly cardSalesCents: bigint;
  /** Cash paid back to customers by refunds during the shift; it left the drawer. */
  readonly cashRefundsCents: bigint;
  /**
   * Set on the sample shift alone, while its made-up figures are in it; a
   * working session started by a server takes them out.
   */
  readonly sample?: true;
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

/** An identifier the server wrote as a text or a number; anything else is no identifier (""). */
export function idText(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  return "";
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
  if (typeof answer !== "object" || answer === null) return null;
  const { started, session } = answer as { started?: unknown; session?: unknown };
  if (started !== true || typeof session !== "object" || session === null) return null;
  const fields = session as { id?: unknown; opened_at?: unknown; opening_float?: unknown };
  const id = idText(fields.id);
  if (id === "") return null;

  let openedAt: string | undefined;
  if (typeof fields.opened_at === "string" && fields.opened_at !== "") {
    const opened = new Date(fields.opened_at);
    if (!Number.isNaN(opened.getTime())) openedAt = localTime(opened);
  }
  const openingFloat = idText(fields.opening_float);
  return { id, openedAt, openingFloat: openingFloat === "" ? undefined : openingFloat };
}

/**
 * The shift once the server has started a working session: open, with the
 * signed-in user's name and the session's opening time and float where they
 * are given; its number and sales figures stay, except that the sample
 * shift's made-up figures go (sales rung on it before the answer stay).
 */
export function shiftWithWorkingSession(shift: ShiftState, session: WorkingSession, userName: string | undefined): ShiftState {
  const { sample, ...real } = shift;
  return {
    ...real,
    ...(sample === true ? withoutSampleFigures(shift) : {}),
    isOpen: true,
    cashierName: typeof userName === "string" && userName !== "" ? userName : shift.cashierName,
    openedAt: session.openedAt ?? shift.openedAt,
    openingFloatSar: session.openingFloat ?? shift.openingFloatSar,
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
