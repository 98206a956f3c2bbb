import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createNoopPlatform } from "../../platform";
import type { AuthSession, HttpRequestOptions, Platform } from "../../platform";
import { formatSar } from "../../shared/money";
import { CashierView, SCAN_EVENT_NAME } from "./CashierView";
import { formatCents, withRiyal } from "./sale/cart";

beforeEach(() => {
  // The broadcast is covered with the display; here the page has no channel facility.
  vi.stubGlobal("BroadcastChannel", undefined);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

type Route = (endpoint: string, options: HttpRequestOptions | undefined) => unknown;

const SESSION: AuthSession = {
  token: "at_test",
  user: { id: "u1", name: "نورة الحربي", email: "n@example.test", role: "cashier", permissions: [] },
  tenant: { id: "t1", name: "متجر", subdomain: "shop" },
  register: { id: "reg 1", name: "كاشير 1" },
};

/** The offline platform whose server answers come from `route` (a throw is a failed call). */
function fakePlatform(route: Route = () => Promise.reject(new Error("offline")), session: AuthSession | null = null) {
  const base = createNoopPlatform({ initialSession: session });
  const request = vi.fn(async (endpoint: string, options?: HttpRequestOptions) => route(endpoint, options));
  const openCustomerDisplay = vi.fn(() => Promise.reject(new Error("no window")));
  const platform: Platform = {
    ...base,
    shell: { ...base.shell, openCustomerDisplay },
    http: { request: request as Platform["http"]["request"] },
  };
  return { platform, request, openCustomerDisplay };
}

function scan(value: unknown) {
  act(() => {
    window.dispatchEvent(new CustomEvent(SCAN_EVENT_NAME, { detail: { value, durationMs: 40 } }));
  });
}

const cartLines = () =>
  [...document.querySelectorAll(".pos-cart__item")].map((line) => {
    const [name, unit] = [...(line.firstElementChild?.children ?? [])].map((d) => d.textContent);
    return { name, unit };
  });
const cartHeader = () => document.querySelector(".pos-cart__header > span")?.textContent;
const cardTitles = () => [...document.querySelectorAll(".pos-product-card__title")].map((t) => t.textContent);
const searchField = () => screen.getByPlaceholderText("امسح الباركود أو ابحث بالاسم، الكود، SKU... [F4]");
const calls = (request: ReturnType<typeof fakePlatform>["request"]) =>
  request.mock.calls.map(([endpoint, options]) => `${options?.method ?? "GET"} ${endpoint}`);

describe("opening the screen", () => {
  it("starts with the sample catalogue, an empty cart and the focus in the search field", async () => {
    const { platform } = fakePlatform();
    render(<CashierView platform={platform} />);
    expect(cardTitles()).toHaveLength(6);
    expect(document.activeElement).toBe(searchField());
    expect(cartHeader()).toBe("سلة المبيعات (0)");
    expect(screen.getByText("السلة فارغة. امسح باركود المنتج أو اختر من القائمة لبدء البيع.")).toBeTruthy();
    const checkout = screen.getByTitle("إتمام الدفع واختيار الطريقة (F1)") as HTMLButtonElement;
    expect(checkout.disabled).toBe(true);
    expect(checkout.textContent).toBe(`دفع [F1] (${withRiyal(formatCents(0n))})`);
    expect(screen.getByTitle("إدارة الوردية ومطابقة النقدية (F9)").textContent).toBe("الوردية #42 [F9]");
    expect(screen.getByTitle("الفواتير المعلقة في الانتظار (F2)").textContent).toBe("📋 المعلقة (0) [F2]");
    const totals = [...document.querySelectorAll(".pos-cart__row")].map((row) => row.textContent);
    expect(totals).toEqual([
      `المجموع الفرعي (غير شامل الضريبة)${withRiyal(formatCents(0n))}`,
      `ضريبة القيمة المضافة (15%)${withRiyal(formatCents(0n))}`,
      `الإجمالي النهائي${withRiyal(formatCents(0n))}`,
    ]);
  });

  it("without a register in the session takes the first register and starts its working session", async () => {
    const { platform, request } = fakePlatform(
      (endpoint) => {
        if (endpoint === "pos/registers") return [{ id: "reg_a", name: "A" }, { id: "reg_b", name: "B" }];
        if (endpoint === "pos/registers/reg_a/working-session") {
          return { started: true, session: { id: "ws_9", opened_at: "2026-01-05T06:30:00Z", opening_float: "250.00" } };
        }
        throw new Error("not here");
      },
      { ...SESSION, register: undefined },
    );
    render(<CashierView platform={platform} />);
    await waitFor(() => expect(calls(request)).toContain("POST pos/registers/reg_a/working-session"));
    expect(request.mock.calls.find(([e]) => e.endsWith("working-session"))?.[1]?.body).toEqual({});
    // The scan now goes to the server's session.
    scan("6281000000014");
    await waitFor(() => expect(calls(request)).toContain("POST pos/sessions/ws_9/scan"));
  });

  it("with a failing server works from the sample catalogue", async () => {
    const { platform, request } = fakePlatform(undefined, SESSION);
    render(<CashierView platform={platform} />);
    await waitFor(() => expect(calls(request)).toEqual(["POST pos/registers/reg%201/working-session", "GET pos/stock"]));
    scan("628100100101");
    await waitFor(() => expect(cartLines().map((l) => l.name)).toEqual(["قميص أكسفورد كلاسيك أبيض"]));
    expect(calls(request)).not.toContain("POST pos/sessions/undefined/scan");
  });
});

describe("catalogue search", () => {
  it("asks once per pause for the last text and drops an answer that came too late", async () => {
    vi.useFakeTimers();
    const answers: Record<string, (value: unknown) => void> = {};
    const { platform, request } = fakePlatform(
      (endpoint) => new Promise((resolve) => (answers[endpoint] = resolve)),
    );
    const searches = () => calls(request).filter((call) => call.includes("pos/stock"));
    render(<CashierView platform={platform} />);
    await act(() => vi.advanceTimersByTimeAsync(199));
    expect(searches()).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(searches()).toEqual(["GET pos/stock"]);

    fireEvent.change(searchField(), { target: { value: "ح" } });
    await act(() => vi.advanceTimersByTimeAsync(150));
    fireEvent.change(searchField(), { target: { value: " حليب " } });
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(searches()).toEqual(["GET pos/stock", `GET pos/stock?term=${encodeURIComponent("حليب")}`]);

    // The first answer arrives after the text changed: it is dropped.
    await act(async () => answers["pos/stock"]!([{ variant_id: "var_old", name: "قديم", price: "1.00" }]));
    expect(cardTitles()).toEqual([]);
    await act(async () =>
      answers[`pos/stock?term=${encodeURIComponent("حليب")}`]!([{ variant_id: "var_1002", product_title: "حليب طازج", price: "6.50" }]),
    );
    expect(cardTitles()).toEqual(["حليب طازج"]);
  });

  it("falls back to the matching sample rows on an empty or unusable answer", async () => {
    vi.useFakeTimers();
    let answer: unknown = [];
    const { platform } = fakePlatform(() => answer);
    render(<CashierView platform={platform} />);
    fireEvent.change(searchField(), { target: { value: "جلد" } });
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(cardTitles()).toEqual(["حذاء كاجوال جلد بني", "حزام جلد طبيعي أسود"]);
    answer = { items: [] };
    fireEvent.change(searchField(), { target: { value: "PRF" } });
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(cardTitles()).toEqual(["عطر زيلقورا الشرقي 100 مل"]);
    fireEvent.click(screen.getByRole("button", { name: "مسح" }));
    expect((searchField() as HTMLInputElement).value).toBe("");
  });

  it("sells a server product at the price it can read, at 0.00 too, and leaves out one whose price cannot be read, naming it", async () => {
    const { platform } = fakePlatform((endpoint) =>
      endpoint === "pos/stock"
        ? [
            { variant_id: "n", name: "رقم", price: 12.5 },
            { variant_id: "a", name: "أرقام عربية", price: "٣٫٢٥" },
            { variant_id: "z", name: "هدية", price: "0.00" },
            { variant_id: "c", name: "فاصلة", price: "12,50" },
            { variant_id: "g", name: "آلاف", price: "1,250.00" },
            { variant_id: "m", name: "بلا سعر" },
          ]
        : Promise.reject(new Error("no")),
    );
    render(<CashierView platform={platform} />);
    await waitFor(() => expect(cardTitles()).toEqual(["رقم", "أرقام عربية", "هدية", "فاصلة", "آلاف", "بلا سعر"]));
    const prices = [...document.querySelectorAll(".pos-product-card__price")].map((p) => p.textContent);
    expect(prices).toEqual([formatSar("12.5"), formatSar("3.25"), formatSar("0.00"), "تعذّرت قراءة السعر", "تعذّرت قراءة السعر", "تعذّرت قراءة السعر"]);
    const click = (title: string) => fireEvent.click(screen.getByText(title, { selector: ".pos-product-card__title" }));
    for (const title of ["رقم", "أرقام عربية", "هدية", "رقم"]) click(title);
    for (const title of ["فاصلة", "آلاف", "بلا سعر"]) {
      click(title);
      expect(screen.getByRole("status").textContent).toBe(`تعذّرت قراءة سعر «${title}» فلم يُضف إلى السلة`);
    }
    expect(cartLines()).toEqual([
      { name: "رقم", unit: `${formatSar("12.5")} × 2` },
      { name: "أرقام عربية", unit: `${formatSar("3.25")} × 1` },
      { name: "هدية", unit: `${formatSar("0.00")} × 1` },
    ]);
    expect(document.querySelector(".pos-cart__row--total")?.textContent).toBe(`الإجمالي النهائي${withRiyal(formatCents(2_825n))}`);
  });
});

describe("scans", () => {
  it("without a working session finds sample barcodes and SKUs even when the list holds server products", async () => {
    const { platform } = fakePlatform((endpoint) =>
      endpoint === "pos/stock" ? [{ variant_id: "var_1", name: "ماء", barcode: "6281000000014", sku: "WTR-330", price: "1.25" }] : Promise.reject(new Error("no")),
    );
    render(<CashierView platform={platform} />);
    await waitFor(() => expect(cardTitles()).toEqual(["ماء"]));
    scan("  628100100105  ");
    scan("prf-qzl-100");
    scan("wtr-330");
    scan("   ");
    scan(undefined);
    scan("0000000000");
    await waitFor(() => expect(cartHeader()).toBe("سلة المبيعات (3)"));
    expect(cartLines()).toEqual([
      { name: "عطر زيلقورا الشرقي 100 مل", unit: `${formatSar("290.00")} × 2` },
      { name: "ماء", unit: `${formatSar("1.25")} × 1` },
    ]);
  });

  it("with a working session adds the server's answer, and falls back to the local lookup when the call fails", async () => {
    const { platform, request } = fakePlatform((endpoint, options) => {
      if (endpoint.endsWith("/working-session")) return { started: true, session: { id: "ws_1" } };
      if (endpoint === "pos/sessions/ws_1/scan") {
        const { value } = options?.body as { value: string };
        if (value === "6281000000014") return { sku: "WTR-330" };
        if (value === "6281000000021") return { variant_id: "var_2", name: "حليب", price: "0.00" };
        if (value === "628100100106") return null;
        throw new Error("HTTP Error 404");
      }
      throw new Error("offline");
    }, SESSION);
    render(<CashierView platform={platform} />);
    await waitFor(() => expect(calls(request)).toContain("POST pos/registers/reg%201/working-session"));
    // Let the working-session answer be applied before scanning.
    await act(async () => {});
    scan("6281000000014"); // answered without a price
    await waitFor(() => expect(screen.queryByRole("status")?.textContent).toBe("تعذّرت قراءة سعر «6281000000014» فلم يُضف إلى السلة"));
    expect(request.mock.calls.find(([e]) => e.endsWith("/scan"))?.[1]).toEqual({
      method: "POST",
      body: { identifier_type: "barcode", value: "6281000000014" },
    });
    scan("6281000000021"); // answered at 0.00
    scan("628100100106"); // answered with nothing
    scan("628100100103"); // the call fails
    await waitFor(() => expect(cartHeader()).toBe("سلة المبيعات (3)"));
    expect(cartLines()).toEqual([
      { name: "حليب", unit: `${formatSar("0.00")} × 1` },
      { name: "حزام جلد طبيعي أسود", unit: `${formatSar("85.00")} × 1` },
      { name: "تي شيرت قطن مصري أسود", unit: `${formatSar("95.00")} × 1` },
    ]);
  });
});

describe("the cart column", () => {
  it("steps, removes and clears lines, with totals and the checkout button following", () => {
    const { platform, openCustomerDisplay } = fakePlatform();
    render(<CashierView platform={platform} />);
    const card = (name: string) => screen.getByText(name, { selector: ".pos-product-card__title" });
    fireEvent.click(card("قميص أكسفورد كلاسيك أبيض"));
    fireEvent.click(card("قميص أكسفورد كلاسيك أبيض"));
    fireEvent.click(card("تي شيرت قطن مصري أسود"));
    expect(cartHeader()).toBe("سلة المبيعات (3)");
    const rows = [...document.querySelectorAll(".pos-cart__row")].map((row) => row.lastElementChild?.textContent);
    expect(rows).toEqual([40_435n, 6_065n, 46_500n].map((c) => withRiyal(formatCents(c))));
    const checkout = screen.getByTitle("إتمام الدفع واختيار الطريقة (F1)") as HTMLButtonElement;
    expect(checkout.disabled).toBe(false);
    expect(checkout.textContent).toBe(`دفع [F1] (${withRiyal(formatCents(46_500n))})`);

    const tshirtLine = document.querySelectorAll(".pos-cart__item")[1] as HTMLElement;
    fireEvent.click(within(tshirtLine).getByRole("button", { name: "+" }));
    fireEvent.click(within(tshirtLine).getByRole("button", { name: "-" }));
    fireEvent.click(within(tshirtLine).getByRole("button", { name: "-" }));
    expect(cartLines().map((l) => l.unit)).toEqual([`${formatSar("185.00")} × 2`]);

    fireEvent.click(screen.getByRole("button", { name: "🖥️ شاشة العميل" }));
    expect(openCustomerDisplay).toHaveBeenCalledTimes(1);

    fireEvent.click(screen.getByRole("button", { name: "تفريغ" }));
    expect(cartHeader()).toBe("سلة المبيعات (0)");
    expect(screen.queryByRole("button", { name: "تفريغ" })).toBeNull();
    expect(checkout.disabled).toBe(true);
  });
});
