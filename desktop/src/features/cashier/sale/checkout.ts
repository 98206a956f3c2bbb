// The end of a sale: payment methods, the sale request to the back-office
// server, the drawer kick for cash and the printed receipt. A device failure
// does not stop the sale (the outcome tells it once the shell has answered),
// and every server failure but a refusal is swallowed: the sale completes
// here. A sale the server refuses does not happen, and neither does one the
// till cannot keep that the server did not take; paid again unchanged, such a
// sale goes out under its first key (unsettledSales).
import type { Platform } from "../../../platform/port";
import { connection as pageConnection, envelopeMessageOf, failureStatus, saleAnswer, type Connection } from "../../../shared/connection";
import {
  answerClass,
  outboxOf,
  SALE_TIME_LIMIT_MS,
  saleEndpoint,
  type Outbox,
  type OutboxRecord,
  type SameTransactionWrite,
} from "../../../store/outbox";
import { centsText, formatCents, withRiyal, type CartTotals, type PosCart } from "./cart";
import { buildSaleReceipt, saleReceiptNumber } from "../../../devices/printerDocuments";
import { unsettledSales as pageUnsettledSales, type UnsettledSales } from "./unsettledSales";

export type PaymentKey = "1" | "2" | "3" | "4";

export interface PaymentMethod {
  /** The key that picks it while the payment dialog is open. */
  readonly key: PaymentKey;
  readonly buttonText: string;
  /** Passed to the checkout; it decides everything else. */
  readonly label: string;
  readonly background: string;
}

export const PAYMENT_METHODS: readonly PaymentMethod[] = [
  { key: "1", buttonText: "💵 نقدي [1]", label: "نقدي (Cash)", background: "var(--zq-accent)" },
  { key: "2", buttonText: "💳 مدى / بطاقة [2]", label: "مدى / شبكة (Mada/Card)", background: "#1d4ed8" },
  { key: "3", buttonText: "📱 Apple Pay [3]", label: "Apple Pay", background: "#000000" },
  { key: "4", buttonText: "➗ دفع مجزأ [4]", label: "تقسيم دفع (Split)", background: "#7c3aed" },
];

export function paymentMethodOfKey(key: string): PaymentMethod | undefined {
  return PAYMENT_METHODS.find((method) => method.key === key);
}

/** A label counts as cash when it names cash in Arabic or, in any letter case, in English. */
export function isCashLabel(label: string): boolean {
  return label.includes("نقدي") || label.toLowerCase().includes("cash");
}

/**
 * A fresh key: "pos_sale_", the time in milliseconds, "_", 0 to 999. Every
 * checkout gets one, except a sale paid again after the server left it
 * unanswered while the till could not keep it (see unsettledSales).
 */
export function saleIdempotencyKey(nowMs: number = Date.now(), random: number = Math.random()): string {
  return `pos_sale_${Math.trunc(nowMs)}_${Math.min(999, Math.max(0, Math.floor(random * 1000)))}`;
}

export interface SaleRequestBody {
  readonly items: readonly { readonly variant_id: string; readonly quantity: number }[];
  readonly payments: readonly { readonly method: "cash" | "card"; readonly amount: string }[];
}

/** One item per cart line in cart order, and one payment of the whole total. */
export function saleRequestBody(lines: PosCart, cash: boolean, totalCents: bigint): SaleRequestBody {
  return {
    items: lines.map((line) => ({ variant_id: line.product.id, quantity: line.quantity })),
    payments: [{ method: cash ? "cash" : "card", amount: centsText(totalCents) }],
  };
}

/** What the server's answer gives: its receipt number when it is a non-empty text. */
function serverReceiptNumberOf(answer: unknown): string | null {
  if (typeof answer !== "object" || answer === null) return null;
  const number = (answer as { receipt_number?: unknown }).receipt_number;
  return typeof number === "string" && number !== "" ? number : null;
}

export interface Sale {
  /** The active register; without one nothing is posted. */
  readonly registerId: string | null;
  readonly lines: PosCart;
  readonly totals: CartTotals;
  readonly methodLabel: string;
  readonly shiftNumber: number;
  readonly cashierName: string;
}

