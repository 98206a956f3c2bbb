import { describe, expect, it, vi } from "vitest";

import { createLogger, type LogRecord, redact } from "./log";

describe("redact: member names", () => {
  it.each([
    "password",
    "accessToken",
    "refresh_token",
    "X-Api-Key",
    "Set-Cookie",
    "authorization",
    "Proxy-Authorization",
    "cookie",
    "userEmail",
    "billing_address",
    "arabic",
    "client_secret",
    "card-number",
    "CVV",
    "national_id",
  ])("hides %s", (name) => {
    expect(redact({ [name]: { nested: "value" } })).toEqual({ [name]: "[redacted]" });
  });

  it.each(["refresh", "tokens", "cookies", "phoneNumber", "authorizationHeader", "api_key_id", "code", "request_id"])(
    "keeps %s",
    (name) => {
      expect(redact({ [name]: "value" })).toEqual({ [name]: "value" });
    },
  );

  it("hides a secret member whatever its value, and keeps null elsewhere", () => {
    expect(redact({ password: null, note: null, pin: 1234 })).toEqual({ password: "[redacted]", note: null, pin: 1234 });
  });

  it("judges key/value array elements by their key", () => {
    const headers = [
      { key: "Authorization", value: "anything" },
      { key: "note", value: "Bearer abc.def" },
      { key: 7, value: "kept" },
      ["Authorization", "not a key/value element"],
    ];
    expect(redact(headers)).toEqual([
      "[redacted]",
      { key: "note", value: "[redacted]" },
      { key: 7, value: "kept" },
      ["Authorization", "not a key/value element"],
    ]);
  });
});

describe("redact: texts", () => {
  it.each([
    "Bearer eyJabc",
    "header was bearer\tabc_DEF-1.2 then more",
    "Authorization: Basic xyz",
    "AUTHORIZATION :",
    "x-api-key : 123",
    "token eyJhbGciOi.eyJzdWIiOi.sig",
    `${"a".repeat(1000)} Bearer x`,
  ])("hides %j", (text) => {
    expect(redact({ note: text })).toEqual({ note: "[redacted]" });
  });

  it.each(["bearer", "bearer  ", "eyJab.cd.", "authorization required", "a plain note"])("keeps %j", (text) => {
    expect(redact({ note: text })).toEqual({ note: text });
  });

  it("cuts texts longer than the limit, counted in UTF-16 code units", () => {
    expect(redact("x".repeat(400))).toBe("x".repeat(400));
    expect(redact("x".repeat(401))).toBe(`${"x".repeat(400)}…[truncated 1 chars]`);
    expect(redact("ب".repeat(450))).toBe(`${"ب".repeat(400)}…[truncated 50 chars]`);
    expect(redact("abcdef", { maxStringChars: 2 })).toBe("ab…[truncated 4 chars]");
  });
});

describe("redact: values and structure", () => {
  it("turns what JSON cannot carry into text", () => {
    function namedFn() {}
    const sym = Symbol("tag");
    expect(
      redact({
        big: 12n,
        missing: undefined,
        fn: namedFn,
        anon: (() => () => 0)(),
        sym,
        when: new Date(0),
        map: new Map([[1, 2]]),
        n: 1.5,
        yes: true,
      }),
    ).toEqual({
      big: "12n",
      missing: "undefined",
      fn: "[function namedFn]",
      anon: "[function anonymous]",
      sym: "Symbol(tag)",
      when: {},
      map: {},
      n: 1.5,
      yes: true,
    });
  });

  it("stops at the seventh level of nesting and keeps scalars at any depth", () => {
    const deep = { l2: { l3: { l4: { l5: { l6: { l7: { l8: 1 }, text: "deep", num: 6 } } } } } };
    expect(redact(deep)).toEqual({
      l2: { l3: { l4: { l5: { l6: { l7: "[max depth]", text: "deep", num: 6 } } } } },
    });
    expect(redact({ a: { b: 1 } }, { maxDepth: 1 })).toEqual({ a: "[max depth]" });
  });

  it("shows an object met twice as [max depth] the second time", () => {
    const shared = { id: 1 };
    const looped: Record<string, unknown> = { name: "loop" };
    looped.self = looped;
    expect(redact({ first: shared, second: shared })).toEqual({ first: { id: 1 }, second: "[max depth]" });
    expect(redact(looped)).toEqual({ name: "loop", self: "[max depth]" });
  });

  it("copies without changing its input, own members in engine order", () => {
    const input = { b: 1, 2: "two", a: { password: "x" }, 1: "one" };
    const snapshot = structuredClone(input);
    const output = redact(input) as Record<string, unknown>;
    expect(input).toEqual(snapshot);
    expect(Object.keys(output)).toEqual(["1", "2", "b", "a"]);
    expect(output.a).not.toBe(input.a);
  });

  it("keeps a member named __proto__ as a member", () => {
    const input = JSON.parse('{"__proto__": {"x": 1}}') as object;
    const output = redact(input) as object;
    expect(Object.getPrototypeOf(output)).toBe(Object.prototype);
    expect(Object.keys(output)).toEqual(["__proto__"]);
  });
});

describe("createLogger", () => {
  const collect = (level: "debug" | "info" | "warn" | "error") => {
    const records: LogRecord[] = [];
    const logger = createLogger((record) => records.push(record), { level, sink: "ui" });
    logger.debug("d");
    logger.info("i");
    logger.warn("w");
    logger.error("e");
    return records.map((record) => record.level);
  };

  it("writes from its level up", () => {
    expect(collect("info")).toEqual(["info", "warn", "error"]);
    expect(collect("error")).toEqual(["error"]);
    expect(collect("debug")).toEqual(["debug", "info", "warn", "error"]);
  });

  it("builds the record with redacted fields, its sink, request id and time", () => {
    vi.useFakeTimers({ now: Date.UTC(2025, 0, 2, 3, 4, 5, 6) });
    try {
      const sink = vi.fn();
      const logger = createLogger(sink, { level: "info", sink: "ui", requestId: "req-1" });
      logger.error("render failed", { code: "unknown", request_id: null, accessToken: "t" });
      logger.info("no fields");
      expect(sink.mock.calls.map(([record]) => record)).toEqual([
        {
          level: "error",
          message: "render failed",
          fields: { code: "unknown", request_id: null, accessToken: "[redacted]" },
          requestId: "req-1",
          sink: "ui",
          ts: "2025-01-02T03:04:05.006Z",
        },
        { level: "info", message: "no fields", fields: {}, requestId: "req-1", sink: "ui", ts: "2025-01-02T03:04:05.006Z" },
      ]);
      expect(Object.keys(sink.mock.calls[0]![0] as object)).toEqual(["level", "message", "fields", "requestId", "sink", "ts"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("loses only the record whose sink throws", () => {
    const written: string[] = [];
    const logger = createLogger(
      (record) => {
        if (record.message === "boom") throw new Error("sink failed");
        written.push(record.message);
      },
      { level: "info", sink: "ui" },
    );
    expect(() => logger.error("boom")).not.toThrow();
    logger.error("after");
    expect(written).toEqual(["after"]);
  });

  it("uses a null request id when none is given", () => {
    const sink = vi.fn();
    createLogger(sink, { level: "info", sink: "ui" }).warn("w");
    expect(sink.mock.calls[0]?.[0]).toMatchObject({ requestId: null });
  });
});
