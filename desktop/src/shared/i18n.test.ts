import { describe, expect, it } from "vitest";

import { directionOf, message, MESSAGES, type MessageKey } from "./i18n";

describe("message", () => {
  it.each([
    ["boot.ready", "en-US", "Ready to reach the server"],
    ["boot.ready", " EN_gb ", "Ready to reach the server"],
    ["boot.ready", "fr", "جاهز للاتصال بالخادم"],
    ["boot.ready", "", "جاهز للاتصال بالخادم"],
    ["fatal.retry", "ar-SA", "إعادة المحاولة"],
    ["app.name", "en", "Zelqora"],
  ])("%s in %j is %j", (key, locale, text) => {
    expect(message(key as MessageKey, locale)).toBe(text);
  });

  it("answers Arabic when no locale is given", () => {
    expect(message("boot.saveAndConnect")).toBe("حفظ والاتصال");
  });

  it.each(["no.such.key", "__proto__", "constructor", "toString"])("answers the unknown-error text for %j", (key) => {
    expect(message(key as MessageKey, "en")).toBe("خطأ غير معروف");
  });

  it("has both languages for all 19 keys", () => {
    expect(Object.keys(MESSAGES)).toHaveLength(19);
    for (const entry of Object.values(MESSAGES)) {
      expect(entry.ar.length).toBeGreaterThan(0);
      expect(entry.en.length).toBeGreaterThan(0);
    }
  });
});

describe("directionOf", () => {
  it.each([
    ["", "rtl"],
    ["   ", "rtl"],
    ["he-IL", "rtl"],
    [" Fa_IR ", "rtl"],
    ["ar", "rtl"],
    ["dv", "rtl"],
    ["en", "ltr"],
    ["en-US", "ltr"],
    ["fr_FR", "ltr"],
    ["ja", "ltr"],
    ["12345", "rtl"],
    ["x", "rtl"],
    ["not a tag", "rtl"],
  ])("%j is %s", (locale, direction) => {
    expect(directionOf(locale)).toBe(direction);
  });
});
