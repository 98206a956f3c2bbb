import { useId, useState } from "react";
import type { CSSProperties, ReactNode } from "react";

import { formatSar } from "../../shared/money";
import {
  INITIAL_PURCHASE_ORDERS,
  INITIAL_SUPPLIERS,
  balanceAfterPayment,
  filterOrders,
  filterSuppliers,
  hasBalance,
  itemsSummary,
  orderTotal,
  readPaymentAmount,
  readQuantity,
} from "./purchasing";
import type { PurchaseOrder, PurchaseOrderStatus, Supplier } from "./purchasing";
import { SampleDataNotice } from "../../shared/SampleDataNotice";

type PurchasingTab = "orders" | "suppliers";

const STATUS_BADGES: Record<PurchaseOrderStatus, { text: string; className: string }> = {
  pending: { text: "بانتظار الاستلام", className: "workstation__badge workstation__badge--shift" },
  received: { text: "تم الاستلام", className: "workstation__badge workstation__badge--online" },
  paid: { text: "مسددة", className: "workstation__badge workstation__badge--online" },
};

const DEFAULT_PHONE = "05XXXXXXXX";
const DEFAULT_CONTACT = "المسؤول التجاري";

const styles = {
  header: { display: "flex", justifyContent: "space-between", alignItems: "center", gap: "1rem", flexWrap: "wrap" },
  tabs: { display: "flex", gap: ".5rem" },
  tab: {
    border: "1px solid var(--zq-line)",
    borderRadius: "var(--zq-radius)",
    padding: ".5rem 1rem",
    font: "inherit",
    fontWeight: 600,
    cursor: "pointer",
  },
  tabActive: { background: "var(--zq-accent)", color: "#fff" },
  tabIdle: { background: "transparent", color: "var(--zq-ink)" },
  // The field sits directly in the screen's column: it keeps its own height
  // instead of growing into the free space below it.
  search: { maxWidth: 420, flex: "none" },
  poNumber: { fontWeight: "bold", fontFamily: "ui-monospace, Cascadia Mono, monospace" },
  date: { fontSize: ".85rem", color: "var(--zq-ink-muted)" },
  bold: { fontWeight: "bold" },
  receiveButton: { background: "#0284c7" },
  done: { color: "#16a34a", fontWeight: 600 },
  phone: { direction: "ltr", unicodeBidi: "isolate" },
  owed: { fontWeight: "bold", color: "#dc2626" },
  settled: { fontWeight: "bold", color: "#16a34a" },
  payButton: { background: "#0f766e" },
  noDues: { color: "var(--zq-ink-muted)" },
  modalTitle: { margin: 0, fontSize: "1.1rem" },
  closeButton: {
    background: "transparent",
    border: "none",
    font: "inherit",
    fontSize: "1.1rem",
    cursor: "pointer",
    color: "var(--zq-ink)",
  },
  cancelButton: { background: "#64748b" },
  fields: { display: "flex", flexDirection: "column", gap: ".85rem" },
  field: { display: "flex", flexDirection: "column", gap: ".35rem" },
  label: { fontSize: ".85rem", color: "var(--zq-ink-muted)" },
  input: {
    border: "1px solid var(--zq-line)",
    borderRadius: "var(--zq-radius)",
    font: "inherit",
    padding: ".5rem .75rem",
    background: "var(--zq-surface)",
    color: "var(--zq-ink)",
  },
  pair: { display: "grid", gridTemplateColumns: "1fr 1fr", gap: ".75rem" },
  estimate: {
    background: "#00000008",
    borderRadius: "var(--zq-radius)",
    padding: ".65rem 1rem",
    fontWeight: 600,
  },
  paymentLine: { margin: 0 },
} satisfies Record<string, CSSProperties>;

interface DialogProps {
  readonly title: string;
  readonly confirmText: string;
  readonly confirmDisabled?: boolean;
  readonly onConfirm: () => void;
  readonly onClose: () => void;
  readonly children: ReactNode;
}

