// The cashier screen's four dialogs: payment, shift, held carts and returns.
// Each is drawn over the screen while its flag is set; the screen decides
// what their buttons do.
import { useId, type ReactNode } from "react";

import { parseCashAmount, type CashAmount, type CashAmountProblem } from "../../shared/money";
import { cartQuantity, formatCents, withRiyal } from "./sale/cart";
import { PAYMENT_METHODS } from "./sale/checkout";
import { expectedCashCents } from "../../devices/printerDocuments";
import type { HeldCart, NotStoredSales, ShiftState } from "./shift/shift";

const GREY_BUTTON = { background: "#6b7280" } as const;
const RED = "#dc2626";

const CLOSE_BUTTON = {
  background: "none",
  border: "none",
  font: "inherit",
  fontSize: "1.1rem",
  color: "var(--zq-ink-muted)",
  cursor: "pointer",
  padding: ".25rem .5rem",
} as const;

interface ModalProps {
  readonly title: string;
  readonly onClose: () => void;
  readonly footer: ReactNode;
  readonly children: ReactNode;
}

function Modal({ title, onClose, footer, children }: ModalProps) {
  const titleId = useId();
  return (
    <div className="modal-overlay">
      <div className="modal-card" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <div className="modal-header">
          <h3 id={titleId} style={{ margin: 0, fontSize: "1.1rem" }}>
            {title}
          </h3>
          <button type="button" style={CLOSE_BUTTON} onClick={onClose}>
            ✕
          </button>
        </div>
        <div className="modal-body">{children}</div>
        <div className="modal-footer">{footer}</div>
      </div>
    </div>
  );
}

export interface PaymentDialogProps {
  readonly totalCents: bigint;
  /** A sale is being completed: the methods wait and the dialog says so. */
  readonly sending?: boolean;
  readonly onPick: (methodLabel: string) => void;
  readonly onClose: () => void;
}

export function PaymentDialog({ totalCents, sending = false, onPick, onClose }: PaymentDialogProps) {
  return (
    <Modal
      title="إتمام الدفع - الفاتورة"
      onClose={onClose}
      footer={
        <button type="button" className="boot__button" style={GREY_BUTTON} onClick={onClose}>
          إلغاء
        </button>
      }
    >
      <div style={{ textAlign: "center" }}>
        <div style={{ color: "var(--zq-ink-muted)" }}>المبلغ المستحق</div>
        <div data-role="amount-due" style={{ fontSize: "2rem", fontWeight: 700, color: "var(--zq-accent)", margin: ".5rem 0 1.25rem" }}>
          {withRiyal(formatCents(totalCents))}
        </div>
        <div style={{ display: "grid", gridTemplateColumns: "1fr 1fr", gap: ".75rem" }}>
          {PAYMENT_METHODS.map((method) => (
            <button
              key={method.key}
              type="button"
              className="boot__button"
              style={{ width: "100%", height: "60px", background: method.background, fontSize: "1rem", opacity: sending ? 0.5 : 1 }}
              disabled={sending}
              onClick={() => onPick(method.label)}
            >
              {method.buttonText}
            </button>
          ))}
        </div>
        {sending && (
          <p aria-live="polite" data-role="sale-sending" style={{ margin: "1rem 0 0", fontWeight: 700 }}>
            جارٍ إرسال البيع وإتمامه… يُرجى الانتظار
          </p>
        )}
      </div>
    </Modal>
  );
}

/** What the cashier is told under a cash field whose text is not an amount. */
const CASH_PROBLEMS: Record<Exclude<CashAmountProblem, "empty">, string> = {
  characters: "أدخل أرقاماً فقط، دون حروف أو رموز أو مسافات",
  grouping: "فاصل الآلاف في غير موضعه، مثال: 1,000",
  decimals: "خانتان عشريتان على الأكثر",
  form: "صيغة المبلغ غير صحيحة، مثال: 250.50",
};

/**
 * A cash field of the shift dialog. A text that is not an amount keeps the
 * action button disabled and says why under the field; a blank field only
 * keeps the button disabled.
 */
function CashField(props: {
  readonly label: string;
  readonly placeholder?: string;
  readonly text: string;
  readonly amount: CashAmount;
  readonly onChange: (text: string) => void;
}) {
  const fieldId = useId();
  const problemId = useId();
  const problem = props.amount.ok || props.amount.problem === "empty" ? null : CASH_PROBLEMS[props.amount.problem];
  return (
    <>
      <label htmlFor={fieldId} style={{ display: "block", marginBottom: ".4rem", fontWeight: 600 }}>
        {props.label}
      </label>
      <input
        id={fieldId}
        className="pos-search-input"
        type="text"
        style={{ width: "100%", boxSizing: "border-box" }}
        placeholder={props.placeholder}
        value={props.text}
        aria-invalid={problem !== null}
        aria-describedby={problem !== null ? problemId : undefined}
        onChange={(event) => props.onChange(event.target.value)}
      />
      {problem !== null && (
        <p id={problemId} data-role="amount-problem" style={{ color: RED, fontSize: ".8rem", margin: ".35rem 0 0" }}>
          {problem}
        </p>
      )}
    </>
  );
}

