import { useState } from "react";
import type { CSSProperties, ReactNode } from "react";

import { formatSar } from "../../shared/money";
import { exportCsv } from "./csv";
import { SAMPLE_FILE_PREFIX, SampleDataNotice } from "../../shared/SampleDataNotice";

export type ReportTab = "sales" | "inventory" | "shifts";

export interface SalesRecord {
  readonly id: string;
  readonly invoiceNumber: string;
  readonly timestamp: string;
  readonly cashierName: string;
  readonly paymentMethod: "cash" | "card" | "split";
  readonly totalSar: string;
  readonly itemsCount: number;
}

export interface InventoryValuationItem {
  readonly id: string;
  readonly name: string;
  readonly barcode: string;
  readonly currentStock: number;
  readonly unitCostSar: string;
  readonly unitPriceSar: string;
  readonly totalValueSar: string;
  readonly status: "fast_moving" | "normal" | "low_stock" | "dead_stock";
}

export interface ShiftSummaryRecord {
  readonly id: string;
  readonly shiftNumber: string;
  readonly cashierName: string;
  readonly branchName: string;
  readonly openedAt: string;
  readonly closedAt: string;
  readonly openingBalanceSar: string;
  readonly systemTotalSar: string;
  readonly actualCashSar: string;
  readonly varianceSar: string;
}

// The two sample cashiers, the same people as the team screen's cashiers.
const CASHIER_A = "أحمد العتيبي";
const CASHIER_B = "سارة القحطاني";
const MAIN_BRANCH = "الفرع الرئيسي";

export const SAMPLE_SALES: readonly SalesRecord[] = [
  { id: "1", invoiceNumber: "INV-2026-0891", timestamp: "2026-11-22 14:30", cashierName: CASHIER_A, paymentMethod: "card", totalSar: "345.00", itemsCount: 4 },
  { id: "2", invoiceNumber: "INV-2026-0892", timestamp: "2026-11-22 14:45", cashierName: CASHIER_A, paymentMethod: "cash", totalSar: "120.00", itemsCount: 2 },
  { id: "3", invoiceNumber: "INV-2026-0893", timestamp: "2026-11-22 15:10", cashierName: CASHIER_B, paymentMethod: "card", totalSar: "680.50", itemsCount: 7 },
  { id: "4", invoiceNumber: "INV-2026-0894", timestamp: "2026-11-22 15:35", cashierName: CASHIER_A, paymentMethod: "split", totalSar: "450.00", itemsCount: 3 },
  { id: "5", invoiceNumber: "INV-2026-0895", timestamp: "2026-11-22 16:00", cashierName: CASHIER_B, paymentMethod: "card", totalSar: "920.00", itemsCount: 5 },
];

export const SAMPLE_INVENTORY_VALUATION: readonly InventoryValuationItem[] = [
  { id: "p1", name: "قميص أكسفورد كلاسيك أبيض", barcode: "6281001001", currentStock: 145, unitCostSar: "90.00", unitPriceSar: "145.00", totalValueSar: "21025.00", status: "fast_moving" },
  { id: "p2", name: "بنطال جينز كلاسيك مريح", barcode: "6281001002", currentStock: 80, unitCostSar: "120.00", unitPriceSar: "185.00", totalValueSar: "14800.00", status: "normal" },
  { id: "p3", name: "تي شيرت قطن مصري أسود", barcode: "6281001003", currentStock: 3, unitCostSar: "45.00", unitPriceSar: "75.00", totalValueSar: "225.00", status: "low_stock" },
  { id: "p4", name: "حذاء كاجوال جلد بني", barcode: "6281001004", currentStock: 42, unitCostSar: "170.00", unitPriceSar: "280.00", totalValueSar: "11760.00", status: "normal" },
  { id: "p5", name: "محفظة جلد طبيعي رجالي", barcode: "6281001005", currentStock: 95, unitCostSar: "65.00", unitPriceSar: "110.00", totalValueSar: "10450.00", status: "dead_stock" },
];

export const SAMPLE_SHIFTS: readonly ShiftSummaryRecord[] = [
  { id: "sh1", shiftNumber: "SH-2026-112", cashierName: CASHIER_A, branchName: MAIN_BRANCH, openedAt: "2026-11-22 08:00", closedAt: "2026-11-22 16:00", openingBalanceSar: "500.00", systemTotalSar: "4620.00", actualCashSar: "4620.00", varianceSar: "0.00" },
  { id: "sh2", shiftNumber: "SH-2026-111", cashierName: CASHIER_B, branchName: MAIN_BRANCH, openedAt: "2026-11-21 16:00", closedAt: "2026-11-21 23:30", openingBalanceSar: "500.00", systemTotalSar: "6840.00", actualCashSar: "6850.00", varianceSar: "10.00" },
  { id: "sh3", shiftNumber: "SH-2026-110", cashierName: CASHIER_A, branchName: MAIN_BRANCH, openedAt: "2026-11-21 08:00", closedAt: "2026-11-21 16:00", openingBalanceSar: "500.00", systemTotalSar: "5120.00", actualCashSar: "5110.00", varianceSar: "-10.00" },
];

