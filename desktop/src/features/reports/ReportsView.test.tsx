import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { formatSar } from "../../shared/money";
import { ReportsView } from "./ReportsView";
import { toCsv } from "./csv";

interface Download {
  readonly fileName: string;
  readonly blob: Blob;
  readonly attached: boolean;
}

let downloads: Download[];
let revoked: string[];
let created: Map<string, Blob>;

beforeEach(() => {
  downloads = [];
  revoked = [];
  created = new Map();
  let next = 0;
  vi.spyOn(URL, "createObjectURL").mockImplementation((blob) => {
    const url = `blob:test/${++next}`;
    created.set(url, blob as Blob);
    return url;
  });
  vi.spyOn(URL, "revokeObjectURL").mockImplementation((url) => {
    revoked.push(url);
  });
  vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
    const url = this.getAttribute("href") ?? "";
    // A URL revoked before the click would leave the download empty.
    expect(revoked).not.toContain(url);
    downloads.push({ fileName: this.download, blob: created.get(url)!, attached: this.isConnected });
  });
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

/** The file's whole text, the leading byte-order mark kept. */
async function fileText(blob: Blob): Promise<string> {
  return new TextDecoder("utf-8", { ignoreBOM: true }).decode(await blob.arrayBuffer());
}

const exportButton = () => screen.getByRole("button", { name: "📥 تصدير Excel (CSV)" });
const tab = (name: string) => screen.getByRole("tab", { name });
const periodList = () => screen.getByLabelText("الفترة") as HTMLSelectElement;
const branchList = () => screen.getByLabelText("الفرع") as HTMLSelectElement;
const bodyRows = () => screen.getByRole("table").querySelectorAll("tbody tr");

const SALES_TAB = "📈 تقرير المبيعات والفواتير";
const INVENTORY_TAB = "📦 تقييم وحركة المخزون";
const SHIFTS_TAB = "🧾 تقارير الورديات (Z-Report)";

