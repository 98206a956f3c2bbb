/** A firm the store buys from, with what the store still owes it. */
export interface Supplier {
  readonly id: string;
  readonly name: string;
  readonly phone: string;
  readonly contactPerson: string;
  /** Decimal money text; only payments lower it, never below 0. */
  readonly balanceSar: string;
}

export interface PurchaseOrderItem {
  readonly productId: string;
  readonly productName: string;
  readonly quantity: number;
  /** Unit cost in riyals: a decimal text for the sample lines, the text as typed for new ones. */
  readonly unitCost: string;
}

export type PurchaseOrderStatus = "pending" | "received" | "paid";

export interface PurchaseOrder {
  readonly id: string;
  readonly poNumber: string;
  readonly supplierId: string;
  readonly supplierName: string;
  /** YYYY-MM-DD */
  readonly orderDate: string;
  /** Stored with the order; never recomputed from its lines. */
  readonly totalSar: string;
  readonly status: PurchaseOrderStatus;
  readonly items: readonly PurchaseOrderItem[];
}

export const INITIAL_SUPPLIERS: readonly Supplier[] = [
  {
    id: "s1",
    name: "شركة النسيج الحديث للملابس",
    phone: "0551234567",
    contactPerson: "أحمد العتيبي",
    balanceSar: "12400.00",
  },
  {
    id: "s2",
    name: "مؤسسة الخطوة للأحذية والمنتجات الجلدية",
    phone: "0509876543",
    contactPerson: "خالد الشهري",
    balanceSar: "6800.00",
  },
  {
    id: "s3",
    name: "شركة عبق الشرق للعطور والزيوت",
    phone: "0534567890",
    contactPerson: "سلطان القحطاني",
    balanceSar: "0.00",
  },
];

export const INITIAL_PURCHASE_ORDERS: readonly PurchaseOrder[] = [
  {
    id: "po1",
    poNumber: "PO-2026-001",
    supplierId: "s1",
    supplierName: INITIAL_SUPPLIERS[0]!.name,
    orderDate: "2026-11-18",
    totalSar: "18500.00",
    status: "received",
    items: [
      { productId: "i1", productName: "قميص أكسفورد كلاسيك أبيض", quantity: 100, unitCost: "90.00" },
      { productId: "i3", productName: "تي شيرت قطن مصري أسود", quantity: 200, unitCost: "45.00" },
    ],
  },
  {
    id: "po2",
    poNumber: "PO-2026-002",
    supplierId: "s2",
    supplierName: INITIAL_SUPPLIERS[1]!.name,
    orderDate: "2026-11-20",
    totalSar: "6800.00",
    status: "pending",
    items: [{ productId: "i4", productName: "حذاء كاجوال جلد بني", quantity: 40, unitCost: "170.00" }],
  },
];

/** The search text as rows are matched against it. */
function searchKey(search: string): string {
  return search.trim().toLowerCase();
}

export function filterOrders(orders: readonly PurchaseOrder[], search: string): PurchaseOrder[] {
  const q = searchKey(search);
  if (q === "") return [...orders];
  return orders.filter(
    (order) => order.poNumber.toLowerCase().includes(q) || order.supplierName.toLowerCase().includes(q),
  );
}

export function filterSuppliers(suppliers: readonly Supplier[], search: string): Supplier[] {
  const q = searchKey(search);
  if (q === "") return [...suppliers];
  return suppliers.filter(
    (supplier) =>
      supplier.name.toLowerCase().includes(q) ||
      supplier.phone.includes(q) ||
      supplier.contactPerson.toLowerCase().includes(q),
  );
}

/**
 * The quantity field as a whole number read from its start ("12.7" is 12);
 * an empty or unreadable field and 0 all count as 1. Negative values pass.
 */
export function readQuantity(text: string): number {
  const value = Number.parseInt(text, 10);
  return Number.isNaN(value) || value === 0 ? 1 : value;
}

const LEADING_DECIMAL = /^\s*([+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?)/;

/** The longest leading decimal number of a text ("12.5 ر.س" is 12.5), or NaN when it starts with none. */
export function readDecimal(text: string): number {
  const match = LEADING_DECIMAL.exec(text);
  return match === null ? Number.NaN : Number(match[1]);
}

/** The unit cost as typed; an empty field costs nothing. */
export function readUnitCost(text: string): number {
  return text === "" ? 0 : readDecimal(text);
}

/**
 * An amount as a money text with two decimals, the exact binary value rounded
 * to the nearest hundredth with halves away from zero. Null when the amount
 * cannot be written as a plain decimal (not finite, or 10^21 and beyond).
 */
export function toMoneyText(amount: number): string | null {
  if (!Number.isFinite(amount) || Math.abs(amount) >= 1e21) return null;
  // toFixed rounds the exact value and, for a tie, picks the larger magnitude.
  return amount.toFixed(2);
}

/** The order total for one line, or null when the figures give no writable amount. */
export function orderTotal(quantity: number, unitCostText: string): string | null {
  return toMoneyText(quantity * readUnitCost(unitCostText));
}

/** The payment amount when a payment may go ahead, otherwise null. */
export function readPaymentAmount(text: string): number | null {
  if (text === "") return null;
  const amount = readDecimal(text);
  return Number.isNaN(amount) || amount <= 0 ? null : amount;
}

/** The balance after a payment; an overpayment brings it to 0. */
export function balanceAfterPayment(balanceSar: string, amount: number): string {
  return toMoneyText(Math.max(0, readDecimal(balanceSar) - amount)) ?? "0.00";
}

export function hasBalance(supplier: Supplier): boolean {
  return readDecimal(supplier.balanceSar) > 0;
}

export function itemsSummary(order: PurchaseOrder): string {
  const pieces = order.items.reduce((sum, item) => sum + item.quantity, 0);
  return `${pieces} قطعة (${order.items.length} أصناف)`;
}
