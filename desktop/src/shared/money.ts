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