interface SummaryFigure {
  readonly label: string;
  /** Shown as it stands when `isMoney` is false, through the riyal format otherwise. */
  readonly value: string;
  readonly isMoney: boolean;
  readonly color: string;
}

// Figures of the sample reports, held as they stand rather than computed from the rows.
const SUMMARY: Readonly<Record<ReportTab, readonly SummaryFigure[]>> = {
  sales: [
    { label: "إجمالي المبيعات", value: "2515.50", isMoney: true, color: "#0f172a" },
    { label: "عدد الفواتير", value: "5 فواتير", isMoney: false, color: "#0284c7" },
    { label: "متوسط الفاتورة", value: "503.10", isMoney: true, color: "#0f172a" },
    { label: "مبيعات البطاقة / شبكة", value: "1945.50", isMoney: true, color: "#16a34a" },
  ],
  inventory: [
    { label: "إجمالي قيمة المخزون (سعر البيع)", value: "58260.00", isMoney: true, color: "#0f172a" },
    { label: "تكلفة المخزون الإجمالية", value: "37240.00", isMoney: true, color: "#0284c7" },
    { label: "الأرباح المتوقعة", value: "21020.00", isMoney: true, color: "#16a34a" },
    { label: "أصناف منخفضة المخزون", value: "1 صنف", isMoney: false, color: "#dc2626" },
  ],
  shifts: [],
};

const TABS: readonly { readonly tab: ReportTab; readonly label: string }[] = [
  { tab: "sales", label: "📈 تقرير المبيعات والفواتير" },
  { tab: "inventory", label: "📦 تقييم وحركة المخزون" },
  { tab: "shifts", label: "🧾 تقارير الورديات (Z-Report)" },
];

const PERIODS: readonly { readonly value: string; readonly label: string }[] = [
  { value: "today", label: "اليوم" },
  { value: "week", label: "آخر 7 أيام" },
  { value: "month", label: "هذا الشهر" },
  { value: "all", label: "كل الفترات" },
];

const BRANCHES: readonly { readonly value: string; readonly label: string }[] = [
  { value: "all", label: "جميع الفروع" },
  { value: "main", label: "الفرع الرئيسي" },
];

const FILE_PREFIX: Readonly<Record<ReportTab, string>> = {
  sales: "sales_report_",
  inventory: "inventory_valuation_",
  shifts: "shifts_zreport_",
};

interface BadgeLook {
  readonly text: string;
  readonly background: string;
  readonly color: string;
}

function methodBadge(method: SalesRecord["paymentMethod"]): BadgeLook {
  if (method === "card") return { text: "بطاقة / شبكة", background: "#dcfce7", color: "#166534" };
  if (method === "cash") return { text: "نقدي", background: "#fef9c3", color: "#854d0e" };
  return { text: "مقسم", background: "#fef9c3", color: "#854d0e" };
}

function statusBadge(status: InventoryValuationItem["status"]): BadgeLook {
  switch (status) {
    case "fast_moving":
      return { text: "سريع الحركة", background: "#dbeafe", color: "#1e40af" };
    case "low_stock":
      return { text: "منخفض", background: "#fee2e2", color: "#991b1b" };
    case "dead_stock":
      return { text: "راكد", background: "#fef3c7", color: "#92400e" };
    default:
      return { text: "طبيعي", background: "#f1f5f9", color: "#475569" };
  }
}

function varianceBadge(variance: string): BadgeLook {
  if (variance === "0.00") return { text: "مطابق", background: "#dcfce7", color: "#166534" };
  const text = `${variance} ر.س`;
  if (variance.startsWith("-")) return { text, background: "#fee2e2", color: "#991b1b" };
  return { text, background: "#fef9c3", color: "#854d0e" };
}

function Badge({ look }: { readonly look: BadgeLook }) {
  return (
    <span className="workstation__badge" style={{ background: look.background, color: look.color }}>
      {look.text}
    </span>
  );
}

function csvMethodLabel(method: SalesRecord["paymentMethod"]): string {
  if (method === "cash") return "نقدي";
  if (method === "card") return "بطاقة";
  return "مقسم";
}

