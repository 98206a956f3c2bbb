import { useId, useState } from "react";
import type { CSSProperties } from "react";

import { formatSar } from "../../shared/money";
import { SampleDataNotice } from "../../shared/SampleDataNotice";

/** One product row of the stock list. Only `stockQuantity` ever changes. */
export interface InventoryItem {
  readonly id: string;
  readonly name: string;
  readonly sku: string;
  readonly barcode: string;
  readonly category: string;
  /** Unit cost in riyals, a money text. */
  readonly costPrice: string;
  /** Unit sale price in riyals, a money text. */
  readonly sellPrice: string;
  /** Quantity on hand, never below 0. */
  readonly stockQuantity: number;
  /** At or below this level the product counts as short. */
  readonly minLimit: number;
}

/** The store's sample stock; the screen starts from it every time it opens. */
export const INITIAL_INVENTORY: readonly InventoryItem[] = [
  { id: "i1", name: "قميص أكسفورد كلاسيك أبيض", sku: "SHIRT-OX-WHT", barcode: "628100100101", category: "ملابس", costPrice: "90.00", sellPrice: "185.00", stockQuantity: 24, minLimit: 10 },
  { id: "i2", name: "بنطال جينز سليم كحلي", sku: "JEAN-SLM-NVY", barcode: "628100100102", category: "ملابس", costPrice: "120.00", sellPrice: "240.00", stockQuantity: 8, minLimit: 15 },
  { id: "i3", name: "تي شيرت قطن مصري أسود", sku: "TSH-CTN-BLK", barcode: "628100100103", category: "ملابس", costPrice: "45.00", sellPrice: "95.00", stockQuantity: 42, minLimit: 12 },
  { id: "i4", name: "حذاء كاجوال جلد بني", sku: "SHOE-CAS-BRN", barcode: "628100100104", category: "أحذية", costPrice: "170.00", sellPrice: "320.00", stockQuantity: 3, minLimit: 5 },
  { id: "i5", name: "عطر زيلقورا الشرقي 100 مل", sku: "PRF-QZL-100", barcode: "628100100105", category: "عطور", costPrice: "130.00", sellPrice: "290.00", stockQuantity: 19, minLimit: 10 },
  { id: "i6", name: "حزام جلد طبيعي أسود", sku: "BELT-LTH-BLK", barcode: "628100100106", category: "إكسسوارات", costPrice: "35.00", sellPrice: "85.00", stockQuantity: 31, minLimit: 8 },
];

export const ADJUSTMENT_REASONS = [
  "جرد دوري (Stocktake)",
  "بضاعة تالفة (Damaged)",
  "عجز غير مبرر (Variance)",
  "استلام غير مسجل (Unrecorded receipt)",
] as const;

/** Rows whose name, barcode, SKU or category contain the trimmed search text, in list order. */
export function filterInventory(items: readonly InventoryItem[], search: string): readonly InventoryItem[] {
  const q = search.trim().toLowerCase();
  if (q === "") return items;
  return items.filter(
    (item) =>
      item.name.toLowerCase().includes(q) ||
      item.barcode.includes(q) ||
      item.sku.toLowerCase().includes(q) ||
      item.category.toLowerCase().includes(q),
  );
}

export function isShort(item: InventoryItem): boolean {
  return item.stockQuantity <= item.minLimit;
}

/**
 * The adjustment field as a whole number: an optional sign and the digits at
 * its start, 0 when it does not start with one. Amounts too large to count
 * exactly are held at the largest exact integer so a quantity stays a
 * whole number.
 */
export function parseAdjustment(text: string): number {
  const digits = /^\s*([+-]?\d+)/.exec(text)?.[1];
  if (digits === undefined) return 0;
  const value = Number.parseInt(digits, 10);
  if (value > Number.MAX_SAFE_INTEGER) return Number.MAX_SAFE_INTEGER;
  if (value < -Number.MAX_SAFE_INTEGER) return -Number.MAX_SAFE_INTEGER;
  return value === 0 ? 0 : value;
}