export interface SaleOutcome {
  readonly cash: boolean;
  /** The sale's Idempotency-Key: its outbox record's key. */
  readonly key: string;
  /** The server's receipt number, or null when the sale was completed locally. */
  readonly serverReceiptNumber: string | null;
  /** The number printed on the receipt. */
  readonly receiptNumber: string;
  /** Settles once the shell has answered for the drawer pulse and the receipt: what failed, with the shell's reason. */
  readonly devices: Promise<DeviceFailures>;
  /** A sale not sent yet because a close or opening kept before it waits: that one. */
  readonly behind?: { readonly key: string; readonly label: string };
}

/** The device jobs of a sale the print system refused (or that failed), each with the shell's reason. */
export interface DeviceFailures {
  readonly drawer?: string;
  readonly receipt?: string;
}

/**
 * A sale that did not happen: the server refused it at its checkout, or the
 * till could not keep it and the server did not take it. Nothing was
 * printed, counted or kept.
 */
export interface SaleRefusal {
  readonly cash: boolean;
  /** What the server said (its error envelope's message), or its status when it said nothing readable. */
  readonly refusal: string;
  /** Not the server's refusal: the till's database could not keep the sale, and the server did not store it. */
  readonly notKept?: true;
  /**
   * With `notKept`: the request went out and the server gave no answer it
   * stands by (none, the time limit, a 5xx, a redirect, not its JSON
   * object), so it may have stored the sale; paid again unchanged, it goes
   * under the same key.
   */
  readonly unanswered?: true;
}

export function isRefusal(outcome: SaleOutcome | SaleRefusal): outcome is SaleRefusal {
  return "refusal" in outcome;
}

/** A sale's effect on the shift. */
export interface CountedSale {
  readonly key: string;
  readonly totalCents: bigint;
  readonly cash: boolean;
}

/**
 * Where a sale's effect on the shift is kept (the cashier's working state):
 * counted as the sale is written down, in the same transaction as its outbox
 * record, and taken out with the record when the server refuses it.
 */
export interface SaleBook {
  countSale<T>(sale: CountedSale, record: (also?: SameTransactionWrite) => Promise<T>): Promise<T>;
  uncountSale<T>(sale: CountedSale, withdraw: (also?: SameTransactionWrite) => Promise<T | null>): Promise<T | null>;
  /** The shell has answered for the sale's receipt job. */
  saleHandedOver(key: string): void;
}

/** No shift to count in. */
const NO_BOOK: SaleBook = {
  countSale: (_sale, record) => record(),
  uncountSale: (_sale, withdraw) => withdraw(),
  saleHandedOver: () => undefined,
};

export interface SaleOptions {
  readonly book?: SaleBook;
  /** What the page knows of the server; while it does not answer, sales are not posted by the checkout. */
  readonly connection?: Connection;
  /** The keys of sales not kept whose fate at the server is unknown. */
  readonly unsettled?: UnsettledSales;
}

/** The refusal's text: the server's message, else its status. */
function refusalOf(message: string | null | undefined, status: number | undefined): string {
  if (message !== null && message !== undefined && message !== "") return message;
  return status === undefined ? "" : `رمز الحالة ${status}`;
}

/**
 * Writes the sale into the outbox, with its effect on the shift in the same
 * transaction (`book`), posts it (when a register is known and the server
 * was not just found silent; the request gives up after SALE_TIME_LIMIT_MS),
 * then hands the drawer pulse (cash only) and the receipt to the shell
 * without waiting for the devices. A sale the server did not confirm stays in
 * the outbox, which sends it later. A sale the server refuses (a 4xx other
 * than 401, 408 and 429) is taken out of the outbox and the shift again, and
 * nothing is handed to the devices. So is a sale the database could not
 * keep, unless the server took it (its answer received); left unanswered,
 * its key is kept for the same sale paid again. Never rejects.
 */
