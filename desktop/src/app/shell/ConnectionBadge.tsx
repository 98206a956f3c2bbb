// The top bar's word on the server: whether it answers, whether the session
// still holds, how many of this store's sales wait in the outbox, and the
// sales the server refused, each with the server's message until the cashier
// dismisses it.
import type { ConnectionState } from "../../shared/connection";
import { refusalMessage, type OutboxRecord, type OutboxSummary } from "../../store/outbox";

export interface ConnectionBadgeProps {
  readonly state: ConnectionState;
  /** The usable server address, shown with the state. */
  readonly apiBaseUrl: string;
  readonly outbox: OutboxSummary;
  /** When given, the signed-out badge offers the way back to the sign-in screen through it. */
  readonly onSignIn?: () => void;
  /** When given, each refused sale offers to leave the list once dealt with. */
  readonly onDismiss?: (key: string) => void;
}

const TIME = new Intl.DateTimeFormat("ar-SA", { hour: "2-digit", minute: "2-digit" });

/** The amount paid in a recorded sale's body, as posted. */
function amountOf(record: OutboxRecord): string {
  try {
    const body = JSON.parse(record.bodyText) as { payments?: { amount?: unknown }[] };
    const amount = body.payments?.[0]?.amount;
    return typeof amount === "string" ? amount : "";
  } catch {
    return "";
  }
}

const REFUSED_LIST = {
  position: "absolute",
  insetInlineEnd: 0,
  top: "calc(100% + .35rem)",
  zIndex: 20,
  width: "min(28rem, 90vw)",
  maxHeight: "50vh",
  overflowY: "auto",
  margin: 0,
  padding: ".5rem",
  listStyle: "none",
  background: "var(--zq-surface)",
  border: "1px solid var(--zq-line)",
  borderRadius: "var(--zq-radius)",
  boxShadow: "0 8px 24px rgba(0, 0, 0, .15)",
  fontSize: ".8rem",
  fontWeight: 400,
  color: "var(--zq-ink)",
} as const;

export function ConnectionBadge({ state, apiBaseUrl, outbox, onSignIn, onDismiss }: ConnectionBadgeProps) {
  return (
    <>
      {state === "online" && (
        <span className="workstation__badge workstation__badge--online">
          {"● متصل: "}
          <bdi>{apiBaseUrl}</bdi>
        </span>
      )}
      {state === "unreachable" && (
        <span className="workstation__badge workstation__badge--offline">
          {"● لا يستجيب: "}
          <bdi>{apiBaseUrl}</bdi>
        </span>
      )}
      {state === "signed-out" && (
        <span className="workstation__badge workstation__badge--signed-out">
          {"● انتهت الجلسة"}
          {onSignIn !== undefined && (
            <button type="button" className="workstation__badge-action" onClick={onSignIn}>
              تسجيل الدخول من جديد
            </button>
          )}
        </span>
      )}
      {outbox.waiting > 0 && (
        <span className="workstation__badge workstation__badge--waiting">{`${outbox.waiting} مبيعات بانتظار الإرسال`}</span>
      )}
      {outbox.refused.length > 0 && (
        <details className="workstation__refused">
          <summary className="workstation__badge workstation__badge--refused">{`⚠ ${outbox.refused.length} مبيعات رفضها الخادم`}</summary>
          <ul style={REFUSED_LIST}>
            {outbox.refused.map((record) => (
              <li key={record.key} data-key={record.key} style={{ padding: ".4rem", borderBottom: "1px solid var(--zq-line)" }}>
                <div style={{ fontWeight: 600 }}>
                  <bdi>{record.receiptNumber ?? record.key}</bdi>
                  {` • ${TIME.format(record.createdAt)} • ${amountOf(record)} ر.س`}
                </div>
                <div dir="auto" style={{ color: "var(--zq-danger)", overflowWrap: "anywhere" }}>
                  {refusalMessage(record)}
                </div>
                {onDismiss !== undefined && (
                  <button type="button" className="workstation__badge-action" onClick={() => onDismiss(record.key)}>
                    إزالة من القائمة
                  </button>
                )}
              </li>
            ))}
          </ul>
        </details>
      )}
    </>
  );
}
