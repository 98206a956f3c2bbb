import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { AppShell } from "../../../app/shell/AppShell";
import { createNoopPlatform } from "../../../platform";
import type { AuthSession, HttpRequestOptions, Platform } from "../../../platform";
import { closeDatabase } from "../../../store/db";
import { deferred } from "../../../test/deferred";
import { CashierView } from "../CashierView";
import { PICK_SETTLE_MS } from "../sale/methodKeyGate";
import { forgetLiveWorkingStates } from "../workingState";
import { fakeListLayout, scrollTo } from "../../../test/listLayout";
import { CustomerDisplayView, clockText } from "./CustomerDisplayView";
import { cartTotals, formatCents, stripRiyalSign, withRiyal, type PosCart } from "../sale/cart";
import { formatSar } from "../../../shared/money";
import { DEMO_PRODUCTS } from "../lists/catalog";
import {
  CUSTOMER_DISPLAY_CHANNEL,
  DEFAULT_STATE,
  displayStateOf,
  nextDisplayState,
  type CustomerDisplayState,
} from "./displayChannel";

/**
 * An in-page broadcast channel: every open object of a name receives a
 * structured copy of what another object of that name posts, never its own.
 */
class FakeChannel {
  static objects: FakeChannel[] = [];
  static posts: { from: FakeChannel; data: unknown }[] = [];
  onmessage: ((event: MessageEvent) => void) | null = null;
  closed = false;

  constructor(readonly name: string) {
    FakeChannel.objects.push(this);
  }

  postMessage(data: unknown) {
    if (this.closed) throw new Error("InvalidStateError");
    FakeChannel.posts.push({ from: this, data: structuredClone(data) });
    for (const other of FakeChannel.objects) {
      if (other === this || other.closed || other.name !== this.name) continue;
      const copy = structuredClone(data);
      queueMicrotask(() => {
        if (!other.closed) other.onmessage?.({ data: copy } as MessageEvent);
      });
    }
  }

  close() {
    this.closed = true;
  }

  static reset() {
    FakeChannel.objects = [];
    FakeChannel.posts = [];
  }
}

