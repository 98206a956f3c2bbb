// The cashier's working state as the frame keeps it: across a visit to
// another tab, a new sign-in and a restart of the page.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { AppShell } from "../../app/shell/AppShell";
import { createNoopPlatform } from "../../platform";
import type { AuthSession, HttpRequestOptions, Platform } from "../../platform";
import { closeDatabase, database } from "../../store/db";
import { deferred } from "../../test/deferred";
import { formatCents, withRiyal } from "./sale/cart";
import { PICK_SETTLE_MS } from "./sale/methodKeyGate";
import { localTime, SAMPLE_SHIFT, unconfirmedAfterReading } from "./shift/shift";
import { CashierWorkingState, decodeStored, forgetLiveWorkingStates, workingStateScope } from "./workingState";

vi.mock("../inventory/InventoryView", () => ({ InventoryView: () => <div data-testid="inventory" /> }));

beforeEach(() => {
  vi.stubGlobal("BroadcastChannel", undefined);
  vi.stubGlobal("indexedDB", new IDBFactory());
});
afterEach(() => {
  cleanup();
  forgetLiveWorkingStates();
  closeDatabase();
  vi.unstubAllGlobals();
});

const NOURA = { id: "u1", name: "نورة الحربي" };
const SALEM = { id: "u2", name: "سالم القحطاني" };
const sessionOf = (tenant: string, user: { id: string; name: string } = NOURA): AuthSession => ({
  token: "at_test",
  user: { ...user, email: "n@example.test", role: "cashier", permissions: ["pos:read", "pos:write", "inventory:read"] },
  tenant: { id: tenant, name: "متجر", subdomain: "shop" },
  branch: { id: "b1", name: "فرع العليا" },
  register: { id: "reg_1", name: "كاشير 1" },
});

/** A server that always has a working session open and stores every sale. */
function fakePlatform() {
  const base = createNoopPlatform({ initialSession: sessionOf("t1") });
  const request = vi.fn(async (endpoint: string, _options?: HttpRequestOptions): Promise<unknown> => {
    if (endpoint.endsWith("/working-session")) return { started: true, session: { id: "ws_1" } };
    if (endpoint.endsWith("/sales")) return { receipt_number: "RCP-1" };
    if (endpoint.endsWith("/close")) return { closed: true };
    throw new Error("offline");
  });
  const platform: Platform = {
    ...base,
    http: { request: request as Platform["http"]["request"] },
    printer: { ...base.printer, openCashDrawer: vi.fn(async () => undefined), printRaw: vi.fn(async () => undefined) },
  };
  return { platform, request };
}

const SHIRT = "قميص أكسفورد كلاسيك أبيض";
const JEANS = "بنطال جينز سليم كحلي";
const TSHIRT = "تي شيرت قطن مصري أسود";
const key = (value: string) => fireEvent.keyDown(window, { key: value });
const card = (name: string) => screen.getByText(name, { selector: ".pos-product-card__title" });
const cartNames = () => [...document.querySelectorAll(".pos-cart__item")].map((line) => line.firstElementChild?.firstElementChild?.textContent);
const summaryLines = () => [...document.querySelectorAll('[data-role="shift-summary"] p')].map((p) => p.textContent);
const shiftButton = () => screen.getByTitle("إدارة الوردية ومطابقة النقدية (F9)").textContent;
const heldButton = () => screen.getByTitle("الفواتير المعلقة في الانتظار (F2)").textContent;
const openTab = (label: string) => fireEvent.click(screen.getByRole("button", { name: new RegExp(label.replace(/[()]/g, "\\$&")) }));
const CASHIER_TAB = "نقطة البيع (الكاشير)";

const SERVER = "https://shop.example/api";

/** The frame of a signed-in user, once the cashier screen is there and its working session has answered. */
async function signIn(platform: Platform, tenant = "t1", { user = NOURA, server = SERVER } = {}) {
  const view = render(
    <AppShell platform={platform} session={sessionOf(tenant, user)} onLogout={() => undefined} apiBaseUrl={server} onSaveUrl={() => undefined} />,
  );
  await screen.findByText(SHIRT, { selector: ".pos-product-card__title" });
  await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
  return view;
}

