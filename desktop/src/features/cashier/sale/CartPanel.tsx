import { Fragment, memo, useCallback, useRef } from "react";

import {
  cartQuantity,
  formatCents,
  formatPrice,
  withRiyal,
  type CartTotals,
  type PosCart,
  type PosCartLine,
} from "./cart";
import { useWindowedList } from "../lists/windowedList";

export interface CartPanelProps {
  readonly cart: PosCart;
  readonly totals: CartTotals;
  readonly shiftOpen: boolean;
  readonly onStep: (productId: string, step: 1 | -1) => void;
  readonly onHold: () => void;
  readonly onClear: () => void;
  readonly onCheckout: () => void;
}

const TEXT_BUTTON = {
  background: "none",
  border: "none",
  padding: 0,
  font: "inherit",
  fontSize: ".85rem",
  cursor: "pointer",
} as const;

const STEP_BUTTON = {
  width: "2rem",
  height: "2rem",
  border: "1px solid var(--zq-line)",
  borderRadius: "var(--zq-radius)",
  background: "var(--zq-surface)",
  color: "var(--zq-ink)",
  font: "inherit",
  cursor: "pointer",
} as const;

interface CartLineProps {
  readonly line: PosCartLine;
  readonly index: number;
  readonly measure: (element: Element | null) => void;
  readonly onStep: (productId: string, step: 1 | -1) => void;
}

/** One line; unchanged lines are not rendered again when another line changes. */
const CartLine = memo(function CartLine({ line, index, measure, onStep }: CartLineProps) {
  return (
    <div className="pos-cart__item" data-index={index} ref={measure}>
      <div style={{ minWidth: 0, flex: 1 }}>
        <div style={{ fontWeight: 600, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}>
          {line.product.name}
        </div>
        <div style={{ fontSize: ".85rem", color: "var(--zq-ink-muted)" }}>
          {`${formatPrice(line.product.price)} × ${line.quantity}`}
        </div>
      </div>
      <div style={{ display: "flex", alignItems: "center", gap: ".5rem" }}>
        <button type="button" style={STEP_BUTTON} onClick={() => onStep(line.product.id, -1)}>
          -
        </button>
        <span style={{ minWidth: "1.5rem", textAlign: "center", fontWeight: 600 }}>{line.quantity}</span>
        <button type="button" style={STEP_BUTTON} onClick={() => onStep(line.product.id, 1)}>
          +
        </button>
      </div>
    </div>
  );
});

/** A line's height before it is measured (two lines of text in a bordered box). */
const LINE_ESTIMATE = 72;
/**
 * Lines rendered either side of the visible ones: about a screenful, so that
 * Tab and a turn of the wheel find the next lines already there.
 */
const LINE_OVERSCAN = 10;

interface CartLinesProps {
  readonly cart: PosCart;
  readonly onStep: (productId: string, step: 1 | -1) => void;
}

/**
 * The list of lines: the lines in view and a few either side, at their place
 * in the whole list, so a cart of a thousand lines costs a scan what one of
 * ten does. The box scrolls as if every line were there.
 */
function CartLines({ cart, onStep }: CartLinesProps) {
  const listRef = useRef<HTMLDivElement>(null);
  const rowsRef = useRef<HTMLDivElement>(null);
  const key = useCallback((index: number) => cart[index]!.product.id, [cart]);
  const lines = useWindowedList({
    count: cart.length,
    key,
    estimate: LINE_ESTIMATE,
    overscan: LINE_OVERSCAN,
    scrollRef: listRef,
    startRef: rowsRef,
  });
  return (
    <div className="pos-cart__items" ref={listRef}>
      {cart.length === 0 ? (
        <p style={{ margin: "auto", textAlign: "center", color: "var(--zq-ink-muted)" }}>
          السلة فارغة. امسح باركود المنتج أو اختر من القائمة لبدء البيع.
        </p>
      ) : (
        // The whole list's height; the rendered lines keep the list's gap.
        <div ref={rowsRef} style={{ position: "relative", flexShrink: 0, height: lines.height, gap: "inherit", overflowAnchor: "none" }}>
          <div
            style={{
              position: "absolute",
              top: 0,
              insetInline: 0,
              display: "flex",
              flexDirection: "column",
              gap: "inherit",
              transform: `translateY(${lines.before}px)`,
            }}
          >
            {lines.rows.map((row, at) => (
              <Fragment key={row.key}>
                {/* Lines not rendered between a kept focused line and the others. */}
                {lines.skips[at]! > 0 && <div aria-hidden="true" style={{ height: lines.skips[at] }} />}
                <CartLine line={cart[row.index]!} index={row.index} measure={lines.measure} onStep={onStep} />
              </Fragment>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}

/** The cart column: header, lines, totals and the checkout button. */
export function CartPanel({ cart, totals, shiftOpen, onStep, onHold, onClear, onCheckout }: CartPanelProps) {
  const empty = cart.length === 0;
  const canPay = !empty && shiftOpen;
  return (
    <aside className="pos-cart">
      <div className="pos-cart__header">
        <span>{`سلة المبيعات (${cartQuantity(cart)})`}</span>
        {!empty && (
          <span style={{ display: "flex", gap: ".75rem" }}>
            <button
              type="button"
              style={{ ...TEXT_BUTTON, color: "var(--zq-accent)" }}
              title="تعليق الفاتورة لحين خدمة عميل آخر"
              onClick={onHold}
            >
              تعليق
            </button>
            <button type="button" style={{ ...TEXT_BUTTON, color: "#dc2626" }} onClick={onClear}>
              تفريغ
            </button>
          </span>
        )}
      </div>

      <CartLines cart={cart} onStep={onStep} />

      <div className="pos-cart__totals">
        <div className="pos-cart__row">
          <span>المجموع الفرعي (غير شامل الضريبة)</span>
          <span>{withRiyal(formatCents(totals.subtotalCents))}</span>
        </div>
        <div className="pos-cart__row">
          <span>ضريبة القيمة المضافة (15%)</span>
          <span>{withRiyal(formatCents(totals.vatCents))}</span>
        </div>
        <div className="pos-cart__row pos-cart__row--total">
          <span>الإجمالي النهائي</span>
          <span>{withRiyal(formatCents(totals.totalCents))}</span>
        </div>
        <button
          type="button"
          className="pos-btn-checkout"
          title="إتمام الدفع واختيار الطريقة (F1)"
          disabled={!canPay}
          style={{ opacity: canPay ? 1 : 0.5, cursor: canPay ? "pointer" : "not-allowed" }}
          onClick={onCheckout}
        >
          {shiftOpen ? `دفع [F1] (${withRiyal(formatCents(totals.totalCents))})` : "الوردية مغلقة - افتح الوردية أولاً"}
        </button>
      </div>
    </aside>
  );
}
