import { parseMoney } from "../platform/contract/primitives";

export interface MoneyFormatOptions {
  /** A language tag such as "ar-SA". */
  readonly locale: string;
  /** An ISO 4217 code such as "SAR". */
  readonly currency: string;
}

interface Formatters {
  readonly currency: Intl.NumberFormat;
  readonly plain: Intl.NumberFormat;
}

const formatterCache = new Map<string, Formatters>();

function formattersFor({ locale, currency }: MoneyFormatOptions): Formatters {
  const key = `${locale}\u0000${currency}`;
  let formatters = formatterCache.get(key);
  if (formatters === undefined) {
    formatters = {
      currency: new Intl.NumberFormat(locale, {
        style: "currency",
        currency,
        minimumFractionDigits: 0,
        maximumFractionDigits: 20,
      }),
      plain: new Intl.NumberFormat(locale, { maximumFractionDigits: 0 }),
    };
    formatterCache.set(key, formatters);
  }
  return formatters;
}

/**
 * Shows a money text in the locale's currency format. The integer digits are
 * formatted as a BigInt and the fraction digits are put back one by one as
 * written, so nothing is rounded, padded or passed through floating point.
 */
export function formatMoney(value: string, options: MoneyFormatOptions): string {
  const { negative, integer, fraction } = parseMoney(value);
  const { currency, plain } = formattersFor(options);

  const groupedInteger = plain.format(BigInt(integer));

  // 1.5 only yields the decimal sign's character, never an amount.
  const decimal = currency.formatToParts(1.5).find((part) => part.type === "decimal")?.value;
  if (decimal === undefined) {
    throw new Error("locale has no decimal separator");
  }

  // A negative value makes the pattern show where the locale puts the minus sign.
  const pattern = currency.formatToParts(integer === "0" ? -1n : -BigInt(integer));

  let result = "";
  let numberWritten = false;
  for (const part of pattern) {
    if (part.type === "integer" || part.type === "group") {
      if (numberWritten) continue;
      numberWritten = true;
      result += groupedInteger;
      if (fraction !== "") {
        result += decimal;
        for (const digit of fraction) result += plain.format(BigInt(digit));
      }
    } else if (part.type === "minusSign") {
      if (negative) result += part.value;
    } else {
      result += part.value;
    }
  }
  return result;
}

/** A money text in the Arabic (Saudi) riyal format. */
export function formatSar(value: string): string {
  return formatMoney(value, { locale: "ar-SA", currency: "SAR" });
}

/** A non-negative amount in cents as a plain decimal text with two decimals: 18500n gives "185.00". */
export function centsText(cents: bigint): string {
  const absolute = cents < 0n ? -cents : cents;
  return `${absolute / 100n}.${(absolute % 100n).toString().padStart(2, "0")}`;
}

/** An amount in cents in the riyal format; a negative amount is led by "-". */
export function formatCents(cents: bigint): string {
  return `${cents < 0n ? "-" : ""}${formatSar(centsText(cents))}`;
}

let riyalSign: string | null | undefined;

/** The currency sign that `formatSar` writes, as this engine's locale data spells it. */
function formattedRiyalSign(): string | null {
  if (riyalSign === undefined) {
    const part = new Intl.NumberFormat("ar-SA", { style: "currency", currency: "SAR" })
      .formatToParts(0)
      .find((p) => p.type === "currency");
    riyalSign = part && part.value.trim() !== "" ? part.value.trim() : null;
  }
  return riyalSign;
}

/** An amount without the riyal sign that `formatSar` writes after the number (a plain text stays as it is). */
export function stripRiyalSign(amount: string): string {
  const sign = formattedRiyalSign();
  if (sign === null) return amount;
  const at = amount.indexOf(sign);
  if (at < 0) return amount;
  return amount.slice(0, at).replace(/[\s\u00a0\u202f]+$/u, "") + amount.slice(at + sign.length);
}

/**
 * An amount followed by " ر.س". Amounts from `formatCents` already carry the
 * riyal sign of the locale format; it is taken out first, so every amount
 * shows the unit exactly once, whether it came formatted or as a plain text.
 */
export function withRiyal(amount: string): string {
  return `${stripRiyalSign(amount)} ر.س`;
}

const MONEY_TEXT = /^-?[0-9]*(?:\.[0-9]*)?$/;

