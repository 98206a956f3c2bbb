// The cashier screen's checkout, shifts, held carts, returns and keyboard
// map, with a platform whose server and devices record what reaches them.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";

import { createNoopPlatform } from "../../platform";
import { deferred } from "../../test/deferred";
import type { AuthSession, HttpRequestOptions, Platform } from "../../platform";
import { CashierView, SCAN_EVENT_NAME, SEARCH_DEBOUNCE_MS, scanNotFoundWhileSilentText } from "./CashierView";
import { Connection, watchConnection } from "../../shared/connection";
import { closeDatabase } from "../../store/db";
import { outboxOf } from "../../store/outbox";
import { formatCents, withRiyal } from "./sale/cart";
import { PICK_SETTLE_MS } from "./sale/methodKeyGate";
import { buildSaleReceipt, paperCents } from "../../devices/printerDocuments";
import { SAMPLE_SHIFT } from "./shift/shift";
import { CashierWorkingState, type StoredWorkingState } from "./workingState";
import { NOT_ANSWERED_STATUS } from "./sale/checkout";
import { DATABASE_UNUSABLE_NOTICE } from "./lists/DatabaseNotice";
import { DEMO_PRODUCTS } from "./lists/catalog";

beforeEach(() => {
  vi.stubGlobal("BroadcastChannel", undefined);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const SESSION: AuthSession = {
  token: "at_test",
  user: { id: "u1", name: "نورة الحربي", email: "n@example.test", role: "cashier", permissions: [] },
  tenant: { id: "t1", name: "متجر", subdomain: "shop" },
  register: { id: "reg_1", name: "كاشير 1" },
};

type Route = (endpoint: string, options: HttpRequestOptions | undefined) => unknown;

/** Server calls, drawer kicks and prints in the order they reach the platform. */
function fakePlatform(route: Route, session: AuthSession | null = SESSION) {
  const steps: string[] = [];
  const base = createNoopPlatform({ initialSession: session });
  const request = vi.fn(async (endpoint: string, options?: HttpRequestOptions) => {
    if (!endpoint.startsWith("pos/stock")) steps.push(`${options?.method ?? "GET"} ${endpoint}`);
    return route(endpoint, options);
  });
  const openCashDrawer = vi.fn(async (...args: unknown[]) => {
    steps.push(`drawer(${args.length})`);
  });
  const printRaw = vi.fn(async (_data: Uint8Array) => {
    steps.push("print");
  });
  const platform: Platform = {
    ...base,
    http: { request: request as Platform["http"]["request"] },
    printer: { ...base.printer, openCashDrawer, printRaw },
  };
  const sales = () => request.mock.calls.filter(([endpoint]) => endpoint.endsWith("/sales"));
  return { platform, steps, request, openCashDrawer, printRaw, sales };
}

/** A server without working sessions that stores sales under receipt numbers. */
const salesServer =
  (answer: () => unknown = () => ({ receipt_number: "RCP-1", order_id: "o1" })): Route =>
  (endpoint) => {
    if (endpoint.endsWith("/sales")) return answer();
    throw new Error("offline");
  };

const key = (value: string, init: KeyboardEventInit = {}) => fireEvent.keyDown(window, { key: value, ...init });
/** A deliberate press of a payment key: nothing follows it within the scanner window. */
const pressPaymentKey = async (value: string) => {
  key(value);
  await act(() => new Promise((resolve) => setTimeout(resolve, PICK_SETTLE_MS + 30)));
};
const card = (name: string) => screen.getByText(name, { selector: ".pos-product-card__title" });
const cartNames = () => [...document.querySelectorAll(".pos-cart__item")].map((line) => line.firstElementChild?.firstElementChild?.textContent);
const dialogTitles = () => [...document.querySelectorAll(".modal-card h3")].map((h) => h.textContent);
const statusText = () => screen.queryByRole("status")?.textContent ?? null;
/** The status line's colour: the fault style (red) or the success style (green). */
const statusTone = () => {
  const colour = (screen.queryByRole("status") as HTMLElement | null)?.style.color;
  return colour === "#b3261e" ? "error" : colour === "#137333" ? "done" : colour;
};
const scan = (value: string) =>
  act(() => {
    window.dispatchEvent(new CustomEvent(SCAN_EVENT_NAME, { detail: { value, durationMs: 40 } }));
  });
const shiftButtonText = () => screen.getByTitle("إدارة الوردية ومطابقة النقدية (F9)").textContent;
const summaryLines = () => [...document.querySelectorAll('[data-role="shift-summary"] p')].map((p) => p.textContent);
const wait = (ms: number) => act(() => new Promise((resolve) => setTimeout(resolve, ms)));

/** Renders the screen and waits until it knows its register (or that it has none). */
async function renderScreen(platform: Platform, steps: string[]) {
  render(<CashierView platform={platform} />);
  await waitFor(() => expect(steps.some((s) => s.endsWith("/working-session") || s === "GET pos/registers")).toBe(true));
}

const SHIRT = "قميص أكسفورد كلاسيك أبيض";
const TSHIRT = "تي شيرت قطن مصري أسود";
const JEANS = "بنطال جينز سليم كحلي";
const PAYMENT_TITLE = "إتمام الدفع - الفاتورة";

/** Gives the page a database of its own for one test. */
function keptOnTheTill() {
  vi.stubGlobal("indexedDB", new IDBFactory());
  onTestFinished(() => closeDatabase());
}

describe("checkout", () => {
  it("a cash sale by F1 and 1: posts once, opens the drawer, prints the receipt, counts the sale and empties the cart", async () => {
    const { platform, steps, request, printRaw } = fakePlatform(salesServer());
    await renderScreen(platform, steps);
    fireEvent.click(card(SHIRT));
    fireEvent.click(card(SHIRT));
    fireEvent.click(card(TSHIRT));
    key("F1");
    expect(dialogTitles()).toEqual([PAYMENT_TITLE]);
    expect(document.querySelector('[data-role="amount-due"]')?.textContent).toBe(withRiyal(formatCents(46_500n)));
    expect([...document.querySelectorAll(".modal-body button")].map((b) => b.textContent)).toEqual([
      "💵 نقدي [1]",
      "💳 مدى / بطاقة [2]",
      "📱 Apple Pay [3]",
      "➗ دفع مجزأ [4]",
    ]);

    await pressPaymentKey("1");
    await waitFor(() => expect(dialogTitles()).toEqual([]));
    expect(statusTone()).toBe("done");
    expect(steps.filter((s) => !s.endsWith("working-session"))).toEqual(["POST pos/registers/reg_1/sales", "drawer(0)", "print"]);
    const [, init] = request.mock.calls.find(([endpoint]) => endpoint.endsWith("/sales"))!;
    expect(init?.headers?.["Idempotency-Key"]).toMatch(/^pos_sale_\d{13}_\d{1,3}$/);
    expect(init?.body).toEqual({
      items: [
        { variant_id: "p1", quantity: 2 },
        { variant_id: "p3", quantity: 1 },
      ],
      payments: [{ method: "cash", amount: "465.00" }],
    });
    expect([...printRaw.mock.calls[0]![0]]).toEqual([
      ...buildSaleReceipt({
        shiftNumber: 42,
        cashierName: SAMPLE_SHIFT.cashierName,
        receiptNumber: "RCP-1",
        methodLabel: "نقدي (Cash)",
        totalCents: 46_500n,
        vatCents: 6_065n,
      }),
    ]);
    expect(statusText()).toBe(`تمت معالجة الفاتورة RCP-1 بنجاح ودفع ${withRiyal(formatCents(46_500n))} عبر نقدي (Cash)`);
    expect(cartNames()).toEqual([]);

    key("F9");
    expect(summaryLines()).toContain(`مبيعات نقدية: ${withRiyal(formatCents(65_000n + 46_500n))}`);
    expect(summaryLines()).toContain(`مبيعات بطاقة وشبكة: ${withRiyal(formatCents(80_000n))}`);
  });

  it("a split sale by its button with the server down: no drawer, a LOCAL- receipt, counted as card", async () => {
    keptOnTheTill();
    const { platform, steps, printRaw } = fakePlatform(() => Promise.reject(new Error("offline")));
    await renderScreen(platform, steps);
    fireEvent.click(card(SHIRT));
    fireEvent.click(screen.getByTitle("إتمام الدفع واختيار الطريقة (F1)"));
    fireEvent.click(screen.getByRole("button", { name: "➗ دفع مجزأ [4]" }));
    await waitFor(() => expect(statusText()).toBe(`تم إتمام البيع محلياً (${withRiyal(formatCents(18_500n))}) — سيُرسل للسيرفر عند الاتصال`));
    // The server was not told: a fault, not a success.
    expect(statusTone()).toBe("error");
    expect(steps.filter((s) => !s.endsWith("working-session"))).toEqual(["POST pos/registers/reg_1/sales", "print"]);
    const lines = new TextDecoder().decode(printRaw.mock.calls[0]![0]).split("\n");
    expect(lines[4]).toMatch(/^Receipt: LOCAL-\d{13}$/);
    expect(lines[5]).toBe("Method: تقسيم دفع (Split)");
    key("F9");
    expect(summaryLines()).toContain(`مبيعات بطاقة وشبكة: ${withRiyal(formatCents(80_000n + 18_500n))}`);
  });

  it("without a register posts nothing and still completes; it says the sale waits for a register of this store", async () => {
    keptOnTheTill();
    // The server answers, and the store has no register.
    const { platform, steps } = fakePlatform((endpoint) => (endpoint === "pos/registers" ? [] : Promise.reject(new Error("offline"))), null);
    await renderScreen(platform, steps);
    fireEvent.click(card(SHIRT));
    key("F1");
    fireEvent.click(screen.getByRole("button", { name: "💳 مدى / بطاقة [2]" }));
    await waitFor(() =>
      expect(statusText()).toBe(`تم إتمام البيع محلياً (${withRiyal(formatCents(18_500n))}) — ينتظر نقطة بيع لهذا المتجر لدى الخادم، وسيُرسل حين تتوفر`),
    );
    expect(statusTone()).toBe("error");
    expect(steps).toEqual(["GET pos/registers", "print"]);
  });

  it("✕, إلغاء and Escape close the dialog and change nothing; F1 needs a cart", async () => {
    const { platform, steps } = fakePlatform(salesServer());
    await renderScreen(platform, steps);
    key("F1");
    expect(dialogTitles()).toEqual([]);
    fireEvent.click(card(SHIRT));
    for (const close of [() => fireEvent.click(screen.getByRole("button", { name: "✕" })), () => fireEvent.click(screen.getByRole("button", { name: "إلغاء" })), () => key("Escape")]) {
      key("F1");
      expect(dialogTitles()).toEqual([PAYMENT_TITLE]);
      close();
      expect(dialogTitles()).toEqual([]);
    }
    await wait(PICK_SETTLE_MS + 30);
    expect(cartNames()).toEqual([SHIRT]);
    expect(statusText()).toBeNull();
    expect(steps.filter((s) => !s.endsWith("working-session"))).toEqual([]);
  });
});

describe("checkout guards", () => {
  it("a second click or key while a checkout runs posts and counts nothing more", async () => {
    const answer = deferred<unknown>();
    const { platform, steps, sales, printRaw } = fakePlatform(salesServer(() => answer.promise));
    await renderScreen(platform, steps);
    fireEvent.click(card(SHIRT));
    key("F1");
    const cash = screen.getByRole("button", { name: "💵 نقدي [1]" });
    fireEvent.click(cash);
    fireEvent.click(cash);
    fireEvent.click(screen.getByRole("button", { name: "💳 مدى / بطاقة [2]" }));
    await pressPaymentKey("1");
    expect(sales()).toHaveLength(1);
    await act(async () => answer.resolve({ receipt_number: "RCP-2" }));
    await waitFor(() => expect(dialogTitles()).toEqual([]));
    expect(sales()).toHaveLength(1);
    expect(printRaw).toHaveBeenCalledTimes(1);
    key("F9");
    expect(summaryLines()).toContain(`مبيعات نقدية: ${withRiyal(formatCents(65_000n + 18_500n))}`);
    expect(summaryLines()).toContain(`مبيعات بطاقة وشبكة: ${withRiyal(formatCents(80_000n))}`);
  });

  it("the dialog says the sale is being sent; closed meanwhile, the status line says so until the outcome replaces it", async () => {
    const answer = deferred<unknown>();
    const { platform, steps, sales } = fakePlatform(salesServer(() => answer.promise));
    await renderScreen(platform, steps);
    fireEvent.click(card(SHIRT));
    key("F1");
    const sending = () => document.querySelector('[data-role="sale-sending"]')?.textContent ?? null;
    expect(sending()).toBeNull();
    await pressPaymentKey("1");
    await waitFor(() => expect(sales()).toHaveLength(1));
    expect(sending()).toBe("جارٍ إرسال البيع وإتمامه… يُرجى الانتظار");
    expect([...document.querySelectorAll<HTMLButtonElement>(".modal-body button")].every((b) => b.disabled)).toBe(true);
    expect(statusText()).toBeNull();

    key("Escape");
    expect(dialogTitles()).toEqual([]);
    const underway = `جارٍ إتمام البيع (${withRiyal(formatCents(18_500n))}) — لا تسجّله مرة أخرى، ستظهر نتيجته هنا`;
    expect(statusText()).toBe(underway);
    // Opened again while the sale runs, the dialog still says so; closed by its button, the line stays.
    key("F1");
    expect(sending()).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "إلغاء" }));
    expect(statusText()).toBe(underway);

    await act(async () => answer.resolve({ receipt_number: "RCP-9" }));
    await waitFor(() => expect(statusText()).toBe(`تمت معالجة الفاتورة RCP-9 بنجاح ودفع ${withRiyal(formatCents(18_500n))} عبر نقدي (Cash)`));
    expect(cartNames()).toEqual([]);
    expect(sales()).toHaveLength(1);
  });

  it("an article scanned while a checkout runs stays in the cart after it", async () => {
    const answer = deferred<unknown>();
    const { platform, steps, sales } = fakePlatform(salesServer(() => answer.promise));
    await renderScreen(platform, steps);
    fireEvent.click(card(SHIRT));
    key("F1");
    fireEvent.click(screen.getByRole("button", { name: "💵 نقدي [1]" }));
    await waitFor(() => expect(sales()).toHaveLength(1));
    await scan("628100100103");
    fireEvent.click(card(SHIRT));
    // Scans are looked up one after another, after the screen's own requests: the T-shirt arrives in a moment.
    await waitFor(() => expect(cartNames()).toEqual([SHIRT, TSHIRT]));
    await act(async () => answer.resolve({ receipt_number: "RCP-3" }));
    await waitFor(() => expect(statusText()).toMatch(/^تمت معالجة الفاتورة RCP-3/));
    // One shirt was sold; the second shirt and the T-shirt came later.
    expect([...document.querySelectorAll(".pos-cart__item")].map((l) => l.textContent)).toHaveLength(2);
    expect(document.querySelector(".pos-cart__header > span")?.textContent).toBe("سلة المبيعات (2)");
    expect(cartNames()).toEqual([SHIRT, TSHIRT]);
    expect((sales()[0]![1]?.body as { items: unknown }).items).toEqual([{ variant_id: "p1", quantity: 1 }]);
  });

  it.each([
    ["held", () => key("F2")],
    ["emptied", () => fireEvent.click(screen.getByRole("button", { name: "تفريغ" }))],
  ])("a cart %s behind the payment dialog cannot be checked out", async (_what, empty) => {
    const { platform, steps, sales } = fakePlatform(salesServer());
    await renderScreen(platform, steps);
    fireEvent.click(card(SHIRT));
    key("F1");
    empty();
    expect(dialogTitles()).toEqual([]);
    await pressPaymentKey("1");
    // An article scanned now does not bring the old dialog back.
    await scan("628100100103");
    await pressPaymentKey("1");
    expect(sales()).toEqual([]);
    await waitFor(() => expect(cartNames()).toEqual([TSHIRT]));
  });

  it("the digits of a scanner burst never pick a payment method; the scanned article still arrives", async () => {
    const { platform, steps, sales } = fakePlatform(salesServer());
    await renderScreen(platform, steps);
    fireEvent.click(card(SHIRT));
    key("F1");
    await wait(PICK_SETTLE_MS);
    // The burst as the shortcut listener sees it, keys microseconds apart.
    for (const c of "628100100103") key(c);
    key("Enter");
    await scan("628100100103");
    await wait(PICK_SETTLE_MS * 3);
    expect(sales()).toEqual([]);
    expect(dialogTitles()).toEqual([PAYMENT_TITLE]);
    expect(cartNames()).toEqual([SHIRT, TSHIRT]);
    // A deliberate press afterwards still pays.
    await pressPaymentKey("3");
    await waitFor(() => expect(sales()).toHaveLength(1));
  });

  it("holding or resuming waits for no checkout: neither runs while one does", async () => {
    const answer = deferred<unknown>();
    const { platform, steps } = fakePlatform(salesServer(() => answer.promise));
    await renderScreen(platform, steps);
    fireEvent.click(card(TSHIRT));
    key("F2");
    fireEvent.click(card(SHIRT));
    key("F1");
    fireEvent.click(screen.getByRole("button", { name: "💵 نقدي [1]" }));
    key("F2");
    fireEvent.click(screen.getByTitle("الفواتير المعلقة في الانتظار (F2)"));
    fireEvent.click(screen.getByRole("button", { name: "استرجاع للسلة" }));
    expect(cartNames()).toEqual([SHIRT]);
    expect(screen.getByTitle("الفواتير المعلقة في الانتظار (F2)").textContent).toBe("📋 المعلقة (1) [F2]");
    await act(async () => answer.resolve({ receipt_number: "RCP-4" }));
    await waitFor(() => expect(cartNames()).toEqual([]));
    // Afterwards the held cart comes back as usual.
    fireEvent.click(screen.getByRole("button", { name: "استرجاع للسلة" }));
    expect(cartNames()).toEqual([TSHIRT]);
  });
  it("the shift does not close while a checkout runs, and no checkout starts while the shift closes", async () => {
    const sale = deferred<unknown>();
    const close = deferred<unknown>();
    const { platform, steps, sales, printRaw } = fakePlatform((endpoint) => {
      if (endpoint.endsWith("/working-session")) return { started: true, session: { id: "ws_1" } };
      if (endpoint.endsWith("/sales")) return sale.promise;
      if (endpoint.endsWith("/close")) return close.promise;
      throw new Error("offline");
    });
    await renderScreen(platform, steps);
    await waitFor(() => expect(steps).toContain("POST pos/registers/reg_1/working-session"));
    fireEvent.click(card(SHIRT));
    key("F1");
    fireEvent.click(screen.getByRole("button", { name: "💵 نقدي [1]" }));
    await waitFor(() => expect(sales()).toHaveLength(1));

    key("F9");
    fireEvent.change(screen.getByPlaceholderText("المبلغ الفعلي في الدرج"), { target: { value: "835.00" } });
    const closeButton = screen.getByRole("button", { name: "إقفال الوردية وطباعة Z-Report" });
    fireEvent.click(closeButton);
    await wait(20);
    expect(steps.filter((s) => s.endsWith("/close"))).toEqual([]);
    expect(printRaw).not.toHaveBeenCalled();

    await act(async () => sale.resolve({ receipt_number: "RCP-5" }));
    await waitFor(() => expect(statusText()).toMatch(/^تمت معالجة الفاتورة RCP-5/));
    expect(summaryLines()).toContain(`مبيعات نقدية: ${withRiyal(formatCents(18_500n))}`);
    printRaw.mockClear();

    // Pressed again, the close runs. The shift is closed at the till before
    // the close goes out: nothing more is sold into it meanwhile, and the
    // dialog shows the shift being closed until the close has run.
    fireEvent.click(closeButton);
    await waitFor(() => expect(steps).toContain("POST pos/sessions/ws_1/close"));
    expect(shiftButtonText()).toBe("فتح وردية جديدة [F9]");
    expect(dialogTitles()).toEqual(["إقفال الوردية #42 ومطابقة النقدية"]);
    fireEvent.click(card(TSHIRT));
    key("F1");
    await pressPaymentKey("2");
    expect(cartNames()).toEqual([]);
    expect(dialogTitles()).toEqual(["إقفال الوردية #42 ومطابقة النقدية"]);
    await act(async () => close.resolve({ closed: true }));
    await waitFor(() => expect(statusText()).toBe("تم إقفال الوردية #42 بنجاح وطباعة تقرير الـ Z-Report"));
    expect(sales()).toHaveLength(1);
    expect(printRaw).toHaveBeenCalledTimes(1);
    expect(new TextDecoder().decode(printRaw.mock.calls[0]![0])).toMatch(/^\u001b@\u001ba\u0001\*\*\* Z-REPORT/);
    expect(dialogTitles()).toEqual([]);
  });
});

