import { describe, expect, it } from "vitest";

import { formatCents, withRiyal } from "./cart";
import { saleLine, saleOutcomeLine, type SaleFate } from "./saleLine";
import { NOT_KEPT_STATUS, type DeviceFailures, type SaleOutcome } from "./checkout";

const T = withRiyal(formatCents(18_500n));
const FACTS = { key: "pos_sale_1_1", totalCents: 18_500n, methodLabel: "نقدي (Cash)", serverReceiptNumber: "RCP-7" };
const LP = "print job on the default printer failed: lp exited with status 1: lp: Error - The printer is not responding.";
const PULSE = "drawer pulse on the default printer failed: lp could not be started";

describe("the status line of a completed sale", () => {
  // Only a sale the server stored, with its drawer and receipt handed over, is told as done.
  it.each<[SaleFate, DeviceFailures, string, "done" | "error"]>([
    ["stored", {}, `تمت معالجة الفاتورة RCP-7 بنجاح ودفع ${T} عبر نقدي (Cash)`, "done"],
    ["waiting", {}, `تم إتمام البيع محلياً (${T}) — سيُرسل للسيرفر عند الاتصال`, "error"],
    ["waitingRegister", {}, `تم إتمام البيع محلياً (${T}) — ينتظر نقطة بيع لهذا المتجر لدى الخادم، وسيُرسل حين تتوفر`, "error"],
    ["storedLater", {}, `حفظ الخادم البيع الذي تم محلياً (${T})`, "done"],
    ["refusedLater", {}, `رفض الخادم البيع الذي تم محلياً (${T})؛ تجده في قائمة المبيعات المرفوضة أعلى الشاشة`, "error"],
    ["stored", { receipt: LP }, `حفظ الخادم الفاتورة RCP-7 ودفع ${T} عبر نقدي (Cash)، لكن لم يُطبع الإيصال: ${LP}`, "error"],
    ["stored", { drawer: PULSE }, `حفظ الخادم الفاتورة RCP-7 ودفع ${T} عبر نقدي (Cash)، لكن لم يُفتح درج النقدية: ${PULSE}`, "error"],
    [
      "stored",
      { drawer: PULSE, receipt: LP },
      `حفظ الخادم الفاتورة RCP-7 ودفع ${T} عبر نقدي (Cash)، لكن لم يُفتح درج النقدية: ${PULSE}؛ ولم يُطبع الإيصال: ${LP}`,
      "error",
    ],
    ["waiting", { receipt: LP }, `تم إتمام البيع محلياً (${T}) وسيُرسل للسيرفر عند الاتصال، لكن لم يُطبع الإيصال: ${LP}`, "error"],
    [
      "waitingRegister",
      { receipt: "" },
      `تم إتمام البيع محلياً (${T}) وسيُرسل حين تتوفر نقطة بيع لهذا المتجر لدى الخادم، لكن لم يُطبع الإيصال`,
      "error",
    ],
    ["storedLater", { receipt: LP }, `حفظ الخادم البيع الذي تم محلياً (${T})، لكن لم يُطبع الإيصال: ${LP}`, "error"],
    ["refusedLater", { drawer: PULSE }, `رفض الخادم البيع الذي تم محلياً (${T})، ولم يُفتح درج النقدية: ${PULSE}`, "error"],
  ])("%s with %j", (fate, failures, text, tone) => {
    const line = saleLine({ ...FACTS, fate, ...failures });
    expect(line.text).toBe(text);
    expect(line.tone).toBe(tone);
    expect(line.sale?.key).toBe(FACTS.key);
  });

  it("after the checkout: waits for a register when none was known as it was rung, else for the server; a sale that did not happen is a fault", () => {
    const outcome = (serverReceiptNumber: string | null): SaleOutcome => ({
      cash: true,
      key: "k",
      serverReceiptNumber,
      receiptNumber: serverReceiptNumber ?? "LOCAL-1",
      devices: Promise.resolve({}),
    });
    const sale = (registerId: string | null) => ({ registerId, totalCents: 18_500n, methodLabel: "Apple Pay" });
    expect(saleOutcomeLine(outcome(null), sale(null)).sale?.fate).toBe("waitingRegister");
    expect(saleOutcomeLine(outcome(null), sale("reg_1")).sale?.fate).toBe("waiting");
    expect(saleOutcomeLine(outcome("R-1"), sale("reg_1"))).toMatchObject({ tone: "done", sale: { fate: "stored", key: "k" } });
    expect(saleOutcomeLine({ cash: true, refusal: "", notKept: true }, sale("reg_1"))).toEqual({ text: NOT_KEPT_STATUS, tone: "error" });
    expect(saleOutcomeLine({ cash: true, refusal: "variant withdrawn" }, sale("reg_1"))).toEqual({
      text: "رفض الخادم البيع: variant withdrawn",
      tone: "error",
    });
  });
});
