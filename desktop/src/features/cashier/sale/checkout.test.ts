import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createNoopPlatform } from "../../../platform";
import type { HttpRequestOptions, Platform } from "../../../platform";
import { cartTotals, formatCents, withRiyal, type PosCart } from "./cart";
import { DEMO_PRODUCTS } from "../lists/catalog";
import {
  cartWithoutSold,
  completeSale,
  isCashLabel,
  NOT_ANSWERED_STATUS,
  NOT_KEPT_STATUS,
  PAYMENT_METHODS,
  saleIdempotencyKey,
  saleRequestBody,
  saleStatusText,
  type Sale,
  type SaleOutcome,
  type SaleRefusal,
} from "./checkout";
import { buildSaleReceipt } from "../../../devices/printerDocuments";
import { envelopeMessageOf } from "../../../shared/connection";
import { UnsettledSales } from "./unsettledSales";

const [shirt, jeans, tshirt] = DEMO_PRODUCTS as [(typeof DEMO_PRODUCTS)[number], (typeof DEMO_PRODUCTS)[number], (typeof DEMO_PRODUCTS)[number]];
const CART: PosCart = [
  { product: shirt, quantity: 2 },
  { product: tshirt, quantity: 1 },
];

/** A platform that records every outside call in order; `answer` is the sale call's outcome. */
function recordingPlatform(answer: () => unknown, options: { drawer?: () => Promise<void>; print?: () => Promise<void> } = {}) {
  const steps: string[] = [];
  const base = createNoopPlatform({ initialSession: null });
  const request = vi.fn(async (endpoint: string, init?: HttpRequestOptions) => {
    steps.push(`request ${init?.method} ${endpoint}`);
    return answer();
  });
  const openCashDrawer = vi.fn(async (...args: unknown[]) => {
    steps.push(`drawer ${args.length}`);
    await options.drawer?.();
  });
  const printRaw = vi.fn(async (data: Uint8Array) => {
    steps.push("print");
    void data;
    await options.print?.();
  });
  const platform: Platform = {
    ...base,
    http: { request: request as Platform["http"]["request"] },
    printer: { ...base.printer, openCashDrawer, printRaw },
  };
  return { platform, steps, request, openCashDrawer, printRaw };
}

const sale = (methodLabel: string, registerId: string | null = "reg 1"): Sale => ({
  registerId,
  lines: CART,
  totals: cartTotals(CART),
  methodLabel,
  shiftNumber: 42,
  cashierName: "نورة الحربي",
});

describe("payment methods", () => {
  it("only the first label counts as cash; cash is found in either language", () => {
    expect(PAYMENT_METHODS.map((m) => [m.key, m.label, isCashLabel(m.label)])).toEqual([
      ["1", "نقدي (Cash)", true],
      ["2", "مدى / شبكة (Mada/Card)", false],
      ["3", "Apple Pay", false],
      ["4", "تقسيم دفع (Split)", false],
    ]);
    expect(PAYMENT_METHODS[2]!.buttonText).toBe("📱 Apple Pay [3]");
    expect(isCashLabel("CASH only")).toBe(true);
    expect(isCashLabel("نقدي")).toBe(true);
  });

  it("makes an idempotency key of the time and a number from 0 to 999", () => {
    expect(saleIdempotencyKey(1_767_225_600_123, 0)).toBe("pos_sale_1767225600123_0");
    expect(saleIdempotencyKey(1_767_225_600_123, 0.9999999)).toBe("pos_sale_1767225600123_999");
    expect(saleIdempotencyKey(1_767_225_600_123, 0.042)).toBe("pos_sale_1767225600123_42");
    expect(saleIdempotencyKey()).toMatch(/^pos_sale_\d{13}_(0|[1-9]\d{0,2})$/);
  });

  it.each([
    [18_500n, "185.00"],
    [123_456n, "1234.56"],
    [5n, "0.05"],
    [46_500n, "465.00"],
    [100_000n, "1000.00"],
  ])("posts %s cents as the amount %s", (cents, amount) => {
    expect(saleRequestBody(CART, false, cents).payments).toEqual([{ method: "card", amount }]);
  });

  it("posts one item per line with the product id, and one payment of the whole total", () => {
    expect(saleRequestBody(CART, true, 46_500n)).toEqual({
      items: [
        { variant_id: "p1", quantity: 2 },
        { variant_id: "p3", quantity: 1 },
      ],
      payments: [{ method: "cash", amount: "465.00" }],
    });
  });
});

