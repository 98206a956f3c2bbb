import { Fragment, memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

import { stripRiyalSign, withRiyal } from "../sale/cart";
import {
  DEFAULT_STATE,
  DISPLAY_CLOSED,
  isDisplayRollCall,
  nextDisplayState,
  openDisplayChannel,
  REQUEST_CURRENT_STATE,
  type CustomerCartItem,
  type CustomerDisplayState,
} from "./displayChannel";
import { useWindowedList } from "../lists/windowedList";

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

/** A row's height before it is measured (a line of text in padded cells). */
const ROW_ESTIMATE = 57;
/** Rows rendered either side of the visible ones. */
const ROW_OVERSCAN = 10;
/** How long a new row's fade-in lasts (`.customer-display__row`). */
const FADE_IN_MS = 250;

interface DisplayRowProps {
  readonly item: CustomerCartItem;
  readonly index: number;
  readonly arrived: number;
  readonly measure: (element: Element | null) => void;
}

/**
 * One item's row. It fades in when it comes with a new item; a row that only
 * scrolls into view later is shown at once, as if it had been there all along.
 */
const DisplayRow = memo(function DisplayRow({ item, index, arrived, measure }: DisplayRowProps) {
  const [fades] = useState(() => performance.now() - arrived < FADE_IN_MS);
  return (
    <tr className="customer-display__row" data-index={index} ref={measure} style={fades ? undefined : { animation: "none" }}>
      <td className="customer-display__cell--name">{item.name}</td>
      <td className="customer-display__cell--center customer-display__figure">{item.quantity}</td>
      <td className="customer-display__cell--center customer-display__figure">{withRiyal(item.priceSar)}</td>
      <td className="customer-display__cell--end customer-display__figure customer-display__line-total">
        {withRiyal(item.totalSar)}
      </td>
    </tr>
  );
});

/**
 * Space in the table for rows that are not rendered. It keeps the rows' line
 * under it: the line between two rows counts in the lower row's height.
 */
function Spacer({ height }: { readonly height: number }) {
  if (height <= 0) return null;
  return (
    <tr aria-hidden="true">
      <td colSpan={4} style={{ height, padding: 0 }} />
    </tr>
  );
}

/** The table of items: the rows in view and a few either side, in the whole table's space. */
function ItemsTable({ items }: { readonly items: readonly CustomerCartItem[] }) {
  const wrapRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLTableSectionElement>(null);
  // When each item first came, for its row's fade-in.
  const [arrivals] = useState(() => new Map<string, number>());
  const seen = useMemo(() => {
    const now = performance.now();
    const ids = new Set(items.map((item) => item.id));
    for (const id of arrivals.keys()) if (!ids.has(id)) arrivals.delete(id);
    for (const id of ids) if (!arrivals.has(id)) arrivals.set(id, now);
    return arrivals;
  }, [items, arrivals]);
  const key = useCallback((index: number) => items[index]!.id, [items]);
  const rows = useWindowedList({
    count: items.length,
    key,
    estimate: ROW_ESTIMATE,
    overscan: ROW_OVERSCAN,
    scrollRef: wrapRef,
    startRef: bodyRef,
  });
  return (
    <div className="customer-display__table-wrap" ref={wrapRef}>
      <table className="customer-display__table">
        <thead>
          <tr>
            <th className="customer-display__cell--name">الصنف</th>
            <th className="customer-display__cell--center">الكمية</th>
            <th className="customer-display__cell--center">سعر الوحدة</th>
            <th className="customer-display__cell--end">الإجمالي</th>
          </tr>
        </thead>
        <tbody ref={bodyRef} style={{ overflowAnchor: "none" }}>
          <Spacer height={rows.before} />
          {rows.rows.map((row, at) => {
            const item = items[row.index]!;
            return (
              <Fragment key={row.key}>
                <Spacer height={rows.skips[at]!} />
                <DisplayRow item={item} index={row.index} arrived={seen.get(item.id)!} measure={rows.measure} />
              </Fragment>
            );
          })}
          <Spacer height={rows.after} />
        </tbody>
      </table>
    </div>
  );
}

/** The items panel's content; the clock's ticks do not render it again. */
const ScannedItems = memo(function ScannedItems({ items }: { readonly items: readonly CustomerCartItem[] }) {
  if (items.length > 0) return <ItemsTable items={items} />;
  return (
    <div className="customer-display__welcome">
      <div className="customer-display__welcome-tile">🛒</div>
      <p className="customer-display__welcome-title">مرحباً بكم في متجرنا</p>
      <p className="customer-display__welcome-note">يتم عرض المشتريات هنا مباشرة أثناء المسح</p>
    </div>
  );
});

/**
 * The header's clock. A tick replaces the clock's text node and renders
 * nothing: WebKitGTK answers a text node changed in place (as a render
 * changes it) by running its frame clock for a third of a second, about 25
 * wake-ups, and a render is scheduled through a message port, a round trip
 * to WebKit's network process. A replaced text node costs one frame.
 */
const Clock = memo(function Clock() {
  const clock = useRef<HTMLSpanElement>(null);

  useLayoutEffect(() => {
    const show = () => {
      if (clock.current !== null) clock.current.textContent = clockText(new Date());
    };
    show();
    const timer = setInterval(show, 1000);
    return () => clearInterval(timer);
  }, []);

  return <span ref={clock} className="customer-display__clock" />;
});

/**
 * The customer-facing display: fed only by the cashier screen over the
 * broadcast channel; shows the last state it received.
 */
export function CustomerDisplayView() {
  const [state, setState] = useState<CustomerDisplayState>(DEFAULT_STATE);

  useEffect(() => {
    const channel = openDisplayChannel();
    if (channel === null) return;
    const post = (data: typeof REQUEST_CURRENT_STATE | typeof DISPLAY_CLOSED) => {
      try {
        channel.postMessage(data);
      } catch {
        // The display waits for the cashier's next state.
      }
    };
    channel.onmessage = (event: MessageEvent) => {
      if (isDisplayRollCall(event.data)) post(REQUEST_CURRENT_STATE);
      else setState((current) => nextDisplayState(current, event.data));
    };
    post(REQUEST_CURRENT_STATE);
    // The cashier sends carts only while a display is open: this one says when it goes.
    let closed = false;
    const close = () => {
      if (closed) return;
      closed = true;
      post(DISPLAY_CLOSED);
      channel.close();
    };
    window.addEventListener("pagehide", close);
    return () => {
      window.removeEventListener("pagehide", close);
      close();
    };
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
