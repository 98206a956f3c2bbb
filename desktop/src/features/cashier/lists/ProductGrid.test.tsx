import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createNoopPlatform } from "../../../platform";
import type { Platform } from "../../../platform";
import * as cart from "../sale/cart";
import type { PosProduct } from "../sale/cart";
import { CashierView, SCAN_EVENT_NAME } from "../CashierView";
import { ProductGrid } from "./ProductGrid";

// A card's price is formatted each time the card renders.
vi.mock("../sale/cart", async (importOriginal) => {
  const original = await importOriginal<typeof import("../sale/cart")>();
  return { ...original, formatPrice: vi.fn(original.formatPrice) };
});
const formatPrice = vi.mocked(cart.formatPrice);

beforeEach(() => vi.stubGlobal("BroadcastChannel", undefined));
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  vi.useRealTimers();
  document.head.querySelectorAll("style[data-test-layout]").forEach((style) => style.remove());
});

const cardTitles = () => [...document.querySelectorAll(".pos-product-card__title")].map((t) => t.textContent);

describe("the windowed grid", () => {
  const COLUMNS = 3;
  const ROW = 130;
  const GAP = 15;
  const VIEW = 580;

  /**
   * A page with layout, as far as the grid looks at it: three columns, rows of
   * 130 px 15 px apart, a 580 px view. The card titled `lifted` is hovered:
   * lifted by a transform, its box moved by that lift in whole layout steps.
   */
  function fakeLayout(lifted?: string) {
    const LIFT = 1.3;
    const style = document.createElement("style");
    style.dataset.testLayout = "";
    style.textContent = `.pos-grid { grid-template-columns: ${"190px ".repeat(COLUMNS).trim()}; }`;
    document.head.append(style);
    const viewOf = function (this: HTMLElement) {
      return this.classList.contains("pos-grid") ? VIEW : 0;
    };
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(viewOf);
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(viewOf);
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const cards = [...(this.parentElement?.querySelectorAll(":scope > .pos-product-card") ?? [])];
      const moved = lifted !== undefined && this.textContent?.includes(lifted) ? Math.round(LIFT * 64) / 64 : 0;
      const top = Math.floor(cards.indexOf(this) / COLUMNS) * (ROW + GAP) - moved;
      return DOMRect.fromRect({ x: 0, y: top, width: 190, height: this.classList.contains("pos-product-card") ? ROW : 0 });
    });
  }

  const articles = (count: number): PosProduct[] =>
    Array.from({ length: count }, (_, n) => ({ id: `v${n}`, name: `صنف ${n}`, sku: `S-${n}`, barcode: `29${n}`, price: "1.00", category: "عام" }));

  it("renders a window of a 5000-article catalogue and stands in for the rows around it with their height", () => {
    fakeLayout();
    const products = articles(5000);
    const onAdd = vi.fn();
    render(<ProductGrid products={products} onAdd={onAdd} />);
    const grid = document.querySelector<HTMLElement>(".pos-grid")!;
    const shown = cardTitles();
    expect(shown.length).toBeGreaterThanOrEqual(COLUMNS * Math.ceil(VIEW / (ROW + GAP)));
    expect(shown.length).toBeLessThan(60);
    expect(shown).toEqual(products.slice(0, shown.length).map((p) => p.name));

    act(() => {
      grid.scrollTop = 1000 * (ROW + GAP);
      fireEvent.scroll(grid);
    });
    const scrolled = cardTitles();
    const firstRow = products.findIndex((p) => p.name === scrolled[0]) / COLUMNS;
    expect(firstRow).toBeGreaterThan(990);
    expect(firstRow).toBeLessThanOrEqual(1000);
    expect(scrolled).toContain("صنف 3000");
    expect(scrolled).toEqual(products.slice(firstRow * COLUMNS, firstRow * COLUMNS + scrolled.length).map((p) => p.name));
    // The blank before the window: the rows above with their gaps, less the gap the grid puts after it.
    expect((grid.firstElementChild as HTMLElement).style.height).toBe(`${firstRow * (ROW + GAP) - GAP}px`);
    const lastRow = firstRow + scrolled.length / COLUMNS - 1;
    const rowsAfter = Math.ceil(5000 / COLUMNS) - 1 - lastRow;
    expect((grid.lastElementChild as HTMLElement).style.height).toBe(`${rowsAfter * (ROW + GAP) - GAP}px`);

    fireEvent.click(screen.getByText("صنف 3000"));
    expect(onAdd).toHaveBeenCalledWith(products[3000]);
  });

  it("keeps the focused card's row rendered in its place while the grid scrolls far from it, the window otherwise unchanged", () => {
    fakeLayout();
    render(<ProductGrid products={articles(5000)} onAdd={vi.fn()} />);
    const grid = document.querySelector<HTMLElement>(".pos-grid")!;
    const scroll = (top: number) =>
      act(() => {
        grid.scrollTop = top;
        fireEvent.scroll(grid);
      });
    const blanks = () => [...grid.children].filter((child) => !child.matches(".pos-product-card")).map((child) => (child as HTMLElement).style.height);
    scroll(1000 * (ROW + GAP));
    const window = cardTitles();
    const after = blanks().at(-1);
    scroll(0);

    const focused = screen.getByText("صنف 4").parentElement!.parentElement!;
    act(() => focused.focus());
    scroll(1000 * (ROW + GAP));
    expect(document.activeElement).toBe(focused);
    expect(cardTitles()).toEqual(["صنف 3", "صنف 4", "صنف 5", ...window]);
    // Row 0 above it, the rows between it and the window, the rows after the window.
    const firstRow = Number(window[0]!.split(" ")[1]) / COLUMNS;
    expect(blanks()).toEqual([`${ROW}px`, `${(firstRow - 2) * (ROW + GAP) - GAP}px`, after]);

    // Once the focus has left, the row goes with the next scroll.
    act(() => focused.blur());
    scroll(1000 * (ROW + GAP) + 1);
    expect(cardTitles()).toEqual(window);
  });

  it("keeps its window when a card under the pointer is lifted while the grid renders", () => {
    fakeLayout("صنف 3");
    const products = articles(300);
    render(<ProductGrid products={products} onAdd={vi.fn()} />);
    const grid = document.querySelector<HTMLElement>(".pos-grid")!;
    const hovered = screen.getByText("صنف 3").parentElement!.parentElement!;
    hovered.style.transform = "translateY(-1.3px)";
    act(() => {
      grid.scrollTop = 10;
      fireEvent.scroll(grid);
    });
    expect(cardTitles()[0]).toBe("صنف 0");
    act(() => {
      grid.scrollTop = 20 * (ROW + GAP);
      fireEvent.scroll(grid);
    });
    const firstRow = Number(cardTitles()[0]!.split(" ")[1]) / COLUMNS;
    expect((grid.firstElementChild as HTMLElement).style.height).toBe(`${firstRow * (ROW + GAP) - GAP}px`);
  });
});

