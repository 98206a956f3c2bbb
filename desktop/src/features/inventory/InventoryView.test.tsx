import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import { formatSar } from "../../shared/money";
import { InventoryView, parseAdjustment } from "./InventoryView";

afterEach(cleanup);

const SEARCH_PLACEHOLDER = "بحث في المخزون بالاسم، SKU، الباركود، التصنيف...";
const QTY_LABEL = "مقدار التعديل (+ للزيادة، - للعجز)";
const REASON_LABEL = "سبب التسوية";

const bodyRows = () => within(screen.getByRole("table")).getAllByRole("row").slice(1);
const cellsOf = (row: HTMLElement) => within(row).getAllByRole("cell");
/** The text of one column of a row, by column index. */
function cellText(row: HTMLElement, column: number): string | null {
  const cell = cellsOf(row)[column];
  if (cell === undefined) throw new Error(`row has no column ${column}`);
  return cell.textContent;
}
const names = () => bodyRows().map((row) => cellText(row, 0));
const quantities = () => bodyRows().map((row) => cellText(row, 5));
const statuses = () => bodyRows().map((row) => cellText(row, 6));
function rowNamed(name: string): HTMLElement {
  const row = bodyRows().find((candidate) => cellText(candidate, 0) === name);
  if (row === undefined) throw new Error(`no row for ${name}`);
  return row;
}

const typeSearch = (text: string) => fireEvent.change(screen.getByPlaceholderText(SEARCH_PLACEHOLDER), { target: { value: text } });
const openAdjustment = (name: string) => fireEvent.click(within(rowNamed(name)).getByRole("button", { name: "تسوية رصيد" }));
const typeAdjustment = (text: string) => fireEvent.change(screen.getByLabelText(QTY_LABEL), { target: { value: text } });
const preview = () => screen.getByText(/^الرصيد بعد التسوية: /).textContent;
const save = () => fireEvent.click(screen.getByRole("button", { name: "حفظ التسوية" }));

const JEANS = "بنطال جينز سليم كحلي";
const SHOES = "حذاء كاجوال جلد بني";
const ALL_NAMES = [
  "قميص أكسفورد كلاسيك أبيض",
  JEANS,
  "تي شيرت قطن مصري أسود",
  SHOES,
  "عطر زيلقورا الشرقي 100 مل",
  "حزام جلد طبيعي أسود",
];
const OPENING_QUANTITIES = ["24", "8", "42", "3", "19", "31"];

describe("InventoryView list", () => {
  it("opens on the six sample products with their prices, quantities and short flags", () => {
    render(<InventoryView />);
    expect(screen.getAllByRole("columnheader").map((cell) => cell.textContent)).toEqual([
      "المنتج", "التصنيف", "SKU / Barcode", "سعر التكلفة", "سعر البيع", "الرصيد الحالي", "الحالة", "إجراءات",
    ]);
    expect(names()).toEqual(ALL_NAMES);
    expect(quantities()).toEqual(OPENING_QUANTITIES);
    expect(statuses()).toEqual(["متوفر", "نقص مخزون", "متوفر", "نقص مخزون", "متوفر", "متوفر"]);

    const jeans = rowNamed(JEANS);
    expect(cellText(jeans, 1)).toBe("ملابس");
    expect(cellText(jeans, 2)).toBe("JEAN-SLM-NVY628100100102");
    expect(cellText(jeans, 3)).toBe(formatSar("120.00"));
    expect(cellText(jeans, 4)).toBe(formatSar("240.00"));
    // Amounts in the riyal format, not as the raw decimal text.
    expect(cellText(jeans, 3)).not.toContain("120");
    expect(screen.getByRole("button", { name: "+ استيراد منتجات (CSV)" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "+ إضافة منتج جديد" })).toBeTruthy();
  });

  it.each([
    ["spaces only", "   ", ALL_NAMES],
    ["a code in lower case", "shirt", [ALL_NAMES[0]]],
    ["a code in mixed case with spaces around", "  ShIrT ", [ALL_NAMES[0]]],
    ["a common barcode prefix", "6281001001", ALL_NAMES],
    ["a category", "ملابس", ALL_NAMES.slice(0, 3)],
    ["one full barcode", "628100100105", [ALL_NAMES[4]]],
    ["part of a name", "جلد", [SHOES, ALL_NAMES[5]]],
    ["text that nothing holds", "laptop", []],
  ])("filters by %s", (_case, text, expected) => {
    render(<InventoryView />);
    typeSearch(text);
    expect(names()).toEqual(expected);
    // The headings stay even when no row passes.
    expect(screen.getAllByRole("columnheader")).toHaveLength(8);
  });
});

