import { describe, expect, it } from "vitest";

import { MoneyError } from "../platform/contract/primitives";
import { formatMoney, formatSar, parseCashAmount, readPriceText, vatCentsOf } from "./money";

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

describe("vatCentsOf", () => {
  // total cents → VAT cents: total × 15 / 115 to the nearest halala, halves up.
  it.each([
    [0n, 0n],
    [1n, 0n],
    [4n, 1n], // 0.52
    [23n, 3n], // exactly 3
    [100n, 13n],
    [18_500n, 2_413n],
    [29_000n, 3_783n], // 37.826…
    [46_500n, 6_065n],
    [100_000n, 13_043n], // 130.434…
    [99_999_999_999_999_999_999n, 13_043_478_260_869_565_217n], // 1.3043…e19, exact beyond 2^53
    [-29_000n, -3_783n],
  ])("%s cents carry %s cents of VAT", (total, vat) => {
    expect(vatCentsOf(total)).toBe(vat);
  });
});

describe("parseCashAmount", () => {
  const AR = (western: string) => western.replace(/[0-9]/g, (d) => String.fromCharCode(0x0660 + Number(d)));
  it.each([
    ["1,000", 100_000n],
    ["1000", 100_000n],
    ["  250  ", 25_000n],
    ["500.00", 50_000n],
    ["0", 0n],
    ["0.5", 50n],
    ["12.34", 1_234n],
    ["1,234,567.89", 123_456_789n],
    ["007", 700n],
    [AR("1000"), 100_000n],
    [`${AR("1")}\u066C${AR("000")}`, 100_000n],
    [`${AR("1")}\u066C${AR("000")}\u066B${AR("50")}`, 100_050n],
    [`${AR("12")}.${AR("5")}`, 1_250n],
    ["1\u066C000.25", 100_025n],
    ["1,000\u066B5", 100_050n],
    ["١0٠", 10_000n],
  ])("reads %j as %s cents", (text, cents) => {
    expect(parseCashAmount(text)).toEqual({ ok: true, cents });
  });

  it.each([
    ["", "empty"],
    ["   ", "empty"],
    ["abc", "characters"],
    ["12 ر.س", "characters"],
    ["1 000", "characters"],
    ["-5", "characters"],
    ["+5", "characters"],
    ["1e3", "characters"],
    ["\u06F1\u06F0", "characters"], // Persian digits are not what a Saudi keyboard types
    ["1,00", "grouping"],
    ["1,0000", "grouping"],
    ["1000,000", "grouping"],
    [",100", "grouping"],
    ["100,", "grouping"],
    ["1,,000", "grouping"],
    ["1,000\u066C000", "grouping"],
    ["1.000,00", "grouping"],
    ["10.005", "decimals"],
    ["1.2.3", "form"],
    ["10.", "form"],
    [".5", "form"],
    ["\u066B", "form"],
  ])("refuses %j (%s)", (text, problem) => {
    expect(parseCashAmount(text)).toEqual({ ok: false, problem });
  });
});

describe("readPriceText", () => {
  it.each([
    ["185.00", "185.00"],
    ["185", "185"],
    ["0.00", "0.00"],
    [" 12.50 ", "12.50"],
    [12.5, "12.5"],
    [4850, "4850"],
    [0, "0"],
    ["١٢٫٥٠", "12.50"],
    ["۴۸", "48"],
    ["12,50", null],
    ["1,250.00", null],
    ["1.250,00", null],
    ["-5.00", null],
    [-5, null],
    ["+5", null],
    [".5", null],
    ["5.", null],
    ["1e3", null],
    [1e21, null],
    [Number.NaN, null],
    [Number.POSITIVE_INFINITY, null],
    ["abc", null],
    ["12 ر.س", null],
    ["", null],
    ["   ", null],
    [null, null],
    [undefined, null],
    [true, null],
    [{ amount: "5" }, null],
  ])("reads %j as %j", (price, text) => {
    expect(readPriceText(price)).toBe(text);
  });
});
