import type { AppInfo, AuthSession, NoopPlatformOptions, Platform } from "./port";

const APP_INFO: AppInfo = {
  productName: "Zelqora",
  version: "0.0.0-web",
  identifier: "com.zelqora.workstation.web",
  os: "unknown",
};

const SAMPLE_SESSION: AuthSession = {
  token: "demo_fake_badge_2691",
  user: {
    id: "usr_mock_1",
    name: "سارة العتيبي (مدير المتجر)",
    email: "manager@demo.zelqora.example",
    role: "owner",
    permissions: ["pos:read", "pos:write", "inventory:read", "inventory:write", "reports:read", "team:manage"],
  },
  tenant: { id: "t_mock_1", name: "متجر زيلقورا التجريبي", subdomain: "demo" },
  branch: { id: "br_main", name: "الفرع الرئيسي - الرياض" },
  register: { id: "reg_01", name: "كاشير نقطة 1" },
};

/**
 * A complete platform that needs neither the shell nor the server: every
 * port answers at once from memory and nothing is stored anywhere.
 */
export function createNoopPlatform(options: NoopPlatformOptions = {}): Platform {
  let session: AuthSession | null = options.initialSession === undefined ? SAMPLE_SESSION : options.initialSession;

  return {
    kind: "noop",
    shell: {
      async appInfo() {
        return APP_INFO;
      },
      async openCustomerDisplay() {
        try {
          if (typeof window !== "undefined") {
            window.open("#customer-display", "zelqora_customer_display", "width=1024,height=768");
          }
        } catch {
          // Nothing to show it in; the answer stays the same.
        }
        return true;
      },
    },
    log: {
      write(record) {
        try {
          options.onLog?.(record);
        } catch {
          // A log write never fails its caller.
        }
      },
    },
    runtime: {
      async apiBaseUrl() {
        return options.apiBaseUrl ?? null;
      },
      async saveApiBaseUrl() {
        return true;
      },
    },
    printer: {
      async listPrinters() {
        return [];
      },
      async printRaw() {},
      async openCashDrawer() {},
    },
    updater: {
      async check() {
        return { available: false };
      },
      async downloadAndInstall() {},
    },
    auth: {
      async getSession() {
        return session;
      },
      async login(credentials) {
        const localPart = credentials.email.split("@")[0] ?? "";
        session = {
          token: `offline_token_${Date.now()}`,
          user: {
            id: "usr_1",
            name: localPart === "" ? "المستخدم" : localPart,
            email: credentials.email,
            role: "owner",
            permissions: ["*"],
          },
          tenant: { id: "t_1", name: "متجر زيلقورا", subdomain: credentials.subdomain ?? "shop" },
          branch: { id: "br_1", name: "الفرع الرئيسي" },
          register: { id: "reg_1", name: "محطة الكاشير الرئيسية" },
        };
        return session;
      },
      async logout() {
        session = null;
      },
      async switchBranch(branch) {
        if (session !== null) session = { ...session, branch };
      },
      async switchRegister(register) {
        if (session !== null) session = { ...session, register };
      },
    },
    http: {
      async request<T>(endpoint: string) {
        return { success: true, endpoint } as T;
      },
    },
  };
}
