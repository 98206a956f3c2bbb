import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

import { Window } from "happy-dom";
import { afterEach, describe, expect, it } from "vitest";

// The bridge is a classic script, not a module: the shell injects its text as
// it is, and a CommonJS-style loader gets its pieces through module.exports.
const SOURCE = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "scan-bridge.js"), "utf8");

interface KeyLike {
  code?: unknown;
  key?: string;
  shiftKey?: unknown;
  timeStamp?: unknown;
  target?: unknown;
}
type Outcome =
  | { accepted: false; reason?: "too_short" | "too_long" | "charset" | "human_key" }
  | { accepted: true; value: string; durationMs: number };
interface Buffer {
  maxGapMs: number;
  minLength: number;
  maxLength: number;
  chars: string[];
  firstAt: number | null;
  lastAt: number | null;
  reset(): void;
  push(event: KeyLike): Outcome;
}
interface Bridge {
  SCAN_EVENT_NAME: string;
  decodeEventCode(event: KeyLike | null | undefined): string | null;
  isEditableTarget(event: KeyLike | null | undefined): boolean;
  ScannerBuffer: new (options?: Record<string, unknown>) => Buffer;
  install(win: unknown): boolean;
}

/** Loads the script the way a CommonJS loader does: a function of `module`. */
function loadAsModule(): Bridge {
  const mod: { exports: unknown } = { exports: {} };
  new Function("module", "exports", SOURCE)(mod, mod.exports);
  return mod.exports as Bridge;
}

const bridge = loadAsModule();

// ---------------------------------------------------------------------------
// Key sequences and what the bridge makes of them.
//
// A key is [code, time stamp] or [code, time stamp, options]; `shift` is the
// event's shift flag, `key` the character the active layout typed (never
// read), `on` the element that has the focus (the page body otherwise).
// `outcomes` lists, in order, every outcome that is not plain collecting:
// rejections by reason, acceptances as { value, durationMs }.

type Focus = "body" | "input" | "checkbox" | "textarea" | "editable" | "button" | "select";
type Key = [code: string | undefined, t: number | undefined, opts?: { shift?: boolean; key?: string; on?: Focus }];
type Expected = string | { value: string; durationMs: number };
interface Case {
  name: string;
  keys: Key[];
  outcomes: Expected[];
}

const DIGITS = "1234567890";
const ENTER: Key[0] = "Enter";

/** Keys typed `gap` ms apart from `start`, one per character, then optionally Enter. */
function burst(text: string, start = 0, gap = 10, on?: Focus): Key[] {
  return [...text].map((ch, i): Key => [codeOf(ch), start + i * gap, on ? { on } : undefined]);
}
function codeOf(ch: string): string {
  if (/[0-9]/.test(ch)) return `Digit${ch}`;
  if (/[a-z]/.test(ch)) return `Key${ch.toUpperCase()}`;
  throw new Error(`no plain key for ${ch}`);
}

const SIXTY_FOUR = Array.from({ length: 64 }, (_, i) => DIGITS[i % 10]).join("");

