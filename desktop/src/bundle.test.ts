// @vitest-environment node
import { execFile } from "node:child_process";
import { mkdtemp, readdir, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import { Window } from "happy-dom";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

const projectDir = dirname(dirname(fileURLToPath(import.meta.url)));
const HASH = "[A-Za-z0-9_-]{8}";
const FILE_PATTERNS = {
  entry: new RegExp(`^assets/index-${HASH}\\.js$`),
  schemas: new RegExp(`^assets/schemas-${HASH}\\.js$`),
  native: new RegExp(`^assets/native-${HASH}\\.js$`),
  stylesheet: new RegExp(`^assets/index-${HASH}\\.css$`),
} as const;
type Part = keyof typeof FILE_PATTERNS;

let outDir = "";
let files: string[] = [];
const named = {} as Record<Part, string>;

async function text(file: string): Promise<string> {
  return readFile(join(outDir, file), "utf8");
}

function staticImports(code: string): string[] {
  return [...code.matchAll(/\b(?:from|import)\s*["'`]\.\/([^"'`]+)["'`]/g)].map((m) => `assets/${m[1]}`);
}

function dynamicImports(code: string): string[] {
  return [...code.matchAll(/\bimport\(\s*["'`]\.\/([^"'`]+)["'`]\s*\)/g)].map((m) => `assets/${m[1]}`);
}

beforeAll(async () => {
  outDir = await mkdtemp(join(tmpdir(), "zelqora-dist-"));
  // Build the way the native build does, through the command line, and
  // without the test runner's NODE_ENV so the libraries take their production form.
  const env = { ...process.env };
  delete env.NODE_ENV;
  await promisify(execFile)(
    process.execPath,
    [join(projectDir, "node_modules/vite/bin/vite.js"), "build", "--outDir", outDir, "--emptyOutDir", "--logLevel", "error"],
    { cwd: projectDir, env },
  );
  files = (await readdir(outDir, { recursive: true, withFileTypes: true }))
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath, entry.name).slice(outDir.length + 1).split("\\").join("/"))
    .sort();
  for (const part of Object.keys(FILE_PATTERNS) as Part[]) {
    const matches = files.filter((file) => FILE_PATTERNS[part].test(file));
    expect(matches, part).toHaveLength(1);
    named[part] = matches[0]!;
  }
}, 120_000);

afterAll(async () => {
  if (outDir !== "") await rm(outDir, { recursive: true, force: true });
});

describe("production build", () => {
  it("emits the page, three scripts with their maps and one stylesheet, nothing else", () => {
    const expected = [
      "index.html",
      named.entry,
      `${named.entry}.map`,
      named.schemas,
      `${named.schemas}.map`,
      named.native,
      `${named.native}.map`,
      named.stylesheet,
    ].sort();
    expect(files).toEqual(expected);
  });

  it("writes the page with exactly its three crossorigin references", async () => {
    const html = await text("index.html");
    const window = new Window({
      settings: { disableJavaScriptFileLoading: true, disableCSSFileLoading: true, disableJavaScriptEvaluation: true },
    });
    const doc = new window.DOMParser().parseFromString(html, "text/html");

    expect(html.startsWith("<!doctype html>")).toBe(true);
    expect(doc.documentElement.getAttribute("lang")).toBe("ar");
    expect(doc.documentElement.getAttribute("dir")).toBe("rtl");

    const head = [...doc.head.children].map((el) => el.outerHTML);
    expect(head).toEqual([
      '<meta charset="UTF-8">',
      '<meta name="viewport" content="width=device-width, initial-scale=1.0">',
      '<meta name="color-scheme" content="light dark">',
      "<title>Zelqora</title>",
      `<script type="module" crossorigin="" src="/${named.entry}"></script>`,
      `<link rel="modulepreload" crossorigin="" href="/${named.schemas}">`,
      `<link rel="stylesheet" crossorigin="" href="/${named.stylesheet}">`,
    ]);
    expect(doc.body.innerHTML.trim()).toBe('<div id="root"></div>');

    expect(html).not.toMatch(/<style\b/i);
    expect(html).not.toMatch(/<script(?![^>]*\bsrc=)[^>]*>/i);
    expect(html).not.toMatch(/\son[a-z]+=/i);
    expect(html).not.toContain("native-");
    await window.happyDOM.close();
  });

  it("shares Zod through the schemas chunk and reaches the adapter only by a preloaded dynamic import", async () => {
    const entry = await text(named.entry);
    const adapter = await text(named.native);
    const schemas = await text(named.schemas);

    expect(staticImports(entry)).toEqual([named.schemas]);
    expect(staticImports(adapter)).toEqual([named.schemas]);
    expect(staticImports(schemas)).toEqual([]);

    expect(dynamicImports(entry)).toEqual([named.native]);
    expect(dynamicImports(adapter)).toEqual([]);
    expect(dynamicImports(schemas)).toEqual([]);

    // The preload helper's dependency list for the adapter import.
    const deps = /__vite__mapDeps=[^\n]*?\[([^\]]*)\]/.exec(entry);
    expect(deps?.[1]?.split(",").map((dep) => dep.replace(/["'`]/g, ""))).toEqual([named.native, named.schemas]);
  });

  it("generates no code at run time outside Zod's guarded probe", async () => {
    const generatesCode = /\beval\s*\(|\bnew\s+Function\b|\bFunction\s*\(|=\s*Function\b/;
    expect(await text(named.entry)).not.toMatch(generatesCode);
    expect(await text(named.native)).not.toMatch(generatesCode);
  });

  it.each(["entry", "schemas", "native"] as const)("ends the %s chunk with its source map line", async (part) => {
    const file = named[part];
    const base = file.slice("assets/".length);
    const code = await text(file);
    expect(code.trimEnd().split("\n").at(-1)).toBe(`//# sourceMappingURL=${base}.map`);

    const map = JSON.parse(await text(`${file}.map`)) as {
      version: number;
      sources: string[];
      sourcesContent?: (string | null)[];
      ignoreList?: number[];
      x_google_ignoreList?: number[];
    };
    expect(map.version).toBe(3);
    expect(map.sourcesContent).toHaveLength(map.sources.length);
    expect(map.sourcesContent?.every((content) => typeof content === "string" && content.length > 0)).toBe(true);

    const ignored = new Set(map.ignoreList ?? map.x_google_ignoreList ?? []);
    const libraries = map.sources.flatMap((source, index) => (source.includes("/node_modules/") ? [index] : []));
    expect([...ignored].sort((a, b) => a - b)).toEqual(libraries);
    if (part === "schemas") {
      expect(map.sources.every((source) => source.includes("/node_modules/zod/"))).toBe(true);
    } else {
      expect(map.sources.some((source) => source.includes("/src/"))).toBe(true);
    }
  });
});
