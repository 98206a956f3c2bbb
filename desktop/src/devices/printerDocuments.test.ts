import { describe, expect, it } from "vitest";

import { centsText, formatCents } from "../features/cashier/sale/cart";
import { closeToldOf } from "../features/cashier/shift/shift";
import type { ShiftCallOutcome } from "../store/outbox";
import {
  buildPrinterTestPage,
  buildSaleReceipt,
  buildZReport,
  expectedCashCents,
  paperCents,
  saleReceiptNumber,
} from "./printerDocuments";

const START = [0x1b, 0x40, 0x1b, 0x61, 0x01];
const CUT = [0x1d, 0x56, 0x00];
const utf8 = (text: string) => [...new TextEncoder().encode(text)];
/** The frame around the given lines, each followed by LF. */
const framed = (lines: string[]) => [...START, ...utf8(lines.map((line) => `${line}\n`).join("")), ...CUT];
const SEP = "--------------------------------";

// An amount on paper: the web engine's riyal format (ALM, RLM, Arabic-Indic
// digits with the Arabic separators, RLM) without its riyal sign, since " SAR"
// follows it.
const sar = (digits: string) => `\u061c\u200f${digits}\u200f`;

const sampleShift = {
  number: 42,
  cashierName: "سارة العتيبي",
  openedAt: "08:00 ص",
  openingFloatSar: "500.00",
  totalSalesCents: 145_000n,
  cashSalesCents: 65_000n,
  cardSalesCents: 80_000n,
  cashRefundsCents: 0n,
};

describe("sale receipt", () => {
  it("is the frame, the ten lines in order and the cut, byte for byte", () => {
    const bytes = buildSaleReceipt({
      shiftNumber: 42,
      cashierName: "سارة العتيبي",
      receiptNumber: "RCP-000123",
      methodLabel: "نقدي (Cash)",
      totalCents: 18_500n,
      vatCents: 2_413n,
    });
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect([...bytes]).toEqual(
      framed([
        "ZELQORA SALES OS",
        "Simplified Tax Invoice",
        SEP,
        "Shift: #42 | Cashier: سارة العتيبي",
        "Receipt: RCP-000123",
        "Method: نقدي (Cash)",
        `Total: ${sar("١٨٥٫٠٠")} SAR`,
        `VAT (15%): ${sar("٢٤٫١٣")} SAR`,
        SEP,
        "Thank you for shopping!",
      ]),
    );
    // The opening and closing bytes spelled out.
    expect([...bytes.slice(0, 22)]).toEqual([...START, ...utf8("ZELQORA SALES OS\n")]);
    expect([...bytes.slice(-27)]).toEqual([...utf8("Thank you for shopping!\n"), ...CUT]);
  });

  it("prints LOCAL- and 13 digits without a server receipt number", () => {
    for (const server of [undefined, null, "", 17, { receipt_number: "X" }]) {
      expect(saleReceiptNumber(server)).toMatch(/^LOCAL-\d{13}$/);
    }
    expect(saleReceiptNumber("", 1_767_225_600_123)).toBe("LOCAL-1767225600123");
    expect(saleReceiptNumber(" R-1 ", 1)).toBe(" R-1 ");

    const text = new TextDecoder().decode(
      buildSaleReceipt({
        shiftNumber: 7,
        cashierName: "x",
        receiptNumber: saleReceiptNumber(null),
        methodLabel: "Apple Pay",
        totalCents: 0n,
        vatCents: 0n,
      }),
    );
    expect(text.split("\n")[4]).toMatch(/^Receipt: LOCAL-\d{13}$/);
  });
});

