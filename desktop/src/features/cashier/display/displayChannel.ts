// The broadcast channel between the cashier screen and the customer display,
// and its two messages.
import { z } from "zod";

import { cartTotals, centsText, formatCents, lineCents, type PosCart, type PosCartLine } from "../sale/cart";

export const CUSTOMER_DISPLAY_CHANNEL = "zelqora-customer-display";

export const STORE_NAME = "زيلقوران للأعمال التجارية";

export interface CustomerCartItem {
  readonly id: string;
  readonly name: string;
  readonly quantity: number;
  /** The unit price text as the catalogue gives it. */
  readonly priceSar: string;
  /** The line total, a plain decimal text with two decimals. */
  readonly totalSar: string;
}

export interface CustomerDisplayState {
  readonly items: readonly CustomerCartItem[];
  readonly subtotalSar: string;
  readonly vatSar: string;
  readonly totalSar: string;
  readonly storeName: string;
}

export interface CustomerDisplayRequest {
  readonly type: "REQUEST_CURRENT_STATE";
}

export const REQUEST_CURRENT_STATE: CustomerDisplayRequest = { type: "REQUEST_CURRENT_STATE" };

/** What the display shows until the first state arrives. */
export const DEFAULT_STATE: CustomerDisplayState = {
  items: [],
  subtotalSar: "0.00",
  vatSar: "0.00",
  totalSar: "0.00",
  storeName: STORE_NAME,
};

/**
 * A new channel object on CUSTOMER_DISPLAY_CHANNEL, or null where the engine
 * has no broadcast channels or refuses to open one.
 */
export function openDisplayChannel(): BroadcastChannel | null {
  if (typeof globalThis.BroadcastChannel !== "function") return null;
  try {
    return new globalThis.BroadcastChannel(CUSTOMER_DISPLAY_CHANNEL);
  } catch {
    return null;
  }
}

// Lines are never changed in place: each line's item is made once.
const itemsKept = new WeakMap<PosCartLine, CustomerCartItem>();

function itemOf(line: PosCartLine): CustomerCartItem {
  let item = itemsKept.get(line);
  if (item === undefined) {
    item = {
      id: line.product.id,
      name: line.product.name,
      quantity: line.quantity,
      priceSar: line.product.price,
      // The same cents as the cart's own total, so the lines add up to it.
      totalSar: centsText(lineCents(line)),
    };
    itemsKept.set(line, item);
  }
  return item;
}

/** The display's view of a cart: lines in cart order, the three totals as riyal texts. */
export function displayStateOf(cart: PosCart): CustomerDisplayState {
  const { totalCents, vatCents, subtotalCents } = cartTotals(cart);
  return {
    items: cart.map(itemOf),
    subtotalSar: formatCents(subtotalCents),
    vatSar: formatCents(vatCents),
    totalSar: formatCents(totalCents),
    storeName: STORE_NAME,
  };
}

/** Where the cart the display follows is kept: the cashier's working state. */
export interface CartSource {
  readonly snapshot: { readonly cart: PosCart };
  subscribe(listener: () => void): () => void;
}

/**
 * The customer display follows the cart of `source` until the returned
 * function is called: the cart is posted now and after every change, each
 * time from a fresh channel object, which also answers the display's
 * requests while it is the latest. The end closes the channel object and
 * sends nothing, so the display keeps the last cart it was sent.
 */
export function linkDisplayToCart(source: CartSource): () => void {
  let cart: PosCart | null = null;
  let channel: BroadcastChannel | null = null;
  const follow = () => {
    const next = source.snapshot.cart;
    if (next === cart) return;
    cart = next;
    const state = displayStateOf(next);
    channel?.close();
    channel = openDisplayChannel();
    if (channel === null) return;
    const open = channel;
    const post = () => {
      try {
        open.postMessage(state);
      } catch {
        // The display shows the previous cart.
      }
    };
    open.onmessage = (event: MessageEvent) => {
      if (isDisplayRequest(event.data)) post();
    };
    post();
  };
  follow();
  const unsubscribe = source.subscribe(follow);
  return () => {
    unsubscribe();
    channel?.close();
    channel = null;
  };
}

export function isDisplayRequest(data: unknown): boolean {
  return typeof data === "object" && data !== null && (data as { type?: unknown }).type === "REQUEST_CURRENT_STATE";
}

const displayStateSchema = z.object({
  items: z.array(
    z.object({
      id: z.string(),
      name: z.string(),
      quantity: z.number(),
      priceSar: z.string(),
      totalSar: z.string(),
    }),
  ),
  subtotalSar: z.string(),
  vatSar: z.string(),
  totalSar: z.string(),
  storeName: z.string(),
});

/**
 * The display's message handler: a complete state replaces the shown one
 * whole; a request, anything that is not an object, and an object that is
 * not a complete state leave it as it is (the same object is returned).
 */
export function nextDisplayState(current: CustomerDisplayState, data: unknown): CustomerDisplayState {
  if (typeof data !== "object" || data === null || isDisplayRequest(data)) return current;
  const parsed = displayStateSchema.safeParse(data);
  return parsed.success ? parsed.data : current;
}
