import { describe, expect, it } from "vitest";

import {
  DEMO_PRODUCTS,
  filterDemoProducts,
  filterShownProducts,
  findByCode,
  hasReadablePrice,
  isEmptyAnswer,
  productFromScan,
  productFromStock,
  stockEndpoint,
  UNREADABLE_PRICE,
  unreadablePriceStatus,
} from "./catalog";

describe("stock answers as products", () => {
  it("prefers variant_id and product_title, and fills what is missing", () => {
    expect(
      productFromStock({ variant_id: "var_1", id: "prod_1", product_title: "حليب", name: "milk", sku: "MLK", barcode: "628", price: "6.50", category: "ألبان" }),
    ).toEqual({ id: "var_1", name: "حليب", sku: "MLK", barcode: "628", price: "6.50", category: "ألبان" });
    expect(productFromStock({ id: "prod_1", name: "milk", variant_id: "", product_title: "" })).toEqual({
      id: "prod_1",
      name: "milk",
      sku: "",
      barcode: "",
      price: UNREADABLE_PRICE,
      category: "عام",
    });
  });

  it.each([null, 7, "text", [], { category: "" }])("gives an element that carries nothing (%j) every fallback", (row) => {
    expect(productFromStock(row)).toEqual({ id: "", name: "", sku: "", barcode: "", price: UNREADABLE_PRICE, category: "عام" });
  });

  it("reads numeric ids and names as text and ignores values of other kinds", () => {
    expect(productFromStock({ variant_id: 1001, name: { ar: "x" }, sku: null, barcode: 6281000000014 })).toMatchObject({
      id: "1001",
      name: "",
      sku: "",
      barcode: "6281000000014",
    });
  });
});

describe("scan answers as products", () => {
  it("names a product without title, id or price by the scanned code, its price unreadable", () => {
    expect(productFromScan({ sku: "X-1" }, "6281000000014")).toEqual({
      id: "6281000000014",
      name: "6281000000014",
      sku: "X-1",
      barcode: "6281000000014",
      price: UNREADABLE_PRICE,
      category: "عام",
    });
  });

  it("takes any non-empty answer, even one that is not an object", () => {
    expect(productFromScan(true, "CODE-1")).toMatchObject({ id: "CODE-1", name: "CODE-1", price: UNREADABLE_PRICE });
  });

  it.each([
    [null, true],
    [false, true],
    [0, true],
    ["", true],
    [undefined, true],
    [{}, false],
    ["x", false],
    [[], false],
  ])("treats %j as empty: %s", (answer, empty) => {
    expect(isEmptyAnswer(answer)).toBe(empty);
  });
});

describe("prices that cannot be read", () => {
  it("keeps a product whose price is missing or unreadable without a price, and one at 0.00 sellable", () => {
    const row = (price: unknown) => productFromStock({ variant_id: "v", name: "حليب", price });
    for (const price of [undefined, "", "12,50", "1,250.00", -5, "abc"]) {
      expect(row(price).price).toBe(UNREADABLE_PRICE);
      expect(hasReadablePrice(row(price))).toBe(false);
    }
    expect(row("0.00").price).toBe("0.00");
    expect(hasReadablePrice(row("0.00"))).toBe(true);
    expect(productFromScan({ price: "٣٫٢٥" }, "628").price).toBe("3.25");
  });

  it("names the product on the status line, else its barcode", () => {
    const status = unreadablePriceStatus(productFromStock({ variant_id: "v", name: "حليب طازج", price: "1,250.00" }));
    expect(status).toBe("تعذّرت قراءة سعر «حليب طازج» فلم يُضف إلى السلة");
    expect(unreadablePriceStatus(productFromStock({ barcode: "6281000000014" }))).toBe("تعذّرت قراءة سعر «6281000000014» فلم يُضف إلى السلة");
  });
});

describe("searching and looking up", () => {
  it.each([
    ["", ["p1", "p2", "p3", "p4", "p5", "p6"]],
    ["جلد", ["p4", "p6"]],
    ["prf", ["p5"]],
    ["6281001001", ["p1", "p2", "p3", "p4", "p5", "p6"]],
    ["100105", ["p5"]],
    ["nothing", []],
  ])("the sample rows for %j", (term, ids) => {
    expect(filterDemoProducts(term).map((p) => p.id)).toEqual(ids);
  });

  it("narrows the grid by the trimmed, lower-cased search text", () => {
    expect(filterShownProducts(DEMO_PRODUCTS, "  Belt-LTH ").map((p) => p.id)).toEqual(["p6"]);
    expect(filterShownProducts(DEMO_PRODUCTS, "   ")).toBe(DEMO_PRODUCTS);
  });

  it("finds a code by barcode exactly or by SKU ignoring case, first match wins", () => {
    expect(findByCode(DEMO_PRODUCTS, "628100100105")?.id).toBe("p5");
    expect(findByCode(DEMO_PRODUCTS, "prf-qzl-100")?.id).toBe("p5");
    expect(findByCode(DEMO_PRODUCTS, "62810010010")).toBeUndefined();
    const twins = [
      { ...DEMO_PRODUCTS[0]!, id: "a", sku: "628100100102" },
      { ...DEMO_PRODUCTS[1]!, id: "b" },
    ];
    expect(findByCode(twins, "628100100102")?.id).toBe("a");
  });

  it("encodes the term as a URI component", () => {
    expect(stockEndpoint("")).toBe("pos/stock");
    expect(stockEndpoint("حليب & خبز")).toBe("pos/stock?term=%D8%AD%D9%84%D9%8A%D8%A8%20%26%20%D8%AE%D8%A8%D8%B2");
  });
});