beforeEach(() => {
  FakeChannel.reset();
  vi.stubGlobal("BroadcastChannel", FakeChannel);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

/** Posts `data` from a channel object of the test's own (another window). */
async function postFromElsewhere(data: unknown) {
  const other = new FakeChannel(CUSTOMER_DISPLAY_CHANNEL);
  await act(async () => {
    other.postMessage(data);
  });
  other.close();
}

const offline = (): Platform => {
  const base = createNoopPlatform({ initialSession: null });
  return { ...base, http: { request: () => Promise.reject(new Error("offline")) } };
};

const shownItems = () =>
  [...document.querySelectorAll(".customer-display__table tbody tr")].map((row) =>
    [...row.querySelectorAll("td")].map((cell) => cell.textContent),
  );
const summary = () => [...document.querySelectorAll(".customer-display__summary-row")].map((row) => row.lastElementChild?.textContent);
const amountDue = () => document.querySelector(".customer-display__due-amount")?.textContent;

const SAMPLE_STATE: CustomerDisplayState = {
  items: [
    { id: "p1", name: "قميص", quantity: 1, priceSar: "185", totalSar: "185.00" },
    { id: "x", name: "قلم", quantity: 3, priceSar: "0.10", totalSar: "0.30" },
  ],
  subtotalSar: "1.00",
  vatSar: "2.00",
  totalSar: "3.00",
  storeName: "متجر آخر",
};

describe("the state the cashier sends", () => {
  it("lists the lines in cart order with plain unit prices and two-decimal line totals", () => {
    const [shirt, , tshirt] = DEMO_PRODUCTS;
    const cart: PosCart = [
      { product: shirt!, quantity: 2 },
      { product: { ...tshirt!, id: "pen", name: "قلم", price: "0.10" }, quantity: 3 },
      { product: { ...tshirt!, id: "flat", price: "185" }, quantity: 1 },
    ];
    expect(displayStateOf(cart)).toEqual({
      items: [
        { id: "p1", name: shirt!.name, quantity: 2, priceSar: "185.00", totalSar: "370.00" },
        { id: "pen", name: "قلم", quantity: 3, priceSar: "0.10", totalSar: "0.30" },
        { id: "flat", name: tshirt!.name, quantity: 1, priceSar: "185", totalSar: "185.00" },
      ],
      subtotalSar: formatCents(48_287n),
      vatSar: formatCents(7_243n),
      totalSar: formatCents(55_530n),
      storeName: "زيلقوران للأعمال التجارية",
    });
    expect(displayStateOf([])).toEqual({ ...DEFAULT_STATE, subtotalSar: formatCents(0n), vatSar: formatCents(0n), totalSar: formatCents(0n) });
  });

  // The cart cuts a price to whole cents; each line total is those cents times the quantity.
  it.each([
    ["185.999", 1, "185.99"],
    ["185.999", 2, "371.98"],
    ["1.005", 1, "1.00"],
    ["0.125", 3, "0.36"],
    ["0.10", 3, "0.30"],
    ["185", 1, "185.00"],
    ["4850.00", 200, "970000.00"],
  ])("a line of %s × %s shows %s, the cart's own cents", (price, quantity, total) => {
    const cart: PosCart = [{ product: { ...DEMO_PRODUCTS[0]!, price }, quantity }];
    expect(displayStateOf(cart).items[0]!.totalSar).toBe(total);
    expect(displayStateOf(cart).totalSar).toBe(formatCents(cartTotals(cart).totalCents));
    expect(formatCents(cartTotals(cart).totalCents)).toBe(formatSar(total));
  });
});

describe("the display's message handler", () => {
  it.each([
    ["a request", { type: "REQUEST_CURRENT_STATE" }],
    ["a text", "REQUEST_CURRENT_STATE"],
    ["null", null],
    ["a number", 3],
    ["an array", [SAMPLE_STATE]],
    ["a state without items", { ...SAMPLE_STATE, items: undefined }],
    ["a state with a line that is not one", { ...SAMPLE_STATE, items: [{ id: 1 }] }],
    ["a state without a total", { ...SAMPLE_STATE, totalSar: undefined }],
  ])("keeps the shown state for %s", (_what, data) => {
    expect(nextDisplayState(DEFAULT_STATE, data)).toBe(DEFAULT_STATE);
  });

  it("replaces the shown state whole, fewer items included", () => {
    expect(nextDisplayState(DEFAULT_STATE, SAMPLE_STATE)).toEqual(SAMPLE_STATE);
    const fewer = { ...SAMPLE_STATE, items: SAMPLE_STATE.items.slice(1) };
    expect(nextDisplayState(SAMPLE_STATE, fewer)).toEqual(fewer);
  });
});

describe("the customer display", () => {
  it("shows the default state, asks once for the current state, and follows every state it receives", async () => {
    render(<CustomerDisplayView />);
    expect(FakeChannel.posts.map((p) => p.data)).toEqual([{ type: "REQUEST_CURRENT_STATE" }]);
    expect(screen.getByText("زيلقوران للأعمال التجارية")).toBeTruthy();
    expect(screen.getByText("مرحباً بكم في متجرنا")).toBeTruthy();
    expect(summary()).toEqual(["0.00 ر.س", "0.00 ر.س"]);
    expect(amountDue()).toBe("0.00");

    await postFromElsewhere(SAMPLE_STATE);
    expect(shownItems()).toEqual([
      ["قميص", "1", "185 ر.س", "185.00 ر.س"],
      ["قلم", "3", "0.10 ر.س", "0.30 ر.س"],
    ]);
    expect(screen.getByText("متجر آخر")).toBeTruthy();

    // Another display's request changes nothing.
    await postFromElsewhere({ type: "REQUEST_CURRENT_STATE" });
    expect(shownItems()).toHaveLength(2);

    await postFromElsewhere({ ...SAMPLE_STATE, items: [] });
    expect(shownItems()).toEqual([]);
    expect(screen.getByText("يتم عرض المشتريات هنا مباشرة أثناء المسح")).toBeTruthy();
  });

  it("advances its clock once a second by replacing its text, touching nothing else", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    vi.setSystemTime(new Date(2026, 0, 5, 14, 7, 58));
    const { container } = render(<CustomerDisplayView />);
    const clockElement = container.querySelector(".customer-display__clock");
    const clock = () => clockElement?.textContent;
    expect(clock()).toBe(clockText(new Date(2026, 0, 5, 14, 7, 58)));
    expect(clock()).toMatch(/م/u);
    // WebKitGTK keeps its frame clock running after a text node changed in
    // place; a replaced one costs a single frame.
    const changes: MutationRecord[] = [];
    const observer = new MutationObserver((records) => changes.push(...records));
    observer.observe(container, { subtree: true, childList: true, characterData: true, attributes: true });
    const tick = async () => {
      await act(() => vi.advanceTimersByTimeAsync(1000));
      changes.push(...observer.takeRecords());
      const seen = new Set(
        changes.splice(0).map((record) => `${record.type} of ${record.target === clockElement ? "the clock" : "another node"}`),
      );
      expect([...seen]).toEqual(["childList of the clock"]);
    };
    await tick();
    expect(clock()).toBe(clockText(new Date(2026, 0, 5, 14, 7, 59)));
    await tick();
    expect(clock()).toBe(clockText(new Date(2026, 0, 5, 14, 8, 0)));
    observer.disconnect();
  });

  it("renders the rows of a long list in view and a few more; a row fades in when its item comes, not when scrolled to", async () => {
    let now = 10_000;
    vi.spyOn(performance, "now").mockImplementation(() => now);
    // 565 pixels of table, rows of 56: about 10 in view.
    fakeListLayout({ box: ".customer-display__table-wrap", height: 565, row: ".customer-display__row", rowHeight: 56 });
    render(<CustomerDisplayView />);
    const item = (index: number) => ({ id: `p${index}`, name: `صنف ${index}`, quantity: 1, priceSar: "1.00", totalSar: "1.00" });
    const items = Array.from({ length: 1000 }, (_, index) => item(index));
    const rows = () =>
      [...document.querySelectorAll<HTMLTableRowElement>(".customer-display__row")].map((row) => ({
        name: row.cells[0]!.textContent,
        fades: row.style.animation !== "none",
      }));

    await postFromElsewhere({ ...SAMPLE_STATE, items });
    expect(rows().length).toBeGreaterThan(9);
    expect(rows().length).toBeLessThan(40);
    expect(rows()[0]).toEqual({ name: "صنف 0", fades: true });
    expect(rows().every((row) => row.fades)).toBe(true);

    now += 1000;
    act(() => scrollTo(document.querySelector(".customer-display__table-wrap")!, 1000 * 56 - 565));
    expect(rows().length).toBeLessThan(40);
    expect(rows().at(-1)).toEqual({ name: "صنف 999", fades: false });
    expect(rows().some((row) => row.fades)).toBe(false);

    await postFromElsewhere({ ...SAMPLE_STATE, items: [...items, item(1000)] });
    expect(rows().at(-1)).toEqual({ name: "صنف 1000", fades: true });
    expect(rows().filter((row) => row.fades)).toHaveLength(1);
  });

  it("shows the default state where the page has no channel facility", () => {
    vi.stubGlobal("BroadcastChannel", undefined);
    render(<CustomerDisplayView />);
    expect(summary()).toEqual(["0.00 ر.س", "0.00 ر.س"]);
  });
});

describe("the cashier and the display together", () => {
  // The card, the cart line and the display show one unit at the price the cart charges for it.
  it.each([
    ["185.999", "185.99", "557.97"],
    ["١٨٥٫٩٩٩", "185.99", "557.97"],
    ["0.105", "0.10", "0.30"],
    ["12.5", "12.5", "37.50"],
    ["185", "185", "555.00"],
    ["6.50", "6.50", "19.50"],
  ])("an article priced %s shows %s a unit and %s for three", async (price, unit, three) => {
    const base = createNoopPlatform({ initialSession: null });
    const stock = [{ variant_id: "v1", product_title: "قميص", barcode: "1", sku: "S", price }];
    const request = (endpoint: string) => (endpoint === "pos/stock" ? Promise.resolve(stock) : Promise.reject(new Error("offline")));
    const cashier = render(<CashierView platform={{ ...base, http: { request: request as Platform["http"]["request"] } }} />);
    render(<CustomerDisplayView />);
    const card = await cashier.findByText("قميص", { selector: ".pos-product-card__title" }, { timeout: 5_000 });
    for (let i = 0; i < 3; i++) await act(async () => fireEvent.click(card));

    expect(document.querySelector(".pos-product-card__price")?.textContent).toBe(formatSar(unit));
    expect(document.querySelector(".pos-cart__item")?.firstElementChild?.children[1]?.textContent).toBe(`${formatSar(unit)} × 3`);
    expect(shownItems()).toEqual([["قميص", "3", `${unit} ر.س`, `${three} ر.س`]]);
    expect(amountDue()).toBe(stripRiyalSign(formatSar(three)));
  });

  it("sends every cart while a display is open, answers requests, and leaves the last cart on the display", async () => {
    const cashier = render(<CashierView platform={offline()} />);
    await act(async () => {});
    const display = render(<CustomerDisplayView />);
    await act(async () => {});
    // The display opened after the cashier: its request was answered with the empty cart.
    expect(amountDue()).toBe(stripRiyalSign(formatCents(0n)));

    const card = (name: string) => cashier.getByText(name, { selector: ".pos-product-card__title" });
    await act(async () => fireEvent.click(card("قميص أكسفورد كلاسيك أبيض")));
    await act(async () => fireEvent.click(card("حزام جلد طبيعي أسود")));
    expect(shownItems()).toEqual([
      ["قميص أكسفورد كلاسيك أبيض", "1", "185.00 ر.س", "185.00 ر.س"],
      ["حزام جلد طبيعي أسود", "1", "85.00 ر.س", "85.00 ر.س"],
    ]);
    // 270.00 carries 35.217… of VAT: 35.22 on the display as on the receipt.
    expect(summary()).toEqual([withRiyal(formatCents(23_478n)), withRiyal(formatCents(3_522n))]);

    // A second display's request is answered with the current cart.
    const before = FakeChannel.posts.length;
    await postFromElsewhere({ type: "REQUEST_CURRENT_STATE" });
    expect(FakeChannel.posts.slice(before + 1).map((p) => (p.data as CustomerDisplayState).items.length)).toEqual([2]);

    // Leaving the cashier closes its object and sends nothing: the display keeps the cart.
    const posted = FakeChannel.posts.length;
    cashier.unmount();
    await act(async () => {});
    expect(FakeChannel.posts.length).toBe(posted);
    expect(shownItems()).toHaveLength(2);

    // The cashier opened again sends its empty cart.
    render(<CashierView platform={offline()} />);
    await act(async () => {});
    expect(shownItems()).toEqual([]);
    display.unmount();
    expect(FakeChannel.objects.filter((o) => !o.closed)).toHaveLength(1);
  });

  it("posts a change of the cart only while a display is open; a display that opens gets the whole cart", async () => {
    const cashier = render(<CashierView platform={offline()} />);
    await act(async () => {});
    const card = (name: string) => cashier.getByText(name, { selector: ".pos-product-card__title" });
    const states = () => FakeChannel.posts.filter((p) => !("type" in (p.data as object))).map((p) => (p.data as CustomerDisplayState).items.length);
    await act(async () => fireEvent.click(card("قميص أكسفورد كلاسيك أبيض")));
    await act(async () => fireEvent.click(card("حزام جلد طبيعي أسود")));
    expect(states()).toEqual([]);
    // The cashier has one channel object, whatever the cart did.
    expect(FakeChannel.objects).toHaveLength(1);

    const display = render(<CustomerDisplayView />);
    await act(async () => {});
    expect(shownItems().map(([name]) => name)).toEqual(["قميص أكسفورد كلاسيك أبيض", "حزام جلد طبيعي أسود"]);
    await act(async () => fireEvent.click(card("تي شيرت قطن مصري أسود")));
    expect(shownItems()).toHaveLength(3);
    expect(states()).toEqual([2, 3]);

    // The display closes: it says so, and the cart's changes stay at the till.
    display.unmount();
    await act(async () => {});
    await act(async () => fireEvent.click(card("قميص أكسفورد كلاسيك أبيض")));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "تفريغ" })));
    expect(states()).toEqual([2, 3]);

    // Of two displays, the one left open keeps following the cart when the other closes.
    const first = render(<CustomerDisplayView />);
    const second = render(<CustomerDisplayView />);
    await act(async () => {});
    first.unmount();
    await act(async () => {});
    await act(async () => fireEvent.click(card("حزام جلد طبيعي أسود")));
    expect(states().at(-1)).toBe(1);
    expect(shownItems().map(([name]) => name)).toEqual(["حزام جلد طبيعي أسود"]);
    second.unmount();
  });
});

