import { Fragment, useCallback, useEffect, useState, useSyncExternalStore, type ReactNode } from "react";

import { CashierView } from "../../features/cashier/CashierView";
import { useCashierWorkingState, useWorkingField, useWorkingStateLoaded } from "../../features/cashier/workingState";
import type { ShiftState } from "../../features/cashier/shift/shift";
import { DashboardView } from "../../features/dashboard/DashboardView";
import { InboxView } from "../../features/inbox/InboxView";
import { InventoryView } from "../../features/inventory/InventoryView";
import { PurchasingView } from "../../features/purchasing/PurchasingView";
import { ReportsView } from "../../features/reports/ReportsView";
import { SettingsView } from "../../features/settings/SettingsView";
import { TeamView } from "../../features/team/TeamView";
import type { AuthSession, AuthUser, Platform } from "../../platform";
import { connection } from "../../shared/connection";
import { outboxOf } from "../../store/outbox";
import { ConnectionBadge } from "./ConnectionBadge";

export type WorkstationTab =
  | "dashboard"
  | "cashier"
  | "inventory"
  | "purchasing"
  | "reports"
  | "team"
  | "inbox"
  | "settings";

export interface AppShellProps {
  readonly platform: Platform;
  readonly session: AuthSession;
  /** When given, the sign-out button is shown and calls it. */
  readonly onLogout?: () => void;
  /** The usable server address, as the address gate normalised it. */
  readonly apiBaseUrl: string;
  /** Saves a new server address (the settings screen's save). */
  readonly onSaveUrl: (url: string) => Promise<boolean> | void;
}

interface TabEntry {
  readonly tab: WorkstationTab;
  readonly icon: string;
  readonly label: string;
  readonly title: string;
  /** The permission that opens a gated screen; absent for screens everyone reaches. */
  readonly permission?: string;
}

/** The screens in sidebar order; settings sits apart at the foot. */
const TABS: readonly TabEntry[] = [
  { tab: "cashier", icon: "🛒", label: "نقطة البيع (الكاشير)", title: "نقطة البيع والكاشير" },
  { tab: "dashboard", icon: "📊", label: "لوحة التحكم", title: "لوحة التحكم والمؤشرات", permission: "dashboard:read" },
  { tab: "inventory", icon: "📦", label: "إدارة المخزون", title: "المخزون والجرد الدوري", permission: "inventory:read" },
  {
    tab: "purchasing",
    icon: "🚚",
    label: "المشتريات والموردون",
    title: "المشتريات وإدارة الموردين",
    permission: "purchasing:read",
  },
  {
    tab: "reports",
    icon: "📈",
    label: "التقارير والتحليلات",
    title: "التقارير المالية والتحليلات",
    permission: "reports:read",
  },
  { tab: "team", icon: "👥", label: "الموظفون والصلاحيات", title: "إدارة الموظفين وفريق العمل", permission: "team:manage" },
  {
    tab: "inbox",
    icon: "💬",
    label: "صندوق الوارد (Omnichannel)",
    title: "صندوق الوارد وخدمة العملاء",
    permission: "inbox:read",
  },
  { tab: "settings", icon: "⚙️", label: "الإعدادات والأجهزة", title: "إعدادات المنظومة والمحطة" },
];

// One cell that fills the rest of the height, so the open screen can size and scroll itself.
const SCREEN_AREA = {
  flex: 1,
  minHeight: 0,
  overflow: "hidden",
  display: "grid",
  gridTemplateRows: "minmax(0, 1fr)",
  gridTemplateColumns: "minmax(0, 1fr)",
} as const;

const DEFAULT_BRANCH_NAME = "الفرع الرئيسي";

/** The top bar's word on the shift: "الوردية: #43 مفتوحة" or "الوردية: #43 مغلقة". */
export function shiftBadgeText(shift: Pick<ShiftState, "number" | "isOpen">): string {
  return `الوردية: #${shift.number} ${shift.isOpen ? "مفتوحة" : "مغلقة"}`;
}

/** Owners and admins open every screen, as does the permission "*"; texts compare exactly. */
export function canOpen(user: Pick<AuthUser, "role" | "permissions">, permission: string | undefined): boolean {
  if (permission === undefined) return true;
  if (user.role === "owner" || user.role === "admin") return true;
  return user.permissions.includes("*") || user.permissions.includes(permission);
}

