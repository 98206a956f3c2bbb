// Tells a cashier's deliberate press of a payment key (1 to 4) from the same
// digits inside a barcode scanner's burst. A keyboard-wedge scanner types a
// code as a run of keys at most 80 ms apart, ended by Enter; the scan bridge
// turns such a run into a scan, and its digits reach the shortcut listener
// like typed ones. So a payment key is not acted on when it is pressed, but
// once the run of keys around it has ended, and only when that run cannot
// have been a scanner's: no Enter in it and fewer keys than the shortest
// code the bridge accepts.

/** Keys further apart than this belong to different runs (the scan bridge's gap). */
export const SCANNER_KEY_GAP_MS = 80;
/** Quiet time after the last key of a run before a payment key in it is acted on. */
export const PICK_SETTLE_MS = 100;
/** A run with this many keys is taken for a scanner even without its Enter. */
export const SCANNER_MIN_KEYS = 6;
/**
 * A settle timer that fires this much later than asked says that the page was
 * busy: key events may be waiting behind it, so it waits once more.
 */
export const LATE_TIMER_MS = 40;
/** How often a late timer waits again before the run is decided all the same. */
export const MAX_LATE_WAITS = 10;

export interface GateClock {
  now(): number;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const PAGE_CLOCK: GateClock = {
  now: () => performance.now(),
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface GateKey {
  /** The key value, as `KeyboardEvent.key`. */
  readonly key: string;
  /** When the key went down, as `KeyboardEvent.timeStamp`. */
  readonly timeStamp: number;
  /** True for the automatic repeats of a held key. */
  readonly repeat: boolean;
  /** True when this key would pick a payment method (a 1 to 4 while the payment dialog is open). */
  readonly pick: boolean;
}

interface Run {
  lastAt: number;
  keys: number;
  enter: boolean;
  /** The first payment key of the run. */
  pick: string | null;
}

export class MethodKeyGate {
  private run: Run | null = null;
  private timer: unknown = null;
  private due = 0;
  private lateWaits = 0;

  /** `onPick` gets the key of a deliberate press, once its run is over. */
  constructor(
    private readonly onPick: (key: string) => void,
    private readonly clock: GateClock = PAGE_CLOCK,
  ) {}

  /** Feeds every key that goes down on the page, in order. */
  keyDown(key: GateKey): void {
    const run = this.run;
    if (run !== null && key.timeStamp - run.lastAt >= 0 && key.timeStamp - run.lastAt <= SCANNER_KEY_GAP_MS) {
      run.lastAt = key.timeStamp;
      run.keys += 1;
      if (key.key === "Enter") run.enter = true;
      if (run.pick === null && key.pick && !key.repeat) run.pick = key.key;
    } else {
      // The previous run is over, whatever its timer says.
      this.finish();
      this.run = {
        lastAt: key.timeStamp,
        keys: 1,
        enter: key.key === "Enter",
        pick: key.pick && !key.repeat ? key.key : null,
      };
    }
    if (this.run!.pick !== null) {
      this.lateWaits = 0;
      this.arm();
    }
  }

  /** Forgets a pending press (the screen goes away). */
  dispose(): void {
    this.disarm();
    this.run = null;
  }

  private arm(): void {
    this.disarm();
    this.due = this.clock.now() + PICK_SETTLE_MS;
    this.timer = this.clock.setTimeout(() => this.settle(), PICK_SETTLE_MS);
  }

  private disarm(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  private settle(): void {
    this.timer = null;
    if (this.clock.now() - this.due > LATE_TIMER_MS && this.lateWaits < MAX_LATE_WAITS) {
      // The page was busy; keys of the same run may not have been delivered yet.
      this.lateWaits += 1;
      this.arm();
      return;
    }
    this.finish();
  }

  /** Decides the current run: a deliberate press is passed on, a scanner's digits are dropped. */
  private finish(): void {
    this.disarm();
    const run = this.run;
    this.run = null;
    if (run === null || run.pick === null) return;
    if (run.enter || run.keys >= SCANNER_MIN_KEYS) return;
    this.onPick(run.pick);
  }
}
