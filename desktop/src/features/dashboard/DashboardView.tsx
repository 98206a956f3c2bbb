import { useId } from "react";
import type { CSSProperties } from "react";

import { formatSar } from "../../shared/money";
import { SampleDataNotice } from "../../shared/SampleDataNotice";

const SAMPLE_CASHIER = "خالد";
const SAMPLE_CUSTOMER = "نورة";

const GREEN = "#137333";
const RED = "#dc2626";
const BLUE = "#0284c7";

interface KeyFigure {
  readonly title: string;
  readonly figure: string;
  readonly figureColor?: string;
  readonly note: string;
  readonly noteColor?: string;
}

// Fixed overview figures: none of them is computed from the day's sales.
const KEY_FIGURES: readonly KeyFigure[] = [
  {
    title: "مبيعات اليوم",
    figure: formatSar("4850.00"),
    figureColor: "var(--zq-accent)",
    note: "+12% عن الأمس",
    noteColor: GREEN,
  },
  {
    title: "عدد الفواتير",
    figure: "38 فاتورة",
    note: `متوسط السلة: ${formatSar("127.63")}`,
  },
  {
    title: "تنبيهات المخزون",
    figure: "4 منتجات",
    figureColor: RED,
    note: "تحت حد إعادة الطلب",
    noteColor: RED,
  },
  {
    title: "الوردية الحالية",
    figure: "مفتوحة",
    figureColor: BLUE,
    note: `الكاشير: ${SAMPLE_CASHIER} (درج رقم 1)`,
  },
];

interface RecentInvoice {
  readonly number: string;
  readonly time: string;
  readonly customer: string;
  readonly payment: string;
  readonly total: string;
  readonly status: string;
}

const RECENT_INVOICES: readonly RecentInvoice[] = [
  { number: "#POS-2026-0042", time: "14:32", customer: "عميل نقدي", payment: "مدى / شبكة", total: "145.00", status: "مكتملة" },
  { number: "#POS-2026-0041", time: "14:15", customer: SAMPLE_CUSTOMER, payment: "نقدي", total: "280.50", status: "مكتملة" },
  { number: "#POS-2026-0040", time: "13:50", customer: "عميل نقدي", payment: "Apple Pay", total: "89.00", status: "مكتملة" },
];

const styles = {
  cards: {
    display: "grid",
    gridTemplateColumns: "repeat(auto-fit, minmax(220px, 1fr))",
    gap: "1rem",
  },
  card: {
    display: "flex",
    flexDirection: "column",
    gap: ".35rem",
    padding: "1rem",
    border: "1px solid var(--zq-line)",
    borderRadius: "var(--zq-radius)",
    background: "#fff",
  },
  cardTitle: { fontSize: ".85rem", color: "var(--zq-ink-muted)" },
  cardFigure: { fontSize: "1.6rem", fontWeight: "bold" },
  cardNote: { fontSize: ".8rem" },
  panel: {
    display: "flex",
    flexDirection: "column",
    gap: ".75rem",
    padding: "1rem",
    border: "1px solid var(--zq-line)",
    borderRadius: "var(--zq-radius)",
    background: "#fff",
  },
  panelTitle: { margin: 0, fontSize: "1rem" },
  invoiceNumber: { textAlign: "right" },
  total: { fontWeight: "bold" },
} satisfies Record<string, CSSProperties>;

/** The back office's overview: key figures of the day and the latest cashier invoices. */
export function DashboardView() {
  const panelTitleId = useId();
  return (
    <div className="workstation__content" dir="rtl">
      <SampleDataNotice />
      <div style={styles.cards}>
        {KEY_FIGURES.map((card) => (
          <section key={card.title} style={styles.card} aria-label={card.title}>
            <span style={styles.cardTitle}>{card.title}</span>
            <strong style={{ ...styles.cardFigure, color: card.figureColor }}>{card.figure}</strong>
            <span style={{ ...styles.cardNote, color: card.noteColor ?? "var(--zq-ink-muted)" }}>{card.note}</span>
          </section>
        ))}
      </div>

      <section style={styles.panel} aria-labelledby={panelTitleId}>
        <h2 id={panelTitleId} style={styles.panelTitle}>
          أحدث فواتير الكاشير اليوم
        </h2>
        <div className="data-table-container">
          <table className="data-table">
            <thead>
              <tr>
                <th>رقم الفاتورة</th>
                <th>الوقت</th>
                <th>العميل</th>
                <th>طريقة الدفع</th>
                <th>الإجمالي</th>
                <th>الحالة</th>
              </tr>
            </thead>
            <tbody>
              {RECENT_INVOICES.map((invoice) => (
                <tr key={invoice.number}>
                  <td dir="ltr" style={styles.invoiceNumber}>
                    {invoice.number}
                  </td>
                  <td>{invoice.time}</td>
                  <td>{invoice.customer}</td>
                  <td>{invoice.payment}</td>
                  <td style={styles.total}>{formatSar(invoice.total)}</td>
                  <td>
                    <span className="workstation__badge workstation__badge--online">{invoice.status}</span>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      </section>
    </div>
  );
}