/** What the database holds for the store t1, branch b1. */
async function stored() {
  return decodeStored(await (await database()).get("cashier", workingStateScope(SERVER, sessionOf("t1"))));
}

// Each case drives the whole frame through several sign-ins: generous limits for a busy machine.
describe("the cashier's working state", () => {
  it("outlives a visit to another tab; shift and held carts also a new sign-in and a restart", async () => {
    const { platform } = fakePlatform();
    const first = await signIn(platform);
    expect(shiftButton()).toBe("الوردية #42 [F9]");

    // A held cart, a cash sale of one shirt, and jeans left in the cart.
    fireEvent.click(card(TSHIRT));
    key("F2");
    fireEvent.click(card(SHIRT));
    key("F1");
    key("1");
    await act(() => new Promise((resolve) => setTimeout(resolve, PICK_SETTLE_MS + 30)));
    await waitFor(() => expect(screen.queryByRole("status")?.textContent).toMatch(/^تمت معالجة الفاتورة RCP-1/));
    fireEvent.click(card(JEANS));

    openTab("إدارة المخزون");
    expect(screen.queryByText(SHIRT)).toBeNull();
    openTab(CASHIER_TAB);
    await screen.findByText(JEANS, { selector: ".pos-cart__item *" });
    expect(cartNames()).toEqual([JEANS]);
    expect(heldButton()).toBe("📋 المعلقة (1) [F2]");
    expect(screen.queryByRole("status")?.textContent).toMatch(/^تمت معالجة الفاتورة RCP-1/);
    key("F9");
    // The server's working session took the sample shift's own figures out.
    const figures = [
      `مبيعات نقدية: ${withRiyal(formatCents(18_500n))}`,
      `مبيعات بطاقة وشبكة: ${withRiyal(formatCents(0n))}`,
    ];
    expect(summaryLines()).toEqual(expect.arrayContaining(figures));
    key("Escape");

    // Kept durably: the shift with the sale, the held cart.
    await waitFor(async () => expect((await stored())?.shift.cashSalesCents).toBe(18_500n));
    expect((await stored())?.heldCarts.map((held) => [held.note, held.cart.map((line) => line.product.name)])).toEqual([["عميل #1", [TSHIRT]]]);

    // Sign out and in again, then restart the page: the shift and the held cart come back, not the sample shift.
    first.unmount();
    await signIn(platform);
    expect(heldButton()).toBe("📋 المعلقة (1) [F2]");
    cleanup();
    forgetLiveWorkingStates();
    closeDatabase();
    await signIn(platform);
    expect(cartNames()).toEqual([]);
    expect(heldButton()).toBe("📋 المعلقة (1) [F2]");
    key("F9");
    expect(summaryLines()).toEqual(expect.arrayContaining(figures));
    key("Escape");
    key("F2");
    fireEvent.click(screen.getByRole("button", { name: "استرجاع للسلة" }));
    expect(cartNames()).toEqual([TSHIRT]);
  }, 20_000);

  it("the sample shift is only a new till's; a closed shift stays closed and has no session until the next opening starts one", async () => {
    const { platform, request } = fakePlatform();
    request.mockImplementation(async (endpoint: string) => {
      if (endpoint.endsWith("/working-session")) return { started: true, session: { id: "ws_1" } };
      if (endpoint.endsWith("/close")) return { closed: true };
      if (endpoint.endsWith("/open-day")) return { session: { id: "ws_2" } };
      if (endpoint.endsWith("/scan")) return { variant_id: "v9", name: "من الخادم", price: "1.00" };
      throw new Error("offline");
    });
    const sessionCalls = () => request.mock.calls.filter(([endpoint]) => endpoint.endsWith("/working-session")).length;
    await signIn(platform);
    key("F9");
    fireEvent.change(screen.getByPlaceholderText("المبلغ الفعلي في الدرج"), { target: { value: "1150.00" } });
    fireEvent.click(screen.getByRole("button", { name: "إقفال الوردية وطباعة Z-Report" }));
    await waitFor(() => expect(shiftButton()).toBe("فتح وردية جديدة [F9]"));
    await waitFor(async () => expect((await stored())?.shift.isOpen).toBe(false));
    const asked = sessionCalls();

    // A restart, then another user at the drawer: the shift stays closed, and
    // no working session is asked for (the server would start one no shift opened).
    cleanup();
    forgetLiveWorkingStates();
    closeDatabase();
    await signIn(platform);
    expect(shiftButton()).toBe("فتح وردية جديدة [F9]");
    cleanup();
    await signIn(platform, "t1", { user: SALEM });
    expect(shiftButton()).toBe("فتح وردية جديدة [F9]");
    expect(sessionCalls()).toBe(asked);

    // The opening starts the next session, and the shift's scans go to it.
    key("F9");
    fireEvent.click(screen.getByRole("button", { name: "فتح الوردية" }));
    await waitFor(() => expect(screen.queryByRole("status")?.textContent).toBe("تم فتح الوردية #43 بعهدة نقدية 500.00 ر.س"));
    act(() => {
      window.dispatchEvent(new CustomEvent("zelqora:scan", { detail: { value: "6281000000099", durationMs: 40 } }));
    });
    await waitFor(() => expect(request.mock.calls.map(([endpoint]) => endpoint)).toContain("pos/sessions/ws_2/scan"));
    expect(sessionCalls()).toBe(asked);

    // Another store on this till, and the same store on another server, have
    // never had a shift here: they start from the sample shift's number, with
    // no sales once the server's working session has started.
    for (const [tenant, server] of [["t2", SERVER], ["t1", "https://other.example/api"]] as const) {
      cleanup();
      await signIn(platform, tenant, { server });
      expect(shiftButton()).toBe("الوردية #42 [F9]");
      key("F9");
      expect(summaryLines()).toEqual(expect.arrayContaining([
        `الكاشير: ${NOURA.name}`,
        `مبيعات نقدية: ${withRiyal(formatCents(0n))}`,
        `مبيعات بطاقة وشبكة: ${withRiyal(formatCents(0n))}`,
      ]));
      key("Escape");
    }
  }, 20_000);

  it("belongs to the signed-in user: the next user finds an empty cart and no status line, and sells under their own name", async () => {
    const { platform, request } = fakePlatform();
    const first = await signIn(platform);
    fireEvent.click(card(TSHIRT));
    key("F2");
    fireEvent.click(card(SHIRT));
    expect(screen.queryByRole("status")?.textContent).toBe("تم تعليق الفاتورة بنجاح وحفظها في قائمة الانتظار");
    first.unmount();

    // The same user again finds it as it was; another user does not, but the drawer's held cart and shift stay.
    const again = await signIn(platform);
    expect(cartNames()).toEqual([SHIRT]);
    again.unmount();
    const sessions = request.mock.calls.filter(([endpoint]) => endpoint.endsWith("/working-session")).length;
    const gate = deferred<{ started: boolean; session: { id: string } }>();
    request.mockImplementationOnce(async () => gate.promise);
    render(<AppShell platform={platform} session={sessionOf("t1", SALEM)} apiBaseUrl={SERVER} onSaveUrl={() => undefined} />);
    await screen.findByText(SHIRT, { selector: ".pos-product-card__title" });
    await vi.waitFor(() => expect(request.mock.calls.filter(([e]) => e.endsWith("/working-session"))).toHaveLength(sessions + 1));
    expect(cartNames()).toEqual([]);
    expect(screen.queryByRole("status")).toBeNull();
    expect(heldButton()).toBe("📋 المعلقة (1) [F2]");
    // No working session of the last user: a scan waits for the new user's own, and never reaches the last one's.
    const before = request.mock.calls.length;
    act(() => {
      window.dispatchEvent(new CustomEvent("zelqora:scan", { detail: { value: "628100100102", durationMs: 40 } }));
    });
    gate.resolve({ started: true, session: { id: "ws_2" } });
    await screen.findByText(JEANS, { selector: ".pos-cart__item *" });
    const scans = request.mock.calls.slice(before).map(([endpoint]) => endpoint).filter((endpoint) => endpoint.includes("/scan"));
    expect(scans.every((endpoint) => endpoint.includes("/ws_2/"))).toBe(true);
    // The first sale already names the signed-in cashier on its receipt.
    key("F1");
    key("1");
    await act(() => new Promise((resolve) => setTimeout(resolve, PICK_SETTLE_MS + 30)));
    await waitFor(() => expect(platform.printer.printRaw).toHaveBeenCalled());
    const receipt = new TextDecoder().decode(vi.mocked(platform.printer.printRaw).mock.calls.at(-1)![0]);
    expect(receipt).toContain(`| Cashier: ${SALEM.name}\n`);
  }, 20_000);

  it("a sale counts in the kept shift as it is written down; after a restart before its receipt, the cashier is told until dismissing it", async () => {
    const { platform, request } = fakePlatform();
    const answer = deferred<unknown>();
    request.mockImplementation(async (endpoint: string) => {
      if (endpoint.endsWith("/working-session")) return { started: true, session: { id: "ws_1" } };
      if (endpoint.endsWith("/sales")) return answer.promise;
      throw new Error("offline");
    });
    await signIn(platform);
    fireEvent.click(card(SHIRT));
    key("F1");
    key("1");
    await act(() => new Promise((resolve) => setTimeout(resolve, PICK_SETTLE_MS + 30)));
    // Written down and posted; no answer yet. The outbox record and the shift with the sale are kept together.
    await waitFor(() => expect(request.mock.calls.some(([endpoint]) => endpoint.endsWith("/sales"))).toBe(true));
    const [record] = (await (await database()).getAll("outbox")) as { key: string }[];
    const kept = await stored();
    expect(kept?.shift.cashSalesCents).toBe(18_500n);
    expect(kept?.unfinishedSales.map((sale) => [sale.key, sale.totalCents])).toEqual([[record!.key, 18_500n]]);

    // The till stops before the answer and the receipt; it starts again.
    cleanup();
    forgetLiveWorkingStates();
    closeDatabase();
    await signIn(platform);
    const notice = () => document.querySelector('[data-role="interrupted-sales"]');
    expect(notice()?.textContent).toContain("بيع سُجّل قبل توقف الجهاز مباشرة ولم يكتمل");
    expect(notice()?.textContent).toContain(`${withRiyal(formatCents(18_500n))} — سُجّل الساعة `);
    expect(notice()?.textContent).toContain("البيع محسوب في الوردية وسيُرسل إلى الخادم، فلا تسجّله مرة أخرى.");
    key("F9");
    expect(summaryLines()).toContain(`مبيعات نقدية: ${withRiyal(formatCents(18_500n))}`);
    key("Escape");
    fireEvent.click(screen.getByRole("button", { name: "إخفاء التنبيه" }));
    expect(notice()).toBeNull();
    await waitFor(async () => expect((await stored())?.unfinishedSales).toEqual([]));
  }, 20_000);

  it("a close is kept with its shift closed before it goes out: stopped then, the till starts with the shift closed and prints the Z-report once", async () => {
    /** A page of the till: its server never answers a close, and its printer does as `print` says. */
    const page = (print: () => Promise<void>) => {
      const { platform, request } = fakePlatform();
      request.mockImplementation(async (endpoint: string) => {
        if (endpoint.endsWith("/working-session")) return { started: true, session: { id: "ws_1" } };
        if (endpoint.endsWith("/close")) return new Promise(() => undefined);
        throw new Error("offline");
      });
      vi.mocked(platform.printer.printRaw).mockImplementation(print);
      return { platform, request };
    };
    const restart = () => {
      cleanup();
      forgetLiveWorkingStates();
      closeDatabase();
    };
    const first = page(async () => undefined);
    await signIn(first.platform);
    key("F9");
    fireEvent.change(screen.getByPlaceholderText("المبلغ الفعلي في الدرج"), { target: { value: "48.00" } });
    fireEvent.click(screen.getByRole("button", { name: "إقفال الوردية وطباعة Z-Report" }));
    await waitFor(() => expect(first.request.mock.calls.some(([endpoint]) => endpoint.endsWith("/close"))).toBe(true));
    const closeKey = first.request.mock.calls.find(([endpoint]) => endpoint.endsWith("/close"))![1]?.headers?.["Idempotency-Key"];
    expect(first.platform.printer.printRaw).not.toHaveBeenCalled();

    // The till stops while the close waits for its answer. It starts with the
    // shift closed; its Z-report is printed, and kept while the printer refuses it.
    restart();
    const second = page(() => Promise.reject("lp: printer not ready"));
    await signIn(second.platform);
    expect(shiftButton()).toBe("فتح وردية جديدة [F9]");
    await waitFor(() => expect(second.platform.printer.printRaw).toHaveBeenCalledTimes(1));
    // The kept close goes out again under its own key.
    await waitFor(() => expect(second.request.mock.calls.filter(([endpoint]) => endpoint.endsWith("/close")).map(([, options]) => options?.headers?.["Idempotency-Key"])).toEqual([closeKey]));

    restart();
    const third = page(async () => undefined);
    await signIn(third.platform);
    await waitFor(() => expect(third.platform.printer.printRaw).toHaveBeenCalledTimes(1));
    const report = new TextDecoder().decode(vi.mocked(third.platform.printer.printRaw).mock.calls[0]![0]).slice(5, -4).split("\n");
    expect([report[0], report[1], report.at(-3), report.at(-1)]).toEqual([
      "*** Z-REPORT (SHIFT CLOSEOUT) ***",
      `Shift: #42 | Cashier: ${NOURA.name}`,
      "Counted Cash: 48.00 SAR",
      "Close kept on this till; server not yet told.",
    ]);

    // Printed once: the next start prints nothing.
    await waitFor(async () => expect((await database()).get("cashier", workingStateScope(SERVER, sessionOf("t1")))).resolves.toMatchObject({ pendingZReports: [] }));
    restart();
    const fourth = page(async () => undefined);
    await signIn(fourth.platform);
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(fourth.platform.printer.printRaw).not.toHaveBeenCalled();
    expect(shiftButton()).toBe("فتح وردية جديدة [F9]");
  }, 20_000);

  it("a sale stays unfinished until the shell has answered for its receipt: stopped before, the till tells the cashier after its restart", async () => {
    const { platform } = fakePlatform();
    const printed = deferred<void>();
    vi.mocked(platform.printer.printRaw).mockImplementation(() => printed.promise);
    await signIn(platform);
    fireEvent.click(card(SHIRT));
    key("F1");
    key("1");
    await act(() => new Promise((resolve) => setTimeout(resolve, PICK_SETTLE_MS + 30)));
    // The server has the sale and the screen is done with it; the receipt waits in the shell (behind the drawer pulse).
    await waitFor(() => expect(screen.queryByRole("status")?.textContent).toMatch(/^تمت معالجة الفاتورة RCP-1/));
    expect(platform.printer.printRaw).toHaveBeenCalledTimes(1);
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect((await stored())?.unfinishedSales.map((sale) => sale.totalCents)).toEqual([18_500n]);

    // The shell answers: the sale is finished.
    await act(async () => printed.resolve());
    await waitFor(async () => expect((await stored())?.unfinishedSales).toEqual([]));

    // A second sale whose receipt the shell never answers for, then the till stops.
    fireEvent.click(card(SHIRT));
    key("F1");
    key("1");
    vi.mocked(platform.printer.printRaw).mockImplementation(() => new Promise(() => undefined));
    await act(() => new Promise((resolve) => setTimeout(resolve, PICK_SETTLE_MS + 30)));
    await waitFor(() => expect(platform.printer.printRaw).toHaveBeenCalledTimes(2));
    await waitFor(async () => expect((await stored())?.unfinishedSales).toHaveLength(1));
    cleanup();
    forgetLiveWorkingStates();
    closeDatabase();
    await signIn(platform);
    const notice = () => document.querySelector('[data-role="interrupted-sales"]')?.textContent ?? "";
    expect(notice()).toContain("بيع سُجّل قبل توقف الجهاز مباشرة ولم يكتمل");
    expect(notice()).toContain(`${withRiyal(formatCents(18_500n))} — سُجّل الساعة `);
    // The server stored it (its record left the outbox with its receipt number): the notice says so, not that it will be sent.
    await waitFor(() => expect(notice()).toContain(" — حفظه الخادم"));
    expect(notice()).toContain("ربما لم يُطبع الإيصال. البيع محسوب في الوردية وقد حفظه الخادم، فلا تسجّله مرة أخرى.");
    expect(notice()).not.toContain("سيُرسل");
  }, 20_000);

  it("of two working-session requests, only the newer one's answer counts, whatever order they come in", async () => {
    const answers = [deferred<unknown>(), deferred<unknown>()];
    const pending = [...answers];
    const base = createNoopPlatform({ initialSession: sessionOf("t1") });
    const platform: Platform = {
      ...base,
      http: { request: (async () => pending.shift()!.promise) as Platform["http"]["request"] },
    };
    const state = new CashierWorkingState({ scope: null });
    const older = state.shiftSessions.start(platform);
    await vi.waitFor(() => expect(pending).toHaveLength(1));
    const newer = state.shiftSessions.start(platform);
    await vi.waitFor(() => expect(pending).toHaveLength(0));
    answers[1]!.resolve({ started: true, session: { id: "ws_new", opening_float: "100.00" } });
    await newer;
    answers[0]!.resolve({ started: true, session: { id: "ws_old", opening_float: "999.00" } });
    await older;
    expect(state.snapshot.workingSessionId).toBe("ws_new");
    expect(state.snapshot.shift.openingFloatSar).toBe("100.00");
  });

  it.each([
    ["a figure an older record lacks counts as 0", { ...storedShift(), cardSalesCents: undefined }, { cardSalesCents: 0n, cashSalesCents: 18_500n }],
    ["a figure that is no integer text", { ...storedShift(), cashSalesCents: "12.5" }, null],
    ["a shift number that is text", { ...storedShift(), number: "43" }, null],
    ["a live till's starting shift keeps its mark", { ...storedShift(), notOpenedHere: true }, { notOpenedHere: true }],
    ["a mark that is not true", { ...storedShift(), notOpenedHere: "yes" }, null],
  ])("reads a kept shift field by field: %s", (_name, shift, expected) => {
    const decoded = decodeStored({ scope: "s", shift, heldCarts: [], savedAt: 0 });
    if (expected === null) expect(decoded).toBeNull();
    else expect(decoded?.shift).toMatchObject(expected);
  });
});

