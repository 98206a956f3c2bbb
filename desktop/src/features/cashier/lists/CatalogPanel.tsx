import { memo, type RefObject } from "react";

import type { PosProduct } from "../sale/cart";
import { ProductGrid } from "./ProductGrid";
import type { ShiftState } from "../shift/shift";

export interface CatalogPanelProps {
  readonly searchRef: RefObject<HTMLInputElement | null>;
  readonly search: string;
  readonly onSearchChange: (text: string) => void;
  readonly products: readonly PosProduct[];
  readonly shift: ShiftState;
  readonly heldCount: number;
  readonly status: string | null;
  readonly onAdd: (product: PosProduct) => void;
  readonly onShift: () => void;
  readonly onHeld: () => void;
  readonly onReturns: () => void;
  readonly onCustomerDisplay: () => void;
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

      {props.status !== null && (
        <div
          role="status"
          style={{
            background: "#e6f4ea",
            color: "#137333",
            border: "1px solid #b7dfc3",
            borderRadius: "var(--zq-radius)",
            padding: ".6rem 1rem",
            fontWeight: 600,
          }}
        >
          {props.status}
        </div>
      )}

      <ProductGrid products={props.products} onAdd={props.onAdd} />
    </section>
  );
});
