// The byte streams the workstation sends to the receipt printer: the sale
// receipt, the shift Z-report and the printer test page. Each is one UTF-8
// text between the ESC/POS initialise-and-centre prefix and the full cut,
// every line ended by a bare LF, handed whole to `PrinterPort.printRaw`.
//
// The documents take plain data (numbers, texts, amounts in cents): what
// they print is decided here, where the figures come from is not.
import { formatCents, stripRiyalSign } from "../shared/money";

/**
 * An amount in cents as printed before " SAR": the riyal format without its own
 * currency sign, so the unit appears once on paper.
 */
export function paperCents(cents: bigint): string {
  return stripRiyalSign(formatCents(cents));
}

/** ESC @ (initialise), ESC a 1 (centre every following line). */
const DOCUMENT_START = "\u001b@\u001ba\u0001";
/** GS V 0: full cut, right after the last line's LF. */
const DOCUMENT_CUT = "\u001dV\u0000";
const LINE_END = "\n";
export const SEPARATOR_LINE = "-".repeat(32);

/**
 * Frames the lines as one printer document: the opening commands, each line
 * followed by LF, the cut; the whole text encoded as UTF-8 (no byte-order mark).
 */
export function encodePrinterDocument(lines: readonly string[]): Uint8Array {
  let text = DOCUMENT_START;
  for (const line of lines) text += line + LINE_END;
  text += DOCUMENT_CUT;
  return new TextEncoder().encode(text);
}

/**
 * The receipt number printed for a sale: the server's receipt number when it
 * is a non-empty text, else "LOCAL-" and the time in milliseconds.
 */
export function saleReceiptNumber(serverReceiptNumber: unknown, nowMs: number = Date.now()): string {
  if (typeof serverReceiptNumber === "string" && serverReceiptNumber !== "") return serverReceiptNumber;
  return `LOCAL-${Math.trunc(nowMs)}`;
}

export interface SaleReceipt {
  readonly shiftNumber: number | bigint;
  readonly cashierName: string;
  /** As decided by `saleReceiptNumber`. */
  readonly receiptNumber: string;
  /** The payment method's label, such as "نقدي (Cash)". */
  readonly methodLabel: string;
  readonly totalCents: bigint;
  /** The VAT included in the total. */
  readonly vatCents: bigint;
}

export function buildSaleReceipt(sale: SaleReceipt): Uint8Array {
  return encodePrinterDocument([
    "ZELQORA SALES OS",
    "Simplified Tax Invoice",
    SEPARATOR_LINE,
    `Shift: #${sale.shiftNumber} | Cashier: ${sale.cashierName}`,
    `Receipt: ${sale.receiptNumber}`,
    `Method: ${sale.methodLabel}`,
    `Total: ${paperCents(sale.totalCents)} SAR`,
    `VAT (15%): ${paperCents(sale.vatCents)} SAR`,
    SEPARATOR_LINE,
    "Thank you for shopping!",
  ]);
}

/** What the Z-report reads of the shift being closed. */
export interface ZReportShift {
  readonly number: number;
  readonly cashierName: string;
  /** The opening time as shown on the till. */
  readonly openedAt: string;
  /** The cash float at opening, a decimal text as the cashier gave it. */
  readonly openingFloatSar: string;
  readonly totalSalesCents: bigint;
  readonly cashSalesCents: bigint;
  readonly cardSalesCents: bigint;
  /** Cash paid back by refunds during the shift. */
  readonly cashRefundsCents: bigint;
}

/** How many of the shift's sales the server has not stored (refused or still to be sent), and their amount. */
export interface NotStoredSales {
  readonly count: number;
  readonly totalCents: bigint;
}

/**
 * The cash that should be in the drawer: the opening float read as a number,
 * times 100, rounded to the nearest cent (halves up), plus the cash sales,
 * less the cash paid back by refunds. A float text that is not a number
 * counts as no float, so the report still prints.
 */
export function expectedCashCents(shift: Pick<ZReportShift, "openingFloatSar" | "cashSalesCents" | "cashRefundsCents">): bigint {
  const float = Math.round(Number.parseFloat(shift.openingFloatSar) * 100);
  return (Number.isFinite(float) ? BigInt(float) : 0n) + shift.cashSalesCents - shift.cashRefundsCents;
}

export interface ZReport {
  readonly shift: ZReportShift;
  /** The counted-cash field's text exactly as typed. */
  readonly countedCash: string;
  /** The closing time; now when absent. */
  readonly closedAt?: Date;
  /** The shift's sales the server refused or has not stored yet; none when absent. */
  readonly notStored?: NotStoredSales;
  /** What the server was told of the close by the time the report prints; "taken" when absent. */
  readonly closeTold?: CloseTold;
}

/**
 * What the server knows of a close when its Z-report prints: it took it;
 * it is kept on the till and sent again until answered; the server refused
 * it (it is listed on the till); or it could not be kept and was not taken.
 */
export type CloseTold = "taken" | "kept" | "refused" | "lost";

/** The Z-report's last line: it says the shift closed only when the server took the close. */
export function zReportLastLine(told: CloseTold): string {
  switch (told) {
    case "taken":
      return "Shift successfully closed.";
    case "kept":
      return "Close kept on this till; server not yet told.";
    case "refused":
      return "Close refused by server; listed on this till.";
    case "lost":
      return "Close not kept on this till; server not told.";
  }
}

export function buildZReport({ shift, countedCash, closedAt = new Date(), notStored, closeTold = "taken" }: ZReport): Uint8Array {
  return encodePrinterDocument([
    "*** Z-REPORT (SHIFT CLOSEOUT) ***",
    `Shift: #${shift.number} | Cashier: ${shift.cashierName}`,
    `Opened: ${shift.openedAt}`,
    `Closed: ${closedAt.toLocaleTimeString("ar-SA")}`,
    SEPARATOR_LINE,
    `Opening Float: ${shift.openingFloatSar} SAR`,
    `Cash Sales: ${paperCents(shift.cashSalesCents)} SAR`,
    `Card Sales: ${paperCents(shift.cardSalesCents)} SAR`,
    `Total Sales: ${paperCents(shift.totalSalesCents)} SAR`,
    // Counted in the figures above, but the server has none of them: said on a line of its own, when there are any.
    ...(notStored !== undefined && notStored.count > 0 ? [`Not Stored by Server: ${notStored.count} (${paperCents(notStored.totalCents)} SAR)`] : []),
    // The cash paid back, when there was any: float and cash sales less it make the expected cash.
    ...(shift.cashRefundsCents !== 0n ? [`Cash Refunds: ${paperCents(shift.cashRefundsCents)} SAR`] : []),
    `Expected Cash: ${paperCents(expectedCashCents(shift))} SAR`,
    `Counted Cash: ${countedCash} SAR`,
    SEPARATOR_LINE,
    zReportLastLine(closeTold),
  ]);
}

/** The test page; an empty printer name stands for the default printer. */
export function buildPrinterTestPage(printerName: string): Uint8Array {
  return encodePrinterDocument([
    "ZELQORA PRINTER TEST",
    SEPARATOR_LINE,
    `Printer: ${printerName === "" ? "Default" : printerName}`,
    "Workstation: Windows PC POS",
    "Hardware connection: OK",
    SEPARATOR_LINE,
  ]);
}
