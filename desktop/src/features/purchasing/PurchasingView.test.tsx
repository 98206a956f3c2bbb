import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { formatSar } from "../../shared/money";
import { PurchasingView } from "./PurchasingView";
import {
  INITIAL_SUPPLIERS,
  balanceAfterPayment, orderTotal, readDecimal, readPaymentAmount, readQuantity } from "./purchasing";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllEnvs();
});

const ORDERS_TAB = /^📋 أوامر الشراء \(/;
const SUPPLIERS_TAB = /^🏢 قاعدة الموردين \(/;

function bodyRows(): HTMLTableRowElement[] {
  return Array.from(screen.getByRole("table").querySelectorAll<HTMLTableRowElement>("tbody tr"));
}

function rowOf(text: string): HTMLTableRowElement {
  const row = screen.getByText(text).closest<HTMLTableRowElement>("tr");
  if (row === null) throw new Error(`no row holds ${text}`);
  return row;
}

function dialog(): HTMLElement {
  return screen.getByRole("dialog");
}

function field(label: string): HTMLInputElement {
  return within(dialog()).getByLabelText(label) as HTMLInputElement;
}

function supplierChoice(): HTMLSelectElement {
  return within(dialog()).getByLabelText("المورد") as HTMLSelectElement;
}

function openSuppliers() {
  fireEvent.click(screen.getByRole("button", { name: SUPPLIERS_TAB }));
}

function openOrderDialog() {
  fireEvent.click(screen.getByRole("button", { name: "+ إنشاء أمر شراء جديد" }));
}

function pay(supplierName: string, amount: string) {
  fireEvent.click(within(rowOf(supplierName)).getByRole("button", { name: "سداد دفعة" }));
  fireEvent.change(field("مبلغ الدفعة المسددة (ر.س)"), { target: { value: amount } });
  fireEvent.click(within(dialog()).getByRole("button", { name: "تأكيد السداد وتحديث الحساب" }));
}

function supplierNames(): string[] {
  return bodyRows().map((row) => row.cells[0]!.textContent ?? "");
}

describe("number reading", () => {
  it.each([
    ["0", 1],
    ["", 1],
    ["abc", 1],
    ["12.9", 12],
    ["3e2", 3],
    ["-4", -4],
    ["  7", 7],
  ])("the quantity %j reads as %d", (text, expected) => {
    expect(readQuantity(text)).toBe(expected);
  });

  it.each([
    ["12.5 ر.س", 125n, 1],
    ["  .5", 5n, 1],
    ["1e3x", 1000n, 0],
    ["2.50e-1", 250n, 3],
    ["-2", -2n, 0],
    ["0e999999999", 0n, 0],
  ])("the decimal %j reads exactly as %s × 10^-%d", (text, units, scale) => {
    expect(readDecimal(text)).toEqual({ units, scale });
  });

  it.each(["abc", ".", "-", "١٠"])("%j starts with no decimal", (text) => {
    expect(readDecimal(text)).toBeNull();
  });

  // Quantity × unit cost, in exact decimals, to the cent with halves away from zero.
  it.each([
    [3, "12.5", "37.50"],
    [10, "", "0.00"],
    [3, "1.005", "3.02"], // 3.015, not the 3.01 of binary floating point
    [1, "1.005", "1.01"],
    [1, "0.125", "0.13"],
    [3, "0.1", "0.30"],
    [1, "0.004", "0.00"],
    [-1, "0.001", "0.00"], // never "-0.00"
    [-3, "12.5", "-37.50"],
    [-3, "1.005", "-3.02"],
    [1, "999999999999999999999.994", "999999999999999999999.99"],
    [1, "999999999999999999999.995", null], // rounds to 10^21: no longer writable
    [1, "abc", null],
    [1, ".", null],
    [1, "1e21", null],
    [1, "1e400", null],
    [1, "1e999999999", null],
    [Number.POSITIVE_INFINITY, "1", null],
  ])("%d × %j gives %j", (quantity, cost, expected) => {
    expect(orderTotal(quantity, cost)).toBe(expected);
  });

  it("a payment needs a positive readable amount, and an overpayment stops at zero", () => {
    expect(["", "0", "-5", "abc", "0.00", "1e-999999"].map(readPaymentAmount)).toEqual([null, null, null, null, null, null]);
    const pay = (balance: string, amount: string) => balanceAfterPayment(balance, readPaymentAmount(amount)!);
    expect(pay("12400.00", "5000 ريال")).toBe("7400.00");
    expect(pay("12400.00", "20000")).toBe("0.00");
    expect(pay("12400.00", "1e999999999")).toBe("0.00");
    expect(pay("10.00", "0.005")).toBe("10.00"); // 9.995 exactly, half away from zero
    expect(pay("0.30", "0.1")).toBe("0.20");
  });
});

describe("PurchasingView", () => {
  it("opens on the orders tab with the sample lists and stored totals", () => {
    render(<PurchasingView />);
    expect(screen.getByRole("button", { name: ORDERS_TAB }).textContent).toBe("📋 أوامر الشراء (2)");
    expect(screen.getByRole("button", { name: SUPPLIERS_TAB }).textContent).toBe("🏢 قاعدة الموردين (3)");
    expect(screen.getByRole("button", { name: ORDERS_TAB }).style.color).toBe("#fff");
    expect(screen.getByRole("button", { name: SUPPLIERS_TAB }).style.background).toBe("transparent");
    expect(bodyRows().map((row) => row.cells[0]!.textContent)).toEqual(["PO-2026-001", "PO-2026-002"]);

    const first = rowOf("PO-2026-001");
    // The stored total shows, not the 18000.00 that the lines come to.
    expect(first.cells[4]!.textContent).toBe(formatSar("18500.00"));
    expect(first.cells[3]!.textContent).toBe("300 قطعة (2 أصناف)");
    expect(within(first).getByText("تم الاستلام").className).toBe("workstation__badge workstation__badge--online");
    expect(within(first).getByText("✓ مكتمل")).toBeTruthy();

    const second = rowOf("PO-2026-002");
    expect(second.cells[3]!.textContent).toBe("40 قطعة (1 أصناف)");
    expect(within(second).getByText("بانتظار الاستلام").className).toBe("workstation__badge workstation__badge--shift");
  });

  it("receiving a pending order completes it and leaves the supplier's balance alone", () => {
    render(<PurchasingView />);
    const row = rowOf("PO-2026-002");
    fireEvent.click(within(row).getByRole("button", { name: "استلام ومطابقة" }));
    expect(within(row).getByText("تم الاستلام")).toBeTruthy();
    expect(within(row).getByText("✓ مكتمل")).toBeTruthy();
    expect(within(row).queryByRole("button")).toBeNull();

    openSuppliers();
    expect(rowOf(INITIAL_SUPPLIERS[1]!.name).cells[3]!.textContent).toBe(formatSar("6800.00"));
  });

  it("a new order is numbered after the list, goes first, is pending and keeps the supplier, quantity and cost", () => {
    // Half past two on New Year's morning in Riyadh, still the old year in UTC:
    // the order is dated, and numbered, by the workstation's own calendar day.
    vi.stubEnv("TZ", "Asia/Riyadh");
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-12-31T23:30:00Z"));
    render(<PurchasingView />);
    openOrderDialog();

    const save = within(dialog()).getByRole("button", { name: "حفظ أمر الشراء" }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.change(field("الصنف / البضاعة المطلوبة"), { target: { value: "   " } });
    expect(save.disabled).toBe(true);

    const secondSupplier = (supplierChoice().options[1] as HTMLOptionElement).value;
    fireEvent.change(field("المورد"), { target: { value: secondSupplier } });
    fireEvent.change(field("الصنف / البضاعة المطلوبة"), { target: { value: "  حزام جلد  " } });
    fireEvent.change(field("الكمية"), { target: { value: "3" } });
    fireEvent.change(field("سعر التكلفة للوحدة (ر.س)"), { target: { value: "12.5" } });
    expect(within(dialog()).getByText(/^الإجمالي المقدر: /).textContent).toBe(`الإجمالي المقدر: ${formatSar("37.50")}`);
    fireEvent.click(save);

    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("button", { name: ORDERS_TAB }).textContent).toBe("📋 أوامر الشراء (3)");
    const first = bodyRows()[0]!;
    expect(first.cells[0]!.textContent).toBe("PO-2027-003");
    expect(first.cells[1]!.textContent).toBe(rowOf("PO-2026-002").cells[1]!.textContent);
    expect(first.cells[2]!.textContent).toBe("2027-01-01");
    expect(first.cells[3]!.textContent).toBe("3 قطعة (1 أصناف)");
    expect(first.cells[4]!.textContent).toBe(formatSar("37.50"));
    expect(within(first).getByText("بانتظار الاستلام")).toBeTruthy();
    expect(within(first).getByRole("button", { name: "استلام ومطابقة" })).toBeTruthy();

    openOrderDialog();
    expect(field("الصنف / البضاعة المطلوبة").value).toBe("");
    expect(field("المورد").value).toBe(secondSupplier);
    expect(field("الكمية").value).toBe("3");
    expect(field("سعر التكلفة للوحدة (ر.س)").value).toBe("12.5");
  });

  it("numbers orders past nine without padding", () => {
    render(<PurchasingView />);
    for (let n = 0; n < 8; n += 1) {
      openOrderDialog();
      fireEvent.change(field("الصنف / البضاعة المطلوبة"), { target: { value: "صنف" } });
      fireEvent.click(within(dialog()).getByRole("button", { name: "حفظ أمر الشراء" }));
    }
    const year = new Date().getFullYear();
    expect(bodyRows()[0]!.cells[0]!.textContent).toBe(`PO-${year}-0010`);
    expect(bodyRows()[1]!.cells[0]!.textContent).toBe(`PO-${year}-009`);
  });

  it.each([
    ["0", "50.00"],
    ["", "50.00"],
    ["-2", "-100.00"],
  ])("the quantity field keeps %j as typed, with the estimate %j", (typed, total) => {
    render(<PurchasingView />);
    openOrderDialog();
    fireEvent.change(field("الكمية"), { target: { value: typed } });
    expect(field("الكمية").value).toBe(typed);
    expect(within(dialog()).getByText(/^الإجمالي المقدر: /).textContent).toBe(`الإجمالي المقدر: ${formatSar(total)}`);
  });

  it("a cleared quantity field takes the next number typed as it is", () => {
    render(<PurchasingView />);
    openOrderDialog();
    fireEvent.change(field("الصنف / البضاعة المطلوبة"), { target: { value: "صنف" } });
    fireEvent.change(field("الكمية"), { target: { value: "" } });
    fireEvent.change(field("الكمية"), { target: { value: "5" } });
    expect(field("الكمية").value).toBe("5");
    fireEvent.change(field("سعر التكلفة للوحدة (ر.س)"), { target: { value: "1.005" } });
    expect(within(dialog()).getByText(/^الإجمالي المقدر: /).textContent).toBe(`الإجمالي المقدر: ${formatSar("5.03")}`);
    fireEvent.click(within(dialog()).getByRole("button", { name: "حفظ أمر الشراء" }));
    expect(bodyRows()[0]!.cells[3]!.textContent).toBe("5 قطعة (1 أصناف)");
    expect(bodyRows()[0]!.cells[4]!.textContent).toBe(formatSar("5.03"));
  });

  it.each(["abc", ".", "-", "١٢", "1e30"])("an unusable cost %j shows a dash and cannot be saved", (cost) => {
    render(<PurchasingView />);
    openOrderDialog();
    fireEvent.change(field("الصنف / البضاعة المطلوبة"), { target: { value: "صنف" } });
    fireEvent.change(field("سعر التكلفة للوحدة (ر.س)"), { target: { value: cost } });
    expect(within(dialog()).getByText(/^الإجمالي المقدر: /).textContent).toBe("الإجمالي المقدر: —");
    const save = within(dialog()).getByRole("button", { name: "حفظ أمر الشراء" }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.click(save);
    expect(bodyRows()).toHaveLength(2);
  });

  it("dialogs close only through their own buttons and keep what was typed", () => {
    render(<PurchasingView />);
    openOrderDialog();
    fireEvent.change(field("الصنف / البضاعة المطلوبة"), { target: { value: "بنطال" } });
    fireEvent.click(document.querySelector(".modal-overlay")!);
    fireEvent.keyDown(dialog(), { key: "Escape" });
    expect(screen.getByRole("dialog")).toBeTruthy();
    fireEvent.click(within(dialog()).getByRole("button", { name: "إلغاء" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    openOrderDialog();
    expect(field("الصنف / البضاعة المطلوبة").value).toBe("بنطال");
    fireEvent.click(within(dialog()).getByText("✕"));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(bodyRows()).toHaveLength(2);
  });

  it("a supplier with only a name gets the defaults, goes last and owes nothing", () => {
    render(<PurchasingView />);
    openSuppliers();
    fireEvent.click(screen.getByRole("button", { name: "+ إضافة مورد جديد" }));
    const save = within(dialog()).getByRole("button", { name: "حفظ المورد" }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.change(field("اسم المورد / المنشأة"), { target: { value: "  مؤسسة الريادة  " } });
    fireEvent.click(save);

    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("button", { name: SUPPLIERS_TAB }).textContent).toBe("🏢 قاعدة الموردين (4)");
    const last = bodyRows().at(-1)!;
    expect(Array.from(last.cells, (cell) => cell.textContent)).toEqual([
      "مؤسسة الريادة",
      "05XXXXXXXX",
      "المسؤول التجاري",
      formatSar("0.00"),
      "لا توجد مستحقات",
    ]);
    expect(last.cells[3]!.style.color).toBe("#16a34a");

    fireEvent.click(screen.getByRole("button", { name: "+ إضافة مورد جديد" }));
    expect(field("اسم المورد / المنشأة").value).toBe("");

    // The new supplier is offered in the order dialog, last.
    fireEvent.click(within(dialog()).getByRole("button", { name: "إلغاء" }));
    fireEvent.click(screen.getByRole("button", { name: ORDERS_TAB }));
    openOrderDialog();
    const options = Array.from(supplierChoice().options, (option) => option.textContent);
    expect(options.at(-1)).toBe("مؤسسة الريادة");
  });

  it("payments lower a balance, stop at zero and refuse unusable amounts", () => {
    render(<PurchasingView />);
    openSuppliers();
    const [first] = supplierNames();
    const row = rowOf(first!);
    expect(row.cells[3]!.style.color).toBe("#dc2626");

    fireEvent.click(within(row).getByRole("button", { name: "سداد دفعة" }));
    expect(within(dialog()).getByText("الرصيد القائم:", { exact: false }).textContent).toBe(
      `الرصيد القائم: ${formatSar("12400.00")}`,
    );
    expect(field("مبلغ الدفعة المسددة (ر.س)").value).toBe("12400.00");
    for (const amount of ["", "0", "-100", "abc"]) {
      fireEvent.change(field("مبلغ الدفعة المسددة (ر.س)"), { target: { value: amount } });
      fireEvent.click(within(dialog()).getByRole("button", { name: "تأكيد السداد وتحديث الحساب" }));
      expect(screen.getByRole("dialog")).toBeTruthy();
    }
    fireEvent.click(within(dialog()).getByRole("button", { name: "إلغاء" }));
    expect(rowOf(first!).cells[3]!.textContent).toBe(formatSar("12400.00"));

    pay(first!, "5000");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(rowOf(first!).cells[3]!.textContent).toBe(formatSar("7400.00"));

    // The amount is refilled with the current balance at each opening.
    fireEvent.click(within(rowOf(first!)).getByRole("button", { name: "سداد دفعة" }));
    expect(field("مبلغ الدفعة المسددة (ر.س)").value).toBe("7400.00");
    fireEvent.click(within(dialog()).getByText("✕"));

    pay(first!, "20000");
    const settled = rowOf(first!);
    expect(settled.cells[3]!.textContent).toBe(formatSar("0.00"));
    expect(settled.cells[3]!.style.color).toBe("#16a34a");
    expect(within(settled).getByText("لا توجد مستحقات")).toBeTruthy();
    expect(within(settled).queryByRole("button")).toBeNull();

    // Orders are untouched by payments.
    fireEvent.click(screen.getByRole("button", { name: ORDERS_TAB }));
    expect(within(rowOf("PO-2026-002")).getByText("بانتظار الاستلام")).toBeTruthy();
  });

  it("one search text filters both tabs and stays across them", () => {
    render(<PurchasingView />);
    const search = screen.getByPlaceholderText("بحث برقم أمر الشراء أو اسم المورد...") as HTMLInputElement;
    fireEvent.change(search, { target: { value: " 002 " } });
    expect(bodyRows().map((row) => row.cells[0]!.textContent)).toEqual(["PO-2026-002"]);
    fireEvent.change(search, { target: { value: "po-2026" } });
    expect(bodyRows()).toHaveLength(2);
    fireEvent.change(search, { target: { value: "لا شيء يطابق" } });
    expect(bodyRows()).toHaveLength(0);
    expect(screen.getByText("رقم الطلب")).toBeTruthy();

    fireEvent.change(search, { target: { value: "002" } });
    openSuppliers();
    const suppliersSearch = screen.getByPlaceholderText("بحث في الموردين بالاسم أو رقم الجوال...") as HTMLInputElement;
    expect(suppliersSearch.value).toBe("002");
    expect(screen.getByRole("button", { name: SUPPLIERS_TAB }).textContent).toBe("🏢 قاعدة الموردين (3)");
  });

  it.each([
    ["a part of a name", "النسيج", ["s1"]],
    ["a word in two names, in list order", "شركة", ["s1", "s3"]],
    ["a part of a phone", "0509", ["s2"]],
    ["a contact person", "سلطان", ["s3"]],
    ["nothing", "xyz", []],
  ])("the supplier search for %s", (_, text, ids) => {
    render(<PurchasingView />);
    openSuppliers();
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: text } });
    const byId = new Map(INITIAL_SUPPLIERS.map((supplier) => [supplier.id, supplier.name]));
    expect(supplierNames()).toEqual(ids.map((id) => byId.get(id)));
  });
});
