import { afterEach, describe, expect, it } from "vitest";

import { applyDocumentLocale, pickLocale } from "./document";

describe("pickLocale", () => {
  it.each([
    ["ar-SA", "ar"],
    ["AR", "ar"],
    ["en-US", "en"],
    ["EN_gb", "en"],
    ["  en  ", "en"],
    ["fr-FR", "ar"],
    ["", "ar"],
    ["english", "ar"],
  ])("%j gives %s", (preferred, locale) => {
    expect(pickLocale(preferred)).toBe(locale);
  });
});

describe("applyDocumentLocale", () => {
  afterEach(() => {
    document.documentElement.setAttribute("lang", "ar");
    document.documentElement.setAttribute("dir", "rtl");
  });

  it.each([
    ["en", "en", "ltr"],
    ["  en-US ", "en-US", "ltr"],
    ["ar", "ar", "rtl"],
    ["   ", "ar", "rtl"],
    ["he-IL", "he-IL", "rtl"],
  ])("%j sets lang %s and dir %s", (locale, lang, dir) => {
    applyDocumentLocale(locale);
    expect(document.documentElement.getAttribute("lang")).toBe(lang);
    expect(document.documentElement.getAttribute("dir")).toBe(dir);
  });
});
