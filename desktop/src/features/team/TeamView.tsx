import { useState } from "react";
import type { CSSProperties, FormEvent } from "react";

import { SampleDataNotice } from "../../shared/SampleDataNotice";

export type StaffRole = "manager" | "cashier" | "stock_keeper" | "accountant";

export interface StaffMember {
  readonly id: string;
  readonly name: string;
  readonly username: string;
  readonly role: StaffRole;
  readonly branch: string;
  readonly isActive: boolean;
  /** "2026-11-22 08:15", or NEVER_SIGNED_IN for a member added on this screen. */
  readonly lastLogin: string;
}

export type AuditStatus = "success" | "warning" | "alert";

export interface AuditLogEntry {
  readonly id: string;
  readonly timestamp: string;
  readonly staffName: string;
  readonly action: string;
  readonly target: string;
  readonly status: AuditStatus;
}

type TeamTab = "members" | "permissions" | "audit";

export const NEVER_SIGNED_IN = "لم يسجل دخول بعد";

const MAIN_BRANCH = "الفرع الرئيسي";
const BRANCHES = [MAIN_BRANCH, "المستودع المركزي", "الإدارة العامة"] as const;

const MANAGER_NAME = "خالد الحربي";
/** The two sample cashiers; the reports screen's sales and shift records carry the same names. */
const CASHIER_A_NAME = "أحمد العتيبي";
const CASHIER_B_NAME = "سارة القحطاني";
const STOCK_KEEPER_NAME = "فهد الدوسري";
const ACCOUNTANT_NAME = "نورة المطيري";

export const INITIAL_STAFF: readonly StaffMember[] = [
  { id: "u1", name: MANAGER_NAME, username: "khalid", role: "manager", branch: MAIN_BRANCH, isActive: true, lastLogin: "2026-11-22 08:15" },
  { id: "u2", name: CASHIER_A_NAME, username: "ahmed", role: "cashier", branch: MAIN_BRANCH, isActive: true, lastLogin: "2026-11-22 08:00" },
  { id: "u3", name: CASHIER_B_NAME, username: "sara", role: "cashier", branch: MAIN_BRANCH, isActive: true, lastLogin: "2026-11-21 15:55" },
  { id: "u4", name: STOCK_KEEPER_NAME, username: "fahad", role: "stock_keeper", branch: "المستودع المركزي", isActive: true, lastLogin: "2026-11-22 07:45" },
  { id: "u5", name: ACCOUNTANT_NAME, username: "noura", role: "accountant", branch: "الإدارة العامة", isActive: false, lastLogin: "2026-11-19 12:30" },
];

export const SAMPLE_LOGS: readonly AuditLogEntry[] = [
  { id: "log1", timestamp: "2026-11-22 14:30", staffName: CASHIER_A_NAME, action: "إتمام عملية بيع", target: "INV-2026-0891 (345.00 ر.س)", status: "success" },
  { id: "log2", timestamp: "2026-11-22 13:15", staffName: MANAGER_NAME, action: "موافقة على خصم استثنائي (15%)", target: "INV-2026-0888", status: "warning" },
  { id: "log3", timestamp: "2026-11-22 11:40", staffName: STOCK_KEEPER_NAME, action: "تسجيل استلام شحنة مشتريات", target: "PO-2026-001", status: "success" },
  { id: "log4", timestamp: "2026-11-22 08:00", staffName: CASHIER_A_NAME, action: "فتح وردية كاشير", target: "SH-2026-112 (افتتاحي 500.00 ر.س)", status: "success" },
  { id: "log5", timestamp: "2026-11-21 21:10", staffName: CASHIER_B_NAME, action: "فتح درج النقدية يدويًا بدون بيع", target: "صندوق رقم 2", status: "alert" },
];

const ALLOWED = "✅ مسموح";
const DENIED = "❌ ممنوع";