export async function completeSale(
  platform: Platform,
  sale: Sale,
  outbox: Outbox = outboxOf(platform),
  { book = NO_BOOK, connection = pageConnection, unsettled = pageUnsettledSales }: SaleOptions = {},
): Promise<SaleOutcome | SaleRefusal> {
  // The sale's time limit counts from here: writing it down is part of it.
  const deadline = Date.now() + SALE_TIME_LIMIT_MS;
  const cash = isCashLabel(sale.methodLabel);
  const body = saleRequestBody(sale.lines, cash, sale.totals.totalCents);
  const bodyText = JSON.stringify(body);
  // The same sale the server may already have stored goes under the same key.
  const key = unsettled.keyOf(sale.registerId, bodyText) ?? saleIdempotencyKey();
  const counted: CountedSale = { key, totalCents: sale.totals.totalCents, cash };

  let record: OutboxRecord | null = null;
  try {
    record = await book.countSale(counted, (also) => outbox.record({ key, registerId: sale.registerId, body }, also));
  } catch {
    // No durable store: the sale stands only if the server takes it.
  }

  // Once a request has gone unanswered, the till does not wait for the
  // server again until a sale request is answered: the sale completes here
  // at once, and the outbox sends it with its retries (which find out when
  // the server is back).
  const silent = connection.salesSilent;
  let serverReceiptNumber: string | null = null;
  let refusal: string | null = null;
  if (record !== null) {
    // The outbox has it now, under its key, until the server takes or refuses it.
    unsettled.settled(sale.registerId, bodyText);
    if (silent) {
      void outbox.drain(false);
    } else {
      serverReceiptNumber = await outbox.post(record, deadline);
      if (serverReceiptNumber === null && record.registerId !== null) {
        try {
          const withdrawn = await book.uncountSale(counted, (also) => outbox.withdrawRefused(key, also));
          if (withdrawn !== null) refusal = refusalOf(withdrawn.refusal, withdrawn.refusalStatus);
        } catch {
          // Not taken back: it stays listed as refused.
        }
      }
    }
  } else {
    // Not kept on the till: the sale happens only when the server stores it
    // (its own answer received). This attempt is its only one, silent server or not.
    let stored = false;
    let unanswered = false;
    if (sale.registerId !== null) {
      try {
        const answer = await platform.http.request<unknown>(saleEndpoint(sale.registerId), {
          method: "POST",
          headers: { "Idempotency-Key": key },
          body,
          timeoutMs: Math.max(1, deadline - Date.now()),
          expectObject: true,
        });
        // Stored means the server's own answer: a JSON object.
        stored = typeof answer === "object" && answer !== null && !Array.isArray(answer);
        serverReceiptNumber = stored ? serverReceiptNumberOf(answer) : null;
        unanswered = !stored;
      } catch (error) {
        if (answerClass(error) === "refused") {
          const failure = error as { body?: unknown; message?: unknown } | null;
          refusal = refusalOf(envelopeMessageOf(typeof failure?.body === "string" ? failure.body : undefined), failureStatus(error));
        } else {
          unanswered = saleAnswer(error) === "silent";
        }
      }
      // Stored or refused, the sale is settled; else it may be stored under
      // its key (an earlier attempt's, when this one only asked again).
      if (stored || refusal !== null) unsettled.settled(sale.registerId, bodyText);
      else unsettled.unsettled(sale.registerId, bodyText, key);
    }
    if (!stored) {
      await book.uncountSale(counted, async () => true).catch(() => null);
      if (refusal !== null) return { cash, refusal };
      return unanswered ? { cash, refusal: "", notKept: true, unanswered: true } : { cash, refusal: "", notKept: true };
    }
  }
  if (refusal !== null) return { cash, refusal };
  // Not sent yet: it may wait behind a close or opening the server has not taken.
  const behind = record !== null && serverReceiptNumber === null ? await outbox.callBefore(record) : null;

  // The drawer pulse and the receipt are handed to the shell, which runs its
  // device jobs one at a time in the order they arrive, so the pulse still
  // reaches the printer first. The sale does not wait for the paper: a
  // printer that hangs until its time limit must not hold the next customer.
  const drawer = cash ? handOver(() => platform.printer.openCashDrawer()) : Promise.resolve(null);

  // The sale stays marked unfinished until the shell has answered for its
  // receipt (handed to the print system, or failed while the till ran): a
  // till stopped before that tells the cashier after its restart.
  const receiptNumber = saleReceiptNumber(serverReceiptNumber);
  const receipt = handOver(
    () =>
      platform.printer.printRaw(
        buildSaleReceipt({
          shiftNumber: sale.shiftNumber,
          cashierName: sale.cashierName,
          receiptNumber,
          methodLabel: sale.methodLabel,
          totalCents: sale.totals.totalCents,
          vatCents: sale.totals.vatCents,
        }),
      ),
    () => book.saleHandedOver(key),
  );
  if (record !== null) await outbox.printed(key, receiptNumber);
  const devices = Promise.all([drawer, receipt]).then(([drawerFailure, receiptFailure]) => ({
    ...(drawerFailure === null ? {} : { drawer: drawerFailure }),
    ...(receiptFailure === null ? {} : { receipt: receiptFailure }),
  }));
  return { cash, key, serverReceiptNumber, receiptNumber, devices, ...(behind === null ? {} : { behind }) };
}

