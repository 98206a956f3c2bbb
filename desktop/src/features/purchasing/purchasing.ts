import {
  centsToMoneyText,
  decimalToCents,
  multiplyDecimal,
  subtractDecimal,
  type ExactDecimal,
} from "../../shared/money";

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

/** An optional sign, digits with an optional point (or a point and digits), an optional exponent. */
const LEADING_DECIMAL = /^\s*([+-]?)(?:([0-9]+)(?:\.([0-9]*))?|\.([0-9]+))(?:[eE]([+-]?[0-9]+))?/;
/** Exponents beyond this make an amount no screen can write (too large) or a zero (too small). */
const EXPONENT_LIMIT = 1000;

/**
 * The longest leading decimal number of a text ("12.5 ر.س" is 12.5, "1e3x"
 * is 1000), exactly; null when the text starts with none.
 */
export function readDecimal(text: string): ExactDecimal | null {
  const match = LEADING_DECIMAL.exec(text);
  if (match === null) return null;
  const [, sign, whole, fraction = "", pointFraction, exponentText] = match;
  const fractionDigits = whole === undefined ? pointFraction! : fraction;
  let units = BigInt(`${whole ?? ""}${fractionDigits}` || "0");
  if (sign === "-") units = -units;
  let scale = fractionDigits.length;
  const exponent = exponentText === undefined ? 0 : Number.parseInt(exponentText, 10);
  if (units === 0n) return { units: 0n, scale: 0 };
  if (exponent > EXPONENT_LIMIT) return { units: (units < 0n ? -1n : 1n) * 10n ** BigInt(EXPONENT_LIMIT), scale: 0 };
  if (exponent < -EXPONENT_LIMIT) return { units: 0n, scale: 0 };
  scale -= exponent;
  if (scale < 0) {
    units *= 10n ** BigInt(-scale);
    scale = 0;
  }
  return { units, scale };
}

const NOTHING: ExactDecimal = { units: 0n, scale: 0 };

/** The unit cost as typed; an empty field costs nothing. */
export function readUnitCost(text: string): ExactDecimal | null {
  return text === "" ? NOTHING : readDecimal(text);
}

/** A money text is written only below 10^21, as the screen can show it. */
const LARGEST_CENTS = 10n ** 23n;

/**
 * An amount as a money text with two decimals, rounded to the nearest cent
 * with halves away from zero, never "-0.00". Null when the amount is 10^21
 * or more in size.
 */
export function toMoneyText(amount: ExactDecimal): string | null {
  const cents = decimalToCents(amount);
  if (cents >= LARGEST_CENTS || cents <= -LARGEST_CENTS) return null;
  return centsToMoneyText(cents);
}

/** The order total for one line, or null when the figures give no writable amount. */
export function orderTotal(quantity: number, unitCostText: string): string | null {
  const cost = readUnitCost(unitCostText);
  if (cost === null || !Number.isInteger(quantity)) return null;
  return toMoneyText(multiplyDecimal(cost, BigInt(quantity)));
}

/** The payment amount when a payment may go ahead, otherwise null. */
export function readPaymentAmount(text: string): ExactDecimal | null {
  if (text === "") return null;
  const amount = readDecimal(text);
  return amount === null || amount.units <= 0n ? null : amount;
}

/** The balance after a payment; an overpayment brings it to 0. */
export function balanceAfterPayment(balanceSar: string, amount: ExactDecimal): string {
  const left = subtractDecimal(readDecimal(balanceSar) ?? NOTHING, amount);
  return left.units <= 0n ? "0.00" : (toMoneyText(left) ?? "0.00");
}

export function hasBalance(supplier: Supplier): boolean {
  return (readDecimal(supplier.balanceSar)?.units ?? 0n) > 0n;
}

export function itemsSummary(order: PurchaseOrder): string {
  const pieces = order.items.reduce((sum, item) => sum + item.quantity, 0);
  return `${pieces} قطعة (${order.items.length} أصناف)`;
}
