export type LogLevel = "debug" | "info" | "warn" | "error";

const LEVEL_ORDER: Readonly<Record<LogLevel, number>> = { debug: 10, info: 20, warn: 30, error: 40 };

export interface LogRecord {
  readonly level: LogLevel;
  readonly message: string;
  /** Already redacted. */
  readonly fields: Readonly<Record<string, unknown>>;
  readonly requestId: string | null;
  /** The destination's name; the shell uses it as the log target. */
  readonly sink: string;
  /** ISO-8601 time in UTC with milliseconds. */
  readonly ts: string;
}

export type LogSink = (record: LogRecord) => void;

export interface LoggerOptions {
  /** The lowest level written. */
  readonly level: LogLevel;
  readonly sink: string;
  readonly requestId?: string | null;
}

type LogMethod = (message: string, fields?: Readonly<Record<string, unknown>>) => void;

export interface Logger {
  readonly debug: LogMethod;
  readonly info: LogMethod;
  readonly warn: LogMethod;
  readonly error: LogMethod;
}

export interface RedactOptions {
  readonly maxStringChars?: number;
  readonly maxDepth?: number;
}

const REDACTED = "[redacted]";
const MAX_DEPTH = "[max depth]";

const SECRET_NAMES: ReadonlySet<string> = new Set(["authorization", "proxyauthorization", "cookie", "setcookie"]);
const SECRET_ENDINGS: readonly string[] = [
  "token",
  "secret",
  "password",
  "passwd",
  "credential",
  "apikey",
  "signature",
  "jwt",
  "bearer",
  "privatekey",
  "clientsecret",
];
const PERSONAL_ENDINGS: readonly string[] = [
  "email",
  "mobile",
  "phone",
  "nationalid",
  "taxid",
  "taxnumber",
  "iban",
  "bic",
  "cardnumber",
  "cardexp",
  "cvv",
  "ssn",
  "routingnumber",
  "address",
  "passportid",
];

/** Bearer credentials, authorization and API-key header lines, and the head of a JSON Web Token. */
const CREDENTIAL = /bearer\s+[a-z0-9._-]+|authorization\s*:|x-api-key\s*:|eyJ[A-Za-z0-9_-]{3,}\.[A-Za-z0-9_-]{3,}\./i;

function isSensitiveName(name: string): boolean {
  const normal = name.toLowerCase().replace(/[^a-z]/g, "");
  return (
    SECRET_NAMES.has(normal) ||
    SECRET_ENDINGS.some((word) => normal.endsWith(word)) ||
    PERSONAL_ENDINGS.some((word) => normal.endsWith(word))
  );
}

function redactText(text: string, maxChars: number): string {
  if (CREDENTIAL.test(text)) return REDACTED;
  if (text.length <= maxChars) return text;
  return `${text.slice(0, maxChars)}…[truncated ${text.length - maxChars} chars]`;
}

/**
 * Returns a copy of `value` fit for a log: credentials and personal data
 * replaced, long texts cut, deep or repeated structures stopped, and values
 * that JSON cannot carry turned into text. `value` is never changed.
 */
export function redact(value: unknown, options: RedactOptions = {}): unknown {
  const maxChars = options.maxStringChars ?? 400;
  const seen = new Set<object>();

  const walk = (item: unknown, depth: number): unknown => {
    switch (typeof item) {
      case "string":
        return redactText(item, maxChars);
      case "bigint":
        return `${item}n`;
      case "number":
      case "boolean":
        return item;
      case "undefined":
        return "undefined";
      case "function":
        return `[function ${item.name || "anonymous"}]`;
      case "symbol":
        return item.toString();
    }
    if (item === null) return null;

    const container = item as object;
    if (depth <= 0 || seen.has(container)) return MAX_DEPTH;
    seen.add(container);

    if (Array.isArray(container)) {
      return container.map((element: unknown) => {
        if (typeof element === "object" && element !== null && !Array.isArray(element) && "key" in element && "value" in element) {
          const name = typeof element.key === "string" ? element.key : "";
          if (isSensitiveName(name)) return REDACTED;
        }
        return walk(element, depth - 1);
      });
    }

    const copy: Record<string, unknown> = {};
    for (const [name, member] of Object.entries(container)) {
      // Defined rather than assigned, so a member named "__proto__" stays a member.
      Object.defineProperty(copy, name, {
        value: isSensitiveName(name) ? REDACTED : walk(member, depth - 1),
        enumerable: true,
        writable: true,
        configurable: true,
      });
    }
    return copy;
  };

  return walk(value, options.maxDepth ?? 6);
}

export function createLogger(sink: LogSink, options: LoggerOptions): Logger {
  const write =
    (level: LogLevel): LogMethod =>
    (message, fields) => {
      if (LEVEL_ORDER[level] < LEVEL_ORDER[options.level]) return;
      try {
        sink({
          level,
          message: String(message),
          fields: redact(fields ?? {}, { maxDepth: 6 }) as Record<string, unknown>,
          requestId: options.requestId ?? null,
          sink: options.sink,
          ts: new Date().toISOString(),
        });
      } catch {
        // A log call never fails its caller; the record is lost.
      }
    };
  return { debug: write("debug"), info: write("info"), warn: write("warn"), error: write("error") };
}
