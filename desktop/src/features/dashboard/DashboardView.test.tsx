import { cleanup, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { formatSar } from "../../shared/money";
import { DashboardView } from "./DashboardView";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

/** The element at `index`, failing the test when there is none. */
function at<T>(list: readonly T[], index: number): T {
  const item = list[index];
  if (item === undefined) throw new Error(`no element at ${index}`);
  return item;
}

function card(title: string): HTMLElement {
  return screen.getByRole("region", { name: title });
}

/** The cells of every body row, as the user reads them. */
function tableRows(): string[][] {
  const table = screen.getByRole("table");
  return within(table)
    .getAllByRole("row")
    .slice(1)
    .map((row) => within(row).getAllByRole("cell").map((cell) => cell.textContent ?? ""));
}

describe("DashboardView", () => {
  it("lays out the screen right to left in the scrolling body", () => {
    const { container } = render(<DashboardView />);
    const root = container.firstElementChild as HTMLElement;
    expect(root.className).toBe("workstation__content");
    expect(root.getAttribute("dir")).toBe("rtl");
  });

  it.each([
    // title, figure, figure colour, note, note colour
    ["مبيعات اليوم", formatSar("4850.00"), "var(--zq-accent)", "+12% عن الأمس", "#137333"],
    ["عدد الفواتير", "38 فاتورة", "", `متوسط السلة: ${formatSar("127.63")}`, "var(--zq-ink-muted)"],
    ["تنبيهات المخزون", "4 منتجات", "#dc2626", "تحت حد إعادة الطلب", "#dc2626"],
    ["الوردية الحالية", "مفتوحة", "#0284c7", "الكاشير: خالد (درج رقم 1)", "var(--zq-ink-muted)"],
  ])("card %s shows its fixed figure and note", (title, figure, figureColor, note, noteColor) => {
    render(<DashboardView />);
    const parts = Array.from(card(title).children) as HTMLElement[];
    expect(parts).toHaveLength(3);
    const [titleEl, figureEl, noteEl] = [at(parts, 0), at(parts, 1), at(parts, 2)];
    expect(titleEl.textContent).toBe(title);
    expect(figureEl.textContent).toBe(figure);
    expect(figureEl.style.color).toBe(figureColor);
    expect(figureEl.style.fontWeight).toBe("bold");
    expect(noteEl.textContent).toBe(note);
    expect(noteEl.style.color).toBe(noteColor);
  });

  it("shows the four cards in order in an auto-filling grid of columns at least 220px wide", () => {
    render(<DashboardView />);
    const cards = screen.getAllByRole("region").slice(0, 4);
    expect(cards.map((el) => el.getAttribute("aria-label"))).toEqual([
      "مبيعات اليوم",
      "عدد الفواتير",
      "تنبيهات المخزون",
      "الوردية الحالية",
    ]);
    const grid = at(cards, 0).parentElement as HTMLElement;
    expect(grid.style.display).toBe("grid");
    expect(grid.style.gridTemplateColumns).toContain("minmax(220px, 1fr)");
  });

  it("keeps the average basket as the fixed amount, with its two decimals, not a computed quotient", () => {
    render(<DashboardView />);
    // 4850 / 38 = 127.631578…; the screen shows the written 127.63, never more digits.
    const note = within(card("عدد الفواتير")).getByText(/متوسط السلة/);
    expect(note.textContent).toBe(`متوسط السلة: ${formatSar("127.63")}`);
    expect(note.textContent).not.toContain(formatSar(String(4850 / 38)));
  });

  it("lists the three latest invoices under the titled panel, newest first", () => {
    render(<DashboardView />);
    const panel = screen.getByRole("region", { name: "أحدث فواتير الكاشير اليوم" });
    const table = within(panel).getByRole("table");
    expect(table.className).toBe("data-table");
    expect(table.parentElement?.className).toBe("data-table-container");

    const headers = within(table)
      .getAllByRole("columnheader")
      .map((th) => th.textContent);
    expect(headers).toEqual(["رقم الفاتورة", "الوقت", "العميل", "طريقة الدفع", "الإجمالي", "الحالة"]);

    expect(tableRows()).toEqual([
      ["#POS-2026-0042", "14:32", "عميل نقدي", "مدى / شبكة", formatSar("145.00"), "مكتملة"],
      ["#POS-2026-0041", "14:15", "نورة", "نقدي", formatSar("280.50"), "مكتملة"],
      ["#POS-2026-0040", "13:50", "عميل نقدي", "Apple Pay", formatSar("89.00"), "مكتملة"],
    ]);
  });

  it("sets invoice numbers left to right aligned right, totals in bold and statuses as online badges", () => {
    render(<DashboardView />);
    for (const row of within(screen.getByRole("table")).getAllByRole("row").slice(1)) {
      const cells = within(row).getAllByRole("cell");
      expect(at(cells, 0).getAttribute("dir")).toBe("ltr");
      expect(at(cells, 0).style.textAlign).toBe("right");
      expect(at(cells, 4).style.fontWeight).toBe("bold");
      const badge = within(at(cells, 5)).getByText("مكتملة");
      expect(badge.className).toBe("workstation__badge workstation__badge--online");
    }
  });

  it("shows the same content when opened again and reaches no server", () => {
    const fetchSpy = vi.fn(() => Promise.reject(new Error("no network in this test")));
    vi.stubGlobal("fetch", fetchSpy);

    const first = render(<DashboardView />);
    const before = first.container.textContent;
    first.unmount();

    const second = render(<DashboardView />);
    expect(second.container.textContent).toBe(before);
    expect(within(card("تنبيهات المخزون")).getByText("4 منتجات")).toBeTruthy();
    expect(fetchSpy).not.toHaveBeenCalled();
  });
});
