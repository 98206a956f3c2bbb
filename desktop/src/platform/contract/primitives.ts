import { z } from "zod";

// The page policy forbids generating code at run time, so Zod validates
// without compiling and never probes whether it could.
z.config({ jitless: true });

/** A decimal amount as the server writes it: digits, optionally "." and fraction digits. */
export const moneyTextSchema = z.string().regex(/^-?\d+(\.\d+)?$/);

export type MoneyText = z.infer<typeof moneyTextSchema>;

export function isMoneyText(value: unknown): value is MoneyText {
  return moneyTextSchema.safeParse(value).success;
}
