import { describe, expect, it } from "vitest";

import { MoneyError, moneyEquals, moneySchema, parseMoney, requestIdSchema, uuidSchema } from "./primitives";

describe("parseMoney", () => {
  it.each([
    ["007.50", { negative: false, integer: "7", fraction: "50" }],
    ["-0", { negative: true, integer: "0", fraction: "" }],
    ["000", { negative: false, integer: "0", fraction: "" }],
    ["4850.00", { negative: false, integer: "4850", fraction: "00" }],
    ["-0012.500", { negative: true, integer: "12", fraction: "500" }],
    ["123456789012345678901234567890.1", { negative: false, integer: "123456789012345678901234567890", fraction: "1" }],
  ])("splits %s", (raw, parts) => {
    expect(parseMoney(raw)).toEqual(parts);
  });

  it.each([
    ["", '""'],
    ["+1", '"+1"'],
    [".5", '".5"'],
    ["5.", '"5."'],
    ["1,000", '"1,000"'],
    [" 1", '" 1"'],
    ["1 ", '"1 "'],
    ["- 1", '"- 1"'],
    ["1e3", '"1e3"'],
    ["١٢", '"١٢"'],
    ["12\u0660", '"12٠"'],
    ["1.2.3", '"1.2.3"'],
    ["--1", '"--1"'],
    ['1"\n', '"1\\"\\n"'],
  ])("refuses %j", (raw, quoted) => {
    const error = (() => {
      try {
        parseMoney(raw);
      } catch (caught) {
        return caught;
      }
      return undefined;
    })();
    expect(error).toBeInstanceOf(MoneyError);
    expect(error).toMatchObject({ name: "MoneyError", raw, message: `invalid money value: ${quoted}` });
  });
});

describe("moneyEquals", () => {
  it.each([
    ["1.50", "001.5", true],
    ["-0", "0.000", true],
    ["-0.00", "0", true],
    ["-1", "1", false],
    ["10", "1", false],
    ["1.05", "1.5", false],
    ["-2.10", "-002.1", true],
    ["9007199254740993", "9007199254740992", false],
  ])("%s = %s is %s", (a, b, equal) => {
    expect(moneyEquals(a, b)).toBe(equal);
    expect(moneyEquals(b, a)).toBe(equal);
  });

  it("throws for a text that is not money", () => {
    expect(() => moneyEquals("1", "1.")).toThrow(MoneyError);
  });
});

describe("contract schemas", () => {
  it("accepts money texts only, with its own message for everything else", () => {
    expect(moneySchema.safeParse("12.50").success).toBe(true);
    for (const bad of [12.5, "12,50", null]) {
      const result = moneySchema.safeParse(bad);
      expect(result.success).toBe(false);
      expect(result.error?.issues[0]?.message).toBe("money must be a decimal string, never a number");
    }
  });

  it.each([
    ["123e4567-e89b-12d3-a456-426614174000", true],
    ["123E4567-E89B-82D3-B456-426614174000", true],
    ["00000000-0000-0000-0000-000000000000", true],
    ["ffffffff-ffff-ffff-ffff-ffffffffffff", true],
    ["FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", true],
    ["123e4567-e89b-02d3-a456-426614174000", false],
    ["123e4567-e89b-92d3-a456-426614174000", false],
    ["123e4567-e89b-12d3-c456-426614174000", false],
    ["123e4567e89b12d3a456426614174000", false],
  ])("uuid %s: %s", (text, ok) => {
    expect(uuidSchema.safeParse(text).success).toBe(ok);
  });

  it("takes request ids of 1 to 64 characters", () => {
    expect(requestIdSchema.safeParse("").success).toBe(false);
    expect(requestIdSchema.safeParse("r".repeat(64)).success).toBe(true);
    expect(requestIdSchema.safeParse("r".repeat(65)).success).toBe(false);
  });
});