/** A dialog that only its own buttons close: clicks on the overlay and keys leave it open. */
function Dialog({ title, confirmText, confirmDisabled = false, onConfirm, onClose, children }: DialogProps) {
  const titleId = useId();
  return (
    <div className="modal-overlay">
      <div className="modal-card" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <div className="modal-header">
          <h2 id={titleId} style={styles.modalTitle}>
            {title}
          </h2>
          <button type="button" style={styles.closeButton} aria-label="إغلاق" onClick={onClose}>
            ✕
          </button>
        </div>
        <div className="modal-body">{children}</div>
        <div className="modal-footer">
          <button type="button" className="boot__button" style={styles.cancelButton} onClick={onClose}>
            إلغاء
          </button>
          <button type="button" className="boot__button" disabled={confirmDisabled} onClick={onConfirm}>
            {confirmText}
          </button>
        </div>
      </div>
    </div>
  );
}

function Field({ label, children }: { readonly label: string; readonly children: ReactNode }) {
  return (
    <label style={styles.field}>
      <span style={styles.label}>{label}</span>
      {children}
    </label>
  );
}

/** The calendar day of `now` on this workstation's clock, YYYY-MM-DD. */
export function localDateText(now: Date): string {
  const pad = (value: number) => String(value).padStart(2, "0");
  return `${String(now.getFullYear()).padStart(4, "0")}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

export function PurchasingView() {
  const [activeTab, setActiveTab] = useState<PurchasingTab>("orders");
  const [orders, setOrders] = useState<readonly PurchaseOrder[]>(INITIAL_PURCHASE_ORDERS);
  const [suppliers, setSuppliers] = useState<readonly Supplier[]>(INITIAL_SUPPLIERS);
  const [search, setSearch] = useState("");

  const [isNewPoOpen, setIsNewPoOpen] = useState(false);
  const [isNewSupplierOpen, setIsNewSupplierOpen] = useState(false);
  const [isPaymentOpen, setIsPaymentOpen] = useState(false);
  const [selectedSupplierForPayment, setSelectedSupplierForPayment] = useState<Supplier | null>(null);
  const [paymentAmount, setPaymentAmount] = useState("");

  const [newPoSupplierId, setNewPoSupplierId] = useState(INITIAL_SUPPLIERS[0]?.id ?? "");
  const [newPoItemName, setNewPoItemName] = useState("");
  // The field keeps what the user typed (empty on the way to another number),
  // while the quantity itself is the integer read from it.
  const [newPoItemQtyText, setNewPoItemQtyText] = useState("10");
  const newPoItemQty = readQuantity(newPoItemQtyText);
  const [newPoItemCost, setNewPoItemCost] = useState("50.00");

  const [newSupName, setNewSupName] = useState("");
  const [newSupPhone, setNewSupPhone] = useState("");
  const [newSupContact, setNewSupContact] = useState("");

  // An estimate that cannot be written as a plain amount (letters in the cost,
  // an enormous quantity) shows a dash and the order cannot be saved.
  const estimatedTotal = orderTotal(newPoItemQty, newPoItemCost);

  function createOrder() {
    const supplier = suppliers.find((candidate) => candidate.id === newPoSupplierId);
    const itemName = newPoItemName.trim();
    if (supplier === undefined || itemName === "" || estimatedTotal === null) return;
    const at = new Date();
    const now = at.getTime();
    // The number and the date name the same local day, so the year agrees.
    const orderDate = localDateText(at);
    const order: PurchaseOrder = {
      id: `po_${now}`,
      poNumber: `PO-${orderDate.slice(0, 4)}-00${orders.length + 1}`,
      supplierId: supplier.id,
      supplierName: supplier.name,
      orderDate,
      totalSar: estimatedTotal,
      status: "pending",
      items: [{ productId: `custom_${now}`, productName: itemName, quantity: newPoItemQty, unitCost: newPoItemCost }],
    };
    setOrders([order, ...orders]);
    setIsNewPoOpen(false);
    setNewPoItemName("");
  }

  function receiveOrder(id: string) {
    setOrders(orders.map((order) => (order.id === id ? { ...order, status: "received" } : order)));
  }

  function addSupplier() {
    const name = newSupName.trim();
    if (name === "") return;
    const supplier: Supplier = {
      id: `s_${Date.now()}`,
      name,
      phone: newSupPhone.trim() || DEFAULT_PHONE,
      contactPerson: newSupContact.trim() || DEFAULT_CONTACT,
      balanceSar: "0.00",
    };
    setSuppliers([...suppliers, supplier]);
    setIsNewSupplierOpen(false);
    setNewSupName("");
    setNewSupPhone("");
    setNewSupContact("");
  }

  function openPayment(supplier: Supplier) {
    setSelectedSupplierForPayment(supplier);
    setPaymentAmount(supplier.balanceSar);
    setIsPaymentOpen(true);
  }

  function closePayment() {
    setIsPaymentOpen(false);
    setSelectedSupplierForPayment(null);
    setPaymentAmount("");
  }

  function confirmPayment() {
    const amount = readPaymentAmount(paymentAmount);
    if (amount === null || selectedSupplierForPayment === null) return;
    const id = selectedSupplierForPayment.id;
    setSuppliers(
      suppliers.map((supplier) =>
        supplier.id === id ? { ...supplier, balanceSar: balanceAfterPayment(supplier.balanceSar, amount) } : supplier,
      ),
    );
    closePayment();
  }

  const tabStyle = (tab: PurchasingTab): CSSProperties => ({
    ...styles.tab,
    ...(activeTab === tab ? styles.tabActive : styles.tabIdle),
  });

  return (
    <div className="workstation__content" dir="rtl">
      <SampleDataNotice />
      <div style={styles.header}>
        <div style={styles.tabs}>
          <button type="button" style={tabStyle("orders")} onClick={() => setActiveTab("orders")}>
            {`📋 أوامر الشراء (${orders.length})`}
          </button>
          <button type="button" style={tabStyle("suppliers")} onClick={() => setActiveTab("suppliers")}>
            {`🏢 قاعدة الموردين (${suppliers.length})`}
          </button>
        </div>
        {activeTab === "orders" ? (
          <button type="button" className="boot__button" onClick={() => setIsNewPoOpen(true)}>
            + إنشاء أمر شراء جديد
          </button>
        ) : (
          <button type="button" className="boot__button" onClick={() => setIsNewSupplierOpen(true)}>
            + إضافة مورد جديد
          </button>
        )}
      </div>

      <input
        type="search"
        className="pos-search-input"
        style={styles.search}
        value={search}
        placeholder={
          activeTab === "orders" ? "بحث برقم أمر الشراء أو اسم المورد..." : "بحث في الموردين بالاسم أو رقم الجوال..."
        }
        onChange={(event) => setSearch(event.target.value)}
      />

      <div className="data-table-container">
        {activeTab === "orders" ? (
          <table className="data-table">
            <thead>
              <tr>
                <th>رقم الطلب</th>
                <th>المورد</th>
                <th>التاريخ</th>
                <th>عدد الأصناف</th>
                <th>إجمالي القيمة</th>
                <th>حالة الاستلام</th>
                <th>إجراءات</th>
              </tr>
            </thead>
            <tbody>
              {filterOrders(orders, search).map((order) => {
                const badge = STATUS_BADGES[order.status];
                return (
                  <tr key={order.id}>
                    <td style={styles.poNumber}>{order.poNumber}</td>
                    <td>{order.supplierName}</td>
                    <td style={styles.date}>{order.orderDate}</td>
                    <td>{itemsSummary(order)}</td>
                    <td style={styles.bold}>{formatSar(order.totalSar)}</td>
                    <td>
                      <span className={badge.className}>{badge.text}</span>
                    </td>
                    <td>
                      {order.status === "pending" ? (
                        <button
                          type="button"
                          className="boot__button"
                          style={styles.receiveButton}
                          onClick={() => receiveOrder(order.id)}
                        >
                          استلام ومطابقة
                        </button>
                      ) : (
                        <span style={styles.done}>✓ مكتمل</span>
                      )}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        ) : (
          <table className="data-table">
            <thead>
              <tr>
                <th>اسم الشركة / المورد</th>
                <th>رقم الهاتف</th>
                <th>مسؤول التواصل</th>
                <th>الرصيد المستحق (SAR)</th>
                <th>إجراءات</th>
              </tr>
            </thead>
            <tbody>
              {filterSuppliers(suppliers, search).map((supplier) => {
                const owed = hasBalance(supplier);
                return (
                  <tr key={supplier.id}>
                    <td style={styles.bold}>{supplier.name}</td>
                    <td>
                      <span dir="ltr" style={styles.phone}>
                        {supplier.phone}
                      </span>
                    </td>
                    <td>{supplier.contactPerson}</td>
                    <td style={owed ? styles.owed : styles.settled}>{formatSar(supplier.balanceSar)}</td>
                    <td>
                      {owed ? (
                        <button
                          type="button"
                          className="boot__button"
                          style={styles.payButton}
                          onClick={() => openPayment(supplier)}
                        >
                          سداد دفعة
                        </button>
                      ) : (
                        <span style={styles.noDues}>لا توجد مستحقات</span>
                      )}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
      </div>

      {isNewPoOpen && (
        <Dialog
          title="إنشاء أمر شراء بضاعة (PO)"
          confirmText="حفظ أمر الشراء"
          confirmDisabled={newPoItemName.trim() === "" || estimatedTotal === null}
          onConfirm={createOrder}
          onClose={() => setIsNewPoOpen(false)}
        >
          <div style={styles.fields}>
            <Field label="المورد">
              <select
                style={styles.input}
                value={newPoSupplierId}
                onChange={(event) => setNewPoSupplierId(event.target.value)}
              >
                {suppliers.map((supplier) => (
                  <option key={supplier.id} value={supplier.id}>
                    {supplier.name}
                  </option>
                ))}
              </select>
            </Field>
            <Field label="الصنف / البضاعة المطلوبة">
              <input
                type="text"
                style={styles.input}
                placeholder="مثال: قميص أكسفورد كلاسيك أبيض"
                value={newPoItemName}
                onChange={(event) => setNewPoItemName(event.target.value)}
              />
            </Field>
            <div style={styles.pair}>
              <Field label="الكمية">
                <input
                  type="number"
                  style={styles.input}
                  value={newPoItemQtyText}
                  onChange={(event) => setNewPoItemQtyText(event.target.value)}
                />
              </Field>
              <Field label="سعر التكلفة للوحدة (ر.س)">
                <input
                  type="text"
                  style={styles.input}
                  value={newPoItemCost}
                  onChange={(event) => setNewPoItemCost(event.target.value)}
                />
              </Field>
            </div>
            <div style={styles.estimate}>
              {"الإجمالي المقدر: "}
              {estimatedTotal === null ? "—" : formatSar(estimatedTotal)}
            </div>
          </div>
        </Dialog>
      )}

      {isNewSupplierOpen && (
        <Dialog
          title="إضافة مورد جديد"
          confirmText="حفظ المورد"
          confirmDisabled={newSupName.trim() === ""}
          onConfirm={addSupplier}
          onClose={() => setIsNewSupplierOpen(false)}
        >
          <div style={styles.fields}>
            <Field label="اسم المورد / المنشأة">
              <input
                type="text"
                style={styles.input}
                placeholder="مثال: شركة الأفق للتجارة"
                value={newSupName}
                onChange={(event) => setNewSupName(event.target.value)}
              />
            </Field>
            <Field label="رقم الهاتف">
              <input
                type="tel"
                dir="ltr"
                style={styles.input}
                placeholder={DEFAULT_PHONE}
                value={newSupPhone}
                onChange={(event) => setNewSupPhone(event.target.value)}
              />
            </Field>
            <Field label="مسؤول المبيعات / التواصل">
              <input
                type="text"
                style={styles.input}
                placeholder="الاسم"
                value={newSupContact}
                onChange={(event) => setNewSupContact(event.target.value)}
              />
            </Field>
          </div>
        </Dialog>
      )}

      {isPaymentOpen && selectedSupplierForPayment !== null && (
        <Dialog
          title="تسجيل سداد دفعة للمورد"
          confirmText="تأكيد السداد وتحديث الحساب"
          onConfirm={confirmPayment}
          onClose={closePayment}
        >
          <div style={styles.fields}>
            <p style={styles.paymentLine}>
              {"المورد: "}
              <strong>{selectedSupplierForPayment.name}</strong>
            </p>
            <p style={styles.paymentLine}>
              {"الرصيد القائم: "}
              <strong>{formatSar(selectedSupplierForPayment.balanceSar)}</strong>
            </p>
            <Field label="مبلغ الدفعة المسددة (ر.س)">
              <input
                type="text"
                style={styles.input}
                value={paymentAmount}
                onChange={(event) => setPaymentAmount(event.target.value)}
              />
            </Field>
          </div>
        </Dialog>
      )}
    </div>
  );
}