/**
 * Starts a device job; the sale stands without its paper or pulse, so a
 * failure only settles the result with the shell's reason (null when the
 * job went through). `answered` runs once the shell has answered for the job.
 */
function handOver(job: () => Promise<unknown>, answered: () => void = () => undefined): Promise<string | null> {
  const failed = (reason: unknown) => {
    answered();
    return deviceFailureText(reason);
  };
  try {
    return job().then(() => {
      answered();
      return null;
    }, failed);
  } catch (reason) {
    // Nothing was handed over.
    return Promise.resolve(failed(reason));
  }
}

/** A rejection of the shell, as the status line tells it: its text as it is, an error as its name and message. */
export function deviceFailureText(reason: unknown): string {
  if (reason instanceof Error) return `${reason.name}: ${reason.message}`;
  return reason === undefined || reason === null ? "" : String(reason);
}

/** How the status line begins when the server refused the sale. */
const REFUSED_STATUS = "رفض الخادم البيع";

/**
 * The status line when the sale could be neither kept on the till nor stored
 * by the server, and the server said so (401, 408, 429) or was not asked.
 */
export const NOT_KEPT_STATUS =
  "لم يتم البيع: تعذّر حفظه على هذا الجهاز ولم يستلمه الخادم. لم يُطبع شيء والسلة باقية؛ أعد المحاولة حين يستجيب الخادم.";

/**
 * The status line when the sale could not be kept on the till and the server
 * did not answer: it may have stored the sale, and paying again unchanged
 * sends the same sale (the same key).
 */
export const NOT_ANSWERED_STATUS =
  "لم يتم البيع: تعذّر حفظه على هذا الجهاز ولم يُجب الخادم. لم يُطبع شيء والسلة باقية؛ أعد المحاولة حين يستجيب الخادم، ولن يُحتسب البيع مرتين ما دامت السلة وطريقة الدفع كما هي.";

/**
 * The status line after a sale that did not happen (drawn as a fault). A
 * completed sale's line is `saleLine`'s, which follows what the till learns
 * of it later.
 */
export function saleStatusText(outcome: SaleRefusal): string {
  if (outcome.notKept === true) return outcome.unanswered === true ? NOT_ANSWERED_STATUS : NOT_KEPT_STATUS;
  return outcome.refusal === "" ? REFUSED_STATUS : `${REFUSED_STATUS}: ${outcome.refusal}`;
}

/** The status line while a sale whose payment dialog was closed is still being completed. */
export function saleUnderwayStatusText(totalCents: bigint): string {
  return `جارٍ إتمام البيع (${withRiyal(formatCents(totalCents))}) — لا تسجّله مرة أخرى، ستظهر نتيجته هنا`;
}

/**
 * The cart once a sale of `sold` has completed: each line loses the quantity
 * that was sold of its product, and lines left with none go. Articles added
 * while the sale ran stay.
 */
export function cartWithoutSold(current: PosCart, sold: PosCart): PosCart {
  if (sold.length === 0) return current;
  const soldQuantity = new Map<string, number>();
  for (const line of sold) soldQuantity.set(line.product.id, (soldQuantity.get(line.product.id) ?? 0) + line.quantity);
  const next: PosCart[number][] = [];
  for (const line of current) {
    const left = line.quantity - (soldQuantity.get(line.product.id) ?? 0);
    if (left > 0) next.push(left === line.quantity ? line : { product: line.product, quantity: left });
  }
  return next.length === current.length && next.every((line, i) => line === current[i]) ? current : next;
}
