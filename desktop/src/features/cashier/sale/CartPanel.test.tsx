import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { fakeListLayout, scrollTo } from "../../../test/listLayout";
import { CartPanel } from "./CartPanel";
import { cartTotals, type PosCart } from "./cart";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const cartOf = (size: number, quantityOf: (index: number) => number = () => 1): PosCart =>
  Array.from({ length: size }, (_, index) => ({
    product: { id: `p${index}`, name: `صنف ${index}`, sku: `S${index}`, barcode: `29${index}`, price: "1.00", category: "قياس" },
    quantity: quantityOf(index),
  }));

const shownLines = () =>
  [...document.querySelectorAll(".pos-cart__item")].map((line) => {
    const [name, unit] = [...(line.firstElementChild?.children ?? [])].map((d) => d.textContent);
    return `${name} ${unit}`;
  });

function renderCart(cart: PosCart, onStep = vi.fn()) {
  const props = { totals: cartTotals(cart), shiftOpen: true, onStep, onHold: vi.fn(), onClear: vi.fn(), onCheckout: vi.fn() };
  const view = render(<CartPanel cart={cart} {...props} />);
  return { onStep, update: (next: PosCart) => view.rerender(<CartPanel cart={next} {...props} totals={cartTotals(next)} />) };
}

describe("a long cart", () => {
  it("renders the lines in view and a few more, in a list as high as every line, and reaches a line far down", () => {
    // 455 pixels of list, lines of 72: about 7 in view.
    fakeListLayout({ box: ".pos-cart__items", height: 455, row: ".pos-cart__item", rowHeight: 72 });
    const cart = cartOf(1000);
    const { onStep, update } = renderCart(cart);
    const list = document.querySelector(".pos-cart__items")!;

    const first = shownLines();
    expect(first.length).toBeGreaterThan(6);
    expect(first.length).toBeLessThan(30);
    expect(first[0]).toMatch(/^صنف 0 /u);
    expect((list.firstElementChild as HTMLElement).style.height).toBe(`${1000 * 72}px`);

    // The last line's quantity changes out of view; scrolled to, it shows it and its buttons work.
    update(cart.map((line, index) => (index === 999 ? { ...line, quantity: 4 } : line)));
    act(() => scrollTo(list, 1000 * 72 - 455));
    const last = shownLines();
    expect(last.length).toBeLessThan(30);
    expect(last.at(-1)).toMatch(/^صنف 999 .* × 4$/u);
    expect(shownLines()).not.toContain(first[0]);
    const lastLine = [...document.querySelectorAll(".pos-cart__item")].at(-1)!;
    fireEvent.click([...lastLine.querySelectorAll("button")].find((b) => b.textContent === "+")!);
    expect(onStep).toHaveBeenCalledWith("p999", 1);
  });

  it("keeps the line holding the focus rendered in its place while the list scrolls far from it, the window otherwise unchanged", () => {
    fakeListLayout({ box: ".pos-cart__items", height: 455, row: ".pos-cart__item", rowHeight: 72 });
    const { onStep } = renderCart(cartOf(1000));
    const list = document.querySelector(".pos-cart__items")!;
    const rows = list.firstElementChild!.firstElementChild as HTMLElement;
    act(() => scrollTo(list, 900 * 72));
    const window = shownLines();
    const windowTop = Number.parseFloat(rows.style.transform.replace("translateY(", ""));
    act(() => scrollTo(list, 0));
    const kept = shownLines()[2]!;

    const plus = [...document.querySelectorAll(".pos-cart__item")][2]!.querySelectorAll("button")[1]!;
    act(() => plus.focus());
    act(() => scrollTo(list, 900 * 72));
    expect(document.activeElement).toBe(plus);
    expect(shownLines()).toEqual([kept, ...window]);
    // The kept line at its own place, the blank under it reaching to where the window starts.
    expect(rows.style.transform).toBe("translateY(144px)");
    expect(144 + 72 + Number.parseFloat((rows.children[1] as HTMLElement).style.height)).toBe(windowTop);
    fireEvent.click(plus);
    expect(onStep).toHaveBeenCalledWith("p2", 1);

    act(() => plus.blur());
    act(() => scrollTo(list, 900 * 72 + 1));
    expect(shownLines()).toEqual(window);
  });
});