/** The frame a signed-in user works in: sidebar, top bar and the one open screen. */
export function AppShell({ platform, session, onLogout, apiBaseUrl, onSaveUrl }: AppShellProps) {
  const [activeTab, setActiveTab] = useState<WorkstationTab>("cashier");
  // The cashier's shift, cart and held carts outlive the cashier screen.
  const cashierState = useCashierWorkingState(platform, session, apiBaseUrl);
  const cashierStateLoaded = useWorkingStateLoaded(cashierState);
  const [shift] = useWorkingField(cashierState, "shift");
  const outbox = outboxOf(platform);
  const connectionState = useSyncExternalStore(connection.subscribe, connection.getState);
  const waiting = useSyncExternalStore(outbox.subscribe, outbox.getSummary);

  // Sales waiting in the outbox go out while the frame is up: now, after
  // every sign-in, when the server answers again and when their pause is over.
  useEffect(() => outbox.start(), [outbox]);
  // The top bar counts the sales of the store, branch and address signed in to.
  useEffect(() => void outbox.refresh(), [outbox, session, apiBaseUrl]);
  const loadRefused = useCallback(() => outbox.refusedList(), [outbox]);
  const loadRefusedCalls = useCallback(() => outbox.refusedCallsList(), [outbox]);
  const loadElsewhere = useCallback(() => outbox.elsewhereList(), [outbox]);

  const shown = TABS.filter((entry) => canOpen(session.user, entry.permission));
  const active = TABS.find((entry) => entry.tab === activeTab) ?? TABS[0]!;

  const navButton = (entry: TabEntry) => (
    <button
      key={entry.tab}
      type="button"
      className={
        entry.tab === activeTab ? "workstation__nav-item workstation__nav-item--active" : "workstation__nav-item"
      }
      aria-current={entry.tab === activeTab ? "page" : undefined}
      onClick={() => setActiveTab(entry.tab)}
    >
      <span aria-hidden="true">{entry.icon}</span>
      <span>{entry.label}</span>
    </button>
  );

  let screen: ReactNode;
  switch (activeTab) {
    case "cashier":
      // Shown once the kept shift and held carts have been read, so nothing is sold on a shift about to be replaced.
      screen = cashierStateLoaded ? <CashierView platform={platform} workingState={cashierState} /> : null;
      break;
    case "settings":
      screen = <SettingsView platform={platform} currentApiUrl={apiBaseUrl} onSaveUrl={onSaveUrl} />;
      break;
    case "dashboard":
      screen = <DashboardView />;
      break;
    case "inventory":
      screen = <InventoryView />;
      break;
    case "purchasing":
      screen = <PurchasingView />;
      break;
    case "reports":
      screen = <ReportsView />;
      break;
    case "team":
      screen = <TeamView />;
      break;
    case "inbox":
      screen = <InboxView />;
      break;
  }

  return (
    <div className="workstation" dir="rtl">
      <aside className="workstation__sidebar">
        <div className="workstation__brand">
          <span className="workstation__brand-title">زيلقورا ZELQORA</span>
          <span style={{ fontSize: ".7rem", color: "#94a3b8" }}>Desktop</span>
        </div>
        <nav className="workstation__nav">
          {shown.filter((entry) => entry.tab !== "settings").map(navButton)}
          <div style={{ marginTop: "auto", borderTop: "1px solid #282f3d", paddingTop: ".5rem" }}>
            {shown.filter((entry) => entry.tab === "settings").map(navButton)}
          </div>
        </nav>
      </aside>

      <div className="workstation__main">
        <header className="workstation__topbar">
          <div>
            <h1 className="workstation__topbar-title">{active.title}</h1>
            <div style={{ fontSize: ".75rem", color: "var(--zq-ink-muted)" }}>
              {"المتجر: "}
              <strong>{session.tenant.name}</strong>
              {" | الفرع: "}
              <strong>{session.branch?.name ?? DEFAULT_BRANCH_NAME}</strong>
              {" | الكاشير: "}
              <strong>{session.user.name}</strong>
            </div>
          </div>
          <div className="workstation__topbar-actions">
            {/* The drawer's shift, once it has been read: its number and whether it is open. */}
            {cashierStateLoaded && (
              <span className="workstation__badge workstation__badge--shift">{shiftBadgeText(shift)}</span>
            )}
            <ConnectionBadge
              state={connectionState}
              apiBaseUrl={apiBaseUrl}
              outbox={waiting}
              loadRefused={loadRefused}
              loadRefusedCalls={loadRefusedCalls}
              loadElsewhere={loadElsewhere}
              onSignIn={onLogout}
              onDismiss={(key) => void outbox.dismiss(key).catch(() => undefined)}
            />
            {onLogout !== undefined && (
              <button
                type="button"
                className="boot__button"
                title="تسجيل الخروج من المحطة"
                style={{ background: "#dc2626", fontSize: ".75rem", padding: ".35rem .65rem", borderRadius: "4px", border: "none" }}
                onClick={onLogout}
              >
                تسجيل الخروج
              </button>
            )}
          </div>
        </header>

        <div style={SCREEN_AREA}>
          <Fragment key={activeTab}>{screen}</Fragment>
        </div>
      </div>
    </div>
  );
}