describe("late answers", () => {
  it.each([
    ["emptied with تفريغ", () => fireEvent.click(screen.getByRole("button", { name: "تفريغ" }))],
    ["emptied line by line", () => fireEvent.click(screen.getByRole("button", { name: "-" }))],
  ])("a sale that completes after its cart was %s leaves the next customer's cart alone", async (_how, empty) => {
    const answer = deferred<unknown>();
    const { platform, steps, sales } = fakePlatform(salesServer(() => answer.promise));
    await renderScreen(platform, steps);
    // Customer A: one shirt, paid in cash; the server is slow.
    fireEvent.click(card(SHIRT));
    key("F1");
    fireEvent.click(screen.getByRole("button", { name: "💵 نقدي [1]" }));
    await waitFor(() => expect(sales()).toHaveLength(1));
    // The cashier leaves the dialog and empties the cart.
    key("Escape");
    empty();
    expect(cartNames()).toEqual([]);
    // Customer B: the same shirt and a T-shirt.
    fireEvent.click(card(SHIRT));
    fireEvent.click(card(TSHIRT));
    await act(async () => answer.resolve({ receipt_number: "RCP-A" }));
    await waitFor(() => expect(statusText()).toMatch(/^تمت معالجة الفاتورة RCP-A/));
    expect(cartNames()).toEqual([SHIRT, TSHIRT]);
    expect(document.querySelector(".pos-cart__header > span")?.textContent).toBe("سلة المبيعات (2)");
    // A's sale still counts in the shift.
    key("F9");
    expect(summaryLines()).toContain(`مبيعات نقدية: ${withRiyal(formatCents(65_000n + 18_500n))}`);
  });

  it.each([
    ["the shift was closed", false],
    ["the shift was closed and the next one opened", true],
  ])("a working-session answer that arrives after %s changes nothing", async (_when, reopen) => {
    const session = deferred<unknown>();
    const { platform, steps } = fakePlatform((endpoint, options) => {
      if (endpoint.endsWith("/working-session")) return session.promise;
      if (endpoint.endsWith("/open-day")) return { session: { id: "ws_day" } };
      if (endpoint.endsWith("/scan")) return { variant_id: "v9", name: `from ${endpoint}`, price: "1.00", value: (options?.body as { value: string }).value };
      throw new Error("offline");
    });
    await renderScreen(platform, steps);
    key("F9");
    fireEvent.change(screen.getByPlaceholderText("المبلغ الفعلي في الدرج"), { target: { value: "1150.00" } });
    fireEvent.click(screen.getByRole("button", { name: "إقفال الوردية وطباعة Z-Report" }));
    await waitFor(() => expect(statusText()).toBe("تم إقفال الوردية #42 بنجاح وطباعة تقرير الـ Z-Report"));
    if (reopen) {
      key("F9");
      fireEvent.change(screen.getByLabelText("العهدة النقدية الافتتاحية (ر.س)"), { target: { value: "250" } });
      fireEvent.click(screen.getByRole("button", { name: "فتح الوردية" }));
      await waitFor(() => expect(statusText()).toBe("تم فتح الوردية #43 بعهدة نقدية 250.00 ر.س"));
    }

    await act(async () => session.resolve({ started: true, session: { id: "ws_late", opened_at: "2026-01-01T05:00:00Z", opening_float: "999.00" } }));
    await wait(20);
    const shiftButton = screen.getByTitle("إدارة الوردية ومطابقة النقدية (F9)");
    if (!reopen) {
      expect(shiftButton.textContent).toBe("فتح وردية جديدة [F9]");
      fireEvent.click(card(SHIRT));
      expect(cartNames()).toEqual([]);
      expect(dialogTitles()).toEqual(["فتح وردية جديدة"]);
    } else {
      expect(shiftButton.textContent).toBe("الوردية #43 [F9]");
      key("F9");
      expect(summaryLines()).toContain(`العهدة الافتتاحية: ${withRiyal("250.00")}`);
      key("Escape");
      // Scans still go to the new day's session.
      await scan("1234567");
      await waitFor(() => expect(steps.some((s) => s.endsWith("/scan"))).toBe(true));
      expect(steps.filter((s) => s.endsWith("/scan"))).toEqual(["POST pos/sessions/ws_day/scan"]);
    }
  });
});