/** The quantity after an adjustment: never below 0, never beyond an exact integer. */
export function adjustedQuantity(quantity: number, adjustment: number): number {
  return Math.min(Number.MAX_SAFE_INTEGER, Math.max(0, quantity + adjustment));
}

const DEFAULT_REASON = ADJUSTMENT_REASONS[0];

const styles = {
  toolbar: { display: "flex", gap: ".75rem", alignItems: "center", flexWrap: "wrap" },
  search: { maxWidth: 400 },
  importButton: { background: "#0284c7" },
  name: { fontWeight: "bold" },
  codes: { fontFamily: "ui-monospace, Cascadia Mono, monospace", fontSize: ".85rem", textAlign: "right" },
  barcode: { color: "var(--zq-ink-muted)" },
  sellPrice: { fontWeight: "bold", color: "var(--zq-accent)" },
  quantity: { fontWeight: "bold" },
  shortBadge: { background: "#fef2f2", color: "#b91c1c" },
  rowButton: { padding: ".35rem .75rem", fontSize: ".85rem" },
  title: { margin: 0, fontSize: "1.1rem" },
  close: {
    background: "none",
    border: "none",
    font: "inherit",
    fontSize: "1.1rem",
    color: "var(--zq-ink-muted)",
    cursor: "pointer",
    padding: ".25rem .5rem",
  },
  body: { display: "flex", flexDirection: "column", gap: ".75rem" },
  field: { display: "flex", flexDirection: "column", gap: ".35rem" },
  label: { fontSize: ".85rem", color: "var(--zq-ink-muted)" },
  preview: { color: "var(--zq-accent)", fontWeight: 600 },
  cancel: { background: "#64748b" },
} satisfies Record<string, CSSProperties>;