/** What each role may do: permission, then branch manager, cashier, stock keeper, accountant. */
const PERMISSION_MATRIX: readonly (readonly [string, string, string, string, string])[] = [
  ["تسجيل عمليات البيع وطباعة الفاتورة", ALLOWED, ALLOWED, DENIED, DENIED],
  ["تطبيق خصم على الفاتورة أو المنتج", ALLOWED, "⚠️ حتى 5%", DENIED, ALLOWED],
  ["تعديل سعر البيع يدوياً", ALLOWED, "🔒 بموافقة المدير", DENIED, "🔒 بموافقة المدير"],
  ["فتح درج الكاشير بدون عملية بيع", ALLOWED, "🔒 بتسجيل سبب", DENIED, DENIED],
  ["استرجاع الفواتير واستبدال الأصناف", ALLOWED, "✅ مسموح بالباركود", DENIED, ALLOWED],
  ["إجراء الجرد وتعديل أرصدة المخزون", ALLOWED, DENIED, ALLOWED, "🔒 مراجعة فقط"],
  ["إنشاء أوامر الشراء واعتماد الموردين", ALLOWED, DENIED, "🔒 طلب فقط", ALLOWED],
  ["الاطلاع على أرباح المتجر والتقارير المالية", ALLOWED, DENIED, DENIED, ALLOWED],
];

const ROLE_OPTIONS: readonly { value: StaffRole; label: string }[] = [
  { value: "cashier", label: "كاشير" },
  { value: "manager", label: "مدير فرع" },
  { value: "stock_keeper", label: "أمين مخزن" },
  { value: "accountant", label: "محاسب" },
];

const GREEN = { background: "#dcfce7", color: "#166534" };
const RED = { background: "#fee2e2", color: "#991b1b" };

const ROLE_BADGES: Record<StaffRole, { text: string; background: string; color: string }> = {
  manager: { text: "مدير فرع", background: "#f3e8ff", color: "#6b21a8" },
  cashier: { text: "كاشير", background: "#dbeafe", color: "#1e40af" },
  stock_keeper: { text: "أمين مخزن", background: "#fef3c7", color: "#92400e" },
  accountant: { text: "محاسب", ...GREEN },
};

const styles = {
  root: { direction: "rtl", padding: "1.5rem", overflowY: "auto" },
  header: { display: "flex", justifyContent: "space-between", alignItems: "flex-start", gap: "1rem", flexWrap: "wrap" },
  title: { margin: 0, fontSize: "1.4rem" },
  subtitle: { margin: ".25rem 0 0", color: "var(--zq-ink-muted)", fontSize: ".9rem" },
  tabs: { display: "flex", gap: ".5rem", borderBottom: "1px solid var(--zq-line)" },
  tab: {
    background: "transparent",
    border: "none",
    borderBottom: "3px solid transparent",
    padding: ".6rem 1rem",
    fontFamily: "inherit",
    fontSize: "inherit",
    lineHeight: "inherit",
    fontWeight: "inherit",
    color: "#64748b",
    cursor: "pointer",
  },
  // Same properties as the plain tab, so that leaving the active state restores the transparent underline.
  tabActive: { color: "#0284c7", borderBottom: "3px solid #0284c7", fontWeight: "bold" },
  tableBox: {
    border: "1px solid var(--zq-line)",
    borderRadius: "var(--zq-radius)",
    background: "#fff",
    overflowX: "auto",
  },
  table: { width: "100%", borderCollapse: "collapse", textAlign: "right", fontSize: ".95rem" },
  th: {
    padding: ".75rem 1rem",
    fontWeight: 600,
    background: "#00000008",
    borderBottom: "1px solid var(--zq-line)",
    textAlign: "right",
  },
  td: { padding: ".75rem 1rem", borderBottom: "1px solid var(--zq-line)" },
  centred: { textAlign: "center" },
  bold: { fontWeight: "bold" },
  muted: { color: "var(--zq-ink-muted)" },
  mutedSmall: { color: "var(--zq-ink-muted)", fontSize: ".85rem" },
  username: { color: "var(--zq-ink-muted)", direction: "ltr", unicodeBidi: "isolate" },
  badge: {
    display: "inline-block",
    padding: ".2rem .6rem",
    borderRadius: 9999,
    fontSize: ".8rem",
    fontWeight: 600,
    whiteSpace: "nowrap",
  },
  toggle: {
    padding: ".35rem .75rem",
    border: "1px solid var(--zq-line)",
    borderRadius: "var(--zq-radius)",
    background: "#fff",
    font: "inherit",
    fontSize: ".85rem",
    cursor: "pointer",
  },
  overlay: {
    position: "fixed",
    inset: 0,
    zIndex: 1000,
    background: "rgba(0, 0, 0, 0.5)",
    display: "flex",
    alignItems: "center",
    justifyContent: "center",
  },
  card: {
    direction: "rtl",
    width: "90%",
    maxWidth: 460,
    background: "#fff",
    borderRadius: "var(--zq-radius)",
    padding: "1.5rem",
    boxShadow: "0 10px 25px #00000026",
  },
  cardTitle: { margin: "0 0 1rem", fontSize: "1.15rem" },
  form: { display: "flex", flexDirection: "column", gap: ".85rem" },
  field: { display: "flex", flexDirection: "column", gap: ".35rem" },
  label: { fontSize: ".85rem", fontWeight: 600 },
  footer: { display: "flex", justifyContent: "flex-end", gap: ".75rem", marginTop: ".5rem" },
  cancel: {
    padding: ".5rem 1rem",
    border: "1px solid var(--zq-line)",
    borderRadius: "var(--zq-radius)",
    background: "#fff",
    font: "inherit",
    cursor: "pointer",
  },
} satisfies Record<string, CSSProperties>;

