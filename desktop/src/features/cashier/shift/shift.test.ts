import { describe, expect, it } from "vitest";

import { DEMO_PRODUCTS } from "../lists/catalog";
import { expectedCashCents } from "../../../devices/printerDocuments";
import {
  heldCartOf,
  liveStartingShift,
  localTime,
  notToldReason,
  openedShift,
  openingFloatText,
  SAMPLE_SHIFT,
  shiftWithRefund,
  shiftWithSale,
  shiftWithWorkingSession,
  workingSessionOf,
} from "./shift";

describe("the working-session answer", () => {
  it.each([
    ["nothing", null],
    ["a text", "started"],
    ["no started", { session: { id: "ws_1" } }],
    ["started not true", { started: "true", session: { id: "ws_1" } }],
    ["no session", { started: true }],
    ["a session that is not an object", { started: true, session: "ws_1" }],
    ["a session without an id", { started: true, session: { opened_at: "2026-01-05T06:30:00Z" } }],
  ])("starts no session for %s", (_what, answer) => {
    expect(workingSessionOf(answer)).toBeNull();
  });

  it("takes the id, the opening time as a local time and the float", () => {
    const opened = "2026-01-05T06:30:00Z";
    expect(workingSessionOf({ started: true, session: { id: "ws_7", opened_at: opened, opening_float: "250.00" } })).toEqual({
      id: "ws_7",
      openedAt: localTime(new Date(opened)),
      openingFloat: "250.00",
    });
    expect(workingSessionOf({ started: true, session: { id: 12, opened_at: "not a time", opening_float: "" } })).toEqual({
      id: "12",
      openedAt: undefined,
      openingFloat: undefined,
    });
  });

  it("opens the shift with the signed-in user's name and keeps its number and figures", () => {
    const { sample: _sample, ...real } = SAMPLE_SHIFT;
    const closed = { ...real, isOpen: false, totalSalesCents: 7n, notOpenedHere: true as const };
    expect(shiftWithWorkingSession(closed, { id: "ws_1", openedAt: "٠٩:١٥ ص", openingFloat: "0.00" }, "نورة")).toEqual({
      ...closed,
      isOpen: true,
      cashierName: "نورة",
      openedAt: "٠٩:١٥ ص",
      openingFloatSar: "0.00",
    });
    expect(shiftWithWorkingSession(real, { id: "ws_1" }, "")).toEqual(real);
  });

  it("takes the session's time and float only for a shift not opened at this till, never over the cashier's own", () => {
    const now = new Date("2026-01-05T10:20:00Z");
    const opened = openedShift({ ...SAMPLE_SHIFT, isOpen: false }, "300.00", now);
    // A session a failed close left open on the server: the shift opened here keeps its float and time.
    const leftOpen = { id: "ws_old", openedAt: "٠٨:٠٠ ص", openingFloat: "500.00" };
    expect(shiftWithWorkingSession(opened, leftOpen, "نورة")).toEqual({ ...opened, cashierName: "نورة" });
    expect(shiftWithWorkingSession(liveStartingShift(now), leftOpen, "نورة")).toMatchObject({ openedAt: "٠٨:٠٠ ص", openingFloatSar: "500.00" });
    expect(shiftWithWorkingSession(SAMPLE_SHIFT, leftOpen, "نورة")).toMatchObject({ openedAt: "٠٨:٠٠ ص", openingFloatSar: "500.00" });
  });

  it("takes the sample shift's made-up figures out, and keeps the sales rung on it before the answer", () => {
    const { sample: _sample, ...real } = SAMPLE_SHIFT;
    const zero = { totalSalesCents: 0n, cashSalesCents: 0n, cardSalesCents: 0n, cashRefundsCents: 0n };
    expect(shiftWithWorkingSession(SAMPLE_SHIFT, { id: "ws_1" }, "نورة")).toEqual({ ...real, ...zero, cashierName: "نورة" });
    const sold = shiftWithRefund(shiftWithSale(shiftWithSale(SAMPLE_SHIFT, 18_500n, true), 9_500n, false), 18_500n);
    const started = shiftWithWorkingSession(sold, { id: "ws_1" }, undefined);
    expect(started).toEqual({ ...real, totalSalesCents: 28_000n, cashSalesCents: 18_500n, cardSalesCents: 9_500n, cashRefundsCents: 18_500n });
    // Once out, they stay out: a later working session keeps the figures.
    expect(shiftWithWorkingSession(started, { id: "ws_2" }, undefined)).toEqual(started);
  });
});