const CASES: Case[] = [
  {
    name: "eight digits 10 ms apart, Enter 10 ms later",
    keys: [...burst("12345678"), [ENTER, 80]],
    outcomes: [{ value: "12345678", durationMs: 80 }],
  },
  {
    name: "a pause of exactly 80 ms keeps the burst",
    keys: [...burst("1234"), ...burst("5678", 110), [ENTER, 150]],
    outcomes: [{ value: "12345678", durationMs: 150 }],
  },
  {
    name: "a pause of 81 ms restarts the burst at the next key",
    keys: [...burst("1234"), ...burst("5678", 111), [ENTER, 151]],
    outcomes: ["too_short"],
  },
  {
    name: "after a pause of 81 ms six more characters are a burst of their own",
    keys: [...burst("12"), ...burst("345678", 91), [ENTER, 141.5]],
    outcomes: [{ value: "345678", durationMs: 50.5 }],
  },
  {
    name: "an Enter more than 80 ms after the last key",
    keys: [...burst("12345678"), [ENTER, 151]],
    outcomes: ["too_short"],
  },
  { name: "five characters", keys: [...burst("12345"), [ENTER, 50]], outcomes: ["too_short"] },
  { name: "six characters", keys: [...burst("123456"), [ENTER, 60]], outcomes: [{ value: "123456", durationMs: 60 }] },
  {
    name: "sixty-four characters",
    keys: [...burst(SIXTY_FOUR, 0, 1), [ENTER, 64]],
    outcomes: [{ value: SIXTY_FOUR, durationMs: 64 }],
  },
  {
    name: "a 65th character empties the buffer and the Enter finds nothing",
    keys: [...burst(`${SIXTY_FOUR}1`, 0, 1), [ENTER, 65]],
    outcomes: ["too_long", "too_short"],
  },
  { name: "an Enter alone", keys: [[ENTER, 500]], outcomes: ["too_short"] },
  {
    name: "a second Enter right after an accepted burst",
    keys: [...burst("123456"), [ENTER, 60], [ENTER, 70]],
    outcomes: [{ value: "123456", durationMs: 60 }, "too_short"],
  },
  {
    name: "Shift before the first character: an upper-case letter, timing from the letter",
    keys: [
      ["ShiftLeft", 0, { shift: true }],
      ["KeyA", 100, { shift: true }],
      ...burst("bc123", 110),
      [ENTER, 160],
    ],
    outcomes: [{ value: "Abc123", durationMs: 60 }],
  },
  {
    name: "Shift between digits keeps a burst alive without adding a character",
    keys: [...burst("123"), ["ShiftRight", 100, { shift: true }], ...burst("456", 180), [ENTER, 210]],
    outcomes: [{ value: "123456", durationMs: 210 }],
  },
  {
    name: "a Shift press more than 80 ms after the last key counts for the gap",
    keys: [...burst("123"), ["ShiftLeft", 101, { shift: true }], ...burst("456789", 111), [ENTER, 171]],
    outcomes: [{ value: "456789", durationMs: 60 }],
  },
  {
    name: "punctuation without Shift and the US symbols with it",
    keys: [
      ...["Minus", "Period", "Comma", "Slash"].map((code, i): Key => [code, i]),
      ...["Minus", "Equal", "Digit3", "Digit1", "Digit2", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8",
        "Digit9", "Digit0", "Slash", "Period", "Comma"].map((code, i): Key => [code, 4 + i, { shift: true }]),
      [ENTER, 19],
    ],
    outcomes: [{ value: "-.,/_+#!@$%^&*()?><", durationMs: 19 }],
  },
  {
    name: "with an Arabic layout the physical keys still give Latin letters and digits",
    keys: [
      ["KeyA", 0, { key: "ش" }],
      ["KeyB", 10, { key: "لا" }],
      ["KeyZ", 20, { key: "ئ" }],
      ["Digit1", 30, { key: "١" }],
      ["Digit2", 40, { key: "٢" }],
      ["KeyQ", 50, { shift: true, key: "َ" }],
      [ENTER, 60, { key: "Enter" }],
    ],
    outcomes: [{ value: "abz12Q", durationMs: 60 }],
  },
  {
    name: "Numpad digits ignore Shift; NumpadEnter ends a burst",
    keys: [
      ["Numpad7", 0],
      ["Numpad7", 10, { shift: true }],
      ["Numpad0", 20],
      ["Numpad9", 30, { shift: true }],
      ...burst("12", 40),
      ["NumpadEnter", 60],
    ],
    outcomes: [{ value: "770912", durationMs: 60 }],
  },
  {
    name: "NumpadAdd and NumpadDecimal are human keys",
    keys: [...burst("123"), ["NumpadAdd", 30], ...burst("456789", 40), ["NumpadDecimal", 100], [ENTER, 110]],
    outcomes: ["human_key", "human_key", "too_short"],
  },
  {
    name: "Equal without Shift resets the burst; with Shift it is a plus sign",
    keys: [...burst("123456"), ["Equal", 60], ...burst("789", 70), ["Equal", 100, { shift: true }], ...burst("12", 110), [ENTER, 130]],
    outcomes: ["human_key", { value: "789+12", durationMs: 60 }],
  },
  {
    name: "Space, Tab, Backspace, arrows and function keys are human keys",
    keys: [["Space", 0], ["Tab", 1], ["Backspace", 2], ["ArrowLeft", 3], ["F5", 4]],
    outcomes: ["human_key", "human_key", "human_key", "human_key", "human_key"],
  },
  {
    name: "a key without a code is a human key; a key without a time stamp counts as time 0 (no negative duration)",
    keys: [...burst("123456", 1000), [undefined, 1060], ...burst("123456", 2000), [ENTER, undefined]],
    outcomes: ["human_key", { value: "123456", durationMs: 0 }],
  },
  {
    name: "a code that decodes outside the barcode set fails the charset check",
    keys: [...burst("12345"), ["Key;", 50], [ENTER, 60]],
    outcomes: ["charset"],
  },
  // Focus in a text field: the keys go to the field and empty the buffer.
  {
    name: "a burst into a text input raises nothing",
    keys: [...burst("12345678", 0, 10, "input"), [ENTER, 80, { on: "input" }]],
    outcomes: [],
  },
  {
    name: "a burst into an input of another type raises nothing",
    keys: [...burst("12345678", 0, 10, "checkbox"), [ENTER, 80, { on: "checkbox" }]],
    outcomes: [],
  },
  {
    name: "a burst into a text area raises nothing",
    keys: [...burst("12345678", 0, 10, "textarea"), [ENTER, 80, { on: "textarea" }]],
    outcomes: [],
  },
  {
    name: "a burst into a content-editable element raises nothing",
    keys: [...burst("12345678", 0, 10, "editable"), [ENTER, 80, { on: "editable" }]],
    outcomes: [],
  },
  {
    name: "a key typed into a field empties the buffer",
    keys: [...burst("123"), ["Digit4", 30, { on: "input" }], ...burst("567890", 40), [ENTER, 100]],
    outcomes: [{ value: "567890", durationMs: 60 }],
  },
  {
    name: "a burst while a button has the focus",
    keys: [...burst("12345678", 0, 10, "button"), [ENTER, 80, { on: "button" }]],
    outcomes: [{ value: "12345678", durationMs: 80 }],
  },
  {
    name: "a burst while a select box has the focus",
    keys: [...burst("12345678", 0, 10, "select"), [ENTER, 80, { on: "select" }]],
    outcomes: [{ value: "12345678", durationMs: 80 }],
  },
];