function Badge({ text, background, color }: { text: string; background: string; color: string }) {
  return <span style={{ ...styles.badge, background, color }}>{text}</span>;
}

export function getRoleBadge(role: StaffRole) {
  return <Badge {...ROLE_BADGES[role]} />;
}

function statusBadge(isActive: boolean) {
  return isActive ? <Badge text="نشط" {...GREEN} /> : <Badge text="معطل" {...RED} />;
}

function levelBadge(status: AuditStatus) {
  if (status === "success") return <Badge text="عادي" {...GREEN} />;
  if (status === "warning") return <Badge text="استثنائي" background="#fef9c3" color="#854d0e" />;
  return <Badge text="تنبيه أمني" {...RED} />;
}

function HeaderRow({ labels, centredFrom }: { labels: readonly string[]; centredFrom?: number }) {
  return (
    <thead>
      <tr>
        {labels.map((label, index) => (
          <th key={label} style={centredFrom !== undefined && index >= centredFrom ? { ...styles.th, ...styles.centred } : styles.th}>
            {label}
          </th>
        ))}
      </tr>
    </thead>
  );
}

export function TeamView() {
  const [staff, setStaff] = useState<readonly StaffMember[]>(INITIAL_STAFF);
  const [activeTab, setActiveTab] = useState<TeamTab>("members");
  const [formShown, setFormShown] = useState(false);
  const [name, setName] = useState("");
  const [username, setUsername] = useState("");
  const [role, setRole] = useState<StaffRole>("cashier");
  const [branch, setBranch] = useState<string>(MAIN_BRANCH);

  const toggleMemberStatus = (id: string) => {
    setStaff((list) => list.map((member) => (member.id === id ? { ...member, isActive: !member.isActive } : member)));
  };

  const handleAddMember = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const trimmedName = name.trim();
    const trimmedUsername = username.trim();
    if (trimmedName === "" || trimmedUsername === "") return;
    const member: StaffMember = {
      id: `u_${Date.now()}`,
      name: trimmedName,
      username: trimmedUsername,
      role,
      branch,
      isActive: true,
      lastLogin: NEVER_SIGNED_IN,
    };
    setStaff((list) => [...list, member]);
    setFormShown(false);
    setName("");
    setUsername("");
  };

  const tabs: readonly { id: TeamTab; label: string }[] = [
    { id: "members", label: `👤 قائمة الموظفين (${staff.length})` },
    { id: "permissions", label: "🛡️ مصفوفة الصلاحيات" },
    { id: "audit", label: "📋 سجل النشاط والرقابة" },
  ];

  return (
    <div className="workstation__content" dir="rtl" style={styles.root}>
      <SampleDataNotice />
      <div style={styles.header}>
        <div>
          <h2 style={styles.title}>👥 إدارة الموظفين والصلاحيات</h2>
          <p style={styles.subtitle}>التحكم بفريق العمل، تعيين الصلاحيات، متابعة الورديات، وسجل الأمان الرقابي</p>
        </div>
        <button type="button" className="boot__button" onClick={() => setFormShown(true)}>
          ➕ إضافة موظف جديد
        </button>
      </div>

      <div role="tablist" style={styles.tabs}>
        {tabs.map((tab) => {
          const active = tab.id === activeTab;
          return (
            <button
              key={tab.id}
              type="button"
              role="tab"
              aria-selected={active}
              style={active ? { ...styles.tab, ...styles.tabActive } : styles.tab}
              onClick={() => setActiveTab(tab.id)}
            >
              {tab.label}
            </button>
          );
        })}
      </div>

      <div className="data-table-container" style={styles.tableBox}>
        {activeTab === "members" && (
          <table style={styles.table}>
            <HeaderRow labels={["الاسم", "اسم المستخدم", "الدور الوظيفي", "الفرع", "آخر تسجيل دخول", "الحالة", "الإجراءات"]} />
            <tbody>
              {staff.map((member) => (
                <tr key={member.id}>
                  <td style={{ ...styles.td, ...styles.bold }}>{member.name}</td>
                  <td style={styles.td}>
                    <span style={styles.username}>@{member.username}</span>
                  </td>
                  <td style={styles.td}>{getRoleBadge(member.role)}</td>
                  <td style={styles.td}>{member.branch}</td>
                  <td style={{ ...styles.td, ...styles.mutedSmall }}>{member.lastLogin}</td>
                  <td style={styles.td}>{statusBadge(member.isActive)}</td>
                  <td style={styles.td}>
                    <button type="button" style={styles.toggle} onClick={() => toggleMemberStatus(member.id)}>
                      {member.isActive ? "تعطيل الحساب" : "تفعيل الحساب"}
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}

        {activeTab === "permissions" && (
          <table style={styles.table}>
            <HeaderRow labels={["الصلاحية", "مدير الفرع", "الكاشير", "أمين المخزن", "المحاسب"]} centredFrom={1} />
            <tbody>
              {PERMISSION_MATRIX.map(([permission, ...cells]) => (
                <tr key={permission}>
                  <td style={{ ...styles.td, ...styles.bold }}>{permission}</td>
                  {cells.map((cell, index) => (
                    <td key={index} style={{ ...styles.td, ...styles.centred }}>
                      {cell}
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        )}

        {activeTab === "audit" && (
          <table style={styles.table}>
            <HeaderRow labels={["التاريخ والوقت", "الموظف", "العملية", "الهدف / التفاصيل", "مستوى الأمان"]} />
            <tbody>
              {SAMPLE_LOGS.map((entry) => (
                <tr key={entry.id}>
                  <td style={{ ...styles.td, ...styles.muted }}>{entry.timestamp}</td>
                  <td style={{ ...styles.td, ...styles.bold }}>{entry.staffName}</td>
                  <td style={styles.td}>{entry.action}</td>
                  <td style={styles.td}>{entry.target}</td>
                  <td style={styles.td}>{levelBadge(entry.status)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </div>

      {formShown && (
        <div style={styles.overlay}>
          <div role="dialog" aria-modal="true" aria-labelledby="team-add-title" style={styles.card}>
            <h3 id="team-add-title" style={styles.cardTitle}>
              إضافة موظف جديد
            </h3>
            <form style={styles.form} onSubmit={handleAddMember}>
              <label style={styles.field}>
                <span style={styles.label}>اسم الموظف</span>
                <input
                  className="pos-search-input"
                  type="text"
                  required
                  placeholder="مثال: عبدالله السبيعي"
                  value={name}
                  onChange={(event) => setName(event.target.value)}
                />
              </label>
              <label style={styles.field}>
                <span style={styles.label}>اسم المستخدم</span>
                <input
                  className="pos-search-input"
                  type="text"
                  required
                  dir="ltr"
                  placeholder="abdullah"
                  value={username}
                  onChange={(event) => setUsername(event.target.value)}
                />
              </label>
              <label style={styles.field}>
                <span style={styles.label}>الدور الوظيفي</span>
                <select className="pos-search-input" value={role} onChange={(event) => setRole(event.target.value as StaffRole)}>
                  {ROLE_OPTIONS.map((option) => (
                    <option key={option.value} value={option.value}>
                      {option.label}
                    </option>
                  ))}
                </select>
              </label>
              <label style={styles.field}>
                <span style={styles.label}>الفرع المخصص</span>
                <select className="pos-search-input" value={branch} onChange={(event) => setBranch(event.target.value)}>
                  {BRANCHES.map((option) => (
                    <option key={option} value={option}>
                      {option}
                    </option>
                  ))}
                </select>
              </label>
              <div style={styles.footer}>
                <button type="button" style={styles.cancel} onClick={() => setFormShown(false)}>
                  إلغاء
                </button>
                <button type="submit" className="boot__button">
                  حفظ الموظف
                </button>
              </div>
            </form>
          </div>
        </div>
      )}
    </div>
  );
}