export interface ShiftDialogProps {
  readonly shift: ShiftState;
  /** The shift's sales the server refused or has not stored yet. */
  readonly notStored?: NotStoredSales;
  readonly openingFloat: string;
  readonly onOpeningFloatChange: (text: string) => void;
  readonly countedCash: string;
  readonly onCountedCashChange: (text: string) => void;
  readonly onCloseShift: () => void;
  readonly onOpenShift: () => void;
  readonly onClose: () => void;
}

const SUMMARY_LINE = { margin: ".3rem 0" } as const;

export function ShiftDialog(props: ShiftDialogProps) {
  const { shift } = props;
  const cancel = (
    <button type="button" className="boot__button" style={GREY_BUTTON} onClick={props.onClose}>
      إلغاء
    </button>
  );

  if (!shift.isOpen) {
    const float = parseCashAmount(props.openingFloat);
    return (
      <Modal
        title="فتح وردية جديدة"
        onClose={props.onClose}
        footer={
          <>
            {cancel}
            <button
              type="button"
              className="boot__button"
              style={{ opacity: float.ok ? 1 : 0.5, cursor: float.ok ? "pointer" : "not-allowed" }}
              disabled={!float.ok}
              onClick={props.onOpenShift}
            >
              فتح الوردية
            </button>
          </>
        }
      >
        <p style={{ marginTop: 0 }}>الوردية الحالية مغلقة. أدخل الرصيد الافتتاحي للعهدة النقدية لبدء عمليات البيع والكاشير.</p>
        <CashField
          label="العهدة النقدية الافتتاحية (ر.س)"
          text={props.openingFloat}
          amount={float}
          onChange={props.onOpeningFloatChange}
        />
      </Modal>
    );
  }

  const counted = parseCashAmount(props.countedCash);
  const refused = !counted.ok;
  return (
    <Modal
      title={`إقفال الوردية #${shift.number} ومطابقة النقدية`}
      onClose={props.onClose}
      footer={
        <>
          {cancel}
          <button
            type="button"
            className="boot__button"
            style={{ background: RED, opacity: refused ? 0.5 : 1, cursor: refused ? "not-allowed" : "pointer" }}
            disabled={refused}
            onClick={props.onCloseShift}
          >
            إقفال الوردية وطباعة Z-Report
          </button>
        </>
      }
    >
      <div
        data-role="shift-summary"
        style={{ border: "1px solid var(--zq-line)", borderRadius: "var(--zq-radius)", padding: ".75rem 1rem", marginBottom: "1rem" }}
      >
        <p style={SUMMARY_LINE}>{`الكاشير: ${shift.cashierName}`}</p>
        <p style={SUMMARY_LINE}>{`وقت الفتح: ${shift.openedAt}`}</p>
        <p style={SUMMARY_LINE}>{`العهدة الافتتاحية: ${withRiyal(shift.openingFloatSar)}`}</p>
        <p style={SUMMARY_LINE}>{`مبيعات نقدية: ${withRiyal(formatCents(shift.cashSalesCents))}`}</p>
        <p style={SUMMARY_LINE}>{`مبيعات بطاقة وشبكة: ${withRiyal(formatCents(shift.cardSalesCents))}`}</p>
        {props.notStored !== undefined && props.notStored.count > 0 && (
          <p data-role="not-stored" style={{ ...SUMMARY_LINE, color: RED }}>
            {`مبيعات لم يحفظها الخادم (مرفوضة أو بانتظار الإرسال): ${props.notStored.count} بمبلغ ${withRiyal(formatCents(props.notStored.totalCents))}`}
          </p>
        )}
        {shift.cashRefundsCents !== 0n && (
          <p style={SUMMARY_LINE}>{`مرتجعات نقدية: ${withRiyal(formatCents(shift.cashRefundsCents))}`}</p>
        )}
        <hr style={{ border: "none", borderTop: "1px solid var(--zq-line)" }} />
        <p style={{ ...SUMMARY_LINE, fontWeight: 700, color: "var(--zq-accent)" }}>
          {`النقد المفترض وجوده في الدرج: ${withRiyal(formatCents(expectedCashCents(shift)))}`}
        </p>
      </div>
      <CashField
        label="أدخل النقد الفعلي بعد العد في الدرج (ر.س)"
        placeholder="المبلغ الفعلي في الدرج"
        text={props.countedCash}
        amount={counted}
        onChange={props.onCountedCashChange}
      />
    </Modal>
  );
}