describe("Z-report", () => {
  it("is the frame, the thirteen lines in order and the cut; counted cash as typed", () => {
    // A local time, so the line does not depend on the machine's zone.
    const closedAt = new Date(2026, 0, 5, 14, 7, 9);
    const bytes = buildZReport({ shift: sampleShift, countedCash: "  1,150.00 ", closedAt });
    expect([...bytes]).toEqual(
      framed([
        "*** Z-REPORT (SHIFT CLOSEOUT) ***",
        "Shift: #42 | Cashier: سارة العتيبي",
        "Opened: 08:00 ص",
        "Closed: ٢:٠٧:٠٩ م",
        SEP,
        "Opening Float: 500.00 SAR",
        `Cash Sales: ${sar("٦٥٠٫٠٠")} SAR`,
        `Card Sales: ${sar("٨٠٠٫٠٠")} SAR`,
        `Total Sales: ${sar("١٬٤٥٠٫٠٠")} SAR`,
        `Expected Cash: ${sar("١٬١٥٠٫٠٠")} SAR`,
        "Counted Cash:   1,150.00  SAR",
        SEP,
        "Shift successfully closed.",
      ]),
    );
  });

  it("keeps the float text as stored and computes the expected cash from it", () => {
    const text = new TextDecoder().decode(
      buildZReport({ shift: { ...sampleShift, openingFloatSar: "250.5" }, countedCash: "" }),
    );
    expect(text).toContain("\nOpening Float: 250.5 SAR\n");
    expect(text).toContain(`\nExpected Cash: ${sar("٩٠٠٫٥٠")} SAR\n`);
    expect(text).toContain("\nCounted Cash:  SAR\n");
  });

  it("shows the cash refunds on a line of their own before the expected cash they lower, so the lines add up", () => {
    const lines = new TextDecoder()
      .decode(buildZReport({ shift: { ...sampleShift, cashRefundsCents: 18_500n }, countedCash: "965" }))
      .split("\n");
    expect(lines.slice(5, 12)).toEqual([
      "Opening Float: 500.00 SAR",
      `Cash Sales: ${sar("٦٥٠٫٠٠")} SAR`,
      `Card Sales: ${sar("٨٠٠٫٠٠")} SAR`,
      `Total Sales: ${sar("١٬٤٥٠٫٠٠")} SAR`,
      `Cash Refunds: ${sar("١٨٥٫٠٠")} SAR`,
      `Expected Cash: ${sar("٩٦٥٫٠٠")} SAR`,
      "Counted Cash: 965 SAR",
    ]);
    expect(lines.at(-2)).toBe("Shift successfully closed.");
  });

  it.each<[string, ShiftCallOutcome | null, string]>([
    ["taken by the server", { kind: "sent", kept: false, sessionId: null }, "Shift successfully closed."],
    ["no server to tell (offline platform)", null, "Shift successfully closed."],
    ["not answered, kept", { kind: "retry", kept: true, sessionId: null, error: new Error("offline") }, "Close kept on this till; server not yet told."],
    ["held by a 401, kept", { kind: "paused", kept: true, sessionId: null }, "Close kept on this till; server not yet told."],
    ["waiting behind unsent sales, kept", { kind: "waiting", kept: true, sessionId: null }, "Close kept on this till; server not yet told."],
    ["refused, listed", { kind: "refused", kept: true, sessionId: null, refusal: "the session is already closed" }, "Close refused by server; listed on this till."],
    ["not answered and not kept (no database)", { kind: "retry", kept: false, sessionId: null }, "Close not kept on this till; server not told."],
  ])("its last line when the close was %s", (_case, outcome, line) => {
    const closedAt = new Date(2026, 0, 5, 14, 7, 9);
    const bytes = buildZReport({ shift: sampleShift, countedCash: "1150", closedAt, closeTold: closeToldOf(outcome) });
    const lines = new TextDecoder().decode(bytes).split("\n");
    expect(lines.at(-2)).toBe(line);
    // Plain ASCII, as every fixed line of the report.
    expect([...line].every((c) => c.charCodeAt(0) >= 0x20 && c.charCodeAt(0) < 0x7f)).toBe(true);
    // A close the server took prints byte for byte as a report built without it; only the last line differs otherwise.
    const before = new TextDecoder().decode(buildZReport({ shift: sampleShift, countedCash: "1150", closedAt })).split("\n");
    expect(lines.slice(0, -2)).toEqual(before.slice(0, -2));
  });
});

describe("printer test page", () => {
  it.each([
    ["", "Default"],
    ["kitchen", "kitchen"],
    ["طابعة الكاشير 'A'", "طابعة الكاشير 'A'"],
  ])("for the printer %j names %j", (chosen, printed) => {
    expect([...buildPrinterTestPage(chosen)]).toEqual(
      framed([
        "ZELQORA PRINTER TEST",
        SEP,
        `Printer: ${printed}`,
        "Workstation: Windows PC POS",
        "Hardware connection: OK",
        SEP,
      ]),
    );
  });
});

describe("every document", () => {
  it("ends lines with LF alone and uses no CR or other control byte", () => {
    const documents = [
      buildSaleReceipt({
        shiftNumber: 1,
        cashierName: "a",
        receiptNumber: "b",
        methodLabel: "تقسيم دفع (Split)",
        totalCents: 123_456n,
        vatCents: 16_102n,
      }),
      buildZReport({ shift: sampleShift, countedCash: "1" }),
      buildPrinterTestPage(""),
    ];
    for (const bytes of documents) {
      expect(bytes.includes(0x0d)).toBe(false);
      // Between the prefix and the cut only LF is a control byte.
      const body = bytes.slice(START.length, -CUT.length);
      expect([...body].filter((b) => b < 0x20 && b !== 0x0a)).toEqual([]);
      expect(body.at(-1)).toBe(0x0a);
      // No byte-order mark.
      expect([...bytes.slice(0, 3)]).not.toEqual([0xef, 0xbb, 0xbf]);
    }
  });
});

// The amount rules the documents print with (the cart's cents texts).
describe("amount texts", () => {
  it.each([
    [18_500n, "185.00"],
    [123_456n, "1234.56"],
    [5n, "0.05"],
    [0n, "0.00"],
    [100_000n, "1000.00"],
    [46_500n, "465.00"],
    [12_345_678_901_234_567_890n, "123456789012345678.90"],
  ])("%s cents are %s", (cents, text) => {
    expect(centsText(cents)).toBe(text);
  });

  it("prints cents in the riyal format without its sign, a negative amount with a leading minus", () => {
    expect(formatCents(18_500n)).toBe(`\u061c\u200f١٨٥٫٠٠\u00a0ر.س.\u200f`);
    expect(paperCents(18_500n)).toBe(sar("١٨٥٫٠٠"));
    expect(paperCents(5n)).toBe(sar("٠٫٠٥"));
    expect(paperCents(0n)).toBe(sar("٠٫٠٠"));
    expect(paperCents(-5n)).toBe(`-${sar("٠٫٠٥")}`);
  });

  it.each([
    ["500.00", 65_000n, 0n, 115_000n],
    ["500.00", 65_000n, 18_500n, 96_500n], // a refund's cash left the drawer
    ["0.00", 0n, 18_500n, -18_500n],
    ["0.125", 0n, 0n, 13n], // half a cent rounds up
    ["abc", 650n, 0n, 650n], // no number: no float
    ["", 1n, 0n, 1n],
  ])("float %j with %s cents of cash sales and %s of refunds expects %s cents", (float, cash, refunds, expected) => {
    expect(expectedCashCents({ openingFloatSar: float, cashSalesCents: cash, cashRefundsCents: refunds })).toBe(expected);
  });
});
