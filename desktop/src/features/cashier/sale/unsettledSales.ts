// Sales the till could not keep whose fate at the server is unknown: their
// request went out and no answer the server stands by came back, so the
// server may have stored them. Paid again unchanged (the same register, the
// same articles and quantities in any line order, the same payment method
// and amount), such a sale goes out under the Idempotency-Key of its first
// attempt, so the server stores it at most once. A changed cart, another
// payment method or amount, or another register is another sale, with a key
// of its own. Held for the page's life: the database that would keep them is
// the one that failed.

/**
 * The sale a body posted to a register stands for: its articles and
 * quantities in one order whatever the cart's, its payments as posted.
 */
export function saleOf(registerId: string, bodyText: string): string {
  let body: unknown;
  try {
    body = JSON.parse(bodyText);
  } catch {
    return JSON.stringify([registerId, bodyText]);
  }
  const { items, ...rest } = (typeof body === "object" && body !== null ? body : {}) as { items?: unknown };
  if (!Array.isArray(items)) return JSON.stringify([registerId, bodyText]);
  const lines = items.map((item) => JSON.stringify(item)).sort();
  return JSON.stringify([registerId, lines, rest]);
}

export class UnsettledSales {
  readonly #keys = new Map<string, string>();

  /** The key an unsettled sale of this register and body went out under, or null. */
  keyOf(registerId: string | null, bodyText: string): string | null {
    return registerId === null ? null : (this.#keys.get(saleOf(registerId, bodyText)) ?? null);
  }

  /** The sale went out under `key` and may have been stored. */
  unsettled(registerId: string, bodyText: string, key: string): void {
    this.#keys.set(saleOf(registerId, bodyText), key);
  }

  /** The sale is settled: the server stored or refused it, or the outbox keeps it under its key. */
  settled(registerId: string | null, bodyText: string): void {
    if (registerId !== null) this.#keys.delete(saleOf(registerId, bodyText));
  }
}

/** The page's own. */
export const unsettledSales = new UnsettledSales();
