import { z } from "zod";

// The page policy forbids generating code at run time, so Zod validates
// without compiling and never probes whether it could. This module runs in
// the entry chunk before the native adapter is loaded, so the setting holds
// for the adapter's schemas as well.
z.config({ jitless: true });

/** An optional "-", ASCII digits, and optionally "." with more ASCII digits. */
const MONEY_TEXT = /^-?[0-9]+(?:\.[0-9]+)?$/;

export interface MoneyParts {
  readonly negative: boolean;
  /** Integer digits without leading zeros; "0" for a zero integer part. */
  readonly integer: string;
  /** Fraction digits exactly as written; empty when there is no ".". */
  readonly fraction: string;
}

export class MoneyError extends Error {
  override readonly name = "MoneyError";
  readonly raw: string;

  constructor(raw: string) {
    super(`invalid money value: ${JSON.stringify(raw)}`);
    this.raw = raw;
  }
}

export function parseMoney(raw: string): MoneyParts {
  if (typeof raw !== "string" || !MONEY_TEXT.test(raw)) {
    throw new MoneyError(String(raw));
  }
  const negative = raw.startsWith("-");
  const unsigned = negative ? raw.slice(1) : raw;
  const point = unsigned.indexOf(".");
  const digits = point < 0 ? unsigned : unsigned.slice(0, point);
  const fraction = point < 0 ? "" : unsigned.slice(point + 1);
  const integer = digits.replace(/^0+(?=[0-9])/, "");
  return { negative, integer, fraction };
}

function normalMoney(raw: string): string {
  const { negative, integer, fraction } = parseMoney(raw);
  const trimmed = fraction.replace(/0+$/, "");
  const sign = integer === "0" && trimmed === "" ? "" : negative ? "-" : "+";
  return `${sign}${integer}.${trimmed}`;
}

/** Compares two money texts by value, digit by digit: 1.50 equals 001.5, -0 equals 0. */
export function moneyEquals(a: string, b: string): boolean {
  return normalMoney(a) === normalMoney(b);
}

const MONEY_SCHEMA_ERROR = "money must be a decimal string, never a number";

export const moneySchema = z.string({ error: MONEY_SCHEMA_ERROR }).regex(MONEY_TEXT, { error: MONEY_SCHEMA_ERROR });

export const uuidSchema = z
  .string()
  .regex(
    /^(?:[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}|00000000-0000-0000-0000-000000000000|ffffffff-ffff-ffff-ffff-ffffffffffff)$/i,
  );

export const requestIdSchema = z.string().min(1).max(64);
