// The cashier's working state as the till keeps it in its database, one
// record per server address, store and branch: the drawer's shift, the held
// carts, the sales not finished or not confirmed, and the Z-reports of
// closed shifts not yet handed to the printer. Amounts in cents are decimal
// texts; a record (or an entry) that cannot be read is left out, never
// guessed at.
import type { PosCartLine, PosProduct } from "./sale/cart";
import { SAMPLE_SHIFT, type HeldCart, type ShiftState, type UnconfirmedSale } from "./shift/shift";
import type { PendingZReport } from "./shift/shiftSessions";

/**
 * A sale that was written down (and counted in the shift) but whose receipt
 * had not been handed to the printer when the till last stopped.
 */
export interface InterruptedSale {
  readonly key: string;
  readonly totalCents: bigint;
  /** When it was written down, in ms since the epoch. */
  readonly recordedAt: number;
  /** What the server did with it, once the outbox tells (this run's knowledge; not kept). */
  readonly server?: "stored" | "refused";
}

/** The record kept per scope. Amounts in cents are decimal texts. */
export interface StoredWorkingState {
  readonly scope: string;
  readonly shift: Record<string, string | number | boolean>;
  readonly heldCarts: readonly StoredHeldCart[];
  /** Sales counted in the shift whose receipt was not handed to the printer yet. */
  readonly unfinishedSales?: readonly StoredUnfinishedSale[];
  /** The shift's sales the server has not stored (older records have none). */
  readonly unconfirmedSales?: readonly StoredUnconfirmedSale[];
  /** The Z-reports of closed shifts not yet handed to the printer (older records have none). */
  readonly pendingZReports?: readonly StoredZReport[];
  readonly savedAt: number;
}

interface StoredUnconfirmedSale {
  readonly key: string;
  readonly totalCents: string;
  readonly refused: boolean;
}

interface StoredUnfinishedSale {
  readonly key: string;
  readonly totalCents: string;
  readonly recordedAt: number;
}

interface StoredHeldCart {
  readonly id: string;
  readonly note: string;
  readonly cart: readonly PosCartLine[];
  readonly timestamp: string;
  readonly totalCents: string;
}

interface StoredZReport {
  readonly key: string;
  readonly told: boolean;
  readonly shift: Record<string, string | number | boolean>;
  readonly countedCash: string;
  readonly closedAt: number;
  readonly sales: readonly StoredUnconfirmedSale[];
}

function encodeShift(shift: ShiftState): Record<string, string | number | boolean> {
  const out: Record<string, string | number | boolean> = {};
  for (const [name, value] of Object.entries(shift)) out[name] = typeof value === "bigint" ? value.toString() : (value as string | number | boolean);
  return out;
}

const INTEGER_TEXT = /^-?\d{1,30}$/;

/**
 * A stored shift read field by field against the shape of the sample shift;
 * a figure missing from an older record counts as 0. Anything else that is
 * missing or of the wrong kind makes the record unreadable (null).
 */
export function decodeShift(stored: unknown): ShiftState | null {
  if (typeof stored !== "object" || stored === null) return null;
  const fields = stored as Record<string, unknown>;
  const out: Record<string, unknown> = {};
  for (const [name, template] of Object.entries(SAMPLE_SHIFT)) {
    const value = fields[name];
    if (name === "sample") {
      // Only the sample shift carries the mark; without it a shift is a real one.
      if (value === true) out[name] = true;
      else if (value !== undefined) return null;
    } else if (typeof template === "bigint") {
      if (value === undefined) out[name] = 0n;
      else if (typeof value === "string" && INTEGER_TEXT.test(value)) out[name] = BigInt(value);
      else return null;
    } else if (typeof value === typeof template && (typeof value !== "number" || Number.isSafeInteger(value))) {
      out[name] = value;
    } else {
      return null;
    }
  }
  // Only a live till's starting shift carries this mark; older records never do.
  if (fields.notOpenedHere === true) out.notOpenedHere = true;
  else if (fields.notOpenedHere !== undefined) return null;
  // A shift whose opening the server has not taken; older records never have it.
  if (typeof fields.openingKey === "string") out.openingKey = fields.openingKey;
  else if (fields.openingKey !== undefined) return null;
  return out as unknown as ShiftState;
}

function isProduct(value: unknown): value is PosProduct {
  if (typeof value !== "object" || value === null) return false;
  const p = value as Record<string, unknown>;
  return ["id", "name", "sku", "barcode", "price", "category"].every((name) => typeof p[name] === "string");
}

function decodeHeldCart(stored: unknown): HeldCart | null {
  if (typeof stored !== "object" || stored === null) return null;
  const h = stored as Record<string, unknown>;
  if (typeof h.id !== "string" || typeof h.note !== "string" || typeof h.timestamp !== "string") return null;
  if (typeof h.totalCents !== "string" || !INTEGER_TEXT.test(h.totalCents) || !Array.isArray(h.cart)) return null;
  const cart: PosCartLine[] = [];
  for (const line of h.cart as unknown[]) {
    const l = line as { product?: unknown; quantity?: unknown } | null;
    if (l === null || typeof l !== "object" || !isProduct(l.product)) return null;
    if (typeof l.quantity !== "number" || !Number.isSafeInteger(l.quantity) || l.quantity < 1) return null;
    const { id, name, sku, barcode, price, category } = l.product;
    cart.push({ product: { id, name, sku, barcode, price, category }, quantity: l.quantity });
  }
  return { id: h.id, note: h.note, cart, timestamp: h.timestamp, totalCents: BigInt(h.totalCents) };
}