describe("the display and the frame's cashier state", () => {
  const SESSION: AuthSession = {
    token: "at_test",
    user: { id: "u1", name: "نورة الحربي", email: "n@example.test", role: "cashier", permissions: ["inventory:read"] },
    tenant: { id: "t1", name: "متجر", subdomain: "shop" },
    register: { id: "reg_1", name: "كاشير 1" },
  };

  afterEach(() => {
    forgetLiveWorkingStates();
    closeDatabase();
  });

  it("follows the cart while another tab is shown: a sale that completes there empties the display", async () => {
    vi.stubGlobal("indexedDB", new IDBFactory());
    const sale = deferred<unknown>();
    const base = createNoopPlatform({ initialSession: SESSION });
    const request = async (endpoint: string, _options?: HttpRequestOptions) => {
      if (endpoint.endsWith("/sales")) return sale.promise;
      throw new Error("offline");
    };
    const platform: Platform = { ...base, http: { request: request as Platform["http"]["request"] } };
    render(<AppShell platform={platform} session={SESSION} apiBaseUrl="https://shop.example/api" onSaveUrl={() => undefined} />);
    const display = render(<CustomerDisplayView />);
    const shirt = await screen.findByText("قميص أكسفورد كلاسيك أبيض", { selector: ".pos-product-card__title" });
    await act(async () => fireEvent.click(shirt));
    expect(shownItems()).toEqual([["قميص أكسفورد كلاسيك أبيض", "1", "185.00 ر.س", "185.00 ر.س"]]);

    // Paid in cash; the server takes its time, and the cashier opens the inventory meanwhile.
    fireEvent.keyDown(window, { key: "F1" });
    fireEvent.keyDown(window, { key: "1" });
    await act(() => new Promise((resolve) => setTimeout(resolve, PICK_SETTLE_MS + 30)));
    fireEvent.click(screen.getByRole("button", { name: /إدارة المخزون/ }));
    expect(document.querySelector(".pos-layout")).toBeNull();
    // A display opened now is answered with the cart, though no cashier screen is shown.
    display.unmount();
    render(<CustomerDisplayView />);
    await act(async () => {});
    expect(shownItems()).toEqual([["قميص أكسفورد كلاسيك أبيض", "1", "185.00 ر.س", "185.00 ر.س"]]);

    await act(async () => sale.resolve({ receipt_number: "RCP-1" }));
    await waitFor(() => expect(shownItems()).toEqual([]));
    expect(amountDue()).toBe(stripRiyalSign(formatCents(0n)));
  });
});
