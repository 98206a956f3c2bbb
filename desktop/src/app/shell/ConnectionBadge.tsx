// The top bar's word on the server: whether it answers, whether the session
// still holds, how many of this store's sales wait in the outbox, the
// shift's closes and openings kept until the server takes them, the sales
// and the closes and openings the server refused, each with the server's
// message until the cashier dismisses it, and the sales that wait on this
// till for another server address, store or branch. The badges show counts
// (and the few kept closes and openings by name); a list's rows are read
// when it is opened.
import { useEffect, useState, type SyntheticEvent } from "react";

import type { ConnectionState } from "../../shared/connection";
import { refusalMessage, type OutboxRecord, type OutboxSummary, type WaitingElsewhere } from "../../store/outbox";

export interface ConnectionBadgeProps {
  readonly state: ConnectionState;
  /** The usable server address, shown with the state. */
  readonly apiBaseUrl: string;
  readonly outbox: OutboxSummary;
  /** Reads the refused sales of this store when their list is opened. */
  readonly loadRefused?: () => Promise<readonly OutboxRecord[]>;
  /** Reads the refused closes and openings of this store when their list is opened. */
  readonly loadRefusedCalls?: () => Promise<readonly OutboxRecord[]>;
  /** Reads the sales waiting for other servers and stores when their list is opened. */
  readonly loadElsewhere?: () => Promise<readonly WaitingElsewhere[]>;
  /** When given, the signed-out badge offers the way back to the sign-in screen through it. */
  readonly onSignIn?: () => void;
  /** When given, each refused sale, close or opening offers to leave its list once dealt with. */
  readonly onDismiss?: (key: string) => void;
}

const NO_ROWS = async () => [] as const;

/**
 * The rows of a list behind a badge: read when the list opens, and again
 * whenever the counts change while it is open; none while it is closed.
 */
function useRowsWhenOpen<T>(open: boolean, load: () => Promise<readonly T[]>, counts: OutboxSummary): readonly T[] {
  const [rows, setRows] = useState<readonly T[]>([]);
  useEffect(() => {
    if (!open) {
      setRows([]);
      return;
    }
    let current = true;
    load().then(
      (next) => {
        if (current) setRows(next);
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [open, load, counts]);
  return rows;
}

const toggled = (set: (open: boolean) => void) => (event: SyntheticEvent<HTMLDetailsElement>) => set(event.currentTarget.open);

const TIME = new Intl.DateTimeFormat("ar-SA", { hour: "2-digit", minute: "2-digit" });

/** The amount paid in a recorded sale's body, as posted (a close's counted cash, an opening's float). */
function amountOf(record: OutboxRecord): string {
  try {
    const body = JSON.parse(record.bodyText) as { payments?: { amount?: unknown }[]; counted_cash?: unknown; opening_float?: unknown };
    const amount = body.payments?.[0]?.amount ?? body.counted_cash ?? body.opening_float;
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

/**
 * The badge of the kept closes and openings: named while there are one or
 * two (they are few: a close and an opening a shift), else the oldest, which
 * the rest wait behind, and how many more.
 */
export function waitingCallsText(labels: readonly string[]): string {
  if (labels.length <= 2) return `${labels.join("، ")} بانتظار الإرسال إلى الخادم`;
  return `${labels[0]} و${labels.length - 1} غيرها من عمليات الوردية بانتظار الإرسال إلى الخادم`;
}

/** A refused list's rows: what it was, time, amount, the server's message, and the way to dismiss it. */
function RefusedRows({ rows, onDismiss }: { rows: readonly OutboxRecord[]; onDismiss: ((key: string) => void) | undefined }) {
  return (
    <ul style={REFUSED_LIST}>
      {rows.map((record) => (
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
  );
}

export function ConnectionBadge({
  state,
  apiBaseUrl,
  outbox,
  loadRefused = NO_ROWS,
  loadRefusedCalls = NO_ROWS,
  loadElsewhere = NO_ROWS,
  onSignIn,
  onDismiss,
}: ConnectionBadgeProps) {
  const [refusedOpen, setRefusedOpen] = useState(false);
  const [refusedCallsOpen, setRefusedCallsOpen] = useState(false);
  const [elsewhereOpen, setElsewhereOpen] = useState(false);
  // A list that is gone (its count at 0) comes back closed.
  useEffect(() => {
    if (outbox.refused === 0) setRefusedOpen(false);
    if (outbox.refusedCalls === 0) setRefusedCallsOpen(false);
    if (outbox.elsewhere === 0) setElsewhereOpen(false);
  }, [outbox]);
  const refused = useRowsWhenOpen(refusedOpen && outbox.refused > 0, loadRefused, outbox);
  const refusedCalls = useRowsWhenOpen(refusedCallsOpen && outbox.refusedCalls > 0, loadRefusedCalls, outbox);
  const elsewhere = useRowsWhenOpen(elsewhereOpen && outbox.elsewhere > 0, loadElsewhere, outbox);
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
      {outbox.waitingCalls.length > 0 && (
        <span className="workstation__badge workstation__badge--waiting" data-role="waiting-calls">
          {waitingCallsText(outbox.waitingCalls)}
        </span>
      )}
      {outbox.waiting > 0 && (
        <span className="workstation__badge workstation__badge--waiting">{`${outbox.waiting} مبيعات بانتظار الإرسال`}</span>
      )}
      {outbox.elsewhere > 0 && (
        <details className="workstation__refused workstation__elsewhere" onToggle={toggled(setElsewhereOpen)}>
          <summary className="workstation__badge workstation__badge--waiting">{`${outbox.elsewhere} مبيعات محفوظة لخادم أو متجر آخر`}</summary>
          <ul style={REFUSED_LIST}>
            <li style={{ padding: ".4rem", color: "var(--zq-ink-muted)" }}>
              تُرسل كل منها إلى خادمها وحده، حين يُسجَّل الدخول إلى متجرها وفرعها على عنوانه.
            </li>
            {elsewhere.map((group) => (
              <li
                key={`${group.serverUrl} ${group.tenantId} ${group.branchId}`}
                data-server={group.serverUrl}
                style={{ padding: ".4rem", borderTop: "1px solid var(--zq-line)" }}
              >
                <div style={{ fontWeight: 600 }}>{`${group.count} مبيعات بانتظار الإرسال`}</div>
                <div>
                  {"الخادم: "}
                  <bdi>{group.serverUrl === "" ? "—" : group.serverUrl}</bdi>
                </div>
                <div>
                  {"المتجر: "}
                  <bdi>{group.tenantName !== "" ? group.tenantName : group.tenantId}</bdi>
                  {" | الفرع: "}
                  <bdi>{group.branchName !== "" ? group.branchName : group.branchId}</bdi>
                </div>
              </li>
            ))}
          </ul>
        </details>
      )}
      {outbox.refused > 0 && (
        <details className="workstation__refused" onToggle={toggled(setRefusedOpen)}>
          <summary className="workstation__badge workstation__badge--refused">{`⚠ ${outbox.refused} مبيعات رفضها الخادم`}</summary>
          <RefusedRows rows={refused} onDismiss={onDismiss} />
        </details>
      )}
      {outbox.refusedCalls > 0 && (
        <details className="workstation__refused workstation__refused-calls" onToggle={toggled(setRefusedCallsOpen)}>
          <summary className="workstation__badge workstation__badge--refused">{`⚠ ${outbox.refusedCalls} من عمليات الوردية رفضها الخادم`}</summary>
          <RefusedRows rows={refusedCalls} onDismiss={onDismiss} />
        </details>
      )}
    </>
  );
}