/** The rows of the report's CSV file: its header, then one row per record. */
export function reportRows(tab: ReportTab): string[][] {
  switch (tab) {
    case "sales":
      return [
        ["رقم الفاتورة", "التاريخ والوقت", "اسم الكاشير", "طريقة الدفع", "الإجمالي (ر.س)", "عدد الأصناف"],
        ...SAMPLE_SALES.map((sale) => [
          sale.invoiceNumber,
          sale.timestamp,
          sale.cashierName,
          csvMethodLabel(sale.paymentMethod),
          sale.totalSar,
          String(sale.itemsCount),
        ]),
      ];
    case "inventory":
      return [
        ["اسم المنتج", "الباركود", "الكمية المتوفرة", "سعر التكلفة", "سعر البيع", "القيمة الإجمالية (ر.س)", "الحالة"],
        ...SAMPLE_INVENTORY_VALUATION.map((item) => [
          item.name,
          item.barcode,
          String(item.currentStock),
          item.unitCostSar,
          item.unitPriceSar,
          item.totalValueSar,
          statusBadge(item.status).text,
        ]),
      ];
    case "shifts":
      return [
        ["رقم الوردية", "الكاشير", "الفرع", "تاريخ الفتح", "تاريخ الإغلاق", "الافتتاحي", "إجمالي النظام", "النقدي الفعلي", "الفارق"],
        ...SAMPLE_SHIFTS.map((shift) => [
          shift.shiftNumber,
          shift.cashierName,
          shift.branchName,
          shift.openedAt,
          shift.closedAt,
          shift.openingBalanceSar,
          shift.systemTotalSar,
          shift.actualCashSar,
          shift.varianceSar,
        ]),
      ];
  }
}

const MUTED = "#64748b";

const styles = {
  root: { padding: "1.5rem", overflowY: "auto" },
  header: { display: "flex", flexWrap: "wrap", justifyContent: "space-between", alignItems: "center", gap: "1rem" },
  title: { margin: 0, fontSize: "1.4rem" },
  subtitle: { margin: ".35rem 0 0", color: MUTED, fontSize: ".9rem" },
  controls: { display: "flex", flexWrap: "wrap", alignItems: "center", gap: ".5rem" },
  select: { width: "auto" },
  printButton: { background: "#475569" },
  tabs: { display: "flex", gap: "1rem", borderBottom: "1px solid #e2e8f0" },
  cards: { display: "grid", gridTemplateColumns: "repeat(auto-fit, minmax(220px, 1fr))", gap: "1rem" },
  card: { background: "#f8fafc", border: "1px solid #e2e8f0", borderRadius: 8, padding: "1rem" },
  cardLabel: { fontSize: ".85rem", color: MUTED },
  cardValue: { fontWeight: "bold", fontSize: "1.5rem", marginTop: ".35rem" },
  table: { width: "100%", textAlign: "right" },
  bold: { fontWeight: "bold" },
  muted: { color: MUTED },
  mutedSmall: { color: MUTED, fontSize: ".85rem" },
} satisfies Record<string, CSSProperties>;

function tabStyle(active: boolean): CSSProperties {
  return {
    background: "transparent",
    border: "none",
    borderBottom: `3px solid ${active ? "#0284c7" : "transparent"}`,
    padding: ".6rem .25rem",
    cursor: "pointer",
    font: "inherit",
    fontWeight: active ? "bold" : "normal",
    color: active ? "#0284c7" : MUTED,
  };
}

function ReportTable({ headers, children }: { readonly headers: readonly string[]; readonly children: ReactNode }) {
  return (
    <div className="data-table-container">
      <table className="data-table" style={styles.table}>
        <thead>
          <tr>
            {headers.map((header) => (
              <th key={header}>{header}</th>
            ))}
          </tr>
        </thead>
        <tbody>{children}</tbody>
      </table>
    </div>
  );
}

function SalesTable() {
  return (
    <ReportTable headers={["رقم الفاتورة", "التاريخ والوقت", "الكاشير", "طريقة الدفع", "عدد الأصناف", "الإجمالي"]}>
      {SAMPLE_SALES.map((sale) => (
        <tr key={sale.id}>
          <td style={styles.bold}>{sale.invoiceNumber}</td>
          <td style={styles.muted}>{sale.timestamp}</td>
          <td>{sale.cashierName}</td>
          <td>
            <Badge look={methodBadge(sale.paymentMethod)} />
          </td>
          <td>{sale.itemsCount}</td>
          <td style={styles.bold}>{formatSar(sale.totalSar)}</td>
        </tr>
      ))}
    </ReportTable>
  );
}