function storedShift() {
  return {
    isOpen: true,
    number: 43,
    cashierName: "نورة",
    openedAt: "09:00 ص",
    openingFloatSar: "500.00",
    totalSalesCents: "18500",
    cashSalesCents: "18500",
    cardSalesCents: "0",
  } as Record<string, unknown>;
}

describe("the shift a till starts with", () => {
  const httpFailure = (status: number) => Object.assign(new Error(`HTTP Error ${status}: down`), { status, body: "down" });
  const fail = (status: number) => () => Promise.reject(httpFailure(status));
  const NO_SALES = { totalSalesCents: 0n, cashSalesCents: 0n, cardSalesCents: 0n, cashRefundsCents: 0n };

  /** A working state of a till of `kind` whose server answers `registers` and `session`; its shift once both have answered. */
  async function startedShift(
    kind: Platform["kind"],
    registers: () => unknown,
    session: () => unknown,
    { withRegister = true, stored }: { withRegister?: boolean; stored?: unknown } = {},
  ) {
    const { register: _register, ...noRegister } = sessionOf("t1");
    const base = createNoopPlatform({ initialSession: withRegister ? sessionOf("t1") : noRegister });
    const request = async (endpoint: string) => (endpoint === "pos/registers" ? registers() : endpoint.endsWith("/working-session") ? session() : undefined);
    const platform: Platform = { ...base, kind, http: { request: request as Platform["http"]["request"] } };
    const before = new Date();
    const state = new CashierWorkingState({
      scope: "s",
      live: kind === "native",
      storage: { load: async () => stored, save: async () => undefined },
    });
    await state.shiftSessions.start(platform);
    return { shift: state.snapshot.shift, startedAt: [localTime(before), localTime(new Date())] };
  }

  const answers: [string, { registers?: () => unknown; session: () => unknown; withRegister?: boolean }][] = [
    ["the working session fails (503)", { session: fail(503) }],
    ["it answers started: false", { session: () => ({ started: false, session: { id: "ws_1", opening_float: "500.00" } }) }],
    ["it starts a session without opening time or float", { session: () => ({ started: true, session: { id: "ws_1" } }) }],
    ["the store lists no register", { withRegister: false, registers: () => [], session: () => ({ started: true, session: { id: "ws_1" } }) }],
    ["the register list fails", { withRegister: false, registers: fail(503), session: () => ({ started: true, session: { id: "ws_1" } }) }],
  ];

  it.each(answers)("on a live till shows no sample figure when %s, and the time the till started it", async (_what, answer) => {
    const { shift, startedAt } = await startedShift("native", answer.registers ?? (() => []), answer.session, answer);
    expect(shift).toMatchObject({ ...NO_SALES, isOpen: true, openingFloatSar: "0.00", number: 42 });
    expect(shift.sample).toBeUndefined();
    expect(startedAt).toContain(shift.openedAt);
  });

  it("on a live till takes the opening time and float the server gives", async () => {
    const opened = "2026-01-05T06:30:00Z";
    const { shift } = await startedShift("native", () => [], () => ({ started: true, session: { id: "ws_1", opened_at: opened, opening_float: "250.00" } }));
    expect(shift).toMatchObject({ ...NO_SALES, openedAt: localTime(new Date(opened)), openingFloatSar: "250.00" });
  });

  it("on a live till drops the made-up figures, float and time of a sample shift an earlier release kept, and keeps its sales", async () => {
    const kept = { ...SAMPLE_SHIFT, totalSalesCents: "149800", cashSalesCents: "69800", cardSalesCents: "80000", cashRefundsCents: "0" };
    const { shift, startedAt } = await startedShift("native", () => [], fail(503), { stored: { scope: "s", shift: kept, heldCarts: [], savedAt: 0 } });
    expect(shift).toMatchObject({ totalSalesCents: 4_800n, cashSalesCents: 4_800n, cardSalesCents: 0n, openingFloatSar: "0.00" });
    expect(shift.sample).toBeUndefined();
    expect(startedAt).toContain(shift.openedAt);
  });

  it.each([answers[0]!, answers[1]!, answers[3]!])("on the offline platform keeps the sample shift when %s", async (_what, answer) => {
    const { shift } = await startedShift("noop", answer.registers ?? (() => []), answer.session, answer);
    expect(shift).toEqual(SAMPLE_SHIFT);
  });
});

describe("the shift's sales the server has not stored, after a reading of the outbox", () => {
  const waiting = { key: "k", totalCents: 650n, refused: false };
  const refused = { ...waiting, refused: true };
  it.each([
    ["still waiting: stays", waiting, "pending", [waiting]],
    ["refused: marked", waiting, "refused", [refused]],
    ["taken by the server, receipt not yet printed: goes", waiting, "sent", []],
    ["gone while waiting (taken and printed): goes", waiting, undefined, []],
    ["gone once refused (dismissed): stays refused", refused, undefined, [refused]],
  ] as const)("%s", (_what, sale, status, expected) => {
    const statuses = new Map(status === undefined ? [] : [["k", status] as const]);
    expect(unconfirmedAfterReading([sale], new Set(["k"]), statuses)).toEqual(expected);
  });

  it("leaves a sale added after the reading as it is", () => {
    expect(unconfirmedAfterReading([waiting], new Set(), new Map())).toEqual([waiting]);
  });
});
