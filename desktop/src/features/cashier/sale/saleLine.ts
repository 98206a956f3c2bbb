// What the status line says of a completed sale, and how that changes as
// the till learns more of it: the server stores or refuses a sale it was
// not told of at the checkout, or the print system refuses its receipt or
// drawer pulse. Only a sale the server stored, whose devices did not fail,
// is told in the success tone.
import { errorLine, doneLine, type SaleFate, type SaleLineFacts, type StatusLine } from "../statusLine";
import { formatCents, withRiyal } from "./cart";
import { isRefusal, saleStatusText, type DeviceFailures, type SaleOutcome, type SaleRefusal } from "./checkout";

export type { SaleFate, SaleLineFacts } from "../statusLine";

/** Whether the line still waits to learn what the server does with the sale. */
export function isWaitingFate(fate: SaleFate): boolean {
  return fate === "waiting" || fate === "waitingRegister" || fate === "waitingBehind";
}

function problemsText({ drawer, receipt }: DeviceFailures): string | null {
  const told = (what: string, reason: string) => (reason === "" ? what : `${what}: ${reason}`);
  const drawerText = drawer === undefined ? null : told("لم يُفتح درج النقدية", drawer);
  const receiptText = receipt === undefined ? null : told("لم يُطبع الإيصال", receipt);
  if (drawerText !== null && receiptText !== null) return `${drawerText}؛ و${receiptText}`;
  return drawerText ?? receiptText;
}

/** The close or opening a sale waits behind, as the line names it. */
function behindLabel(facts: SaleLineFacts): string {
  return facts.behind?.label ?? "ما سبقه";
}

/** The line for a sale as the till knows it now. */
export function saleLine(facts: SaleLineFacts): StatusLine {
  const total = withRiyal(formatCents(facts.totalCents));
  const problems = problemsText(facts);
  if (problems === null) {
    switch (facts.fate) {
      case "stored":
        return { ...doneLine(`تمت معالجة الفاتورة ${facts.serverReceiptNumber ?? ""} بنجاح ودفع ${total} عبر ${facts.methodLabel}`), sale: facts };
      case "waiting":
        return { ...errorLine(`تم إتمام البيع محلياً (${total}) — سيُرسل للسيرفر عند الاتصال`), sale: facts };
      case "waitingRegister":
        return { ...errorLine(`تم إتمام البيع محلياً (${total}) — ينتظر نقطة بيع لهذا المتجر لدى الخادم، وسيُرسل حين تتوفر`), sale: facts };
      case "waitingBehind":
        return { ...errorLine(`تم إتمام البيع محلياً (${total}) — ينتظر إرسال ${behindLabel(facts)} إلى الخادم، وسيُرسل بعده`), sale: facts };
      case "storedLater":
        return { ...doneLine(`حفظ الخادم البيع الذي تم محلياً (${total})`), sale: facts };
      case "refusedLater":
        return { ...errorLine(`رفض الخادم البيع الذي تم محلياً (${total})؛ تجده في قائمة المبيعات المرفوضة أعلى الشاشة`), sale: facts };
    }
  }
  switch (facts.fate) {
    case "stored":
      return { ...errorLine(`حفظ الخادم الفاتورة ${facts.serverReceiptNumber ?? ""} ودفع ${total} عبر ${facts.methodLabel}، لكن ${problems}`), sale: facts };
    case "waiting":
      return { ...errorLine(`تم إتمام البيع محلياً (${total}) وسيُرسل للسيرفر عند الاتصال، لكن ${problems}`), sale: facts };
    case "waitingRegister":
      return { ...errorLine(`تم إتمام البيع محلياً (${total}) وسيُرسل حين تتوفر نقطة بيع لهذا المتجر لدى الخادم، لكن ${problems}`), sale: facts };
    case "waitingBehind":
      return { ...errorLine(`تم إتمام البيع محلياً (${total}) وسيُرسل بعد إرسال ${behindLabel(facts)} إلى الخادم، لكن ${problems}`), sale: facts };
    case "storedLater":
      return { ...errorLine(`حفظ الخادم البيع الذي تم محلياً (${total})، لكن ${problems}`), sale: facts };
    case "refusedLater":
      return { ...errorLine(`رفض الخادم البيع الذي تم محلياً (${total})، و${problems}`), sale: facts };
  }
}

/**
 * The line after a checkout. A sale that did not happen is a fault; a sale
 * without the server's receipt number waits to be sent: for a register of
 * this store when none was known as it was rung, else for the server.
 */
export function saleOutcomeLine(
  outcome: SaleOutcome | SaleRefusal,
  sale: { readonly registerId: string | null; readonly totalCents: bigint; readonly methodLabel: string },
): StatusLine {
  if (isRefusal(outcome)) return errorLine(saleStatusText(outcome));
  const fate: SaleFate =
    outcome.serverReceiptNumber !== null
      ? "stored"
      : sale.registerId === null
        ? "waitingRegister"
        : outcome.behind !== undefined
          ? "waitingBehind"
          : "waiting";
  return saleLine({
    key: outcome.key,
    totalCents: sale.totalCents,
    methodLabel: sale.methodLabel,
    serverReceiptNumber: outcome.serverReceiptNumber,
    fate,
    ...(fate === "waitingBehind" ? { behind: outcome.behind } : {}),
  });
}