const EDITABLE: ReadonlySet<Focus> = new Set(["input", "checkbox", "textarea", "editable"]);
const typesIntoField = (c: Case) => c.keys.some(([, , opts]) => opts?.on !== undefined && EDITABLE.has(opts.on));

function expectedOutcome(e: Expected): Outcome {
  return typeof e === "string"
    ? ({ accepted: false, reason: e } as Outcome)
    : { accepted: true, value: e.value, durationMs: e.durationMs };
}

function plainEvent([code, t, opts]: Key): KeyLike {
  return { code, timeStamp: t, shiftKey: opts?.shift ?? false, key: opts?.key ?? "" };
}

describe("ScannerBuffer.push", () => {
  // Keys into a text field never reach the buffer; those rows are run through
  // the installed listener below.
  it.each(CASES.filter((c) => !typesIntoField(c)).map((c) => [c.name, c] as const))("%s", (_name, c) => {
    const buffer = new bridge.ScannerBuffer();
    const seen = c.keys.map((key) => buffer.push(plainEvent(key))).filter((o) => o.accepted || o.reason !== undefined);
    expect(seen).toEqual(c.outcomes.map(expectedOutcome));
    // Every outcome leaves the buffer in a state the next burst can start from.
    expect(buffer.chars.length).toBeLessThanOrEqual(buffer.maxLength);
  });

  it("takes its limits from numeric options only", () => {
    expect(new bridge.ScannerBuffer()).toMatchObject({ maxGapMs: 80, minLength: 6, maxLength: 64, chars: [], firstAt: null, lastAt: null });
    expect(new bridge.ScannerBuffer({ maxGapMs: 30, minLength: "2", maxLength: 3 })).toMatchObject({
      maxGapMs: 30,
      minLength: 6,
      maxLength: 3,
    });
    const short = new bridge.ScannerBuffer({ minLength: 2, maxLength: 3, maxGapMs: 5 });
    const outcomes = ["Digit1", "Digit2", "Digit3", "Digit4", "Enter"].map((code, i) => short.push({ code, timeStamp: i * 5 }));
    expect(outcomes.filter((o) => o.accepted || o.reason !== undefined)).toEqual([
      { accepted: false, reason: "too_long" },
      { accepted: false, reason: "too_short" },
    ]);
  });
});