describe("why the server was not told of a close or an opening", () => {
  const failure = (status: number | undefined, body: string, name = "HttpStatusError") => Object.assign(new Error("failed"), { name, status, body });
  it.each([
    ["no answer", Object.assign(new Error("لم يستجب الخادم خلال 10 ثوانٍ."), { name: "TimeoutError" }), "الخادم لا يستجيب"],
    ["a 503 with a proxy's text", failure(503, "down"), "الخادم غير متاح حالياً (رمز الحالة 503)"],
    ["a 500 with the server's message", failure(500, '{"error":"internal","message":"database offline"}'), "database offline"],
    ["a refusal with the server's message", failure(409, '{"error":"session_already_open","message":"register reg_1 already has session ws_1"}'), "register reg_1 already has session ws_1"],
    ["a refusal without a message", failure(422, ""), "رفض الخادم الطلب دون ذكر السبب (رمز الحالة 422)"],
    ["a 200 page that is not the server's", failure(200, "<html>", "UnexpectedAnswerError"), "جواب غير متوقع من الخادم (رمز الحالة 200)"],
  ])("%s", (_what, error, reason) => {
    expect(notToldReason(error)).toBe(reason);
  });
});

describe("shift rules", () => {
  it.each([
    ["500.00", "500.00"],
    ["250", "250.00"],
    ["1,000", "1000.00"],
    ["١٬٠٠٠٫٥", "1000.50"],
    ["0", "0.00"],
    ["letters", null],
    ["", null],
    ["  75.5 riyal", null],
    ["12.345", null],
    ["Infinity", null],
    ["1e400", null],
  ])("reads the opening float %j as %s", (field, text) => {
    expect(openingFloatText(field)).toBe(text);
  });

  it("opens the next shift with the same cashier, the float text and no sales", () => {
    const closed = { ...SAMPLE_SHIFT, isOpen: false };
    const now = new Date(2026, 0, 5, 9, 7);
    expect(openedShift(closed, "0.00", now)).toEqual({
      isOpen: true,
      number: 43,
      cashierName: SAMPLE_SHIFT.cashierName,
      openedAt: localTime(now),
      openingFloatSar: "0.00",
      totalSalesCents: 0n,
      cashSalesCents: 0n,
      cardSalesCents: 0n,
      cashRefundsCents: 0n,
    });
  });

  it("counts a sale in the total and in cash or card, and the expected cash follows the cash", () => {
    expect(expectedCashCents(SAMPLE_SHIFT)).toBe(115_000n);
    const cash = shiftWithSale(SAMPLE_SHIFT, 18_500n, true);
    expect([cash.totalSalesCents, cash.cashSalesCents, cash.cardSalesCents]).toEqual([163_500n, 83_500n, 80_000n]);
    const card = shiftWithSale(cash, 1n, false);
    expect([card.totalSalesCents, card.cashSalesCents, card.cardSalesCents]).toEqual([163_501n, 83_500n, 80_001n]);
    const refunded = shiftWithRefund(shiftWithRefund(card, 18_500n), 18_500n);
    expect({ ...refunded, cashRefundsCents: card.cashRefundsCents }).toEqual(card);
    expect(expectedCashCents(refunded)).toBe(expectedCashCents(card) - 37_000n);
  });

  it("numbers a held cart after those already held and copies the lines", () => {
    const lines = [{ product: DEMO_PRODUCTS[0]!, quantity: 2 }];
    const now = new Date(1_767_225_600_123);
    const held = heldCartOf(lines, 2, 37_000n, now);
    expect(held).toEqual({ id: "held_1767225600123", note: "عميل #3", cart: lines, timestamp: localTime(now), totalCents: 37_000n });
    expect(held.cart).not.toBe(lines);
    expect(heldCartOf(lines, 0, 1n, now).note).toBe("عميل #1");
  });
});
