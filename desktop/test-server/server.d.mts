import type { Server } from "node:http";

export interface RecordedRequest {
  readonly method: string;
  /** Path and query as received. */
  readonly path: string;
  /** Header names and values in the order received, names as sent. */
  readonly headers: readonly (readonly [string, string])[];
  /** The body as UTF-8 text; empty when there was none. */
  readonly body: string;
  /** When it was received, in ms since the epoch. */
  readonly at: number;
}

export interface Override {
  readonly method: string;
  /** Path without query, such as "/api/v1/auth/me". */
  readonly path: string;
  readonly status: number;
  /** JSON value; a string is sent as plain text; undefined sends no body. */
  readonly body?: unknown;
  /** Sent as the answer's Location header (with a 3xx status: a redirect there). */
  readonly location?: string;
  /** How many requests it answers (default 1; 0 for every one until cleared). */
  readonly times?: number;
}

/**
 * Requests that act as usual and then lose their answer: the connection is
 * closed without one. An override for the same request wins.
 */
export interface LostAnswer {
  readonly method: string;
  /** Path without query, such as "/api/v1/pos/sessions/ws_0001/close". */
  readonly path: string;
  /** How many requests lose their answer (default 1; 0 for every one until the overrides are cleared). */
  readonly times?: number;
}

export interface StoredSession {
  readonly id: string;
  readonly register_id: string;
  readonly opened_at: string;
  readonly opening_float: string;
  readonly closed_at: string | null;
  readonly counted_cash: string | null;
}

/**
 * What the next sale requests meet instead of the plain answer. Each control
 * serves `times` requests (default 1; 0 for every one until cleared).
 */
export type SaleControl = { readonly times?: number } & (
  | { readonly action: "drop" | "hang"; readonly store?: boolean }
  | { readonly action: "delay"; readonly delayMs: number }
  | { readonly action: "fail"; readonly status: number; readonly body?: unknown }
  | { readonly action: "no-receipt" }
  | { readonly action: "portal" | "redirect" }
);

export interface StoredSale {
  readonly order_id: string;
  readonly receipt_number: string;
  readonly grand_total: string;
  readonly tenant_id: string;
  readonly register_id: string;
  /** The register's open working session when the sale was stored. */
  readonly session_id: string | null;
  readonly idempotency_key: string;
  readonly items: readonly { variant_id: string; quantity: number; unit_price: string; total: string }[];
  readonly payments: readonly { method: "cash" | "card"; amount: string }[];
}

export interface RunningTestServer {
  readonly url: string;
  requests(): RecordedRequest[];
  sales(): StoredSale[];
  sessions(): StoredSession[];
  reset(): void;
  clearRequests(): void;
  override(spec: Override): void;
  /** Forgets the overrides and lost answers not used up. */
  clearOverrides(): void;
  loseAnswer(spec: LostAnswer): void;
  saleControl(spec: SaleControl): void;
  clearSaleControls(): void;
  /** Serves the sample catalogue followed by `count` generated articles. */
  benchArticles(count: number): void;
  /** Holds back the answers to the next `times` (default 1; 0 for all) requests of `method` to `path` (no query) by `delayMs`. */
  delayRequests(spec: { readonly method: string; readonly path: string; readonly delayMs: number; readonly times?: number }): void;
  close(): Promise<void>;
}

export const SHELL_ORIGIN: string;
/** The HTML page the "portal" control answers, and where "redirect" sends the client. */
export const PORTAL_PAGE: string;
export const PORTAL_PATH: string;
export const ALLOWED_HEADERS: readonly string[];
export function isAllowedOrigin(origin: string): boolean;
export const TENANTS: Readonly<Record<string, { id: string; name: string; slug: string; currency?: string }>>;
export const USERS: readonly {
  id: string;
  email: string;
  password: string;
  full_name?: string;
  refresh: boolean;
  memberships: { tenant: string; role_code: string }[];
}[];
export const REGISTERS: Readonly<Record<string, readonly { id: string; name: string }[]>>;
export const CATALOGUE: readonly {
  id: string;
  variant_id: string;
  name: string;
  product_title: string;
  sku: string;
  barcode: string;
  category: string;
  price: string;
}[];

export function createTestServer(options?: { log?: (line: string) => void }): {
  server: Server;
  requests(): RecordedRequest[];
  sales(): StoredSale[];
  sessions(): StoredSession[];
  reset(): void;
  clearRequests(): void;
  override(spec: Override): void;
  /** Forgets the overrides and lost answers not used up. */
  clearOverrides(): void;
  loseAnswer(spec: LostAnswer): void;
  saleControl(spec: SaleControl): void;
  clearSaleControls(): void;
  delayRequests(spec: { readonly method: string; readonly path: string; readonly delayMs: number; readonly times?: number }): void;
};

export function startTestServer(options?: {
  port?: number;
  host?: string;
  log?: (line: string) => void;
}): Promise<RunningTestServer>;