function decodeUnfinishedSale(stored: unknown): InterruptedSale | null {
  if (typeof stored !== "object" || stored === null) return null;
  const u = stored as Record<string, unknown>;
  if (typeof u.key !== "string" || typeof u.totalCents !== "string" || !INTEGER_TEXT.test(u.totalCents)) return null;
  if (typeof u.recordedAt !== "number" || !Number.isFinite(u.recordedAt)) return null;
  return { key: u.key, totalCents: BigInt(u.totalCents), recordedAt: u.recordedAt };
}

function encodeUnfinishedSale(sale: InterruptedSale): StoredUnfinishedSale {
  return { key: sale.key, totalCents: sale.totalCents.toString(), recordedAt: sale.recordedAt };
}

function decodeUnconfirmedSale(stored: unknown): UnconfirmedSale | null {
  if (typeof stored !== "object" || stored === null) return null;
  const u = stored as Record<string, unknown>;
  if (typeof u.key !== "string" || typeof u.totalCents !== "string" || !INTEGER_TEXT.test(u.totalCents)) return null;
  if (typeof u.refused !== "boolean") return null;
  return { key: u.key, totalCents: BigInt(u.totalCents), refused: u.refused };
}

function encodeUnconfirmedSale(sale: UnconfirmedSale): StoredUnconfirmedSale {
  return { key: sale.key, totalCents: sale.totalCents.toString(), refused: sale.refused };
}

function encodeHeldCart(held: HeldCart): StoredHeldCart {
  return {
    id: held.id,
    note: held.note,
    cart: held.cart.map((line) => ({ product: { ...line.product }, quantity: line.quantity })),
    timestamp: held.timestamp,
    totalCents: held.totalCents.toString(),
  };
}

function encodeZReport(report: PendingZReport): StoredZReport {
  return {
    key: report.key,
    told: report.told,
    shift: encodeShift(report.shift),
    countedCash: report.countedCash,
    closedAt: report.closedAt,
    sales: report.sales.map(encodeUnconfirmedSale),
  };
}

function decodeZReport(stored: unknown): PendingZReport | null {
  if (typeof stored !== "object" || stored === null) return null;
  const r = stored as Record<string, unknown>;
  if (typeof r.key !== "string" || typeof r.told !== "boolean" || typeof r.countedCash !== "string") return null;
  if (typeof r.closedAt !== "number" || !Number.isFinite(r.closedAt) || !Array.isArray(r.sales)) return null;
  const shift = decodeShift(r.shift);
  if (shift === null) return null;
  const sales = r.sales.map(decodeUnconfirmedSale);
  if (sales.some((sale) => sale === null)) return null;
  return { key: r.key, told: r.told, shift, countedCash: r.countedCash, closedAt: r.closedAt, sales: sales as UnconfirmedSale[] };
}

/** What a record keeps, as the working state holds it. */
export interface KeptWorkingState {
  readonly shift: ShiftState;
  readonly heldCarts: readonly HeldCart[];
  readonly unfinishedSales: readonly InterruptedSale[];
  readonly unconfirmedSales: readonly UnconfirmedSale[];
  readonly pendingZReports: readonly PendingZReport[];
}

/** The record of `scope` that keeps `kept`. */
export function encodeStored(scope: string, kept: KeptWorkingState): StoredWorkingState {
  return {
    scope,
    shift: encodeShift(kept.shift),
    heldCarts: kept.heldCarts.map(encodeHeldCart),
    unfinishedSales: kept.unfinishedSales.map(encodeUnfinishedSale),
    unconfirmedSales: kept.unconfirmedSales.map(encodeUnconfirmedSale),
    pendingZReports: kept.pendingZReports.map(encodeZReport),
    savedAt: Date.now(),
  };
}

/** The shift and held carts of a stored record, or null when it cannot be read. */
export function decodeStored(
  stored: unknown,
): KeptWorkingState | null {
  if (typeof stored !== "object" || stored === null) return null;
  const record = stored as { shift?: unknown; heldCarts?: unknown };
  const shift = decodeShift(record.shift);
  if (shift === null || !Array.isArray(record.heldCarts)) return null;
  const heldCarts: HeldCart[] = [];
  for (const entry of record.heldCarts as unknown[]) {
    const held = decodeHeldCart(entry);
    if (held === null) return null;
    heldCarts.push(held);
  }
  // Older records have none; an entry that cannot be read is left out.
  const unfinished = (record as { unfinishedSales?: unknown }).unfinishedSales;
  const unfinishedSales = Array.isArray(unfinished)
    ? unfinished.map(decodeUnfinishedSale).filter((sale): sale is InterruptedSale => sale !== null)
    : [];
  const unconfirmed = (record as { unconfirmedSales?: unknown }).unconfirmedSales;
  const unconfirmedSales = Array.isArray(unconfirmed)
    ? unconfirmed.map(decodeUnconfirmedSale).filter((sale): sale is UnconfirmedSale => sale !== null)
    : [];
  const reports = (record as { pendingZReports?: unknown }).pendingZReports;
  const pendingZReports = Array.isArray(reports) ? reports.map(decodeZReport).filter((report): report is PendingZReport => report !== null) : [];
  return { shift, heldCarts, unfinishedSales, unconfirmedSales, pendingZReports };
}