describe("completing a sale", () => {
  it("cash: posts the sale, then kicks the drawer with no printer, then prints the receipt", async () => {
    const { platform, steps, request, printRaw } = recordingPlatform(() => ({ receipt_number: "RCP-7", order_id: "o1" }));
    const outcome = await completeSale(platform, sale("نقدي (Cash)"));
    expect(steps).toEqual(["request POST pos/registers/reg%201/sales", "drawer 0", "print"]);
    const init = request.mock.calls[0]![1]!;
    expect(Object.keys(init.headers ?? {})).toEqual(["Idempotency-Key"]);
    expect(init.headers!["Idempotency-Key"]).toMatch(/^pos_sale_\d{13}_\d{1,3}$/);
    expect(init.body).toEqual(saleRequestBody(CART, true, 46_500n));
    expect(outcome).toMatchObject({ cash: true, key: init.headers!["Idempotency-Key"], serverReceiptNumber: "RCP-7", receiptNumber: "RCP-7" });
    await expect((outcome as SaleOutcome).devices).resolves.toEqual({});
    expect([...printRaw.mock.calls[0]![0]]).toEqual([
      ...buildSaleReceipt({
        shiftNumber: 42,
        cashierName: "نورة الحربي",
        receiptNumber: "RCP-7",
        methodLabel: "نقدي (Cash)",
        totalCents: 46_500n,
        vatCents: 6_065n,
      }),
    ]);
  });

  it.each(["مدى / شبكة (Mada/Card)", "Apple Pay", "تقسيم دفع (Split)"])("%s: posts a card payment and sends no drawer pulse", async (label) => {
    const { platform, steps, request } = recordingPlatform(() => ({ receipt_number: "RCP-8" }));
    const outcome = await completeSale(platform, sale(label));
    expect(steps).toEqual(["request POST pos/registers/reg%201/sales", "print"]);
    expect((request.mock.calls[0]![1]!.body as { payments: unknown }).payments).toEqual([{ method: "card", amount: "465.00" }]);
    expect(outcome.cash).toBe(false);
  });

  // These sales cannot be kept on the till (this page has no database): each stands only once the server has it.
  it.each([
    ["an answer without a receipt number", () => ({ order_id: "o1", grand_total: "465.00" })],
    ["an empty receipt number", () => ({ receipt_number: "" })],
  ])("completes with the server's answer, %s: a LOCAL- receipt", async (_what, answer) => {
    const { platform, steps, printRaw } = recordingPlatform(answer);
    const outcome = (await completeSale(platform, sale("Apple Pay"))) as SaleOutcome;
    expect(steps).toEqual(["request POST pos/registers/reg%201/sales", "print"]);
    expect(outcome.serverReceiptNumber).toBeNull();
    expect(outcome.receiptNumber).toMatch(/^LOCAL-\d{13}$/);
    expect(new TextDecoder().decode(printRaw.mock.calls[0]![0]).split("\n")[4]).toBe(`Receipt: ${outcome.receiptNumber}`);
  });

  // Unanswered: the server may have stored it, and paying again unchanged is the same sale.
  const unanswered = { notKept: true, unanswered: true };
  it.each([
    ["no register", null, () => ({ receipt_number: "never" }), { notKept: true }],
    ["a failed call", "reg 1", () => Promise.reject(new Error("HTTP Error 500: down")), unanswered],
    ["a 5xx", "reg 1", () => Promise.reject(Object.assign(new Error("HTTP Error 503: "), { status: 503, body: "" })), unanswered],
    ["a refused redirect", "reg 1", () => Promise.reject(new TypeError("Load failed")), unanswered],
    ["no answer in time", "reg 1", () => Promise.reject(Object.assign(new Error("late"), { name: "TimeoutError" })), unanswered],
    ["an unauthorised answer", "reg 1", () => Promise.reject(Object.assign(new Error("HTTP Error 401: "), { status: 401, body: "" })), { notKept: true }],
    ["too many requests", "reg 1", () => Promise.reject(Object.assign(new Error("HTTP Error 429: "), { status: 429, body: "" })), { notKept: true }],
    ["an answer that is not the server's object", "reg 1", () => "RCP-9", unanswered],
  ])("does not happen when the till cannot keep it and the server has not taken it: %s", async (_what, register, answer, notKept) => {
    const { platform, steps } = recordingPlatform(answer);
    const counted: string[] = [];
    const book = {
      countSale: async <T,>(s: { key: string }, record: () => Promise<T>) => {
        counted.push(`count ${s.key}`);
        return record();
      },
      uncountSale: async <T,>(s: { key: string }, withdraw: () => Promise<T | null>) => {
        counted.push(`uncount ${s.key}`);
        return withdraw();
      },
      saleHandedOver: () => counted.push("handed over"),
    };
    const outcome = await completeSale(platform, sale("نقدي (Cash)", register), undefined, { book, unsettled: new UnsettledSales() });
    expect(outcome).toEqual({ cash: true, refusal: "", ...notKept });
    // Nothing printed, no drawer, and the shift counts it no more.
    expect(steps).toEqual(register === null ? [] : ["request POST pos/registers/reg%201/sales"]);
    expect(counted.map((c) => c.split(" ")[0])).toEqual(["count", "uncount"]);
    expect(saleStatusText(outcome as SaleRefusal)).toBe("unanswered" in notKept ? NOT_ANSWERED_STATUS : NOT_KEPT_STATUS);
  });

  describe("paid again after the till could not keep it", () => {
    // Fresh keys made in one millisecond differ by their number.
    beforeEach(() => {
      let drawn = 0;
      vi.spyOn(Math, "random").mockImplementation(() => (drawn++ % 1000) / 1000);
    });
    afterEach(() => {
      vi.restoreAllMocks();
    });

    /** A platform whose sale calls meet `answers` in turn; the keys they went out under. */
    function answering(...answers: (() => unknown)[]) {
      const recorded = recordingPlatform(() => answers.shift()!());
      const keys = () => recorded.request.mock.calls.map(([, init]) => init?.headers?.["Idempotency-Key"]);
      return { ...recorded, keys };
    }
    const lost = () => Promise.reject(Object.assign(new Error("late"), { name: "TimeoutError" }));
    const stored = () => ({ receipt_number: "RCP-1" });
    const refused = () => Promise.reject(Object.assign(new Error("HTTP Error 422: "), { status: 422, body: "" }));

    it("goes under the same key while the cart, the method and the register stay, and under a new one otherwise", async () => {
      const unsettled = new UnsettledSales();
      const { platform, keys } = answering(lost, lost, lost, lost, stored);
      const other: PosCart = [{ product: shirt, quantity: 1 }];
      await completeSale(platform, sale("نقدي (Cash)"), undefined, { unsettled });
      await completeSale(platform, sale("Apple Pay"), undefined, { unsettled });
      await completeSale(platform, { ...sale("نقدي (Cash)"), lines: other, totals: cartTotals(other) }, undefined, { unsettled });
      await completeSale(platform, sale("نقدي (Cash)", "reg 2"), undefined, { unsettled });
      await expect(completeSale(platform, sale("نقدي (Cash)"), undefined, { unsettled })).resolves.toMatchObject({ serverReceiptNumber: "RCP-1" });
      const [first, card, changed, otherRegister, again] = keys();
      expect(new Set([first, card, changed, otherRegister]).size).toBe(4);
      expect(again).toBe(first);
    });

    it.each([
      ["stored", stored],
      ["refused", refused],
    ])("is a new sale once the same cart was %s", async (_what, answer) => {
      const unsettled = new UnsettledSales();
      const { platform, keys } = answering(lost, answer, lost);
      for (let i = 0; i < 3; i += 1) await completeSale(platform, sale("نقدي (Cash)"), undefined, { unsettled });
      const [first, settled, next] = keys();
      expect(settled).toBe(first);
      expect(next).not.toBe(first);
    });

    it("goes under the same key into the outbox once the till can keep it", async () => {
      const unsettled = new UnsettledSales();
      const { platform, keys } = answering(lost);
      await completeSale(platform, sale("نقدي (Cash)"), undefined, { unsettled });
      const kept: string[] = [];
      const outbox = {
        record: async (entry: { key: string }) => {
          kept.push(entry.key);
          return { key: entry.key, registerId: "reg 1" };
        },
        post: async () => "RCP-1",
        printed: async () => undefined,
        drain: async () => undefined,
      } as unknown as Parameters<typeof completeSale>[2];
      await completeSale(platform, sale("نقدي (Cash)"), outbox, { unsettled });
      expect(kept).toEqual(keys());
      expect(unsettled.keyOf("reg 1", JSON.stringify(saleRequestBody(CART, true, 46_500n)))).toBeNull();
    });
  });

  it("completes despite a rejected drawer and a rejected print, and tells each with the shell's reason", async () => {
    const { platform, steps } = recordingPlatform(() => ({ receipt_number: "R" }), {
      drawer: () => Promise.reject("Invalid args `printerName`"),
      print: () => Promise.reject(new Error("no printer")),
    });
    const outcome = (await completeSale(platform, sale("نقدي (Cash)"))) as SaleOutcome;
    expect(outcome).toMatchObject({ cash: true, serverReceiptNumber: "R", receiptNumber: "R" });
    expect(steps).toEqual(["request POST pos/registers/reg%201/sales", "drawer 0", "print"]);
    await expect(outcome.devices).resolves.toEqual({ drawer: "Invalid args `printerName`", receipt: "Error: no printer" });
  });

  it("hands the pulse and the receipt over in that order and does not wait for devices that never answer", async () => {
    const never = () => new Promise<void>(() => undefined);
    const { platform, steps } = recordingPlatform(() => ({ receipt_number: "R" }), { drawer: never, print: never });
    await expect(completeSale(platform, sale("نقدي (Cash)"))).resolves.toMatchObject({ cash: true, serverReceiptNumber: "R", receiptNumber: "R" });
    expect(steps).toEqual(["request POST pos/registers/reg%201/sales", "drawer 0", "print"]);
  });
});