describe("ReportsView screen", () => {
  it("opens on the sales report with its fixed figures, the split sale left out of the card sales", () => {
    render(<ReportsView />);
    expect(screen.getByText("📊 التقارير والتحليلات المالية")).toBeTruthy();
    expect(tab(SALES_TAB).getAttribute("aria-selected")).toBe("true");
    expect(periodList().value).toBe("today");
    expect(branchList().value).toBe("all");

    const figure = (label: string) => screen.getByText(label).nextElementSibling?.textContent;
    expect(figure("إجمالي المبيعات")).toBe(formatSar("2515.50"));
    expect(figure("عدد الفواتير")).toBe("5 فواتير");
    expect(figure("متوسط الفاتورة")).toBe(formatSar("503.10"));
    expect(figure("مبيعات البطاقة / شبكة")).toBe(formatSar("1945.50"));

    const rows = bodyRows();
    expect(rows).toHaveLength(5);
    expect([...rows[3]!.querySelectorAll("td")].map((cell) => cell.textContent)).toEqual([
      "INV-2026-0894",
      "2026-11-22 15:35",
      expect.any(String),
      "مقسم",
      "3",
      formatSar("450.00"),
    ]);
    expect(within(rows[0] as HTMLElement).getByText("بطاقة / شبكة")).toBeTruthy();
    expect(within(rows[1] as HTMLElement).getByText("نقدي")).toBeTruthy();
  });

  it("shows the inventory report with its figures and status badges", () => {
    render(<ReportsView />);
    fireEvent.click(tab(INVENTORY_TAB));
    expect(screen.getByText("الأرباح المتوقعة").nextElementSibling?.textContent).toBe(formatSar("21020.00"));
    expect(screen.getByText("أصناف منخفضة المخزون").nextElementSibling?.textContent).toBe("1 صنف");
    const rows = bodyRows();
    expect(rows).toHaveLength(5);
    const cells = [...rows[2]!.querySelectorAll("td")].map((cell) => cell.textContent);
    expect(cells).toEqual([
      "تي شيرت قطن مصري أسود",
      "6281001003",
      "3 قطعة",
      formatSar("45.00"),
      formatSar("75.00"),
      formatSar("225.00"),
      "منخفض",
    ]);
  });

  it.each([
    [SALES_TAB, "INV-2026-0891", "بطاقة / شبكة", "#dcfce7", "#166534"],
    [SALES_TAB, "INV-2026-0892", "نقدي", "#fef9c3", "#854d0e"],
    [SALES_TAB, "INV-2026-0894", "مقسم", "#fef9c3", "#854d0e"],
    [INVENTORY_TAB, "6281001001", "سريع الحركة", "#dbeafe", "#1e40af"],
    [INVENTORY_TAB, "6281001002", "طبيعي", "#f1f5f9", "#475569"],
    [INVENTORY_TAB, "6281001003", "منخفض", "#fee2e2", "#991b1b"],
    [INVENTORY_TAB, "6281001005", "راكد", "#fef3c7", "#92400e"],
    [SHIFTS_TAB, "SH-2026-112", "مطابق", "#dcfce7", "#166534"],
    [SHIFTS_TAB, "SH-2026-111", "10.00 ر.س", "#fef9c3", "#854d0e"],
    [SHIFTS_TAB, "SH-2026-110", "-10.00 ر.س", "#fee2e2", "#991b1b"],
  ])("%s: the row of %s shows the badge %s", (tabName, rowKey, text, background, color) => {
    render(<ReportsView />);
    fireEvent.click(tab(tabName));
    const row = screen.getByText(rowKey).closest("tr") as HTMLElement;
    const badge = within(row).getByText(text);
    expect(badge.className).toBe("workstation__badge");
    const look = document.createElement("span");
    look.style.background = background;
    look.style.color = color;
    expect(look.style.background).not.toBe("");
    expect(badge.style.background).toBe(look.style.background);
    expect(badge.style.color).toBe(look.style.color);
  });

  it("shows no summary figures on the shifts report", () => {
    render(<ReportsView />);
    fireEvent.click(tab(SHIFTS_TAB));
    expect(screen.queryByText("إجمالي المبيعات")).toBeNull();
    expect(screen.queryByText("إجمالي قيمة المخزون (سعر البيع)")).toBeNull();
    expect(bodyRows()).toHaveLength(3);
    expect(screen.getByText("2026-11-21 16:00 إلى 2026-11-21 23:30")).toBeTruthy();
  });

  it("keeps the period and branch across reports and starts afresh on a new mount", () => {
    const { unmount } = render(<ReportsView />);
    fireEvent.change(periodList(), { target: { value: "month" } });
    fireEvent.change(branchList(), { target: { value: "main" } });
    fireEvent.click(tab(SHIFTS_TAB));
    fireEvent.click(tab(SALES_TAB));
    expect(periodList().value).toBe("month");
    expect(branchList().value).toBe("main");
    expect(bodyRows()).toHaveLength(5);
    fireEvent.click(tab(SHIFTS_TAB));
    unmount();

    render(<ReportsView />);
    expect(tab(SALES_TAB).getAttribute("aria-selected")).toBe("true");
    expect(periodList().value).toBe("today");
    expect(branchList().value).toBe("all");
  });

  it("prints the page through the web view's print dialog", () => {
    const print = vi.fn();
    Object.defineProperty(window, "print", { value: print, configurable: true, writable: true });
    try {
      render(<ReportsView />);
      fireEvent.click(screen.getByRole("button", { name: "🖨️ طباعة التقرير" }));
      expect(print).toHaveBeenCalledTimes(1);
      expect(downloads).toHaveLength(0);
    } finally {
      delete (window as { print?: unknown }).print;
    }
  });
});

