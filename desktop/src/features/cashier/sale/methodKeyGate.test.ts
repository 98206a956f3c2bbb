import { describe, expect, it } from "vitest";

import { MAX_LATE_WAITS, MethodKeyGate, PICK_SETTLE_MS, type GateClock } from "./methodKeyGate";

/** A clock whose time moves only when told, firing due timers in order. */
function fakeClock() {
  let now = 1_000;
  let nextId = 1;
  const timers = new Map<number, { at: number; callback: () => void }>();
  const clock: GateClock = {
    now: () => now,
    setTimeout: (callback, ms) => {
      const id = nextId++;
      timers.set(id, { at: now + ms, callback });
      return id;
    },
    clearTimeout: (id) => void timers.delete(id as number),
  };
  /** Moves the time on by `ms`; timers due meanwhile fire at their own time, or `lateBy` later. */
  const advance = (ms: number, lateBy = 0) => {
    const end = now + ms;
    for (;;) {
      const due = [...timers.entries()].filter(([, t]) => t.at + lateBy <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (due === undefined) break;
      timers.delete(due[0]);
      now = Math.max(now, due[1].at + lateBy);
      due[1].callback();
    }
    now = end;
  };
  return { clock, advance, now: () => now, pending: () => timers.size };
}

/** A gate whose payment keys are 1 to 4 (the payment dialog open). */
function setup() {
  const time = fakeClock();
  const picks: string[] = [];
  const gate = new MethodKeyGate((key) => picks.push(key), time.clock);
  /** Presses the keys `gapMs` apart, starting now. "\n" stands for Enter. */
  const type = (keys: string[], gapMs: number, repeat = false) => {
    keys.forEach((key, i) => {
      if (i > 0) time.advance(gapMs);
      gate.keyDown({ key, timeStamp: time.now(), repeat, pick: ["1", "2", "3", "4"].includes(key) });
    });
  };
  return { time, picks, gate, type };
}

const chars = (text: string) => [...text].map((c) => (c === "\n" ? "Enter" : c));

describe("the payment-key gate", () => {
  it("passes on a single press once the keyboard has been quiet after it, not before", () => {
    const { time, picks, type } = setup();
    type(["2"], 0);
    time.advance(PICK_SETTLE_MS - 1);
    expect(picks).toEqual([]);
    time.advance(1);
    expect(picks).toEqual(["2"]);
    time.advance(1_000);
    expect(picks).toEqual(["2"]);
  });

  it.each([
    ["a barcode with Enter at scanner speed", chars("6281000000021\n"), 10],
    ["a barcode with Enter at the bridge's slowest speed", chars("4321004\n"), 80],
    ["a short code ended by Enter", chars("12\n"), 15],
    ["six keys without Enter", chars("123412"), 20],
    ["a burst led by a payment digit", chars("1628100\n"), 5],
  ])("drops the digits of %s", (_what, keys, gap) => {
    const { time, picks, type } = setup();
    type(keys, gap);
    time.advance(2_000);
    expect(picks).toEqual([]);
  });

  it.each([
    ["F1, 1, 1 at key-repeat speed", ["F1", "1", "1"], 35, ["1"]],
    ["two different digits in quick succession", ["3", "1"], 40, ["3"]],
    ["a digit after a letter typed by hand", ["a", "4"], 60, ["4"]],
  ])("passes on the first payment key of %s", (_what, keys, gap, expected) => {
    const { time, picks, type } = setup();
    type(keys, gap);
    time.advance(2_000);
    expect(picks).toEqual(expected);
  });

  it("takes separate presses further apart than the scanner gap one by one", () => {
    const { time, picks, type } = setup();
    type(["1"], 0);
    time.advance(90);
    // The next key begins a run of its own, so the first is decided at once.
    type(["2"], 0);
    expect(picks).toEqual(["1"]);
    time.advance(PICK_SETTLE_MS);
    expect(picks).toEqual(["1", "2"]);
  });

  it("ignores the automatic repeats of a held key but not its first press", () => {
    const { time, picks, gate, type } = setup();
    type(["1"], 0);
    time.advance(500);
    for (let i = 0; i < 10; i += 1) {
      gate.keyDown({ key: "1", timeStamp: time.now(), repeat: true, pick: true });
      time.advance(33);
    }
    time.advance(1_000);
    expect(picks).toEqual(["1"]);
  });

  it("waits again when its timer fired late, so that keys still on their way can join the run", () => {
    const { time, picks, gate } = setup();
    const at = time.now();
    gate.keyDown({ key: "1", timeStamp: at, repeat: false, pick: true });
    // The page was busy: the timer fires 200 ms late, before the rest of the
    // burst (typed 10 ms apart) is delivered.
    time.advance(PICK_SETTLE_MS + 200, 200);
    expect(picks).toEqual([]);
    for (const [i, key] of chars("628100\n").entries()) gate.keyDown({ key, timeStamp: at + 10 * (i + 1), repeat: false, pick: key === "2" });
    time.advance(2_000);
    expect(picks).toEqual([]);
  });

  it("gives up waiting after a few late timers and decides", () => {
    const { time, picks, type } = setup();
    type(["4"], 0);
    for (let i = 0; i <= MAX_LATE_WAITS; i += 1) time.advance(PICK_SETTLE_MS + 100, 100);
    expect(picks).toEqual(["4"]);
  });

  it("keys that pick nothing arm no timer, and dispose forgets a pending press", () => {
    const { time, picks, gate, type } = setup();
    type(chars("abc"), 20);
    expect(time.pending()).toBe(0);
    time.advance(200);
    type(["1"], 0);
    expect(time.pending()).toBe(1);
    gate.dispose();
    time.advance(1_000);
    expect(picks).toEqual([]);
    expect(time.pending()).toBe(0);
  });
});