function InventoryTable() {
  return (
    <ReportTable
      headers={["اسم المنتج", "الباركود", "الرصيد الحالي", "سعر التكلفة", "سعر البيع", "إجمالي القيمة", "الحركة"]}
    >
      {SAMPLE_INVENTORY_VALUATION.map((item) => (
        <tr key={item.id}>
          <td style={styles.bold}>{item.name}</td>
          <td style={styles.muted}>{item.barcode}</td>
          <td style={styles.bold}>{`${item.currentStock} قطعة`}</td>
          <td>{formatSar(item.unitCostSar)}</td>
          <td>{formatSar(item.unitPriceSar)}</td>
          <td style={styles.bold}>{formatSar(item.totalValueSar)}</td>
          <td>
            <Badge look={statusBadge(item.status)} />
          </td>
        </tr>
      ))}
    </ReportTable>
  );
}

function ShiftsTable() {
  return (
    <ReportTable
      headers={["رقم الوردية", "الكاشير", "الفرع", "فترة العمل", "الافتتاحي", "مبيعات النظام", "النقدي الفعلي", "الفارق (عجز/فائض)"]}
    >
      {SAMPLE_SHIFTS.map((shift) => (
        <tr key={shift.id}>
          <td style={styles.bold}>{shift.shiftNumber}</td>
          <td>{shift.cashierName}</td>
          <td>{shift.branchName}</td>
          <td style={styles.mutedSmall}>{`${shift.openedAt} إلى ${shift.closedAt}`}</td>
          <td>{formatSar(shift.openingBalanceSar)}</td>
          <td style={styles.bold}>{formatSar(shift.systemTotalSar)}</td>
          <td style={styles.bold}>{formatSar(shift.actualCashSar)}</td>
          <td>
            <Badge look={varianceBadge(shift.varianceSar)} />
          </td>
        </tr>
      ))}
    </ReportTable>
  );
}

/** The store's financial reports: sales, inventory valuation and the shifts' Z-reports. */
export function ReportsView() {
  const [activeTab, setActiveTab] = useState<ReportTab>("sales");
  const [period, setPeriod] = useState("today");
  const [branch, setBranch] = useState("all");

  const handleExport = () => {
    exportCsv(`${SAMPLE_FILE_PREFIX}${FILE_PREFIX[activeTab]}${period}.csv`, reportRows(activeTab));
  };

  const handlePrint = () => {
    window.print();
  };

  const figures = SUMMARY[activeTab];

  return (
    <div className="workstation__content" dir="rtl" style={styles.root}>
      <SampleDataNotice />
      <header style={styles.header}>
        <div>
          <h2 style={styles.title}>📊 التقارير والتحليلات المالية</h2>
          <p style={styles.subtitle}>تقارير معتمدة لمبيعات المتجر، حركة المخزون وتقييمه، ومطابقة ورديات الكاشير</p>
        </div>
        <div style={styles.controls}>
          <select
            aria-label="الفترة"
            className="pos-search-input"
            style={styles.select}
            value={period}
            onChange={(event) => setPeriod(event.target.value)}
          >
            {PERIODS.map((option) => (
              <option key={option.value} value={option.value}>
                {option.label}
              </option>
            ))}
          </select>
          <select
            aria-label="الفرع"
            className="pos-search-input"
            style={styles.select}
            value={branch}
            onChange={(event) => setBranch(event.target.value)}
          >
            {BRANCHES.map((option) => (
              <option key={option.value} value={option.value}>
                {option.label}
              </option>
            ))}
          </select>
          <button type="button" className="boot__button" onClick={handleExport}>
            📥 تصدير Excel (CSV)
          </button>
          <button type="button" className="boot__button" style={styles.printButton} onClick={handlePrint}>
            🖨️ طباعة التقرير
          </button>
        </div>
      </header>

      <div role="tablist" style={styles.tabs}>
        {TABS.map(({ tab, label }) => (
          <button
            key={tab}
            type="button"
            role="tab"
            aria-selected={tab === activeTab}
            style={tabStyle(tab === activeTab)}
            onClick={() => setActiveTab(tab)}
          >
            {label}
          </button>
        ))}
      </div>

      {figures.length > 0 && (
        <div style={styles.cards}>
          {figures.map((figure) => (
            <div key={figure.label} style={styles.card}>
              <div style={styles.cardLabel}>{figure.label}</div>
              <div style={{ ...styles.cardValue, color: figure.color }}>
                {figure.isMoney ? formatSar(figure.value) : figure.value}
              </div>
            </div>
          ))}
        </div>
      )}

      {activeTab === "sales" && <SalesTable />}
      {activeTab === "inventory" && <InventoryTable />}
      {activeTab === "shifts" && <ShiftsTable />}
    </div>
  );
}
