import { describe, expect, it } from "vitest";

import { MoneyError } from "../platform/contract/primitives";
import { formatMoney, formatSar } from "./money";

// The marks the ar-SA currency pattern carries: ALM before the minus sign,
// RLM after it and at the end; NBSP between the number and the riyal sign.
const ALM = "\u061C";
const RLM = "\u200F";
const NBSP = "\u00A0";
const sar = (number: string, minus = "") => `${ALM}${minus}${RLM}${number}${NBSP}ر.س.${RLM}`;

describe("formatSar", () => {
  it.each([
    ["4850.00", sar("٤٬٨٥٠٫٠٠")],
    ["12.5", sar("١٢٫٥")],
    ["12.500", sar("١٢٫٥٠٠")],
    ["12", sar("١٢")],
    ["0", sar("٠")],
    ["0.05", sar("٠٫٠٥")],
    ["-0.00", sar("٠٫٠٠", "-")],
    ["-1234567.89", sar("١٬٢٣٤٬٥٦٧٫٨٩", "-")],
    ["007.10", sar("٧٫١٠")],
  ])("shows %s", (value, shown) => {
    expect(formatSar(value)).toBe(shown);
  });

  it("keeps the last digit of an integer part above 2^53 and every fraction digit", () => {
    expect(formatSar("9007199254740993.123456789012345678901234")).toBe(
      sar("٩٬٠٠٧٬١٩٩٬٢٥٤٬٧٤٠٬٩٩٣٫١٢٣٤٥٦٧٨٩٠١٢٣٤٥٦٧٨٩٠١٢٣٤"),
    );
  });

  it("refuses a text that is not money", () => {
    expect(() => formatSar("12,5")).toThrow(MoneyError);
    expect(() => formatSar(" 12")).toThrow(MoneyError);
  });
});

describe("formatMoney in other locales", () => {
  it.each([
    ["-1234.5", "en-US", "USD", "-$1,234.5"],
    ["1234.5", "en-US", "USD", "$1,234.5"],
    ["-1234.50", "de-DE", "EUR", `-1.234,50${NBSP}€`],
    ["9007199254740993", "en-US", "USD", "$9,007,199,254,740,993"],
    ["-0", "en-US", "USD", "-$0"],
  ])("shows %s in %s", (value, locale, currency, shown) => {
    expect(formatMoney(value, { locale, currency })).toBe(shown);
  });
});
