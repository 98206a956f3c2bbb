import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { CustomerDisplayView } from "../features/cashier/display/CustomerDisplayView";
import { LoginView } from "../features/auth/LoginView";
import type { AuthSession, Platform } from "../platform";
import { parseRuntimeConfig } from "../platform/runtime";
import { createLogger } from "../shared/log";
import type { BootState } from "./boot-state";
import { BootScreen } from "./BootScreen";
import { AppShell } from "./shell/AppShell";

export interface AppProps {
  readonly platform: Platform;
}

const CUSTOMER_DISPLAY_FRAGMENT = "#customer-display";

/** Shown on the sign-in screen when the sign-out could not remove the session file. */
export const SESSION_FILE_KEPT_NOTE =
  "تم تسجيل الخروج من هذه المحطة، لكن تعذّر حذف ملف الجلسة المحفوظ على الجهاز، فقد تعود الجلسة عند تشغيل البرنامج من جديد. يُرجى إبلاغ الدعم الفني.";

/** Shown on the sign-in screen when a newly saved server address ended the session of the one before. */
export const ADDRESS_CHANGED_NOTE = "تغيّر عنوان الخادم، فانتهت الجلسة على هذه المحطة: سجّل الدخول إلى الخادم الجديد.";

/** Whether `session` was signed in at another server than the usable address `apiBaseUrl`. */
export function isOtherServerSession(session: AuthSession, apiBaseUrl: string): boolean {
  if (session.serverUrl === undefined) return false;
  const own = parseRuntimeConfig(session.serverUrl);
  return !own.ok || own.apiBaseUrl !== apiBaseUrl;
}

const NOTE_STYLE = {
  position: "fixed",
  insetInline: "1rem",
  top: "1rem",
  zIndex: 30,
  margin: "0 auto",
  maxWidth: "42rem",
  padding: ".75rem 1rem",
  fontSize: ".85rem",
  color: "#92400e",
  background: "#fef3c7",
  border: "1px solid #f59e0b",
  borderRadius: "6px",
} as const;

function isCustomerDisplayPage(): boolean {
  return typeof window !== "undefined" && window.location.hash === CUSTOMER_DISPLAY_FRAGMENT;
}

/**
 * The top level of a window: the customer display in the display window;
 * elsewhere the address screen, the session card, the sign-in screen or the
 * workstation frame.
 */
export function App({ platform }: AppProps) {
  const [customerDisplay] = useState(isCustomerDisplayPage);
  if (customerDisplay) return <CustomerDisplayView />;
  return <Workstation platform={platform} />;
}

function Workstation({ platform }: AppProps) {
  const [state, setState] = useState<BootState>({ status: "checking" });
  const [refreshKey, setRefreshKey] = useState(0);
  const [session, setSession] = useState<AuthSession | null>(null);
  const [sessionChecking, setSessionChecking] = useState(true);
  const [forceConfigure, setForceConfigure] = useState(false);
  const [signOutNote, setSignOutNote] = useState<string | null>(null);
  const logger = useMemo(
    () => createLogger((record) => platform.log.write(record), { level: "info", sink: "ui", requestId: null }),
    [platform],
  );

  // The saved address. A later run (or unmounting) drops the answer of an earlier one.
  useEffect(() => {
    let current = true;
    platform.runtime.apiBaseUrl().then(
      (raw) => {
        if (!current) return;
        const parsed = parseRuntimeConfig(raw);
        setState(parsed.ok ? { status: "ok", apiBaseUrl: parsed.apiBaseUrl } : { status: parsed.reason });
      },
      () => {
        if (current) setState({ status: "invalid" });
      },
    );
    return () => {
      current = false;
    };
  }, [platform, refreshKey]);

  // One sign-out at a time: presses while one runs do nothing. The session
  // ends at the till whatever the shell answers: a session file that cannot
  // be removed is logged and told on the sign-in screen.
  const loggingOut = useRef(false);
  const endSession = useCallback(
    async (note: string | null): Promise<void> => {
      if (loggingOut.current) return;
      loggingOut.current = true;
      try {
        await platform.auth.logout();
        setSignOutNote(note);
      } catch (error) {
        logger.warn("sign-out: the session file could not be removed", { reason: error instanceof Error ? error.message : String(error) });
        setSignOutNote(note === null ? SESSION_FILE_KEPT_NOTE : `${note} ${SESSION_FILE_KEPT_NOTE}`);
      } finally {
        loggingOut.current = false;
        setSession(null);
      }
    },
    [platform, logger],
  );

  // The session, once the address is usable and again on every refresh while it is.
  const addressUsable = state.status === "ok";
  useEffect(() => {
    if (!addressUsable) return;
    let current = true;
    const settle = (next: AuthSession | null) => {
      if (!current) return;
      setSession(next);
      setSessionChecking(false);
    };
    platform.auth.getSession().then(settle, () => settle(null));
    return () => {
      current = false;
    };
  }, [platform, addressUsable, refreshKey]);

  // A session signed in at another address than the one saved now ends here
  // (its own server is told, never the new one), and the sign-in follows.
  const usableAddress = state.status === "ok" ? state.apiBaseUrl : null;
  const otherServer = session !== null && usableAddress !== null && isOtherServerSession(session, usableAddress);
  useEffect(() => {
    if (otherServer) void endSession(ADDRESS_CHANGED_NOTE);
  }, [otherServer, endSession]);

  // Answers whether the address was saved; the screen that asked tells a failure.
  const handleSave = useCallback(
    async (url: string): Promise<boolean> => {
      const runtime = platform.runtime;
      if (runtime.saveApiBaseUrl === undefined) return false;
      const saved = await runtime.saveApiBaseUrl(url).catch(() => false);
      if (!saved) return false;
      setRefreshKey((key) => key + 1);
      setForceConfigure(false);
      return true;
    },
    [platform],
  );

  const handleLogout = useCallback(() => endSession(null), [endSession]);

  if (state.status === "ok" && !forceConfigure) {
    // A session of the address saved before is being ended: nothing of it is shown under the new one.
    if (sessionChecking || otherServer) return <SessionCard />;
    if (session === null) {
      return (
        <>
          {signOutNote !== null && (
            <p role="alert" dir="rtl" style={NOTE_STYLE}>
              {signOutNote}
            </p>
          )}
          <LoginView
            platform={platform}
            onAuthenticated={(next) => {
              setSignOutNote(null);
              setSession(next);
            }}
            onConfigureServer={() => setForceConfigure(true)}
          />
        </>
      );
    }
    return (
      <AppShell
        platform={platform}
        session={session}
        onLogout={() => {
          void handleLogout();
        }}
        apiBaseUrl={state.apiBaseUrl}
        onSaveUrl={handleSave}
      />
    );
  }
  return (
    <BootScreen
      state={state}
      onSave={platform.runtime.saveApiBaseUrl !== undefined ? handleSave : undefined}
      forceConfigure={forceConfigure}
    />
  );
}

/** Shown while the stored session is being read. */
function SessionCard() {
  return (
    <main className="boot" dir="rtl">
      <div className="boot__card" role="status">
        <h1 className="boot__title">زيلقورا ZELQORA</h1>
        <p className="boot__lead">جارٍ استعادة الجلسة والتحقق من محطة التشغيل...</p>
      </div>
    </main>
  );
}
