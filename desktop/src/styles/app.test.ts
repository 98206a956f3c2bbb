// @vitest-environment node
import { readFile } from "node:fs/promises";

import postcss, { type Rule } from "postcss";
import { describe, expect, it } from "vitest";

const root = postcss.parse(await readFile(new URL("./app.css", import.meta.url), "utf8"));

describe("stylesheet", () => {
  it("declares the custom properties and colour schemes on the root", () => {
    const declarations: Record<string, string> = {};
    root.walkRules(":root", (rule) => {
      rule.walkDecls((decl) => {
        declarations[decl.prop] = decl.value;
      });
    });
    expect(declarations).toEqual({
      "--zq-space-1": ".25rem",
      "--zq-space-2": ".5rem",
      "--zq-space-3": "1rem",
      "--zq-space-4": "2rem",
      "--zq-radius": ".5rem",
      "--zq-font": '"Segoe UI", "Noto Sans Arabic", "Tahoma", system-ui, sans-serif',
      "--zq-ink": "#1d1b17",
      "--zq-ink-muted": "#6b655c",
      "--zq-surface": "#fbf9f5",
      "--zq-line": "#ded7cb",
      "--zq-accent": "#0f6b5c",
      "--zq-danger": "#9b2c2c",
      "color-scheme": "light dark",
    });
  });

  it("never redefines the custom properties elsewhere, not even for a dark scheme", () => {
    const elsewhere: string[] = [];
    root.walkDecls(/^--zq-/, (decl) => {
      const rule = decl.parent as Rule;
      if (rule.selector !== ":root" || rule.parent?.type !== "root") elsewhere.push(decl.toString());
    });
    expect(elsewhere).toEqual([]);
    expect(root.toString()).not.toMatch(/prefers-color-scheme/);
  });

  it("gives no rule to the classes the screens carry without styling", () => {
    const unstyled = /\.(boot__card|boot__title|boot__lead|boot__checking|boot--blocked)(?![\w-])/;
    const offending: string[] = [];
    root.walkRules((rule) => {
      if (unstyled.test(rule.selector)) offending.push(rule.selector);
    });
    expect(offending).toEqual([]);
  });

  it("keeps the scroll bars of the cart's lines and of wide tables on screen, and never clips a table", () => {
    const declarations = (selector: string) => {
      const found: Record<string, string> = {};
      root.walkRules((rule) => {
        if (rule.selectors.includes(selector)) rule.walkDecls((decl) => void (found[decl.prop] = decl.value));
      });
      return found;
    };
    for (const box of [".pos-cart__items", ".data-table-container"]) {
      // The engine draws its own bars over the content and fades them out; a
      // styled bar stays while there is more to see. Either standard property
      // below would make the engine ignore the styled bar.
      expect(declarations(`${box}::-webkit-scrollbar`)).toMatchObject({ width: expect.any(String), height: expect.any(String) });
      expect(declarations(`${box}::-webkit-scrollbar-thumb`)).toHaveProperty("background");
      expect(declarations(box)).not.toHaveProperty("scrollbar-width");
      expect(declarations(box)).not.toHaveProperty("scrollbar-color");
    }
    const table = declarations(".data-table-container");
    expect(table["overflow-x"]).toBe("auto");
    expect(table).not.toHaveProperty("overflow");
  });
});