describe("shifts", () => {
  const server: Route = (endpoint, options) => {
    if (endpoint.endsWith("/working-session")) return { started: true, session: { id: "ws_1" } };
    if (endpoint.endsWith("/close")) return { closed: true };
    if (endpoint.endsWith("/open-day")) return { session: { id: "ws_2" } };
    if (endpoint.endsWith("/scan")) return { variant_id: "v9", name: `from ${endpoint}`, price: "1.00", value: (options?.body as { value: string }).value };
    throw new Error("offline");
  };

  it("closes with the counted cash (once per press), prints the Z-report and keeps the cart; opens the next shift", async () => {
    const { platform, steps, request, printRaw } = fakePlatform(server);
    await renderScreen(platform, steps);
    await waitFor(() => expect(screen.getByTitle("إدارة الوردية ومطابقة النقدية (F9)").textContent).toBe("الوردية #42 [F9]"));
    fireEvent.click(card(SHIRT));

    key("F9");
    expect(dialogTitles()).toEqual(["إقفال الوردية #42 ومطابقة النقدية"]);
    expect(summaryLines()).toEqual([
      "الكاشير: نورة الحربي",
      "وقت الفتح: 08:00 ص",
      `العهدة الافتتاحية: ${withRiyal("500.00")}`,
      // A working session started: the sample shift's made-up figures are gone.
      `مبيعات نقدية: ${withRiyal(formatCents(0n))}`,
      `مبيعات بطاقة وشبكة: ${withRiyal(formatCents(0n))}`,
      `النقد المفترض وجوده في الدرج: ${withRiyal(formatCents(50_000n))}`,
    ]);
    const closeButton = screen.getByRole("button", { name: "إقفال الوردية وطباعة Z-Report" }) as HTMLButtonElement;
    const counted = screen.getByPlaceholderText("المبلغ الفعلي في الدرج");
    const problem = () => document.querySelector('[data-role="amount-problem"]')?.textContent ?? null;
    fireEvent.change(counted, { target: { value: "   " } });
    expect([closeButton.disabled, problem()]).toEqual([true, null]);
    // Never read in part: "1,15" is neither 1 nor 115.
    fireEvent.change(counted, { target: { value: "1,15" } });
    expect([closeButton.disabled, problem()]).toEqual([true, "فاصل الآلاف في غير موضعه، مثال: 1,000"]);
    fireEvent.change(counted, { target: { value: " 1,150.00 " } });
    expect([closeButton.disabled, problem()]).toEqual([false, null]);
    steps.length = 0;
    fireEvent.click(closeButton);
    fireEvent.click(closeButton);
    await waitFor(() => expect(statusText()).toBe("تم إقفال الوردية #42 بنجاح وطباعة تقرير الـ Z-Report"));
    expect(steps).toEqual(["POST pos/sessions/ws_1/close", "print"]);
    expect(request.mock.calls.find(([e]) => e.endsWith("/close"))?.[1]?.body).toEqual({ counted_cash: "1150.00" });
    const report = new TextDecoder().decode(printRaw.mock.calls[0]![0]).split("\n");
    expect(report[0]).toBe("\u001b@\u001ba\u0001*** Z-REPORT (SHIFT CLOSEOUT) ***");
    expect(report[1]).toBe("Shift: #42 | Cashier: نورة الحربي");
    expect(report[10]).toBe("Counted Cash:  1,150.00  SAR");
    expect(dialogTitles()).toEqual([]);

    // Closed: the cart stays but cannot be paid; an added article asks for a shift.
    expect(cartNames()).toEqual([SHIRT]);
    expect(screen.getByTitle("إتمام الدفع واختيار الطريقة (F1)").textContent).toBe("الوردية مغلقة - افتح الوردية أولاً");
    expect(screen.getByTitle("إدارة الوردية ومطابقة النقدية (F9)").textContent).toBe("فتح وردية جديدة [F9]");
    key("F1");
    expect(dialogTitles()).toEqual([]);
    fireEvent.click(card(TSHIRT));
    expect(dialogTitles()).toEqual(["فتح وردية جديدة"]);
    expect(cartNames()).toEqual([SHIRT]);
    expect(screen.getByText("الوردية الحالية مغلقة. أدخل الرصيد الافتتاحي للعهدة النقدية لبدء عمليات البيع والكاشير.")).toBeTruthy();

    const float = screen.getByLabelText("العهدة النقدية الافتتاحية (ر.س)") as HTMLInputElement;
    expect(float.value).toBe("500.00");
    const open = screen.getByRole("button", { name: "فتح الوردية" }) as HTMLButtonElement;
    steps.length = 0;
    fireEvent.change(float, { target: { value: "letters" } });
    expect([open.disabled, problem()]).toEqual([true, "أدخل أرقاماً فقط، دون حروف أو رموز أو مسافات"]);
    fireEvent.click(open);
    fireEvent.change(float, { target: { value: "" } });
    expect([open.disabled, problem()]).toEqual([true, null]);
    expect(steps).toEqual([]);
    fireEvent.change(float, { target: { value: "١٬٠٠٠" } });
    expect([open.disabled, problem()]).toEqual([false, null]);
    fireEvent.click(open);
    fireEvent.click(open);
    await waitFor(() => expect(statusText()).toBe("تم فتح الوردية #43 بعهدة نقدية 1000.00 ر.س"));
    expect(steps).toEqual(["POST pos/registers/reg_1/open-day"]);
    expect(request.mock.calls.find(([e]) => e.endsWith("/open-day"))?.[1]?.body).toEqual({ opening_float: "1000.00" });
    expect(screen.getByTitle("إدارة الوردية ومطابقة النقدية (F9)").textContent).toBe("الوردية #43 [F9]");
    key("F9");
    expect(summaryLines().slice(2)).toEqual([
      `العهدة الافتتاحية: ${withRiyal("1000.00")}`,
      `مبيعات نقدية: ${withRiyal(formatCents(0n))}`,
      `مبيعات بطاقة وشبكة: ${withRiyal(formatCents(0n))}`,
      `النقد المفترض وجوده في الدرج: ${withRiyal(formatCents(100_000n))}`,
    ]);
    // The counted-cash field was emptied by the close; the float keeps what was typed.
    expect((screen.getByPlaceholderText("المبلغ الفعلي في الدرج") as HTMLInputElement).value).toBe("");
    key("Escape");
    // The working session of the new day takes the scans.
    await scan("1234567");
    await waitFor(() => expect(steps).toContain("POST pos/sessions/ws_2/scan"));
  });

  it("closing the shift behind the payment dialog leaves nothing to pay", async () => {
    const { platform, steps, sales } = fakePlatform(salesServer());
    await renderScreen(platform, steps);
    fireEvent.click(card(SHIRT));
    key("F1");
    key("F9");
    expect(dialogTitles()).toEqual([PAYMENT_TITLE, "إقفال الوردية #42 ومطابقة النقدية"]);
    fireEvent.change(screen.getByPlaceholderText("المبلغ الفعلي في الدرج"), { target: { value: "0" } });
    fireEvent.click(screen.getByRole("button", { name: "إقفال الوردية وطباعة Z-Report" }));
    await waitFor(() => expect(dialogTitles()).toEqual([]));
    await pressPaymentKey("1");
    expect(sales()).toEqual([]);
  });
});