describe("CSV export", () => {
  it("writes the shifts report exactly: mark, quoted fields, commas, LF, no final line end", async () => {
    render(<ReportsView />);
    fireEvent.click(tab(SHIFTS_TAB));
    fireEvent.click(exportButton());

    expect(downloads).toHaveLength(1);
    const [download] = downloads;
    expect(download!.fileName).toBe("sample_data_shifts_zreport_today.csv");
    expect(download!.blob.type).toBe("text/csv;charset=utf-8;");
    const text = await fileText(download!.blob);
    const lines = text.split("\n");
    expect(lines).toHaveLength(4);
    expect(text.startsWith('\uFEFF"رقم الوردية","الكاشير","الفرع","تاريخ الفتح","تاريخ الإغلاق","الافتتاحي","إجمالي النظام","النقدي الفعلي","الفارق"\n')).toBe(true);
    expect(lines[1]).toMatch(/^"SH-2026-112","[^",]+","الفرع الرئيسي","2026-11-22 08:00","2026-11-22 16:00","500.00","4620.00","4620.00","0.00"$/);
    expect(lines[3]).toMatch(/^"SH-2026-110","[^",]+","الفرع الرئيسي","2026-11-21 08:00","2026-11-21 16:00","500.00","5120.00","5110.00","-10.00"$/);
    expect(text).not.toContain("\r");
    expect(text.endsWith('"')).toBe(true);
  });

  it("writes the sales report with the total before the item count and the file's own labels", async () => {
    render(<ReportsView />);
    fireEvent.click(exportButton());
    const text = await fileText(downloads[0]!.blob);
    const lines = text.split("\n");
    expect(downloads[0]!.fileName).toBe("sample_data_sales_report_today.csv");
    expect(lines).toHaveLength(6);
    expect(lines[0]).toBe('\uFEFF"رقم الفاتورة","التاريخ والوقت","اسم الكاشير","طريقة الدفع","الإجمالي (ر.س)","عدد الأصناف"');
    const methodAndRest = lines.slice(1).map((line) => line.split(",").slice(3).join(","));
    expect(methodAndRest).toEqual([
      '"بطاقة","345.00","4"',
      '"نقدي","120.00","2"',
      '"بطاقة","680.50","7"',
      '"مقسم","450.00","3"',
      '"بطاقة","920.00","5"',
    ]);
  });

  it("exports the whole inventory under the chosen period's name, starting with bytes EF BB BF", async () => {
    render(<ReportsView />);
    fireEvent.click(tab(INVENTORY_TAB));
    fireEvent.change(periodList(), { target: { value: "week" } });
    fireEvent.click(exportButton());

    const { fileName, blob } = downloads[0]!;
    expect(fileName).toBe("sample_data_inventory_valuation_week.csv");
    const bytes = new Uint8Array(await blob.arrayBuffer());
    expect([...bytes.slice(0, 4)]).toEqual([0xef, 0xbb, 0xbf, 0x22]);
    const lines = (await fileText(blob)).split("\n");
    expect(lines).toEqual([
      '\uFEFF"اسم المنتج","الباركود","الكمية المتوفرة","سعر التكلفة","سعر البيع","القيمة الإجمالية (ر.س)","الحالة"',
      '"قميص أكسفورد كلاسيك أبيض","6281001001","145","90.00","145.00","21025.00","سريع الحركة"',
      '"بنطال جينز كلاسيك مريح","6281001002","80","120.00","185.00","14800.00","طبيعي"',
      '"تي شيرت قطن مصري أسود","6281001003","3","45.00","75.00","225.00","منخفض"',
      '"حذاء كاجوال جلد بني","6281001004","42","170.00","280.00","11760.00","طبيعي"',
      '"محفظة جلد طبيعي رجالي","6281001005","95","65.00","110.00","10450.00","راكد"',
    ]);
  });

  it("offers two downloads of the same name for two exports, each link attached, removed and its URL revoked", () => {
    render(<ReportsView />);
    fireEvent.click(exportButton());
    fireEvent.click(exportButton());
    expect(downloads.map((d) => d.fileName)).toEqual(["sample_data_sales_report_today.csv", "sample_data_sales_report_today.csv"]);
    expect(downloads.every((d) => d.attached)).toBe(true);
    expect(revoked).toEqual(["blob:test/1", "blob:test/2"]);
    expect(document.body.querySelector("a[download]")).toBeNull();
  });

  it.each([
    ["a field with a quote doubles it", [['قياس 15"', "x"]], '\uFEFF"قياس 15""","x"'],
    ["only quotes", [['""']], '\uFEFF""""""'],
    ["commas and line breaks stay inside the quotes", [["a,b", "c\nd"]], '\uFEFF"a,b","c\nd"'],
    ["an empty field is an empty pair", [["", "1"]], '\uFEFF"","1"'],
    ["rows joined by LF with none after the last", [["1"], ["2"]], '\uFEFF"1"\n"2"'],
  ])("toCsv: %s", (_case, rows, expected) => {
    expect(toCsv(rows)).toBe(expected);
  });
});