/**
 * The unit price in cents: whole riyals times 100 plus the first two fraction
 * digits; further digits are cut, not rounded (185.999 gives 18599). A text
 * that is not a decimal number counts as 0.
 */
export function priceCents(price: string): bigint {
  if (typeof price !== "string" || !MONEY_TEXT.test(price) || price.startsWith("-")) return 0n;
  const point = price.indexOf(".");
  const integer = point < 0 ? price : price.slice(0, point);
  const fraction = point < 0 ? "" : price.slice(point + 1);
  return BigInt(integer === "" ? "0" : integer) * 100n + BigInt(`${fraction}00`.slice(0, 2));
}

/** VAT rate of the prices, which include it: 15 %. */
const VAT_PERCENT = 15n;

/** `numerator / denominator` rounded to the nearest integer, halves towards +∞; `denominator` > 0. */
function roundHalfUp(numerator: bigint, denominator: bigint): bigint {
  const twice = 2n * numerator + denominator;
  const quotient = twice / (2n * denominator);
  // BigInt division cuts towards zero; the floor is one lower for a negative remainder.
  return twice % (2n * denominator) < 0n ? quotient - 1n : quotient;
}

/**
 * The VAT included in a VAT-inclusive amount: total × 15 / 115, rounded to
 * the nearest halala (halves up), in integer arithmetic. 29000 gives 3783
 * (the tax on 290.00 is 37.826…). The amount before VAT is total − VAT.
 */
export function vatCentsOf(totalCents: bigint): bigint {
  return roundHalfUp(totalCents * VAT_PERCENT, 100n + VAT_PERCENT);
}

/** Why a typed cash amount was refused. */
export type CashAmountProblem =
  /** Nothing but blanks. */
  | "empty"
  /** A character that is no digit, decimal sign or grouping separator (letters, a sign, spaces inside). */
  | "characters"
  /** Grouping separators where they do not belong, or of two kinds. */
  | "grouping"
  /** More than two digits after the decimal sign. */
  | "decimals"
  /** A decimal sign without digits on both sides, or more than one of them. */
  | "form";

export type CashAmount = { readonly ok: true; readonly cents: bigint } | { readonly ok: false; readonly problem: CashAmountProblem };

const ARABIC_INDIC_ZERO = 0x0660;
const ARABIC_DECIMAL_SEPARATOR = "\u066B";
const ARABIC_THOUSANDS_SEPARATOR = "\u066C";

/** The value of a Western (0-9) or Arabic-Indic (٠-٩) digit; -1 for any other character. */
function digitValue(char: string): number {
  const code = char.charCodeAt(0);
  if (code >= 0x30 && code <= 0x39) return code - 0x30;
  if (code >= ARABIC_INDIC_ZERO && code <= ARABIC_INDIC_ZERO + 9) return code - ARABIC_INDIC_ZERO;
  return -1;
}

/**
 * A cash amount as a cashier types it into a till's field, in cents. It takes
 * Western or Arabic-Indic digits, "." or the Arabic decimal sign (U+066B)
 * with at most two digits after it, and groups of three integer digits
 * separated by "," or the Arabic thousands sign (U+066C), one kind
 * throughout ("1,000", "١٬٠٠٠٫٥٠", "12,345.6"). Blanks around the amount are
 * ignored. Anything else is refused with the reason, never read in part:
 * "1,00", "1.000,00", "-5", "12 ر.س" and "10.005" all are.
 */
export function parseCashAmount(text: string): CashAmount {
  const trimmed = text.trim();
  if (trimmed === "") return { ok: false, problem: "empty" };

  const chars = Array.from(trimmed);
  for (const char of chars) {
    if (digitValue(char) < 0 && !".,".includes(char) && char !== ARABIC_DECIMAL_SEPARATOR && char !== ARABIC_THOUSANDS_SEPARATOR) {
      return { ok: false, problem: "characters" };
    }
  }

  const decimalAt: number[] = [];
  chars.forEach((char, index) => {
    if (char === "." || char === ARABIC_DECIMAL_SEPARATOR) decimalAt.push(index);
  });
  if (decimalAt.length > 1) return { ok: false, problem: "form" };
  const point = decimalAt[0] ?? chars.length;
  const integerChars = chars.slice(0, point);
  const fractionChars = chars.slice(point + 1);
  if (fractionChars.some((char) => digitValue(char) < 0)) return { ok: false, problem: "grouping" };
  if (decimalAt.length === 1 && (integerChars.length === 0 || fractionChars.length === 0)) return { ok: false, problem: "form" };
  if (fractionChars.length > 2) return { ok: false, problem: "decimals" };

  // The integer part: digits alone, or groups of three after a first group of one to three.
  const separators = new Set(integerChars.filter((char) => digitValue(char) < 0));
  if (separators.size > 1) return { ok: false, problem: "grouping" };
  if (separators.size === 1) {
    const [separator] = separators;
    const groups = integerChars.join("").split(separator!);
    const [first, ...rest] = groups;
    if (first === undefined || first.length < 1 || first.length > 3 || rest.some((group) => group.length !== 3)) {
      return { ok: false, problem: "grouping" };
    }
  }

  let cents = 0n;
  for (const char of integerChars) {
    const digit = digitValue(char);
    if (digit >= 0) cents = cents * 10n + BigInt(digit);
  }
  const fraction = [...fractionChars.map(digitValue), 0, 0].slice(0, 2);
  cents = cents * 100n + BigInt(fraction[0]! * 10 + fraction[1]!);
  return { ok: true, cents };
}