describe("InventoryView stock adjustment", () => {
  it.each([
    ["+7 brings it to its minimum, still short", "7", "15", "نقص مخزون"],
    ["+8 lifts it above its minimum", "8", "16", "متوفر"],
    ["-3 lowers it", "-3", "5", "نقص مخزون"],
  ])("adjusting the jeans by %s", (_case, amount, expected, status) => {
    render(<InventoryView />);
    openAdjustment(JEANS);
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText("تسوية رصيد مخزون: " + JEANS)).toBeTruthy();
    expect(within(dialog).getByText("الرصيد الحالي بالمخزن: 8 قطعة")).toBeTruthy();
    expect(preview()).toBe("الرصيد بعد التسوية: 8 قطعة");

    typeAdjustment(amount);
    expect(preview()).toBe(`الرصيد بعد التسوية: ${expected} قطعة`);
    save();

    expect(screen.queryByRole("dialog")).toBeNull();
    expect(cellText(rowNamed(JEANS), 5)).toBe(expected);
    expect(cellText(rowNamed(JEANS), 6)).toBe(status);
    // Nothing else moved.
    expect(quantities().filter((_, index) => index !== 1)).toEqual(OPENING_QUANTITIES.filter((_, index) => index !== 1));
  });

  it("stops a reduction at zero, in the preview and when saved", () => {
    render(<InventoryView />);
    openAdjustment(SHOES);
    typeAdjustment("-10");
    expect(preview()).toBe("الرصيد بعد التسوية: 0 قطعة");
    save();
    expect(cellText(rowNamed(SHOES), 5)).toBe("0");
    expect(cellText(rowNamed(SHOES), 6)).toBe("نقص مخزون");
  });

  it("reads a fraction by its whole part and an emptied field as zero", () => {
    render(<InventoryView />);
    openAdjustment(SHOES);
    typeAdjustment("2.9");
    expect(preview()).toBe("الرصيد بعد التسوية: 5 قطعة");
    typeAdjustment("");
    expect(preview()).toBe("الرصيد بعد التسوية: 3 قطعة");
    typeAdjustment("2.9");
    save();
    expect(cellText(rowNamed(SHOES), 5)).toBe("5");
  });

  it.each([
    ["", 0],
    ["-", 0],
    ["abc", 0],
    [".5", 0],
    ["2.9", 2],
    ["-2.9", -2],
    ["+4", 4],
    ["1e5", 1],
    ["-0", 0],
    ["12abc", 12],
    ["9".repeat(400), Number.MAX_SAFE_INTEGER],
    ["-" + "9".repeat(30), -Number.MAX_SAFE_INTEGER],
  ])("reads the amount %j as %d", (text, expected) => {
    expect(parseAdjustment(text)).toBe(expected);
  });

  it("keeps a huge entry a whole number of pieces", () => {
    render(<InventoryView />);
    openAdjustment(SHOES);
    typeAdjustment("9".repeat(400));
    save();
    expect(cellText(rowNamed(SHOES), 5)).toBe(String(Number.MAX_SAFE_INTEGER));
  });

  it.each([
    ["إلغاء", () => fireEvent.click(screen.getByRole("button", { name: "إلغاء" }))],
    ["✕", () => fireEvent.click(screen.getByRole("button", { name: "✕" }))],
  ])("%s closes the dialog and changes nothing", (_case, close) => {
    render(<InventoryView />);
    openAdjustment(JEANS);
    typeAdjustment("20");
    close();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(quantities()).toEqual(OPENING_QUANTITIES);
  });

  it("stays open on a click beside the card or a key press", () => {
    const { container } = render(<InventoryView />);
    openAdjustment(JEANS);
    fireEvent.click(container.querySelector(".modal-overlay")!);
    fireEvent.keyDown(document.body, { key: "Escape" });
    fireEvent.keyDown(screen.getByLabelText(QTY_LABEL), { key: "Escape" });
    expect(screen.getByRole("dialog")).toBeTruthy();
  });

  it("starts each adjustment at zero and keeps the last reason chosen", () => {
    render(<InventoryView />);
    openAdjustment(JEANS);
    const reason = () => screen.getByLabelText(REASON_LABEL) as HTMLSelectElement;
    expect(reason().value).toBe("جرد دوري (Stocktake)");
    expect([...reason().options].map((option) => [option.value, option.textContent])).toEqual(
      ["جرد دوري (Stocktake)", "بضاعة تالفة (Damaged)", "عجز غير مبرر (Variance)", "استلام غير مسجل (Unrecorded receipt)"].map((text) => [text, text]),
    );
    typeAdjustment("5");
    fireEvent.change(reason(), { target: { value: "بضاعة تالفة (Damaged)" } });
    save();

    openAdjustment(SHOES);
    expect((screen.getByLabelText(QTY_LABEL) as HTMLInputElement).value).toBe("0");
    expect(preview()).toBe("الرصيد بعد التسوية: 3 قطعة");
    expect(reason().value).toBe("بضاعة تالفة (Damaged)");
  });

  it("saves under an active search without moving the row or dropping the search", () => {
    render(<InventoryView />);
    typeSearch("ملابس");
    openAdjustment(JEANS);
    typeAdjustment("10");
    save();
    expect(names()).toEqual(ALL_NAMES.slice(0, 3));
    expect(quantities()).toEqual(["24", "18", "42"]);
    expect((screen.getByPlaceholderText(SEARCH_PLACEHOLDER) as HTMLInputElement).value).toBe("ملابس");
  });

  it("starts again from the sample stock when the screen is opened anew", () => {
    const first = render(<InventoryView />);
    openAdjustment(JEANS);
    typeAdjustment("8");
    save();
    typeSearch("ملابس");
    first.unmount();

    render(<InventoryView />);
    expect((screen.getByPlaceholderText(SEARCH_PLACEHOLDER) as HTMLInputElement).value).toBe("");
    expect(quantities()).toEqual(OPENING_QUANTITIES);
  });
});