export function InventoryView() {
  const [items, setItems] = useState<readonly InventoryItem[]>(INITIAL_INVENTORY);
  const [search, setSearch] = useState("");
  const [selectedItem, setSelectedItem] = useState<InventoryItem | null>(null);
  const [adjustmentQty, setAdjustmentQty] = useState(0);
  // The field keeps what the user typed (a lone "-" on the way to "-5"),
  // while the adjustment itself is the integer read from it.
  const [adjustmentText, setAdjustmentText] = useState("0");
  const [adjustmentReason, setAdjustmentReason] = useState<string>(DEFAULT_REASON);

  const visible = filterInventory(items, search);

  const openAdjustment = (item: InventoryItem) => {
    setSelectedItem(item);
    setAdjustmentQty(0);
    setAdjustmentText("0");
  };

  const closeAdjustment = () => setSelectedItem(null);

  const saveAdjustment = () => {
    if (selectedItem === null) return;
    const { id } = selectedItem;
    setItems((current) =>
      current.map((item) =>
        item.id === id ? { ...item, stockQuantity: adjustedQuantity(item.stockQuantity, adjustmentQty) } : item,
      ),
    );
    setSelectedItem(null);
    setAdjustmentQty(0);
    setAdjustmentText("0");
  };

  return (
    <div className="workstation__content" dir="rtl">
      <SampleDataNotice />
      <div style={styles.toolbar}>
        <input
          type="text"
          className="pos-search-input"
          style={styles.search}
          placeholder="بحث في المخزون بالاسم، SKU، الباركود، التصنيف..."
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
        <button type="button" className="boot__button" style={styles.importButton}>
          + استيراد منتجات (CSV)
        </button>
        <button type="button" className="boot__button">
          + إضافة منتج جديد
        </button>
      </div>

      <div className="data-table-container">
        <table className="data-table">
          <thead>
            <tr>
              <th>المنتج</th>
              <th>التصنيف</th>
              <th>SKU / Barcode</th>
              <th>سعر التكلفة</th>
              <th>سعر البيع</th>
              <th>الرصيد الحالي</th>
              <th>الحالة</th>
              <th>إجراءات</th>
            </tr>
          </thead>
          <tbody>
            {visible.map((item) => (
              <tr key={item.id}>
                <td style={styles.name}>{item.name}</td>
                <td>{item.category}</td>
                <td>
                  <div dir="ltr" style={styles.codes}>
                    <div>{item.sku}</div>
                    <div style={styles.barcode}>{item.barcode}</div>
                  </div>
                </td>
                <td>{formatSar(item.costPrice)}</td>
                <td style={styles.sellPrice}>{formatSar(item.sellPrice)}</td>
                <td style={styles.quantity}>{String(item.stockQuantity)}</td>
                <td>
                  {isShort(item) ? (
                    <span className="workstation__badge" style={styles.shortBadge}>
                      نقص مخزون
                    </span>
                  ) : (
                    <span className="workstation__badge workstation__badge--online">متوفر</span>
                  )}
                </td>
                <td>
                  <button type="button" className="boot__button" style={styles.rowButton} onClick={() => openAdjustment(item)}>
                    تسوية رصيد
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>

      {selectedItem !== null && (
        <AdjustmentDialog
          item={selectedItem}
          adjustmentText={adjustmentText}
          adjustmentQty={adjustmentQty}
          reason={adjustmentReason}
          onAdjustmentChange={(text) => {
            setAdjustmentText(text);
            setAdjustmentQty(parseAdjustment(text));
          }}
          onReasonChange={setAdjustmentReason}
          onClose={closeAdjustment}
          onSave={saveAdjustment}
        />
      )}
    </div>
  );
}

interface AdjustmentDialogProps {
  /** The row as it was when the dialog opened. */
  readonly item: InventoryItem;
  readonly adjustmentText: string;
  readonly adjustmentQty: number;
  readonly reason: string;
  readonly onAdjustmentChange: (text: string) => void;
  readonly onReasonChange: (reason: string) => void;
  readonly onClose: () => void;
  readonly onSave: () => void;
}

function AdjustmentDialog(props: AdjustmentDialogProps) {
  const { item, adjustmentText, adjustmentQty, reason } = props;
  const titleId = useId();
  const qtyId = useId();
  const reasonId = useId();
  return (
    <div className="modal-overlay">
      <div className="modal-card" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <div className="modal-header">
          <h3 id={titleId} style={styles.title}>
            {"تسوية رصيد مخزون: " + item.name}
          </h3>
          <button type="button" style={styles.close} onClick={props.onClose}>
            ✕
          </button>
        </div>
        <div className="modal-body" style={styles.body}>
          <div>{"الرصيد الحالي بالمخزن: " + String(item.stockQuantity) + " قطعة"}</div>
          <div style={styles.field}>
            <label htmlFor={qtyId} style={styles.label}>
              مقدار التعديل (+ للزيادة، - للعجز)
            </label>
            <input
              id={qtyId}
              type="number"
              step={1}
              dir="ltr"
              className="pos-search-input"
              value={adjustmentText}
              onChange={(event) => props.onAdjustmentChange(event.target.value)}
            />
            <div style={styles.preview}>
              {"الرصيد بعد التسوية: " + String(adjustedQuantity(item.stockQuantity, adjustmentQty)) + " قطعة"}
            </div>
          </div>
          <div style={styles.field}>
            <label htmlFor={reasonId} style={styles.label}>
              سبب التسوية
            </label>
            <select
              id={reasonId}
              className="pos-search-input"
              value={reason}
              onChange={(event) => props.onReasonChange(event.target.value)}
            >
              {ADJUSTMENT_REASONS.map((entry) => (
                <option key={entry} value={entry}>
                  {entry}
                </option>
              ))}
            </select>
          </div>
        </div>
        <div className="modal-footer">
          <button type="button" className="boot__button" style={styles.cancel} onClick={props.onClose}>
            إلغاء
          </button>
          <button type="button" className="boot__button" onClick={props.onSave}>
            حفظ التسوية
          </button>
        </div>
      </div>
    </div>
  );
}
