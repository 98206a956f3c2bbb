// The broadcast channel between the cashier screen and the customer display,
// and its two messages.
import { z } from "zod";

import { chargedPriceText } from "../../../shared/money";
import { cartTotals, centsText, formatCents, lineCents, type PosCart, type PosCartLine } from "../sale/cart";

export const CUSTOMER_DISPLAY_CHANNEL = "zelqora-customer-display";

export const STORE_NAME = "زيلقوران للأعمال التجارية";

export interface CustomerCartItem {
  readonly id: string;
  readonly name: string;
  readonly quantity: number;
  /** The unit price the cart charges, as a plain money text (the catalogue's, cut after two decimals). */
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

/** The cashier asks which displays are open; each open display answers with REQUEST_CURRENT_STATE. */
export interface DisplayRollCall {
  readonly type: "DISPLAY_ROLL_CALL";
}

export const DISPLAY_ROLL_CALL: DisplayRollCall = { type: "DISPLAY_ROLL_CALL" };

/** A display says it is closing: the cashier stops sending it carts. */
export interface DisplayClosed {
  readonly type: "DISPLAY_CLOSED";
}

export const DISPLAY_CLOSED: DisplayClosed = { type: "DISPLAY_CLOSED" };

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
      // The price the cart charges for one unit.
      priceSar: chargedPriceText(line.product.price),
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
 * function is called, through one channel object. A display makes itself
 * known by asking for the current state (when it opens, and in answer to the
 * roll call this link makes when it starts and whenever a display closes):
 * it gets the whole cart at once, and every change of the cart after it
 * while a display is known to be open. With no display open a change of the
 * cart sends nothing. The end closes the channel object and sends nothing, so
 * the display keeps the last cart it was sent.
 */
export function linkDisplayToCart(source: CartSource): () => void {
  const channel = openDisplayChannel();
  if (channel === null) return () => undefined;
  let displayOpen = false;
  let sent: PosCart | null = null;
  const post = (data: CustomerDisplayState | DisplayRollCall) => {
    try {
      channel.postMessage(data);
    } catch {
      // The display shows the previous cart.
    }
  };
  const sendCart = () => {
    sent = source.snapshot.cart;
    post(displayStateOf(sent));
  };
  channel.onmessage = (event: MessageEvent) => {
    if (isDisplayRequest(event.data)) {
      displayOpen = true;
      sendCart();
    } else if (isDisplayClosed(event.data)) {
      // Any display still open answers the roll call.
      displayOpen = false;
      post(DISPLAY_ROLL_CALL);
    }
  };
  post(DISPLAY_ROLL_CALL);
  const unsubscribe = source.subscribe(() => {
    if (displayOpen && source.snapshot.cart !== sent) sendCart();
  });
  return () => {
    unsubscribe();
    channel.close();
  };
}

function hasType(data: unknown, type: string): boolean {
  return typeof data === "object" && data !== null && (data as { type?: unknown }).type === type;
}

export function isDisplayRollCall(data: unknown): boolean {
  return hasType(data, DISPLAY_ROLL_CALL.type);
}

export function isDisplayClosed(data: unknown): boolean {
  return hasType(data, DISPLAY_CLOSED.type);
}

export function isDisplayRequest(data: unknown): boolean {
  return hasType(data, REQUEST_CURRENT_STATE.type);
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
  if (typeof data !== "object" || data === null || isDisplayRequest(data) || isDisplayRollCall(data) || isDisplayClosed(data)) return current;
  const parsed = displayStateSchema.safeParse(data);
  return parsed.success ? parsed.data : current;
}
