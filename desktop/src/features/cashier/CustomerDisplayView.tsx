import { memo, useEffect, useState } from "react";

import { stripRiyalSign, withRiyal } from "./cart";
import {
  DEFAULT_STATE,
  nextDisplayState,
  openDisplayChannel,
  REQUEST_CURRENT_STATE,
  type CustomerCartItem,
  type CustomerDisplayState,
} from "./displayChannel";

/** The clock's text: ar-SA local time, two-digit hour, minute and second, 12-hour with the day-half mark. */
export function clockText(date: Date): string {
  return date.toLocaleTimeString("ar-SA", { hour: "2-digit", minute: "2-digit", second: "2-digit", hour12: true });
}

function EInvoiceMark() {
  const finder = (x: number, y: number) => (
    <g key={`${x},${y}`}>
      <rect x={x} y={y} width={24} height={24} rx={2} fill="#0f172a" />
      <rect x={x + 6} y={y + 6} width={12} height={12} fill="#ffffff" />
      <rect x={x + 10} y={y + 10} width={4} height={4} fill="#0f172a" />
    </g>
  );
  return (
    <svg viewBox="0 0 100 100" className="customer-display__qr-figure" aria-hidden="true">
      {finder(10, 10)}
      {finder(66, 10)}
      {finder(10, 66)}
      <circle cx={50} cy={50} r={6} fill="#0f172a" />
      <rect x={44} y={20} width={12} height={6} fill="#0f172a" />
      <rect x={44} y={74} width={12} height={6} fill="#0f172a" />
      <rect x={74} y={44} width={6} height={12} fill="#0f172a" />
      <rect x={20} y={44} width={6} height={12} fill="#0f172a" />
    </svg>
  );
}

/** The items panel's content; the clock's ticks do not render it again. */
const ScannedItems = memo(function ScannedItems({ items }: { readonly items: readonly CustomerCartItem[] }) {
  if (items.length > 0) {
    return (
      <div className="customer-display__table-wrap">
        <table className="customer-display__table">
          <thead>
            <tr>
              <th className="customer-display__cell--name">الصنف</th>
              <th className="customer-display__cell--center">الكمية</th>
              <th className="customer-display__cell--center">سعر الوحدة</th>
              <th className="customer-display__cell--end">الإجمالي</th>
            </tr>
          </thead>
          <tbody>
            {items.map((item) => (
              <tr key={item.id} className="customer-display__row">
                <td className="customer-display__cell--name">{item.name}</td>
                <td className="customer-display__cell--center customer-display__figure">{item.quantity}</td>
                <td className="customer-display__cell--center customer-display__figure">{withRiyal(item.priceSar)}</td>
                <td className="customer-display__cell--end customer-display__figure customer-display__line-total">
                  {withRiyal(item.totalSar)}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    );
  }
  return (
    <div className="customer-display__welcome">
      <div className="customer-display__welcome-tile">🛒</div>
      <p className="customer-display__welcome-title">مرحباً بكم في متجرنا</p>
      <p className="customer-display__welcome-note">يتم عرض المشتريات هنا مباشرة أثناء المسح</p>
    </div>
  );
});

/** The header's clock; its tick renders the clock alone. */
function Clock() {
  const [now, setNow] = useState(() => new Date());

  useEffect(() => {
    const timer = setInterval(() => setNow(new Date()), 1000);
    return () => clearInterval(timer);
  }, []);

  return <span className="customer-display__clock">{clockText(now)}</span>;
}

/**
 * The customer-facing display: fed only by the cashier screen over the
 * broadcast channel; shows the last state it received.
 */
export function CustomerDisplayView() {
  const [state, setState] = useState<CustomerDisplayState>(DEFAULT_STATE);

  useEffect(() => {
    const channel = openDisplayChannel();
    if (channel === null) return;
    channel.onmessage = (event: MessageEvent) => {
      setState((current) => nextDisplayState(current, event.data));
    };
    try {
      channel.postMessage(REQUEST_CURRENT_STATE);
    } catch {
      // The display waits for the cashier's next state.
    }
    return () => channel.close();
  }, []);

  return (
    <div className="customer-display" dir="rtl">
      <header className="customer-display__header">
        <div className="customer-display__brand">
          <div className="customer-display__logo">ز</div>
          <div>
            <div className="customer-display__store">{state.storeName}</div>
            <div className="customer-display__subtitle">شاشة العميل — مرحباً بك</div>
          </div>
        </div>
        <div className="customer-display__status">
          <span className="customer-display__live">● مباشر</span>
          <Clock />
        </div>
      </header>

      <main className="customer-display__body">
        <section className="customer-display__panel customer-display__items">
          <h2 className="customer-display__panel-title">قائمة الأصناف الممسوحة</h2>
          <ScannedItems items={state.items} />
        </section>

        <aside className="customer-display__totals">
          <h2 className="customer-display__panel-title">ملخص الحساب</h2>
          <div className="customer-display__panel customer-display__summary">
            <div className="customer-display__summary-row">
              <span>المجموع الفرعي:</span>
              <span className="customer-display__figure">{withRiyal(state.subtotalSar)}</span>
            </div>
            <div className="customer-display__summary-row">
              <span>ضريبة القيمة المضافة (15%):</span>
              <span className="customer-display__figure">{withRiyal(state.vatSar)}</span>
            </div>
            <hr className="customer-display__divider" />
            <div className="customer-display__due">
              <span>المبلغ المطلوب:</span>
              <span>
                <span className="customer-display__due-amount customer-display__figure">{stripRiyalSign(state.totalSar)}</span>
                <span className="customer-display__due-unit"> ر.س</span>
              </span>
            </div>
          </div>
          <div className="customer-display__panel customer-display__einvoice">
            <div className="customer-display__qr">
              <EInvoiceMark />
            </div>
            <p className="customer-display__einvoice-title">الفاتورة الإلكترونية والمدفوعات</p>
            <p className="customer-display__einvoice-note">متوافق مع هيئة الزكاة والضريبة والجمارك (ZATCA)</p>
          </div>
          <p className="customer-display__footer">✨ سعداء بخدمتكم دائماً</p>
        </aside>
      </main>
    </div>
  );
}
