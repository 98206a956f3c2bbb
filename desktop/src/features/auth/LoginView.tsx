import { useState, type CSSProperties, type FormEvent } from "react";

import type { AuthSession, LoginCredentials, Platform } from "../../platform";

export interface LoginViewProps {
  readonly platform: Platform;
  readonly onAuthenticated: (session: AuthSession) => void;
  /** When given, the foot offers to change the server address. */
  readonly onConfigureServer?: () => void;
}

const EMPTY_FIELDS = "يرجى إدخال البريد الإلكتروني وكلمة المرور";
const GENERIC_FAILURE = "فشل تسجيل الدخول، يرجى التحقق من البيانات";

const styles = {
  card: { width: "100%", maxWidth: "420px", alignSelf: "center" },
  head: { textAlign: "center", marginBottom: "1.5rem" },
  emoji: { fontSize: "2.5rem" },
  title: { fontSize: "1.5rem", margin: 0 },
  lead: { color: "var(--zq-ink-muted)", fontSize: ".85rem", margin: 0 },
  error: {
    color: "#ef4444",
    fontSize: ".85rem",
    background: "rgba(239, 68, 68, 0.1)",
    border: "1px solid #ef4444",
    padding: ".75rem",
    borderRadius: "6px",
    marginBottom: "1rem",
  },
  form: { display: "flex", flexDirection: "column", gap: "1rem" },
  label: { display: "block", fontSize: ".85rem", color: "var(--zq-ink)", marginBottom: ".35rem" },
  input: { width: "100%" },
  typedLeftToRight: { width: "100%", textAlign: "right" },
  required: { color: "#ef4444" },
  submit: { width: "100%", textAlign: "center", padding: ".75rem 1rem", fontWeight: 600, marginTop: ".5rem" },
  foot: { borderTop: "1px solid var(--zq-line)", marginTop: "1.5rem", paddingTop: "1rem", textAlign: "center" },
  configure: {
    background: "none",
    border: "none",
    color: "var(--zq-ink-muted)",
    fontSize: ".8rem",
    textDecoration: "underline",
    cursor: "pointer",
    fontFamily: "inherit",
  },
} satisfies Record<string, CSSProperties>;

/** The sign-in screen of a workstation whose server address is usable. */
export function LoginView({ platform, onAuthenticated, onConfigureServer }: LoginViewProps) {
  const [subdomain, setSubdomain] = useState("");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [isLoading, setIsLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (email.trim() === "" || password.trim() === "") {
      setError(EMPTY_FIELDS);
      return;
    }
    setIsLoading(true);
    setError(null);
    const store = subdomain.trim();
    const credentials: LoginCredentials =
      store === "" ? { email: email.trim(), password } : { subdomain: store, email: email.trim(), password };
    try {
      const session = await platform.auth.login(credentials);
      onAuthenticated(session);
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : GENERIC_FAILURE);
    } finally {
      setIsLoading(false);
    }
  };

  return (
    <main className="boot" dir="rtl">
      <div className="boot__card" style={styles.card}>
        <div style={styles.head}>
          <div style={styles.emoji} aria-hidden="true">
            🛒
          </div>
          <h1 className="boot__title" style={styles.title}>
            زيلقورا ZELQORA
          </h1>
          <p className="boot__lead" style={styles.lead}>
            تسجيل الدخول إلى محطة العمل ونقطة البيع
          </p>
        </div>

        {error !== null && (
          <div role="alert" style={styles.error}>
            {error}
          </div>
        )}

        <form style={styles.form} onSubmit={submit}>
          <div>
            <label htmlFor="subdomain" style={styles.label}>
              اسم نطاق المتجر (Subdomain)
            </label>
            <input
              id="subdomain"
              type="text"
              className="pos-search-input"
              style={styles.input}
              placeholder="مثال: my-store (اختياري)"
              value={subdomain}
              onChange={(event) => setSubdomain(event.target.value)}
              disabled={isLoading}
            />
          </div>
          <div>
            <label htmlFor="email" style={styles.label}>
              البريد الإلكتروني <span style={styles.required}>*</span>
            </label>
            <input
              id="email"
              type="email"
              required
              dir="ltr"
              className="pos-search-input"
              style={styles.typedLeftToRight}
              placeholder="cashier@my-store.sa"
              value={email}
              onChange={(event) => setEmail(event.target.value)}
              disabled={isLoading}
            />
          </div>
          <div>
            <label htmlFor="password" style={styles.label}>
              كلمة المرور <span style={styles.required}>*</span>
            </label>
            <input
              id="password"
              type="password"
              required
              dir="ltr"
              className="pos-search-input"
              style={styles.typedLeftToRight}
              placeholder="••••••••"
              value={password}
              onChange={(event) => setPassword(event.target.value)}
              disabled={isLoading}
            />
          </div>
          <button type="submit" className="boot__button" style={styles.submit} disabled={isLoading}>
            {isLoading ? "جاري التحقق..." : "دخول إلى المحطة"}
          </button>
        </form>

        {onConfigureServer !== undefined && (
          <div style={styles.foot}>
            <button type="button" style={styles.configure} onClick={onConfigureServer}>
              ⚙️ تغيير عنوان خادم المنظومة (Server URL)
            </button>
          </div>
        )}
      </div>
    </main>
  );
}