describe("held carts", () => {
  it("holds carts numbered by the list, newest first, resumes one in place of the cart, and F2 toggles the list", async () => {
    const { platform, steps } = fakePlatform(() => Promise.reject(new Error("offline")));
    await renderScreen(platform, steps);
    key("F2");
    expect(dialogTitles()).toEqual(["الفواتير المعلقة في الانتظار"]);
    expect(screen.getByText("لا توجد فواتير معلقة حالياً.")).toBeTruthy();
    key("F2");
    expect(dialogTitles()).toEqual([]);

    fireEvent.click(card(SHIRT));
    fireEvent.click(card(SHIRT));
    key("F2");
    expect(statusText()).toBe("تم تعليق الفاتورة بنجاح وحفظها في قائمة الانتظار");
    expect(cartNames()).toEqual([]);
    fireEvent.click(card(TSHIRT));
    fireEvent.click(screen.getByRole("button", { name: "تعليق" }));
    fireEvent.click(card("حزام جلد طبيعي أسود"));
    key("F2");
    expect(screen.getByTitle("الفواتير المعلقة في الانتظار (F2)").textContent).toBe("📋 المعلقة (3) [F2]");

    fireEvent.click(card("حذاء كاجوال جلد بني"));
    key("F2"); // holds the shoe as the fourth
    key("F2"); // the cart is empty now: opens the list
    const entries = () =>
      [...document.querySelectorAll('[data-role="held-cart"]')].map((entry) => [...entry.firstElementChild!.children].map((d) => d.textContent));
    expect(entries().map(([note]) => note)).toEqual(["عميل #4", "عميل #3", "عميل #2", "عميل #1"]);
    expect(entries()[3]![1]).toMatch(/ • 2 أصناف$/);
    expect(entries()[3]![2]).toBe(withRiyal(formatCents(37_000n)));

    // A cart on the counter is replaced by the resumed one.
    key("Escape");
    fireEvent.click(card(TSHIRT));
    key("F2");
    key("F2");
    const resume = [...document.querySelectorAll('[data-role="held-cart"]')].find((entry) => entry.textContent?.includes("عميل #1"))!;
    fireEvent.click(resume.querySelector("button")!);
    expect(statusText()).toBe("تم استرجاع سلة: عميل #1");
    expect(dialogTitles()).toEqual([]);
    expect(cartNames()).toEqual([SHIRT]);
    expect(document.querySelector(".pos-cart__header > span")?.textContent).toBe("سلة المبيعات (2)");
    key("F2");
    key("F2");
    expect(entries().map(([note]) => note)).toEqual(["عميل #5", "عميل #5", "عميل #4", "عميل #3", "عميل #2"]);
  });
});

