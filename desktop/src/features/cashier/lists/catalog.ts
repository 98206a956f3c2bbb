// The catalogue: the sample rows, the mapping of the server's stock and scan
// answers to products, and the lookups and filters of the cashier screen.
import { readPriceText } from "../../../shared/money";
import type { PosProduct } from "../sale/cart";

/** The sample catalogue the screen starts with and falls back to. */
export const DEMO_PRODUCTS: readonly PosProduct[] = [
  { id: "p1", name: "قميص أكسفورد كلاسيك أبيض", sku: "SHIRT-OX-WHT", barcode: "628100100101", price: "185.00", category: "ملابس" },
  { id: "p2", name: "بنطال جينز سليم كحلي", sku: "JEAN-SLM-NVY", barcode: "628100100102", price: "240.00", category: "ملابس" },
  { id: "p3", name: "تي شيرت قطن مصري أسود", sku: "TSH-CTN-BLK", barcode: "628100100103", price: "95.00", category: "ملابس" },
  { id: "p4", name: "حذاء كاجوال جلد بني", sku: "SHOE-CAS-BRN", barcode: "628100100104", price: "320.00", category: "أحذية" },
  { id: "p5", name: "عطر زيلقورا الشرقي 100 مل", sku: "PRF-QZL-100", barcode: "628100100105", price: "290.00", category: "عطور" },
  { id: "p6", name: "حزام جلد طبيعي أسود", sku: "BELT-LTH-BLK", barcode: "628100100106", price: "85.00", category: "إكسسوارات" },
];

const DEFAULT_CATEGORY = "عام";
/** The price of a product whose price is missing or could not be read. */
export const UNREADABLE_PRICE = "";

type Fields = Readonly<Record<string, unknown>>;

function fields(value: unknown): Fields {
  return typeof value === "object" && value !== null ? (value as Fields) : {};
}

/** A field as text: a text as it is, a finite number in its decimal form, anything else empty. */
function text(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  return "";
}

/** The first of the values that is a non-empty text, else "". */
function firstText(...values: unknown[]): string {
  for (const value of values) {
    const candidate = text(value);
    if (candidate !== "") return candidate;
  }
  return "";
}

/**
 * The unit price as a money text, read as `readPriceText` reads it; a
 * missing price, and one that cannot be read, is kept as UNREADABLE_PRICE:
 * the product stays on screen, but is not sold (`hasReadablePrice`).
 */
function normalisePrice(value: unknown): string {
  return readPriceText(value) ?? UNREADABLE_PRICE;
}

/** Whether a product's price could be read (a price of "0.00" could). */
export function hasReadablePrice(product: PosProduct): boolean {
  return readPriceText(product.price) !== null;
}

/** What a card shows in place of a price that could not be read. */
export const UNREADABLE_PRICE_CARD = "تعذّرت قراءة السعر";

const UNREADABLE_PRICE_STATUS = "تعذّرت قراءة سعر";

/** The status line when a product whose price could not be read was not added: it names the product. */
export function unreadablePriceStatus(product: PosProduct): string {
  const name = firstText(product.name, product.barcode, product.sku, product.id);
  return `${UNREADABLE_PRICE_STATUS} «${name}» فلم يُضف إلى السلة`;
}

/** One element of a stock search answer as a product. */
export function productFromStock(row: unknown): PosProduct {
  const f = fields(row);
  return {
    id: firstText(f.variant_id, f.id),
    name: firstText(f.product_title, f.name),
    sku: text(f.sku),
    barcode: text(f.barcode),
    price: normalisePrice(f.price),
    category: firstText(f.category) || DEFAULT_CATEGORY,
  };
}

/** A non-empty scan answer as a product; the scanned code stands in for a missing id, name and barcode. */
export function productFromScan(answer: unknown, code: string): PosProduct {
  const f = fields(answer);
  return {
    id: firstText(f.variant_id, f.id) || code,
    name: firstText(f.product_title, f.name) || code,
    sku: text(f.sku),
    barcode: firstText(f.barcode) || code,
    price: normalisePrice(f.price),
    category: firstText(f.category) || DEFAULT_CATEGORY,
  };
}

/** A scan answer that carries nothing: null, false, 0, an empty text (or none at all). */
export function isEmptyAnswer(answer: unknown): boolean {
  return !answer;
}

/** The sample rows that match a search term (already trimmed): name or SKU ignoring case, barcode as typed. */
export function filterDemoProducts(term: string): readonly PosProduct[] {
  return filterByTerm(DEMO_PRODUCTS, term);
}

/** The products that match a search term (already trimmed): name or SKU ignoring case, barcode as typed. */
export function filterByTerm(products: readonly PosProduct[], term: string): readonly PosProduct[] {
  if (term === "") return products;
  const lower = term.toLowerCase();
  return products.filter(
    (p) => p.name.toLowerCase().includes(lower) || p.barcode.includes(term) || p.sku.toLowerCase().includes(lower),
  );
}

/** The products the grid shows for the current search text. */
export function filterShownProducts(products: readonly PosProduct[], search: string): readonly PosProduct[] {
  const query = search.trim().toLowerCase();
  if (query === "") return products;
  return products.filter(
    (p) => p.name.toLowerCase().includes(query) || p.barcode.includes(query) || p.sku.toLowerCase().includes(query),
  );
}

/**
 * A newly loaded list with the products of the shown one that did not change
 * kept in place of their equal copies, so that their cards are not rendered
 * again; the shown list itself when nothing changed at all.
 */
export function keepUnchanged(shown: readonly PosProduct[], loaded: readonly PosProduct[]): readonly PosProduct[] {
  const byId = new Map(shown.map((product) => [product.id, product]));
  let same = shown.length === loaded.length;
  const kept = loaded.map((product, index) => {
    const before = byId.get(product.id);
    const result = before !== undefined && sameProduct(before, product) ? before : product;
    if (result !== shown[index]) same = false;
    return result;
  });
  return same ? shown : kept;
}

function sameProduct(a: PosProduct, b: PosProduct): boolean {
  return (
    a.id === b.id &&
    a.name === b.name &&
    a.sku === b.sku &&
    a.barcode === b.barcode &&
    a.price === b.price &&
    a.category === b.category
  );
}

/** The first product whose barcode is `code` or whose SKU is `code` ignoring case. */
export function findByCode(products: readonly PosProduct[], code: string): PosProduct | undefined {
  const lower = code.toLowerCase();
  return products.find((p) => p.barcode === code || p.sku.toLowerCase() === lower);
}

/** The stock search endpoint for a term (already trimmed). */
export function stockEndpoint(term: string): string {
  return term === "" ? "pos/stock" : `pos/stock?term=${encodeURIComponent(term)}`;
}
