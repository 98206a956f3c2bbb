import { describe, expect, it } from "vitest";

import { formatSar } from "../../../shared/money";
import {
  addProductToCart,
  cartQuantity,
  cartTotals,
  centsText,
  formatCents,
  priceCents,
  stripRiyalSign,
  updateLineQuantity,
  withRiyal,
  type PosCart,
  type PosProduct,
} from "./cart";
import { DEMO_PRODUCTS } from "../lists/catalog";

const product = (id: string, price: string): PosProduct => ({ id, name: id, sku: "", barcode: "", price, category: "" });
const [shirt, jeans, tshirt] = DEMO_PRODUCTS as [PosProduct, PosProduct, PosProduct];

describe("cart totals in integer cents", () => {
  it.each([
    ["one cent", [[product("a", "0.01"), 1]], 1n, 0n, 1n],
    ["one riyal", [[product("a", "1.00"), 1]], 100n, 13n, 87n],
    ["one article at 185.00", [[shirt, 1]], 18_500n, 2_413n, 16_087n],
    ["two shirts and a t-shirt", [[shirt, 2], [tshirt, 1]], 46_500n, 6_065n, 40_435n],
    ["the perfume at 290.00: VAT 37.826… rounds up", [[DEMO_PRODUCTS[4]!, 1]], 29_000n, 3_783n, 25_217n],
    ["empty", [], 0n, 0n, 0n],
  ] as const)("%s", (_name, lines, total, vat, subtotal) => {
    const cart: PosCart = lines.map(([p, quantity]) => ({ product: p, quantity }));
    expect(cartTotals(cart)).toEqual({ totalCents: total, vatCents: vat, subtotalCents: subtotal });
  });

  it.each([
    ["185", 18_500n],
    ["185.5", 18_550n],
    ["185.999", 18_599n],
    ["0.05", 5n],
    ["007.10", 710n],
    [".5", 50n],
    ["92233720368547758.07", 9_223_372_036_854_775_807n],
  ])("the price %s counts as %s cents", (price, cents) => {
    expect(priceCents(price)).toBe(cents);
  });

  it("keeps totals beyond the safe integer range exact", () => {
    const cart: PosCart = [{ product: product("big", "90071992547409.93"), quantity: 3 }];
    expect(cartTotals(cart).totalCents).toBe(27_021_597_764_222_979n);
  });

  it.each(["12,50", "-5.00", "abc", "1e3", ""])("counts a price that is no decimal text (%j) as nothing", (price) => {
    expect(priceCents(price)).toBe(0n);
  });
});

describe("formatCents", () => {
  it.each([
    [18_500n, "185.00"],
    [5n, "0.05"],
    [0n, "0.00"],
    [123_456n, "1234.56"],
  ])("shows %s cents as formatSar of %s", (cents, text) => {
    expect(centsText(cents)).toBe(text);
    expect(formatCents(cents)).toBe(formatSar(text));
  });

  it("leads a negative amount with a minus sign", () => {
    expect(formatCents(-1_999n)).toBe(`-${formatSar("19.99")}`);
  });
});

describe("withRiyal", () => {
  it("writes the unit once after a formatted amount and after a plain one", () => {
    expect(formatCents(18_500n)).toContain("ر.س.");
    const shown = withRiyal(formatCents(18_500n));
    expect(shown.match(/ر\.س/gu)).toHaveLength(1);
    expect(shown.endsWith(" ر.س")).toBe(true);
    expect(shown).toContain("١٨٥٫٠٠");
    expect(withRiyal("0.00")).toBe("0.00 ر.س");
    expect(stripRiyalSign("185.00")).toBe("185.00");
    expect(stripRiyalSign(formatCents(18_500n))).not.toMatch(/ر\.س/u);
  });
});

describe("cart operations", () => {
  it("adds a second unit to the line of the same id, keeps the order and takes the newer price", () => {
    let cart: PosCart = [];
    cart = addProductToCart(cart, shirt);
    cart = addProductToCart(cart, jeans);
    cart = addProductToCart(cart, { ...shirt, price: "150.00" });
    expect(cart).toEqual([
      { product: { ...shirt, price: "150.00" }, quantity: 2 },
      { product: jeans, quantity: 1 },
    ]);
    expect(cartQuantity(cart)).toBe(3);
    expect(cartTotals(cart).totalCents).toBe(54_000n);
  });

  it("steps quantities and removes a line that reaches zero, leaving the others in order", () => {
    const cart: PosCart = [
      { product: shirt, quantity: 1 },
      { product: jeans, quantity: 2 },
      { product: tshirt, quantity: 1 },
    ];
    expect(updateLineQuantity(cart, "p2", 1).map((l) => l.quantity)).toEqual([1, 3, 1]);
    expect(updateLineQuantity(cart, "p2", -1).map((l) => l.quantity)).toEqual([1, 1, 1]);
    expect(updateLineQuantity(cart, "p1", -1).map((l) => l.product.id)).toEqual(["p2", "p3"]);
    expect(updateLineQuantity(cart, "nope", 1)).toBe(cart);
  });

  it("keeps products without an id on one shared line", () => {
    const cart = addProductToCart(addProductToCart([], product("", "1.00")), { ...product("", "2.00"), name: "other" });
    expect(cart).toHaveLength(1);
    expect(cart[0]).toMatchObject({ quantity: 2, product: { name: "other" } });
  });
});