describe("returns and the keyboard map", () => {
  it("shows the sample receipt on بحث whatever was typed, refunds once per press with the drawer, and closes clean", async () => {
    const { platform, steps } = fakePlatform(() => Promise.reject(new Error("offline")));
    await renderScreen(platform, steps);
    steps.length = 0;
    key("F3");
    expect(dialogTitles()).toEqual(["استرجاع واستبدال فاتورة (Refund)"]);
    fireEvent.click(screen.getByRole("button", { name: "بحث" }));
    expect(screen.getByText("تفاصيل الفاتورة #REC-2026-4201:")).toBeTruthy();
    expect(screen.getByText("التاريخ: اليوم 11:20 ص • طريقة الدفع: نقدي")).toBeTruthy();
    expect(screen.getByText("1 × 185.00 ر.س")).toBeTruthy();

    // Escape clears the field and hides the receipt.
    fireEvent.change(screen.getByPlaceholderText("مثال: REC-2026-4201"), { target: { value: "REC-1" } });
    key("Escape");
    key("F3");
    expect((screen.getByPlaceholderText("مثال: REC-2026-4201") as HTMLInputElement).value).toBe("");
    expect(screen.queryByText("تفاصيل الفاتورة #REC-2026-4201:")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "بحث" }));
    const refund = screen.getByRole("button", { name: "إرجاع واسترداد (185.00 ر.س)" });
    fireEvent.click(refund);
    fireEvent.click(refund);
    await waitFor(() => expect(statusText()).toBe("تم إرجاع الصنف بنجاح وصرف 185.00 ر.س نقداً للعميل وفتح الدرج"));
    expect(steps).toEqual(["drawer(0)"]);
    expect(dialogTitles()).toEqual([]);
    // The cash paid back left the drawer: the sales stay, the expected cash drops by 185.00.
    key("F9");
    expect(summaryLines()[3]).toBe(`مبيعات نقدية: ${withRiyal(formatCents(65_000n))}`);
    expect(summaryLines().slice(4)).toEqual([
      `مبيعات بطاقة وشبكة: ${withRiyal(formatCents(80_000n))}`,
      `مرتجعات نقدية: ${withRiyal(formatCents(18_500n))}`,
      `النقد المفترض وجوده في الدرج: ${withRiyal(formatCents(115_000n - 18_500n))}`,
    ]);
    key("Escape");

    // With the shift closed there is no shift to pay out of: the shift dialog opens, the drawer stays shut.
    key("F9");
    fireEvent.change(screen.getByPlaceholderText("المبلغ الفعلي في الدرج"), { target: { value: "965" } });
    fireEvent.click(screen.getByRole("button", { name: "إقفال الوردية وطباعة Z-Report" }));
    await waitFor(() => expect(dialogTitles()).toEqual([]));
    steps.length = 0;
    key("F3");
    fireEvent.click(screen.getByRole("button", { name: "بحث" }));
    fireEvent.click(screen.getByRole("button", { name: "إرجاع واسترداد (185.00 ر.س)" }));
    expect(dialogTitles()).toEqual(["فتح وردية جديدة"]);
    await wait(20);
    expect(steps).not.toContain("drawer(0)");
  });

  it("Escape closes the dialogs in order, suppressing only what it handles; F4 takes the focus to the search field", async () => {
    const { platform, steps } = fakePlatform(() => Promise.reject(new Error("offline")));
    await renderScreen(platform, steps);
    fireEvent.click(card(SHIRT));
    key("F3");
    key("F2"); // holds the cart
    key("F2"); // opens the list
    key("F9");
    key("F1"); // the cart is empty: nothing
    fireEvent.click(card(SHIRT));
    key("F1");
    expect(dialogTitles()).toEqual([PAYMENT_TITLE, "إقفال الوردية #42 ومطابقة النقدية", "الفواتير المعلقة في الانتظار", "استرجاع واستبدال فاتورة (Refund)"]);

    const field = screen.getByPlaceholderText("مثال: REC-2026-4201") as HTMLInputElement;
    field.focus();
    const search = screen.getByPlaceholderText("امسح الباركود أو ابحث بالاسم، الكود، SKU... [F4]") as HTMLInputElement;
    fireEvent.change(search, { target: { value: "جلد" } });
    expect(key("F4")).toBe(false);
    expect(document.activeElement).toBe(search);
    expect([search.selectionStart, search.selectionEnd]).toEqual([0, 3]);

    const remaining: string[][] = [];
    for (let i = 0; i < 4; i += 1) {
      expect(key("Escape")).toBe(false);
      remaining.push(dialogTitles() as string[]);
    }
    expect(remaining).toEqual([
      ["إقفال الوردية #42 ومطابقة النقدية", "الفواتير المعلقة في الانتظار", "استرجاع واستبدال فاتورة (Refund)"],
      ["الفواتير المعلقة في الانتظار", "استرجاع واستبدال فاتورة (Refund)"],
      ["استرجاع واستبدال فاتورة (Refund)"],
      [],
    ]);
    // With no dialog open Escape is left alone, and a digit is a digit.
    expect(key("Escape")).toBe(true);
    expect(key("1")).toBe(true);
  });
});

/** A failure of the HTTP port as the native adapter rejects it. */
const httpFailure = (status: number, body: string) => Object.assign(new Error(`HTTP Error ${status}: ${body}`), { status, body });
/** The HTTP port's time limit. */
const timedOut = () => Object.assign(new Error("لم يستجب الخادم خلال 10 ثوانٍ."), { name: "TimeoutError" });
const never = () => new Promise<never>(() => undefined);

/** Renders the screen with the requests reporting to `watcher`, as the page's platform does. */
async function renderWatched(platform: Platform, steps: string[], watcher: Connection) {
  render(<CashierView platform={watchConnection(platform, watcher)} connection={watcher} />);
  await waitFor(() => expect(steps.some((s) => s.endsWith("/working-session") || s === "GET pos/registers")).toBe(true));
}

describe("a till whose database cannot be opened", () => {
  beforeEach(() => {
    // Opening fails as on a full data folder.
    vi.stubGlobal("indexedDB", {
      open: () => {
        throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
      },
    });
  });

  it("says so from the start, and a sale the server does not take does not happen", async () => {
    const { platform, steps, sales, openCashDrawer, printRaw } = fakePlatform(salesServer(() => Promise.reject(timedOut())));
    await renderScreen(platform, steps);
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(DATABASE_UNUSABLE_NOTICE));
    fireEvent.click(card(SHIRT));
    key("F1");
    await pressPaymentKey("1");
    await waitFor(() => expect(statusText()).toBe(NOT_ANSWERED_STATUS));
    expect(sales()).toHaveLength(1);
    expect(cartNames()).toEqual([SHIRT]);
    expect(openCashDrawer).not.toHaveBeenCalled();
    expect(printRaw).not.toHaveBeenCalled();
    key("F9");
    expect(summaryLines()).toContain(`مبيعات نقدية: ${withRiyal(formatCents(65_000n))}`);
    key("Escape");
    // Still said after the sale.
    expect(screen.getByRole("alert").textContent).toBe(DATABASE_UNUSABLE_NOTICE);
  });

  it("completes a sale once the server has stored it", async () => {
    const { platform, steps, printRaw } = fakePlatform(salesServer());
    await renderScreen(platform, steps);
    fireEvent.click(card(SHIRT));
    key("F1");
    await pressPaymentKey("1");
    await waitFor(() => expect(statusText()).toMatch(/^تمت معالجة الفاتورة RCP-1 بنجاح/));
    expect(cartNames()).toEqual([]);
    expect(printRaw).toHaveBeenCalledOnce();
    expect(screen.getByRole("alert").textContent).toBe(DATABASE_UNUSABLE_NOTICE);
  });
});

describe("a sale the server refuses", () => {
  beforeEach(() => {
    vi.stubGlobal("indexedDB", new IDBFactory());
  });
  afterEach(() => closeDatabase());

  it.each([
    ["its error envelope's message", 422, '{"error":"validation_failed","message":"variant var_1003 is out of stock"}', "رفض الخادم البيع: variant var_1003 is out of stock"],
    ["its status when the body says nothing", 409, "", "رفض الخادم البيع: رمز الحالة 409"],
    ["its status when the envelope has no message", 400, '{"error":"bad_request"}', "رفض الخادم البيع: رمز الحالة 400"],
  ])("does not complete, and says so with %s", async (_what, status, body, text) => {
    const { platform, steps, sales, openCashDrawer, printRaw } = fakePlatform(salesServer(() => Promise.reject(httpFailure(status, body))));
    await renderScreen(platform, steps);
    fireEvent.click(card(SHIRT));
    fireEvent.click(card(TSHIRT));
    key("F1");
    await pressPaymentKey("1");
    await waitFor(() => expect(statusText()).toBe(text));
    expect(sales()).toHaveLength(1);
    expect(dialogTitles()).toEqual([]);
    expect(cartNames()).toEqual([SHIRT, TSHIRT]);
    expect(openCashDrawer).not.toHaveBeenCalled();
    expect(printRaw).not.toHaveBeenCalled();
    // Nothing of it is left to send, and the shift is as it was.
    expect(await outboxOf(platform).records()).toEqual([]);
    key("F9");
    expect(summaryLines()).toContain(`مبيعات نقدية: ${withRiyal(formatCents(65_000n))}`);
    expect(summaryLines()).toContain(`مبيعات بطاقة وشبكة: ${withRiyal(formatCents(80_000n))}`);
  });
});

/** The screen with a working session on a server whose scans hang, once a request went unanswered. */
async function silentWithWorkingSession() {
  const { platform, steps } = fakePlatform((endpoint) => {
    if (endpoint.endsWith("/working-session")) return { started: true, session: { id: "ws_1" } };
    if (endpoint.endsWith("/scan")) return never();
    throw new Error("offline");
  });
  const watcher = new Connection();
  await renderWatched(platform, steps, watcher);
  await waitFor(() => expect(steps).toContain("POST pos/registers/reg_1/working-session"));
  watcher.failed();
  return { steps, watcher };
}