describe("decodeEventCode", () => {
  it.each([
    ["KeyA", false, "a"],
    ["KeyA", true, "A"],
    ["Digit0", false, "0"],
    ["Digit9", true, "("],
    ["Numpad7", false, "7"],
    ["Numpad7", true, "7"],
    ["NumpadAdd", false, null],
    ["Equal", false, null],
    ["Equal", true, "+"],
    ["Minus", false, "-"],
    ["Minus", true, "_"],
    ["Semicolon", true, null],
    ["Space", false, null],
    ["Enter", false, null],
    ["constructor", true, null],
    ["hasOwnProperty", false, null],
  ])("%s with shift %s → %s", (code, shift, expected) => {
    expect(bridge.decodeEventCode({ code, shiftKey: shift, key: "ش" })).toBe(expected);
  });

  it("counts Shift only when the flag is exactly true and survives a missing event", () => {
    expect(bridge.decodeEventCode({ code: "KeyA", shiftKey: 1 })).toBe("a");
    expect(bridge.decodeEventCode({ code: "Digit1", shiftKey: "true" })).toBe("1");
    expect(bridge.decodeEventCode({ code: 65 })).toBeNull();
    expect(bridge.decodeEventCode(undefined)).toBeNull();
    expect(bridge.decodeEventCode(null)).toBeNull();
  });
});

// ---------------------------------------------------------------------------
// The script as the shell injects it: a classic script run in a document.

const windows: Window[] = [];
afterEach(async () => {
  for (const win of windows.splice(0)) await win.happyDOM.close();
});

/** A fresh document with one element of each kind the table can focus. */
function page(): { win: Window; context: vm.Context; elements: Record<Focus, Element> } {
  const win = new Window({ url: "https://zelqora.test/index.html" });
  windows.push(win);
  const doc = win.document;
  doc.body.innerHTML = `
    <form><input id="input" type="text"></form>
    <input id="checkbox" type="checkbox">
    <textarea id="textarea"></textarea>
    <div id="editable" contenteditable="true"></div>
    <button id="button">Pay</button>
    <select id="select"><option>a</option></select>`;
  const byId = (id: string) => doc.getElementById(id) as unknown as Element;
  const elements: Record<Focus, Element> = {
    body: doc.body as unknown as Element,
    input: byId("input"),
    checkbox: byId("checkbox"),
    textarea: byId("textarea"),
    editable: byId("editable"),
    button: byId("button"),
    select: byId("select"),
  };
  // The script sees only what a page's global scope offers it.
  const context = vm.createContext({ window: win, document: doc });
  return { win, context, elements };
}

function runScript(context: vm.Context): void {
  new vm.Script(SOURCE, { filename: "scan-bridge.js" }).runInContext(context);
}

function keyDown(win: Window, target: Element, [code, t, opts]: Key) {
  const event = new win.KeyboardEvent("keydown", {
    code: code ?? "",
    key: opts?.key ?? "",
    shiftKey: opts?.shift ?? false,
    bubbles: true,
    cancelable: true,
  });
  Object.defineProperty(event, "timeStamp", { value: t });
  target.dispatchEvent(event as unknown as Event);
  return event;
}

interface Scan {
  detail: unknown;
  keys: string[];
  bubbles: boolean;
  cancelable: boolean;
  onWindow: boolean;
  custom: boolean;
}

function collectScans(win: Window): Scan[] {
  const scans: Scan[] = [];
  win.addEventListener("zelqora:scan", (event) => {
    const detail = (event as unknown as { detail: Record<string, unknown> }).detail;
    scans.push({
      detail,
      keys: Object.keys(detail),
      bubbles: event.bubbles,
      cancelable: event.cancelable,
      onWindow: event.target === win,
      custom: event instanceof win.CustomEvent,
    });
  });
  return scans;
}

