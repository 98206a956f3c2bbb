import { useEffect, useId, useState } from "react";
import type { CSSProperties } from "react";

import type { AppInfo, Platform, PrinterDevice, UpdateCheckResult } from "../../platform";
import { buildPrinterTestPage } from "../../devices/printerDocuments";
import { ADDRESS_NOT_SAVED_TEXT, addressRefusalText } from "../../shared/serverAddress";

export interface SettingsViewProps {
  readonly platform: Platform;
  /** The server address in force, as the boot check normalised it, or null. */
  readonly currentApiUrl: string | null;
  /**
   * Saves a new server address the rules take (the text exactly as typed);
   * an answer of false (not saved) is told under the field.
   */
  readonly onSaveUrl: (url: string) => Promise<boolean> | void;
}

const DEFAULT_PRINTER_ENTRY = "(طابعة النظام الافتراضية)";
const UP_TO_DATE = "أنت تستخدم أحدث إصدار معتمد من تطبيق زيلقوران.";

/**
 * A rejection as the status line shows it: a text from the shell as it is,
 * an error object as its name, ": " and its message.
 */
export function rejectionText(reason: unknown): string {
  if (reason instanceof Error) return `${reason.name}: ${reason.message}`;
  return String(reason);
}

/** Keeps the printers the screen can name; the list comes from the shell untested. */
function namedPrinters(list: unknown): PrinterDevice[] {
  if (!Array.isArray(list)) return [];
  return list.filter(
    (printer): printer is PrinterDevice =>
      typeof printer === "object" && printer !== null && typeof (printer as { name?: unknown }).name === "string",
  );
}

const styles = {
  root: { maxWidth: 720 },
  status: {
    background: "#dcfce7",
    color: "#166534",
    fontWeight: "bold",
    padding: ".75rem 1rem",
    borderRadius: "var(--zq-radius)",
  },
  section: {
    display: "flex",
    flexDirection: "column",
    gap: ".75rem",
    padding: "1rem",
    border: "1px solid var(--zq-line)",
    borderRadius: "var(--zq-radius)",
    background: "#fff",
  },
  sectionTitle: { margin: 0, fontSize: "1rem" },
  field: { display: "flex", flexDirection: "column", gap: ".35rem" },
  label: { fontSize: ".85rem", color: "var(--zq-ink-muted)" },
  buttons: { display: "flex", flexWrap: "wrap", gap: ".5rem" },
  drawerButton: { background: "#0284c7" },
  versionRow: { display: "flex", justifyContent: "space-between", alignItems: "center", gap: "1rem" },
  versionLine: { fontSize: ".85rem", color: "var(--zq-ink-muted)" },
  updateBox: {
    display: "flex",
    flexDirection: "column",
    gap: ".5rem",
    padding: ".75rem 1rem",
    borderRadius: "var(--zq-radius)",
  },
  updateAvailable: { background: "#fef3c7", color: "#92400e" },
  updateNone: { background: "#f1f5f9" },
  installButton: { background: "#059669" },
  refusal: {
    background: "#fdecea",
    color: "#b3261e",
    fontWeight: "bold",
    padding: ".75rem 1rem",
    borderRadius: "var(--zq-radius)",
  },
} satisfies Record<string, CSSProperties>;