export interface HeldCartsDialogProps {
  readonly held: readonly HeldCart[];
  readonly onResume: (held: HeldCart) => void;
  readonly onClose: () => void;
}

export function HeldCartsDialog({ held, onResume, onClose }: HeldCartsDialogProps) {
  return (
    <Modal
      title="الفواتير المعلقة في الانتظار"
      onClose={onClose}
      footer={
        <button type="button" className="boot__button" style={GREY_BUTTON} onClick={onClose}>
          إغلاق
        </button>
      }
    >
      {held.length === 0 ? (
        <p style={{ margin: 0, textAlign: "center", color: "var(--zq-ink-muted)" }}>لا توجد فواتير معلقة حالياً.</p>
      ) : (
        <div style={{ display: "flex", flexDirection: "column", gap: ".75rem" }}>
          {held.map((entry, index) => (
            <div
              // Two carts held within one millisecond share an id.
              key={`${index}:${entry.id}`}
              data-role="held-cart"
              style={{
                display: "flex",
                justifyContent: "space-between",
                alignItems: "center",
                gap: "1rem",
                border: "1px solid var(--zq-line)",
                borderRadius: "var(--zq-radius)",
                padding: ".75rem 1rem",
              }}
            >
              <div>
                <div style={{ fontWeight: 700 }}>{entry.note}</div>
                <div style={{ fontSize: ".85rem", color: "var(--zq-ink-muted)" }}>{`${entry.timestamp} • ${cartQuantity(entry.cart)} أصناف`}</div>
                <div style={{ color: "var(--zq-accent)", fontWeight: 600 }}>{withRiyal(formatCents(entry.totalCents))}</div>
              </div>
              <button type="button" className="boot__button" onClick={() => onResume(entry)}>
                استرجاع للسلة
              </button>
            </div>
          ))}
        </div>
      )}
    </Modal>
  );
}

export interface ReturnsDialogProps {
  readonly receiptNumber: string;
  readonly onReceiptNumberChange: (text: string) => void;
  readonly found: boolean;
  /** "بحث" was pressed on a till that cannot look receipts up. */
  readonly unavailable?: boolean;
  readonly onSearch: () => void;
  readonly onRefund: () => void;
  readonly onClose: () => void;
}

export function ReturnsDialog(props: ReturnsDialogProps) {
  const fieldId = useId();
  return (
    <Modal
      title="استرجاع واستبدال فاتورة (Refund)"
      onClose={props.onClose}
      footer={
        <button type="button" className="boot__button" style={GREY_BUTTON} onClick={props.onClose}>
          إلغاء
        </button>
      }
    >
      <label htmlFor={fieldId} style={{ display: "block", marginBottom: ".4rem", fontWeight: 600 }}>
        رقم الفاتورة أو امسح باركود الإيصال
      </label>
      <div style={{ display: "flex", gap: ".5rem" }}>
        <input
          id={fieldId}
          className="pos-search-input"
          type="text"
          style={{ flex: 1, minWidth: 0 }}
          placeholder="مثال: REC-2026-4201"
          value={props.receiptNumber}
          onChange={(event) => props.onReceiptNumberChange(event.target.value)}
        />
        <button type="button" className="boot__button" onClick={props.onSearch}>
          بحث
        </button>
      </div>
      {props.unavailable === true && (
        <p data-role="receipt-lookup-unavailable" style={{ color: RED, margin: "1rem 0 0" }}>
          لا يمكن البحث عن الفواتير على هذا الجهاز، لذلك لا يمكن إجراء الإرجاع والاسترداد منه.
        </p>
      )}
      {props.found && (
        <div data-role="sample-receipt" style={{ marginTop: "1rem" }}>
          <p style={{ fontWeight: 700, margin: ".3rem 0" }}>تفاصيل الفاتورة #REC-2026-4201:</p>
          <p style={{ fontSize: ".85rem", color: "var(--zq-ink-muted)", margin: ".3rem 0" }}>التاريخ: اليوم 11:20 ص • طريقة الدفع: نقدي</p>
          <div
            style={{
              display: "flex",
              justifyContent: "space-between",
              alignItems: "center",
              gap: "1rem",
              border: "1px solid var(--zq-line)",
              borderRadius: "var(--zq-radius)",
              padding: ".75rem 1rem",
              marginTop: ".5rem",
            }}
          >
            <div>
              <div style={{ fontWeight: 600 }}>قميص أكسفورد كلاسيك أبيض</div>
              <div style={{ fontSize: ".85rem", color: "var(--zq-ink-muted)" }}>1 × 185.00 ر.س</div>
            </div>
            <button type="button" className="boot__button" style={{ background: RED }} onClick={props.onRefund}>
              إرجاع واسترداد (185.00 ر.س)
            </button>
          </div>
        </div>
      )}
    </Modal>
  );
}
