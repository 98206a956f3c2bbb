// @vitest-environment node
import { readdir, readFile } from "node:fs/promises";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";

import { describe, expect, it } from "vitest";

const sourceDir = dirname(fileURLToPath(import.meta.url));

/** The client's own source files, tests and test helpers left out. */
async function sourceFiles(): Promise<string[]> {
  const entries = await readdir(sourceDir, { recursive: true, withFileTypes: true });
  return entries
    .filter((entry) => entry.isFile() && /\.(?:ts|tsx)$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name))
    .map((entry) => join(entry.parentPath, entry.name))
    .filter((file) => !relative(sourceDir, file).startsWith("test"));
}

/** Private-use code points, written out or as a JavaScript escape. */
const PRIVATE_USE = /\p{Co}|\\u(?:[eE][0-9a-fA-F]{3}|[fF][0-8][0-9a-fA-F]{2})|\\u\{(?:[fF]|10)[0-9a-fA-F]{4}\}/u;

describe("the client's texts", () => {
  // A private-use character has no glyph that fonts agree on: where the page's fonts lack one, it shows as an empty box.
  it("use no private-use character", async () => {
    const files = await sourceFiles();
    expect(files.length).toBeGreaterThan(20);
    const found: string[] = [];
    for (const file of files) {
      (await readFile(file, "utf8")).split("\n").forEach((line, index) => {
        if (PRIVATE_USE.test(line)) found.push(`${relative(sourceDir, file)}:${index + 1}: ${line.trim()}`);
      });
    }
    expect(found).toEqual([]);
  });
});