export function SettingsView({ platform, currentApiUrl, onSaveUrl }: SettingsViewProps) {
  const [printers, setPrinters] = useState<PrinterDevice[]>([]);
  const [selectedPrinter, setSelectedPrinter] = useState("");
  const [serverUrl, setServerUrl] = useState(currentApiUrl ?? "");
  // Why the last address typed was not saved.
  const [addressRefusal, setAddressRefusal] = useState<string | null>(null);
  const [hardwareStatus, setHardwareStatus] = useState<string | null>(null);
  const [appInfo, setAppInfo] = useState<AppInfo | null>(null);
  const [isCheckingUpdate, setIsCheckingUpdate] = useState(false);
  const [updateResult, setUpdateResult] = useState<UpdateCheckResult | null>(null);
  const [updateMessage, setUpdateMessage] = useState<string | null>(null);

  const printerFieldId = useId();
  const urlFieldId = useId();

  // On opening and after each change of the selection: the application
  // information and the printer list, neither waiting for the other.
  useEffect(() => {
    let current = true;
    platform.shell.appInfo().then(
      (info) => {
        if (current) setAppInfo(info);
      },
      () => {
        // The version block keeps what it shows.
      },
    );
    void platform.printer.listPrinters().then((list) => {
      if (!current) return;
      const named = namedPrinters(list);
      setPrinters(named);
      // The list starts on the default printer (else the first); a fresh list never replaces a choice already made.
      const first = named.find((printer) => printer.isDefault === true) ?? named[0];
      if (first !== undefined) setSelectedPrinter((chosen) => (chosen === "" ? first.name : chosen));
    });
    return () => {
      current = false;
    };
  }, [platform, selectedPrinter]);

  const handleTestPrint = async () => {
    try {
      // The page names the printer it goes to; without a choice, the default printer.
      const page = buildPrinterTestPage(selectedPrinter);
      if (selectedPrinter === "") await platform.printer.printRaw(page);
      else await platform.printer.printRaw(page, selectedPrinter);
      setHardwareStatus("تم إرسال أمر طباعة الإيصال التجريبي بنجاح.");
    } catch (reason) {
      setHardwareStatus(`تعذر إرسال أمر الطباعة: ${rejectionText(reason)}`);
    }
  };

  const handleDrawerTest = async () => {
    try {
      // Without a choice no name is passed and the default printer is used.
      if (selectedPrinter === "") await platform.printer.openCashDrawer();
      else await platform.printer.openCashDrawer(selectedPrinter);
      setHardwareStatus("تم إرسال نبضة فتح درج النقدية بنجاح.");
    } catch (reason) {
      setHardwareStatus(`تعذر فتح درج النقدية: ${rejectionText(reason)}`);
    }
  };

  // An address the rules refuse is not sent to be saved: the reason is told at once.
  const handleSaveUrl = async () => {
    const refused = addressRefusalText(serverUrl);
    setAddressRefusal(refused);
    if (refused !== null) return;
    if ((await onSaveUrl(serverUrl)) === false) setAddressRefusal(ADDRESS_NOT_SAVED_TEXT);
  };

  const handleCheckUpdate = async () => {
    setIsCheckingUpdate(true);
    setUpdateMessage(null);
    try {
      const result = await platform.updater.check();
      setUpdateResult(result);
      setUpdateMessage(
        result.available === true ? `يتوفر إصدار جديد: v${result.version ?? "أحدث"}!` : UP_TO_DATE,
      );
    } catch {
      setUpdateMessage("تعذر التحقق من التحديثات في وضع عدم الاتصال.");
    } finally {
      setIsCheckingUpdate(false);
    }
  };

  const handleInstall = async () => {
    setUpdateMessage("جارٍ تنزيل وتثبيت التحديث...");
    try {
      await platform.updater.downloadAndInstall();
    } catch {
      setUpdateMessage("حدث خطأ أثناء تثبيت التحديث.");
    }
  };

  const updateAvailable = updateResult?.available === true;

  return (
    <div className="workstation__content" dir="rtl" style={styles.root}>
      <h2 style={{ margin: 0 }}>إعدادات المنظومة ومحطة العمل</h2>

      {hardwareStatus !== null && (
        <div role="status" style={styles.status}>
          {hardwareStatus}
        </div>
      )}

      <section style={styles.section}>
        <h3 style={styles.sectionTitle}>🖨️ إدارة الطابعات الحرارية ودرج النقدية</h3>
        <div style={styles.field}>
          <label htmlFor={printerFieldId} style={styles.label}>
            طابعة الفواتير الافتراضية (58mm / 80mm ESC/POS)
          </label>
          <select
            id={printerFieldId}
            className="pos-search-input"
            value={selectedPrinter}
            onChange={(event) => setSelectedPrinter(event.target.value)}
          >
            {printers.length === 0 ? (
              <option value="">{DEFAULT_PRINTER_ENTRY}</option>
            ) : (
              printers.map((printer, index) => (
                <option key={index} value={printer.name}>
                  {printer.name}
                </option>
              ))
            )}
          </select>
        </div>
        <div style={styles.buttons}>
          <button type="button" className="boot__button" onClick={() => void handleTestPrint()}>
            طباعة إيصال فحص تجريبي
          </button>
          <button
            type="button"
            className="boot__button"
            style={styles.drawerButton}
            onClick={() => void handleDrawerTest()}
          >
            فتح درج النقدية الكهروميكانيكي
          </button>
        </div>
      </section>

      <section style={styles.section}>
        <h3 style={styles.sectionTitle}>🌐 ربط خادم المنصة (Backend API)</h3>
        <div style={styles.field}>
          <label htmlFor={urlFieldId} style={styles.label}>
            عنوان الخادم الموحد
          </label>
          <input
            id={urlFieldId}
            type="text"
            className="pos-search-input"
            dir="ltr"
            placeholder="pos.example.com/api/v1"
            value={serverUrl}
            onChange={(event) => setServerUrl(event.target.value)}
          />
        </div>
        <div style={styles.buttons}>
          <button type="button" className="boot__button" onClick={() => void handleSaveUrl()}>
            حفظ إعدادات الخادم
          </button>
        </div>
        {addressRefusal !== null && (
          <div role="alert" style={styles.refusal}>
            {addressRefusal}
          </div>
        )}
      </section>

      <section style={styles.section}>
        <h3 style={styles.sectionTitle}>🔄 إصدار النظام والتحديث التلقائي (Auto-Updater)</h3>
        <div style={styles.versionRow}>
          <div>
            <div style={{ fontWeight: "bold" }}>{appInfo?.productName ?? "Zelqora Desktop"}</div>
            <div style={styles.versionLine}>
              {`الإصدار الحالي: v${appInfo?.version ?? "0.1.0"} (${appInfo?.os ?? "windows"})`}
            </div>
          </div>
          <button
            type="button"
            className="boot__button"
            disabled={isCheckingUpdate}
            onClick={() => void handleCheckUpdate()}
          >
            {isCheckingUpdate ? "جارٍ الفحص..." : "فحص التحديثات الآن"}
          </button>
        </div>
        {updateMessage !== null && (
          <div
            role="status"
            style={{ ...styles.updateBox, ...(updateAvailable ? styles.updateAvailable : styles.updateNone) }}
          >
            <span>{updateMessage}</span>
            {updateAvailable && (
              <div style={styles.buttons}>
                <button
                  type="button"
                  className="boot__button"
                  style={styles.installButton}
                  onClick={() => void handleInstall()}
                >
                  تنزيل وتثبيت التحديث الآن
                </button>
              </div>
            )}
          </div>
        )}
      </section>
    </div>
  );
}