describe("a server that does not answer", () => {
  beforeEach(() => {
    vi.stubGlobal("indexedDB", new IDBFactory());
  });
  afterEach(() => closeDatabase());

  it("holds one sale until its time limit; the next sale completes at once, recorded and not posted by the checkout", async () => {
    const first = deferred<never>();
    let salesAsked = 0;
    const { platform, steps, sales, printRaw } = fakePlatform((endpoint) => {
      if (!endpoint.endsWith("/sales")) throw new Error("offline");
      salesAsked += 1;
      return salesAsked === 1 ? first.promise : never();
    });
    const watcher = new Connection();
    await renderWatched(platform, steps, watcher);
    fireEvent.click(card(SHIRT));
    key("F1");
    await pressPaymentKey("2");
    await waitFor(() => expect(sales()).toHaveLength(1));
    // The first sale's request reaches its time limit.
    await act(async () => first.reject(timedOut()));
    await waitFor(() => expect(statusText()).toMatch(/^تم إتمام البيع محلياً/));
    expect(watcher.state).toBe("unreachable");

    fireEvent.click(card(TSHIRT));
    key("F1");
    await pressPaymentKey("2");
    await waitFor(() => expect(statusText()).toBe(`تم إتمام البيع محلياً (${withRiyal(formatCents(9_500n))}) — سيُرسل للسيرفر عند الاتصال`));
    expect(printRaw).toHaveBeenCalledTimes(2);
    expect(cartNames()).toEqual([]);
    // Both wait in the outbox, which sends them with its retries.
    expect((await outboxOf(platform).records()).map((r) => [r.status, JSON.parse(r.bodyText).payments[0].amount])).toEqual([
      ["pending", "185.00"],
      ["pending", "95.00"],
    ]);
    expect(sales()).toHaveLength(1);
  });

  it("scans look in the kept catalogue at once while the server is silent, and at the server again once it answers", async () => {
    const { steps, watcher } = await silentWithWorkingSession();
    await scan("628100100103");
    await scan("628100100101");
    await waitFor(() => expect(cartNames()).toEqual([TSHIRT, SHIRT]));
    expect(steps.filter((s) => s.endsWith("/scan"))).toEqual([]);
    // Answered again: the server is asked first.
    watcher.answered();
    await scan("628100100105");
    await waitFor(() => expect(steps).toContain("POST pos/sessions/ws_1/scan"));
  });

  it("tells at once of a code the kept catalogue lacks while the server is silent, and holds no scan after it", async () => {
    const { steps, watcher } = await silentWithWorkingSession();
    await scan("6299999999999");
    await scan("628100100101");
    await waitFor(() => expect(cartNames()).toEqual([SHIRT]));
    expect(statusText()).toBe(scanNotFoundWhileSilentText("6299999999999"));
    expect(statusTone()).toBe("error");
    expect(steps.filter((s) => s.endsWith("/scan"))).toEqual([]);
  });
});

describe("a sale's line once the till learns more of it", () => {
  beforeEach(() => {
    vi.stubGlobal("indexedDB", new IDBFactory());
  });
  afterEach(() => closeDatabase());

  it.each([
    ["stored", () => ({ receipt_number: "RCP-2" }), `حفظ الخادم البيع الذي تم محلياً (${withRiyal(formatCents(18_500n))})`, "done"],
    [
      "refused",
      () => Promise.reject(httpFailure(422, '{"error":"unknown_variant","message":"variant withdrawn"}')),
      `رفض الخادم البيع الذي تم محلياً (${withRiyal(formatCents(18_500n))})؛ تجده في قائمة المبيعات المرفوضة أعلى الشاشة`,
      "error",
    ],
  ])("a sale completed here is told as %s once the outbox's next attempt is answered so", async (_what, later, text, tone) => {
    let answer: () => unknown = () => Promise.reject(new Error("offline"));
    const { platform, steps } = fakePlatform((endpoint) => (endpoint.endsWith("/sales") ? answer() : Promise.reject(new Error("offline"))));
    await renderScreen(platform, steps);
    fireEvent.click(card(SHIRT));
    key("F1");
    await pressPaymentKey("1");
    await waitFor(() => expect(statusText()).toBe(`تم إتمام البيع محلياً (${withRiyal(formatCents(18_500n))}) — سيُرسل للسيرفر عند الاتصال`));
    answer = later;
    await act(() => outboxOf(platform).drain(true));
    await waitFor(() => expect(statusText()).toBe(text));
    expect(statusTone()).toBe(tone);
  });

  it("a sale the server stored without a receipt number is told as stored, not as waiting", async () => {
    const { platform, steps } = fakePlatform(salesServer(() => ({ order_id: "o1" })));
    await renderScreen(platform, steps);
    fireEvent.click(card(SHIRT));
    key("F1");
    await pressPaymentKey("1");
    await waitFor(() => expect(statusText()).toBe(`حفظ الخادم البيع الذي تم محلياً (${withRiyal(formatCents(18_500n))})`));
    expect(statusTone()).toBe("done");
  });

  it.each([
    [
      "the receipt",
      { print: "print job on the default printer failed: lp exited with status 1: lp: Error - The printer is not responding." },
      "لم يُطبع الإيصال: print job on the default printer failed: lp exited with status 1: lp: Error - The printer is not responding.",
    ],
    [
      "the drawer pulse and the receipt",
      { drawer: "drawer pulse on the default printer failed: lp could not be started", print: "print job on the default printer failed: lp could not be started" },
      "لم يُفتح درج النقدية: drawer pulse on the default printer failed: lp could not be started؛ ولم يُطبع الإيصال: print job on the default printer failed: lp could not be started",
    ],
  ])("a sale whose %s the print system refused says so, with the reason, in the fault style", async (_what, failures: { drawer?: string; print?: string }, told) => {
    const { platform, steps, openCashDrawer, printRaw } = fakePlatform(salesServer());
    if (failures.drawer !== undefined) openCashDrawer.mockImplementation(() => Promise.reject(failures.drawer));
    if (failures.print !== undefined) printRaw.mockImplementation(() => Promise.reject(failures.print));
    await renderScreen(platform, steps);
    fireEvent.click(card(SHIRT));
    key("F1");
    await pressPaymentKey("1");
    await waitFor(() => expect(statusText()).toBe(`حفظ الخادم الفاتورة RCP-1 ودفع ${withRiyal(formatCents(18_500n))} عبر نقدي (Cash)، لكن ${told}`));
    expect(statusTone()).toBe("error");
    // The sale stands: the cart is emptied.
    expect(cartNames()).toEqual([]);
  });
});

describe("a sales endpoint that hangs while other requests answer", () => {
  beforeEach(() => {
    vi.stubGlobal("indexedDB", new IDBFactory());
  });
  afterEach(() => closeDatabase());

  it("waits for it once: an answered search does not end the checkout's shortcut, an answered sale does", async () => {
    let hang = true;
    const { platform, steps, sales, printRaw } = fakePlatform((endpoint) => {
      if (endpoint.startsWith("pos/stock")) return [];
      if (endpoint.endsWith("/sales")) return hang ? Promise.reject(timedOut()) : { receipt_number: "RCP-9" };
      throw httpFailure(404, "");
    });
    const watcher = new Connection();
    const watched = watchConnection(platform, watcher);
    render(<CashierView platform={watched} connection={watcher} />);
    await waitFor(() => expect(steps.some((s) => s.endsWith("/working-session"))).toBe(true));
    fireEvent.click(card(SHIRT));
    key("F1");
    await pressPaymentKey("2");
    await waitFor(() => expect(statusText()).toMatch(/^تم إتمام البيع محلياً/));
    expect(sales()).toHaveLength(1);

    // A search is answered meanwhile: the badge says the server answers, the sales still hang.
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "قميص" } });
    await waitFor(() => expect(watcher.state).toBe("online"));
    fireEvent.click(card(SHIRT));
    key("F1");
    await pressPaymentKey("2");
    await waitFor(() => expect(printRaw).toHaveBeenCalledTimes(2));
    expect(sales()).toHaveLength(1);

    // Once a sale request is answered (the outbox's own attempt here), the checkout posts again.
    hang = false;
    await act(async () => outboxOf(watched).drain(true));
    // A drain under way takes the request over: the answer comes when it gets there.
    await waitFor(() => expect(watcher.salesSilent).toBe(false));
    fireEvent.click(card(SHIRT));
    key("F1");
    await pressPaymentKey("2");
    await waitFor(() => expect(statusText()).toMatch(/^تمت معالجة الفاتورة RCP-9 بنجاح/));
  });
});

describe("scans made as the screen opens", () => {
  const product = (code: string) => ({ variant_id: `var_${code}`, product_title: `صنف ${code}`, barcode: code, price: "1.00" });
  const CODES = ["6281000000014", "6281000000021", "6281000000038", "6281000000045", "6281000000052"];

  it.each([
    ["wait for the working session, then go to the server", "session"],
    ["without a working session, wait for the server's catalogue", "catalogue"],
    ["stop waiting once the server is found silent, and look here", "silent"],
  ] as const)("%s, in the order they came", async (_what, road) => {
    const session = deferred<unknown>();
    const stock = deferred<unknown>();
    const { platform, steps } = fakePlatform((endpoint, options) => {
      if (endpoint.endsWith("/working-session")) return session.promise;
      if (endpoint.startsWith("pos/stock")) return stock.promise;
      if (endpoint.endsWith("/scan")) return product((options?.body as { value: string }).value);
      throw new Error("offline");
    });
    const watcher = new Connection();
    render(<CashierView platform={watchConnection(platform, watcher)} connection={watcher} />);
    const codes = road === "silent" ? ["628100100105", "628100100101", "628100100103"] : CODES;
    for (const code of codes) await scan(code);
    await wait(SEARCH_DEBOUNCE_MS + 50);
    expect(cartNames()).toEqual([]);

    if (road === "session") {
      await act(async () => session.resolve({ started: true, session: { id: "ws_1" } }));
    } else if (road === "catalogue") {
      await act(async () => session.reject(httpFailure(404, "")));
      await wait(20);
      expect(cartNames()).toEqual([]);
      await act(async () => stock.resolve(CODES.map((code) => ({ ...product(code), product_title: `صنف ${code}` }))));
    } else {
      await act(async () => session.reject(timedOut()));
    }
    const names = road === "silent" ? ["عطر زيلقورا الشرقي 100 مل", SHIRT, TSHIRT] : codes.map((code) => `صنف ${code}`);
    await waitFor(() => expect(cartNames()).toEqual(names));
    if (road === "session") expect(steps.filter((s) => s.endsWith("/scan"))).toHaveLength(codes.length);
    else expect(steps.filter((s) => s.endsWith("/scan"))).toEqual([]);
  });
});