/** An exact decimal amount: `units` × 10^−`scale` (`scale` ≥ 0). */
export interface ExactDecimal {
  readonly units: bigint;
  readonly scale: number;
}

function atScale(value: ExactDecimal, scale: number): bigint {
  return value.units * 10n ** BigInt(scale - value.scale);
}

/** `a` − `b`, exactly. */
export function subtractDecimal(a: ExactDecimal, b: ExactDecimal): ExactDecimal {
  const scale = Math.max(a.scale, b.scale);
  return { units: atScale(a, scale) - atScale(b, scale), scale };
}

/** `value` × `factor`, exactly. */
export function multiplyDecimal(value: ExactDecimal, factor: bigint): ExactDecimal {
  return { units: value.units * factor, scale: value.scale };
}

/** `value` in whole cents, a half cent rounded away from zero (3.015 gives 302, −3.015 gives −302). */
export function decimalToCents(value: ExactDecimal): bigint {
  if (value.scale <= 2) return atScale(value, 2);
  const divisor = 10n ** BigInt(value.scale - 2);
  const magnitude = value.units < 0n ? -value.units : value.units;
  const cents = (2n * magnitude + divisor) / (2n * divisor);
  return value.units < 0n ? -cents : cents;
}

/**
 * A unit price as a cart charges it: the money text with every fraction
 * digit past the second cut off, never rounded, as the cart counts its
 * cents ("185.999" gives "185.99"); a price with two fraction digits or
 * fewer ("185", "12.5", "6.50") stays as written.
 */
export function chargedPriceText(price: string): string {
  const point = price.indexOf(".");
  return point < 0 ? price : price.slice(0, point + 3);
}

/** Cents as a money text with two decimals, "-" only before an amount below zero: −5 gives "-0.05", 0 gives "0.00". */
export function centsToMoneyText(cents: bigint): string {
  const magnitude = cents < 0n ? -cents : cents;
  return `${cents < 0n ? "-" : ""}${magnitude / 100n}.${(magnitude % 100n).toString().padStart(2, "0")}`;
}

const PRICE_TEXT = /^[0-9]+(?:\.[0-9]+)?$/;

/** Arabic-Indic and extended Arabic-Indic digits to ASCII, the Arabic decimal sign to ".". */
function asciiDigits(value: string): string {
  return value.replace(/[\u0660-\u0669\u06f0-\u06f9\u066b]/gu, (ch) => {
    if (ch === "\u066b") return ".";
    const code = ch.codePointAt(0)!;
    return String(code >= 0x06f0 ? code - 0x06f0 : code - 0x0660);
  });
}

/**
 * A unit price as the server or a catalogue gives it, as a money text: a
 * text of digits with an optional "." and fraction ("185.00", "185",
 * "0.00"), also written with Arabic digits or with blanks around it, or a
 * JSON number in that form. Null when there is no price or it cannot be
 * read as a non-negative amount: a grouping or decimal comma ("1,250.00",
 * "12,50"), a sign, letters, an exponent, anything but a text or a number.
 */
export function readPriceText(value: unknown): string | null {
  let text: string;
  if (typeof value === "string") text = value;
  else if (typeof value === "number" && Number.isFinite(value)) text = String(value);
  else return null;
  const candidate = asciiDigits(text.trim());
  return PRICE_TEXT.test(candidate) ? candidate : null;
}