describe("what the server said in refusing", () => {
  it.each([
    ["an error envelope", '{"error":"validation_failed","message":"variant var_1003 is out of stock"}', "variant var_1003 is out of stock"],
    ["a message with blanks around it", '{"error":"x","message":" out of stock "}', "out of stock"],
    ["an envelope without a message", '{"error":"validation_failed"}', null],
    ["an empty body", "", null],
    ["a page of HTML", "<html><body>Unprocessable</body></html>", null],
    ["a plain text", "closed register", null],
    ["nothing", undefined, null],
  ])("%s", (_what, text, expected) => {
    expect(envelopeMessageOf(text)).toBe(expected);
  });
});

describe("the cart after a sale", () => {
  it.each<[string, PosCart, PosCart]>([
    ["unchanged: empty", CART, []],
    ["one more shirt scanned meanwhile", [{ product: shirt, quantity: 3 }, CART[1]!], [{ product: shirt, quantity: 1 }]],
    ["a new article added meanwhile", [...CART, { product: jeans, quantity: 1 }], [{ product: jeans, quantity: 1 }]],
    ["emptied meanwhile", [], []],
    ["a line stepped down meanwhile", [{ product: shirt, quantity: 1 }, CART[1]!], []],
  ])("keeps what was not sold: %s", (_what, current, expected) => {
    expect(cartWithoutSold(current, CART)).toEqual(expected);
  });

  it("returns the same cart when nothing of it was sold", () => {
    const other: PosCart = [{ product: jeans, quantity: 1 }];
    expect(cartWithoutSold(other, CART)).toBe(other);
  });
});
