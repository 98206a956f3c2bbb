import { memo, type RefObject } from "react";

import { formatCents, withRiyal, type PosProduct } from "../sale/cart";
import { DatabaseNotice } from "./DatabaseNotice";
import { ProductGrid } from "./ProductGrid";
import { localTime, type ShiftState } from "../shift/shift";
import type { StatusLine } from "../statusLine";
import type { InterruptedSale } from "../workingState";

export interface CatalogPanelProps {
  readonly searchRef: RefObject<HTMLInputElement | null>;
  readonly search: string;
  readonly onSearchChange: (text: string) => void;
  readonly products: readonly PosProduct[];
  /** No catalogue came from the server and none is kept for the store. */
  readonly catalogueUnavailable?: boolean;
  readonly shift: ShiftState;
  readonly heldCount: number;
  readonly status: StatusLine | null;
  /** Sales the last run wrote down but did not finish, shown until dismissed. */
  readonly interruptedSales?: readonly InterruptedSale[];
  readonly onDismissInterrupted?: () => void;
  readonly onAdd: (product: PosProduct) => void;
  readonly onShift: () => void;
  readonly onHeld: () => void;
  readonly onReturns: () => void;
  readonly onCustomerDisplay: () => void;
}

/** What the grid says when the server gave no catalogue and none is kept for the store. */
export const CATALOGUE_UNAVAILABLE_TEXT =
  "تعذّر تحميل الكتالوج من الخادم، ولا يوجد كتالوج محفوظ لهذا المتجر على هذا الجهاز. يُعاد الطلب مع البحث التالي.";

const DONE_TONE = { background: "#e6f4ea", color: "#137333", border: "1px solid #b7dfc3" } as const;
const ERROR_TONE = { background: "#fdecea", color: "#b3261e", border: "1px solid #f4c7c3" } as const;

/** What each unfinished sale's row adds once the outbox tells what the server did with it. */
const SERVER_MARK = { waiting: "", stored: " — حفظه الخادم", refused: " — رفضه الخادم" } as const;

/** The unfinished sales' advice, saying what the server has done with them as far as the till knows. */
export function interruptedAdvice(sales: readonly InterruptedSale[]): string {
  if (sales.every((sale) => sale.server === undefined)) {
    return "ربما لم يُطبع الإيصال. البيع محسوب في الوردية وسيُرسل إلى الخادم، فلا تسجّله مرة أخرى.";
  }
  if (sales.every((sale) => sale.server === "stored")) {
    return "ربما لم يُطبع الإيصال. البيع محسوب في الوردية وقد حفظه الخادم، فلا تسجّله مرة أخرى.";
  }
  return "ربما لم يُطبع الإيصال. البيع محسوب في الوردية، فلا تسجّله مرة أخرى؛ وما لم يُذكر أن الخادم حفظه أو رفضه سيُرسل إليه.";
}

/**
 * The sales written down just before the workstation stopped, whose receipt
 * may not have been printed: counted in the shift and on their way to the
 * server, so the cashier must not ring them again.
 */
function InterruptedSalesNotice({ sales, onDismiss }: { sales: readonly InterruptedSale[]; onDismiss: (() => void) | undefined }) {
  return (
    <div
      role="alert"
      data-role="interrupted-sales"
      style={{ background: "#fff7e6", color: "#8a4b00", border: "1px solid #f5c97a", borderRadius: "var(--zq-radius)", padding: ".6rem 1rem" }}
    >
      <p style={{ margin: 0, fontWeight: 700 }}>
        {sales.length === 1 ? "⚠ بيع سُجّل قبل توقف الجهاز مباشرة ولم يكتمل" : `⚠ ${sales.length} مبيعات سُجّلت قبل توقف الجهاز مباشرة ولم تكتمل`}
      </p>
      <ul style={{ margin: ".3rem 0" }}>
        {sales.map((sale) => (
          <li key={sale.key}>{`${withRiyal(formatCents(sale.totalCents))} — سُجّل الساعة ${localTime(new Date(sale.recordedAt))}${SERVER_MARK[sale.server ?? "waiting"]}`}</li>
        ))}
      </ul>
      <p style={{ margin: 0 }}>{interruptedAdvice(sales)}</p>
      <button type="button" className="boot__button" style={{ marginTop: ".4rem" }} onClick={onDismiss}>
        إخفاء التنبيه
      </button>
    </div>
  );
}

const SHIFT_OPEN_GROUND = "#15803d";
const SHIFT_CLOSED_GROUND = "#dc2626";

/**
 * The catalogue column: search bar with the screen's buttons, status line,
 * product grid. A change of the cart alone does not render it again.
 */
export const CatalogPanel = memo(function CatalogPanel(props: CatalogPanelProps) {
  const { shift } = props;
  return (
    <section className="pos-catalog">
      <div className="pos-search-bar" style={{ flexWrap: "wrap" }}>
        <input
          ref={props.searchRef}
          className="pos-search-input"
          type="text"
          style={{ minWidth: "16rem" }}
          value={props.search}
          placeholder="امسح الباركود أو ابحث بالاسم، الكود، SKU... [F4]"
          onChange={(event) => props.onSearchChange(event.target.value)}
        />
        {props.search !== "" && (
          <button type="button" className="boot__button" onClick={() => props.onSearchChange("")}>
            مسح
          </button>
        )}
        <button
          type="button"
          className="boot__button"
          title="إدارة الوردية ومطابقة النقدية (F9)"
          style={{ background: shift.isOpen ? SHIFT_OPEN_GROUND : SHIFT_CLOSED_GROUND, whiteSpace: "nowrap" }}
          onClick={props.onShift}
        >
          {shift.isOpen ? `الوردية #${shift.number} [F9]` : "فتح وردية جديدة [F9]"}
        </button>
        <button
          type="button"
          className="boot__button"
          title="الفواتير المعلقة في الانتظار (F2)"
          style={{ whiteSpace: "nowrap" }}
          onClick={props.onHeld}
        >
          {`📋 المعلقة (${props.heldCount}) [F2]`}
        </button>
        <button
          type="button"
          className="boot__button"
          title="استرجاع واستبدال فاتورة (F3)"
          style={{ whiteSpace: "nowrap" }}
          onClick={props.onReturns}
        >
          ↩ مرتجع [F3]
        </button>
        <button
          type="button"
          className="boot__button"
          title="فتح نافذة شاشة العميل على شاشة ثانوية"
          style={{ whiteSpace: "nowrap" }}
          onClick={props.onCustomerDisplay}
        >
          🖥️ شاشة العميل
        </button>
      </div>

      <DatabaseNotice />

      {props.interruptedSales !== undefined && props.interruptedSales.length > 0 && (
        <InterruptedSalesNotice sales={props.interruptedSales} onDismiss={props.onDismissInterrupted} />
      )}

      {props.status !== null && (
        <div
          role="status"
          data-tone={props.status.tone}
          style={{
            ...(props.status.tone === "error" ? ERROR_TONE : DONE_TONE),
            borderRadius: "var(--zq-radius)",
            padding: ".6rem 1rem",
            fontWeight: 600,
          }}
        >
          {props.status.text}
        </div>
      )}

      {props.catalogueUnavailable === true ? (
        <div
          role="alert"
          data-role="catalogue-unavailable"
          style={{ ...ERROR_TONE, borderRadius: "var(--zq-radius)", padding: ".6rem 1rem", fontWeight: 600 }}
        >
          {CATALOGUE_UNAVAILABLE_TEXT}
        </div>
      ) : (
        <ProductGrid products={props.products} onAdd={props.onAdd} />
      )}
    </section>
  );
});