describe("a scan and the catalogue", () => {
  const ROWS = Array.from({ length: 300 }, (_, n) => ({
    variant_id: `v${n}`,
    name: `صنف ${n}`,
    barcode: `29${String(n).padStart(6, "0")}`,
    price: `${n + 1}.00`,
  }));

  /** The stock search answers with fresh copies of the matching rows each time. */
  function storePlatform(): Platform {
    const base = createNoopPlatform({ initialSession: null });
    const request = async (endpoint: string) => {
      if (!endpoint.startsWith("pos/stock")) throw new Error("offline");
      const term = decodeURIComponent(endpoint.split("term=")[1] ?? "");
      return ROWS.filter((row) => row.barcode.includes(term)).map((row) => ({ ...row }));
    };
    return { ...base, http: { request: request as Platform["http"]["request"] } };
  }
  const card = (n: number) => screen.getByText(`صنف ${n}`, { selector: ".pos-product-card__title" }).parentElement!.parentElement!;
  const renderedCards = () => formatPrice.mock.calls.map(([price]) => Number.parseInt(price, 10) - 1);

  it("renders no card again whose article did not change: scans on the page, a burst into the search field, the search's answers", async () => {
    vi.useFakeTimers();
    render(<CashierView platform={storePlatform()} />);
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(cardTitles()).toHaveLength(300);
    const before = card(70);

    formatPrice.mockClear();
    act(() => {
      window.dispatchEvent(new CustomEvent(SCAN_EVENT_NAME, { detail: { value: ROWS[3]!.barcode, durationMs: 40 } }));
    });
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(document.querySelectorAll(".pos-cart__item")).toHaveLength(1);
    // Only the new cart line shows the scanned article's price.
    expect(renderedCards()).toEqual([3]);

    // A scanner burst into the search field narrows the list key by key, then its search is answered.
    formatPrice.mockClear();
    const field = screen.getByPlaceholderText("امسح الباركود أو ابحث بالاسم، الكود، SKU... [F4]") as HTMLInputElement;
    for (const key of ROWS[70]!.barcode) fireEvent.change(field, { target: { value: field.value + key } });
    expect(cardTitles()).toEqual(["صنف 70"]);
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(cardTitles()).toEqual(["صنف 70"]);
    expect(card(70)).toBe(before);
    expect(renderedCards()).toEqual([]);

    // Back to the whole catalogue: only the cards that were not on screen are built.
    fireEvent.change(field, { target: { value: "" } });
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(cardTitles()).toHaveLength(300);
    expect(card(70)).toBe(before);
    expect(renderedCards()).not.toContain(70);
    expect(renderedCards()).toHaveLength(299);
  });
});
