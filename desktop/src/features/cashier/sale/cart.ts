// The cart and its money. Every amount of the cart is held in integer cents
// as a BigInt; no total passes through floating point.
import { chargedPriceText, formatSar, priceCents, vatCentsOf } from "../../../shared/money";

// The cents texts live with the money; the cashier's screens know them from here.
export { centsText, formatCents, priceCents, stripRiyalSign, withRiyal } from "../../../shared/money";

/** One sellable article. `price` is a money text: the unit price with VAT included. */
export interface PosProduct {
  readonly id: string;
  readonly name: string;
  readonly sku: string;
  readonly barcode: string;
  readonly price: string;
  readonly category: string;
}

/** One cart line; the cart holds at most one line per product `id`. */
export interface PosCartLine {
  readonly product: PosProduct;
  readonly quantity: number;
}

export type PosCart = readonly PosCartLine[];

export interface CartTotals {
  readonly totalCents: bigint;
  readonly vatCents: bigint;
  readonly subtotalCents: bigint;
}

// A cart and its lines are never changed in place (a changed line is a new
// object), so what is worked out from one is kept for it: a scan into a long
// cart works out the changed line only, not every line again.
const lineCentsKept = new WeakMap<PosCartLine, bigint>();
const totalsKept = new WeakMap<PosCart, CartTotals>();

/** A line's amount in cents: its unit price in cents times its quantity. */
export function lineCents(line: PosCartLine): bigint {
  let cents = lineCentsKept.get(line);
  if (cents === undefined) {
    cents = priceCents(line.product.price) * BigInt(line.quantity);
    lineCentsKept.set(line, cents);
  }
  return cents;
}

/** Total, VAT (15 % included in the prices, to the nearest halala) and the amount before VAT. */
export function cartTotals(cart: PosCart): CartTotals {
  const kept = totalsKept.get(cart);
  if (kept !== undefined) return kept;
  let totalCents = 0n;
  for (const line of cart) totalCents += lineCents(line);
  const vatCents = vatCentsOf(totalCents);
  const totals = { totalCents, vatCents, subtotalCents: totalCents - vatCents };
  totalsKept.set(cart, totals);
  return totals;
}

/** The sum of the line quantities. */
export function cartQuantity(cart: PosCart): number {
  let count = 0;
  for (const line of cart) count += line.quantity;
  return count;
}

/**
 * A unit price as shown on a card and a cart line: `formatSar` of the price
 * the cart charges (`chargedPriceText`); a text that is not a money text is
 * shown as it is.
 */
export function formatPrice(price: string): string {
  try {
    return formatSar(chargedPriceText(price));
  } catch {
    return String(price);
  }
}

/**
 * Adds one unit of `product`: the line with the same `id` grows by one and
 * takes this product record (so a newer price applies to the whole line);
 * otherwise a line of one is appended.
 */
export function addProductToCart(cart: PosCart, product: PosProduct): PosCart {
  const index = cart.findIndex((line) => line.product.id === product.id);
  if (index < 0) return [...cart, { product, quantity: 1 }];
  const next = cart.slice();
  next[index] = { product, quantity: cart[index]!.quantity + 1 };
  return next;
}

/** Adds `step` to the quantity of the line with `productId`; a line that reaches 0 or less goes. */
export function updateLineQuantity(cart: PosCart, productId: string, step: number): PosCart {
  const index = cart.findIndex((line) => line.product.id === productId);
  if (index < 0) return cart;
  const line = cart[index]!;
  const quantity = line.quantity + step;
  const next = cart.slice();
  if (quantity <= 0) next.splice(index, 1);
  else next[index] = { product: line.product, quantity };
  return next;
}