describe("the installed bridge", () => {
  it.each(CASES.map((c) => [c.name, c] as const))("%s", (_name, c) => {
    const { win, context, elements } = page();
    runScript(context);
    const scans = collectScans(win);

    const prevented = c.keys.map((key) => keyDown(win, elements[key[2]?.on ?? "body"], key).defaultPrevented);

    const accepted = c.outcomes.filter((o) => typeof o !== "string");
    expect(scans.map((s) => s.detail)).toEqual(accepted);
    for (const scan of scans) {
      expect(scan).toMatchObject({ keys: ["value", "durationMs"], bubbles: false, cancelable: false, onWindow: true, custom: true });
    }
    // Only an accepted Enter loses its default action; every other key reaches the page as usual.
    const enters = c.keys.map(([code]) => code === "Enter" || code === "NumpadEnter");
    expect(prevented.filter(Boolean)).toHaveLength(accepted.length);
    prevented.forEach((wasPrevented, i) => {
      if (wasPrevented) expect(enters[i]).toBe(true);
    });
  });

  it("sees a key in the capture phase, before the focused element's own handlers", () => {
    const { win, context, elements } = page();
    runScript(context);
    const order: string[] = [];
    win.addEventListener("zelqora:scan", () => order.push("scan"));
    elements.button.addEventListener("keydown", (event) => {
      if ((event as KeyboardEvent).code === "Enter") order.push(`button:${event.defaultPrevented}`);
    });
    for (const key of [...burst("123456"), [ENTER, 60] as Key]) keyDown(win, elements.button, key);
    expect(order).toEqual(["scan", "button:true"]);
  });

  it("puts exactly its two names on the window and none in the global scope", () => {
    const { win, context } = page();
    const before = new Set(Object.keys(win));
    runScript(context);
    expect(Object.keys(context).sort()).toEqual(["document", "window"]);
    expect(Object.keys(win).filter((k) => !before.has(k)).sort()).toEqual(["__ZELQORA_SCAN_BRIDGE_INSTALLED", "__ZelqoraScanBridge"]);
    const handle = (win as unknown as Record<string, Record<string, unknown>>).__ZelqoraScanBridge!;
    expect(Object.keys(handle).sort()).toEqual(["ScannerBuffer", "SCAN_EVENT_NAME", "decodeEventCode", "isEditableTarget"].sort());
    expect(handle.SCAN_EVENT_NAME).toBe("zelqora:scan");
    expect((win as unknown as Record<string, unknown>).__ZELQORA_SCAN_BRIDGE_INSTALLED).toBe(true);
  });

  it("a second run in the same document adds no listener and replaces the handle", () => {
    const { win, context } = page();
    runScript(context);
    const first = (win as unknown as Record<string, unknown>).__ZelqoraScanBridge;
    runScript(context);
    const second = (win as unknown as Record<string, unknown>).__ZelqoraScanBridge;
    expect(second).toBeDefined();
    expect(second).not.toBe(first);

    const scans = collectScans(win);
    for (const key of [...burst("12345678"), [ENTER, 80] as Key]) keyDown(win, win.document.body as unknown as Element, key);
    expect(scans.map((s) => s.detail)).toEqual([{ value: "12345678", durationMs: 80 }]);
  });

  it("install answers false without a window or on a window that has the bridge", () => {
    const { win } = page();
    expect(bridge.install(undefined)).toBe(false);
    expect(bridge.install(null)).toBe(false);
    expect(bridge.install(win)).toBe(true);
    expect(bridge.install(win)).toBe(false);
    const scans = collectScans(win);
    for (const key of [...burst("123456"), [ENTER, 60] as Key]) keyDown(win, win.document.body as unknown as Element, key);
    expect(scans).toHaveLength(1);
  });
});

describe("isEditableTarget", () => {
  it("knows text fields by tag name and the content-editable flag only", () => {
    const { elements } = page();
    const editable = (target: unknown) => bridge.isEditableTarget({ target });
    expect(Object.fromEntries(Object.entries(elements).map(([name, el]) => [name, editable(el)]))).toEqual({
      body: false,
      input: true,
      checkbox: true,
      textarea: true,
      editable: true,
      button: false,
      select: false,
    });
    expect(editable({ tagName: "input" })).toBe(true);
    expect(editable({ tagName: "DIV", isContentEditable: "true" })).toBe(false);
    expect(editable({})).toBe(false);
    expect(editable(null)).toBe(false);
    expect(bridge.isEditableTarget(undefined)).toBe(false);
  });
});

describe("loading", () => {
  it("parses as a classic script", () => {
    expect(() => new vm.Script(SOURCE)).not.toThrow();
  });

  it("through a module loader exports the five pieces and installs nothing", () => {
    expect(Object.keys(bridge).sort()).toEqual(
      ["SCAN_EVENT_NAME", "ScannerBuffer", "decodeEventCode", "install", "isEditableTarget"].sort(),
    );
    expect(bridge.SCAN_EVENT_NAME).toBe("zelqora:scan");
    // The test environment has a window and a document; the loader path must leave them alone.
    const global = window as unknown as Record<string, unknown>;
    expect(global.__ZELQORA_SCAN_BRIDGE_INSTALLED).toBeUndefined();
    expect(global.__ZelqoraScanBridge).toBeUndefined();
  });
});