describe("a live till", () => {
  beforeEach(() => {
    vi.stubGlobal("indexedDB", new IDBFactory());
  });
  afterEach(() => closeDatabase());

  // A live till sells only what its server gives: here the sample articles, as the server's stock.
  const STOCK = DEMO_PRODUCTS.map(({ id, name, ...rest }) => ({ variant_id: id, product_title: name, ...rest }));
  const live = (platform: Platform): Platform => ({
    ...platform,
    kind: "native",
    http: {
      request: ((endpoint: string, options?: HttpRequestOptions) =>
        endpoint === "pos/stock" ? Promise.resolve(STOCK) : platform.http.request(endpoint, options)) as Platform["http"]["request"],
    },
  });
  const zReportLines = (printRaw: ReturnType<typeof fakePlatform>["printRaw"]) =>
    new TextDecoder().decode(printRaw.mock.calls.at(-1)![0]).slice(5, -4).split("\n");
  const closeWith = async (counted: string) => {
    key("F9");
    fireEvent.change(screen.getByPlaceholderText("المبلغ الفعلي في الدرج"), { target: { value: counted } });
    fireEvent.click(screen.getByRole("button", { name: "إقفال الوردية وطباعة Z-Report" }));
    // The close keeps itself in the outbox (the page's database) and reads it before it prints.
    await waitFor(() => expect(dialogTitles()).toEqual([]), { timeout: 15_000 });
  };
  const openWith = async (float: string) => {
    key("F9");
    fireEvent.change(screen.getByLabelText("العهدة النقدية الافتتاحية (ر.س)"), { target: { value: float } });
    fireEvent.click(screen.getByRole("button", { name: "فتح الوردية" }));
    await waitFor(() => expect(dialogTitles()).toEqual([]), { timeout: 15_000 });
  };

  it("a close the server did not answer is kept and goes first when it answers; the next shift's opening and sales follow it, a restart included", async () => {
    // A server with one register: an opening is refused while a session is open there.
    let down = true;
    let open: string | null = "ws_1";
    let sessions = 1;
    const { platform, steps } = fakePlatform((endpoint, options) => {
      if (endpoint.endsWith("/working-session")) return { started: true, session: { id: open ?? "ws_new", opened_at: "2026-01-05T05:00:00Z", opening_float: "500.00" } };
      if (down && options?.method === "POST" && !endpoint.endsWith("/working-session")) return Promise.reject(httpFailure(503, "down"));
      if (endpoint.endsWith("/close")) {
        open = null;
        return { closed: true };
      }
      if (endpoint.endsWith("/open-day")) {
        if (open !== null) return Promise.reject(httpFailure(409, `{"error":"session_already_open","message":"register reg_1 already has session ${open}"}`));
        open = `ws_${++sessions}`;
        return { session: { id: open } };
      }
      if (endpoint.endsWith("/sales")) return { receipt_number: "RCP-1" };
      throw new Error("offline");
    });
    const kept = new Map<string, StoredWorkingState>();
    const storage = { load: async (scope: string) => kept.get(scope), save: async (record: StoredWorkingState) => void kept.set(record.scope, record) };
    const till = live(platform);
    const outbox = outboxOf(till);
    const state = new CashierWorkingState({ scope: "s", live: true, storage });
    const unfollow = state.followOutbox(outbox);
    void state.shiftSessions.start(till);
    render(<CashierView platform={till} workingState={state} />);
    await waitFor(() => expect(state.snapshot.workingSessionId).toBe("ws_1"));
    await screen.findByText(JEANS, { selector: ".pos-product-card__title" }, { timeout: 5_000 });

    await closeWith("0");
    expect(statusText()).toBe(
      "تم إقفال الوردية #42 وطباعة تقرير الـ Z-Report، لكن الخادم لم يُبلَّغ بالإقفال: الخادم غير متاح حالياً (رمز الحالة 503)؛ وهو محفوظ على هذا الجهاز ويُرسل حين يستجيب الخادم",
    );
    expect(statusTone()).toBe("error");
    await openWith("300");
    expect(statusText()).toBe(
      "تم فتح الوردية #43 بعهدة نقدية 300.00 ر.س، لكن الخادم لم يُبلَّغ بفتحها: ينتظر على هذا الجهاز إرسال ما سبقه إلى الخادم؛ وهو محفوظ على هذا الجهاز ويُرسل حين يستجيب الخادم",
    );
    expect(statusTone()).toBe("error");
    const openedAt = state.snapshot.shift.openedAt;
    fireEvent.click(card(JEANS));
    key("F1");
    await pressPaymentKey("1");
    await waitFor(() => expect(statusText()).toMatch(/^تم إتمام البيع محلياً/));
    await state.flushed();
    // Nothing rung after the close went before it: only the close was tried.
    await waitFor(
      () => expect(steps.filter((step) => step.startsWith("POST") && !step.endsWith("/working-session"))).toEqual(["POST pos/sessions/ws_1/close", "POST pos/sessions/ws_1/close"]),
      { timeout: 5_000 },
    );

    // The till starts again: the server's open session is the one its kept close closes; it is not taken up.
    unfollow();
    cleanup();
    steps.length = 0;
    const again = new CashierWorkingState({ scope: "s", live: true, storage });
    const unfollowAgain = again.followOutbox(outbox);
    await again.shiftSessions.start(till);
    render(<CashierView platform={till} workingState={again} />);
    expect(again.snapshot.workingSessionId).toBeNull();
    expect(steps.some((step) => step.endsWith("/working-session"))).toBe(false);
    key("F9");
    expect(summaryLines().slice(1, 3)).toEqual([`وقت الفتح: ${openedAt}`, `العهدة الافتتاحية: ${withRiyal("300.00")}`]);
    key("Escape");

    // The server answers again: the close, the opening and the sale go out in the order they happened.
    down = false;
    await act(() => outbox.drain(true));
    await waitFor(() => expect(steps.filter((step) => step.startsWith("POST"))).toEqual([
      "POST pos/sessions/ws_1/close",
      "POST pos/registers/reg_1/open-day",
      "POST pos/registers/reg_1/sales",
    ]), { timeout: 5_000 });
    // The opening's session is the shift's working session, and its close goes there.
    await waitFor(() => expect(again.snapshot.workingSessionId).toBe("ws_2"), { timeout: 5_000 });
    steps.length = 0;
    await closeWith("540");
    expect(steps).toEqual(["POST pos/sessions/ws_2/close", "print"]);
    expect(statusText()).toBe("تم إقفال الوردية #43 بنجاح وطباعة تقرير الـ Z-Report");
    expect(statusTone()).toBe("done");
    unfollowAgain();
  });

  it("without a register the close and the opening are kept and say they wait for one; no session is said only when the server says so", async () => {
    const { register: _register, ...withoutRegister } = SESSION;
    let registers: unknown[] = [];
    const { platform, steps, printRaw } = fakePlatform((endpoint) => {
      if (endpoint === "pos/registers") return registers;
      if (endpoint.endsWith("/working-session")) return { started: false };
      throw new Error("offline");
    }, withoutRegister);
    // One till: the screen's outbox is the one the test drains.
    const till = live(platform);
    render(<CashierView platform={till} />);
    await waitFor(() => expect(steps).toContain("GET pos/registers"));
    await closeWith("0");
    expect(statusText()).toBe(
      "تم إقفال الوردية #42 وطباعة تقرير الـ Z-Report، لكن الخادم لم يُبلَّغ بالإقفال: لا توجد نقطة بيع معروفة لهذا الجهاز لدى الخادم؛ وهو محفوظ على هذا الجهاز ويُرسل حين تتوفر نقطة بيع لهذا المتجر لدى الخادم",
    );
    expect(statusTone()).toBe("error");
    expect(zReportLines(printRaw).at(-1)).toBe("Close kept on this till; server not yet told.");
    await openWith("50");
    expect(statusText()).toBe(
      "تم فتح الوردية #43 بعهدة نقدية 50.00 ر.س، لكن الخادم لم يُبلَّغ بفتحها: لا توجد نقطة بيع معروفة لهذا الجهاز لدى الخادم؛ وهو محفوظ على هذا الجهاز ويُرسل حين تتوفر نقطة بيع لهذا المتجر لدى الخادم",
    );
    expect(statusTone()).toBe("error");
    expect(steps.filter((step) => step.startsWith("POST"))).toEqual([]);

    // A register is known and the server says it has no open session for it: the kept close is refused, and that is what is said.
    registers = [{ id: "reg_9" }];
    const outbox = outboxOf(till);
    await act(() => outbox.drain(true));
    await waitFor(() => expect(outbox.getSummary().refusedCalls).toBe(1), { timeout: 5_000 });
    expect((await outbox.refusedCallsList()).map((row) => [row.receiptNumber, row.refusal])).toEqual([
      ["إقفال الوردية #42", "لا توجد جلسة عمل مفتوحة لدى الخادم لهذا الجهاز"],
    ]);
  });

  it("a kept close or opening is told once the server takes it; a sale rung behind one says it waits behind it", async () => {
    let down = true;
    const { platform, steps } = fakePlatform((endpoint, options) => {
      if (endpoint.endsWith("/working-session")) return { started: true, session: { id: "ws_1" } };
      if (down && options?.method === "POST") return Promise.reject(httpFailure(503, "down"));
      if (endpoint.endsWith("/close")) return { closed: true };
      if (endpoint.endsWith("/open-day")) return { session: { id: "ws_2" } };
      if (endpoint.endsWith("/sales")) return { receipt_number: "RCP-1" };
      throw new Error("offline");
    });
    const till = live(platform);
    const outbox = outboxOf(till);
    render(<CashierView platform={till} />);
    await waitFor(() => expect(steps).toContain("POST pos/registers/reg_1/working-session"));
    await screen.findByText(JEANS, { selector: ".pos-product-card__title" }, { timeout: 5_000 });

    await closeWith("0");
    expect(statusTone()).toBe("error");
    down = false;
    await act(() => outbox.drain(true));
    await waitFor(() => expect(statusText()).toBe("أُبلغ الخادم بإقفال الوردية #42"));
    expect(statusTone()).toBe("done");

    down = true;
    await openWith("300");
    fireEvent.click(card(JEANS));
    key("F1");
    await pressPaymentKey("1");
    await waitFor(() => expect(statusText()).toBe(`تم إتمام البيع محلياً (${withRiyal(formatCents(24_000n))}) — ينتظر إرسال فتح الوردية #43 إلى الخادم، وسيُرسل بعده`));
    expect(statusTone()).toBe("error");
    down = false;
    await act(() => outbox.drain(true));
    await waitFor(() => expect(statusText()).toBe("أُبلغ الخادم بفتح الوردية #43"));
    await waitFor(() => expect(steps.filter((step) => step.startsWith("POST")).slice(-2)).toEqual(["POST pos/registers/reg_1/open-day", "POST pos/registers/reg_1/sales"]));
  });

  it("a kept close the server takes while its Z-report prints is told as taken", async () => {
    let down = true;
    const { platform, steps, printRaw } = fakePlatform((endpoint, options) => {
      if (endpoint.endsWith("/working-session")) return { started: true, session: { id: "ws_1" } };
      if (down && options?.method === "POST") return Promise.reject(httpFailure(503, "down"));
      if (endpoint.endsWith("/close")) return { closed: true };
      throw new Error("offline");
    });
    const printing = deferred<void>();
    printRaw.mockImplementationOnce(() => printing.promise);
    const till = live(platform);
    render(<CashierView platform={till} />);
    await waitFor(() => expect(steps).toContain("POST pos/registers/reg_1/working-session"));
    key("F9");
    fireEvent.change(screen.getByPlaceholderText("المبلغ الفعلي في الدرج"), { target: { value: "0" } });
    fireEvent.click(screen.getByRole("button", { name: "إقفال الوردية وطباعة Z-Report" }));
    await waitFor(() => expect(printRaw).toHaveBeenCalledTimes(1));
    down = false;
    await act(() => outboxOf(till).drain(true));
    await waitFor(() => expect(steps.filter((step) => step.endsWith("/close"))).toHaveLength(2));
    await act(async () => printing.resolve());
    await waitFor(() => expect(dialogTitles()).toEqual([]));
    expect(statusText()).toBe("تم إقفال الوردية #42 بنجاح وطباعة تقرير الـ Z-Report");
    expect(zReportLines(printRaw).at(-1)).toBe("Close kept on this till; server not yet told.");
  });

  it("looks no receipt up and pays nothing back; the sample receipt is the offline platform's", async () => {
    const { platform, steps } = fakePlatform(() => Promise.reject(new Error("offline")));
    render(<CashierView platform={live(platform)} />);
    await waitFor(() => expect(steps.some((s) => s.endsWith("/working-session"))).toBe(true));
    steps.length = 0;
    key("F3");
    fireEvent.change(screen.getByPlaceholderText("مثال: REC-2026-4201"), { target: { value: "RCP-000001" } });
    fireEvent.click(screen.getByRole("button", { name: "بحث" }));
    expect(document.querySelector('[data-role="receipt-lookup-unavailable"]')?.textContent).toBe(
      "لا يمكن البحث عن الفواتير على هذا الجهاز، لذلك لا يمكن إجراء الإرجاع والاسترداد منه.",
    );
    expect(screen.queryByText("تفاصيل الفاتورة #REC-2026-4201:")).toBeNull();
    expect(screen.queryByRole("button", { name: "إرجاع واسترداد (185.00 ر.س)" })).toBeNull();
    // Closed and opened again, the dialog starts clean.
    key("Escape");
    key("F3");
    expect(document.querySelector('[data-role="receipt-lookup-unavailable"]')).toBeNull();
    key("Escape");
    await wait(20);
    expect(steps).toEqual([]);
    key("F9");
    expect(summaryLines().slice(3)).toEqual([
      `مبيعات نقدية: ${withRiyal(formatCents(0n))}`,
      `مبيعات بطاقة وشبكة: ${withRiyal(formatCents(0n))}`,
      `النقد المفترض وجوده في الدرج: ${withRiyal(formatCents(0n))}`,
    ]);
  });

  it("the close says how many of the shift's sales the server refused or has not stored, a dismissed refusal included", async () => {
    let saleAnswer: () => unknown = () => Promise.reject(httpFailure(503, "down"));
    const { platform, steps, printRaw } = fakePlatform((endpoint) => {
      if (endpoint.endsWith("/working-session")) return { started: true, session: { id: "ws_1" } };
      if (endpoint.endsWith("/sales")) return saleAnswer();
      if (endpoint.endsWith("/close")) return { closed: true };
      if (endpoint.endsWith("/open-day")) return { session: { id: "ws_2" } };
      throw new Error("offline");
    });
    const till = live(platform);
    const outbox = outboxOf(till);
    render(<CashierView platform={till} />);
    await waitFor(() => expect(steps.some((s) => s.endsWith("/working-session"))).toBe(true));
    await screen.findByText(SHIRT, { selector: ".pos-product-card__title" }, { timeout: 5_000 });
    const sell = async (name: string) => {
      fireEvent.click(card(name));
      key("F1");
      await pressPaymentKey("1");
      await waitFor(() => expect(statusText()).toMatch(/^تم إتمام البيع محلياً/));
      await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    };

    // Completed here, then refused on the next attempt, and dismissed by the cashier.
    await sell(SHIRT);
    saleAnswer = () => Promise.reject(httpFailure(422, '{"error":"validation_failed","message":"variant p1 is out of stock"}'));
    await act(() => outbox.drain(true));
    // The cashier sees it in the top bar's list of refused sales, then dismisses it.
    await waitFor(() => expect(outbox.getSummary().refused).toBe(1));
    const [refused] = await outbox.refusedList();
    await act(() => outbox.dismiss(refused!.key));
    expect(await outbox.records()).toEqual([]);
    // Completed here and still waiting.
    saleAnswer = () => Promise.reject(httpFailure(503, "down"));
    await sell(TSHIRT);

    key("F9");
    await waitFor(() =>
      expect(document.querySelector('[data-role="not-stored"]')?.textContent).toBe(
        `مبيعات لم يحفظها الخادم (مرفوضة أو بانتظار الإرسال): 2 بمبلغ ${withRiyal(formatCents(28_000n))}`,
      ),
    );
    expect(summaryLines()[5]).toBe(document.querySelector('[data-role="not-stored"]')?.textContent);
    key("Escape");
    await closeWith("280");
    expect(zReportLines(printRaw).slice(5, 12)).toEqual([
      "Opening Float: 0.00 SAR",
      `Cash Sales: ${paperCents(28_000n)} SAR`,
      `Card Sales: ${paperCents(0n)} SAR`,
      `Total Sales: ${paperCents(28_000n)} SAR`,
      `Not Stored by Server: 2 (${paperCents(28_000n)} SAR)`,
      `Expected Cash: ${paperCents(28_000n)} SAR`,
      "Counted Cash: 280 SAR",
    ]);

    // The close waits behind the sale still unsent; the server takes both.
    expect(zReportLines(printRaw).at(-1)).toBe("Close kept on this till; server not yet told.");
    saleAnswer = () => ({ receipt_number: "RCP-2" });
    await act(() => outbox.drain(true));
    await waitFor(() => expect(steps.filter((step) => step.startsWith("POST")).slice(-2)).toEqual(["POST pos/registers/reg_1/sales", "POST pos/sessions/ws_1/close"]), {
      timeout: 5_000,
    });

    // The next shift has none of them: its report prints as it always did.
    await openWith("100");
    await closeWith("100");
    expect(zReportLines(printRaw).slice(5)).toEqual([
      "Opening Float: 100.00 SAR",
      `Cash Sales: ${paperCents(0n)} SAR`,
      `Card Sales: ${paperCents(0n)} SAR`,
      `Total Sales: ${paperCents(0n)} SAR`,
      `Expected Cash: ${paperCents(10_000n)} SAR`,
      "Counted Cash: 100 SAR",
      "-".repeat(32),
      "Shift successfully closed.",
    ]);
  });
});
