// The platform of a page inside a shell window: the seven ports on top of the
// workstation commands, with every command result checked here so that a
// result of the wrong shape fails in the adapter instead of in a screen.
// This module is a chunk of its own and imports nothing but Zod and its own
// folder at run time.
import { z } from "zod";

import type { LogRecord } from "../../shared/log";
import type {
  AppInfo,
  AuthBranch,
  AuthPort,
  AuthRegister,
  AuthSession,
  HttpPort,
  HttpRequestOptions,
  LoginCredentials,
  LogPort,
  Platform,
  PrinterDevice,
  PrinterPort,
  RequestScope,
  RuntimePort,
  ShellPort,
  UpdateCheckResult,
  UpdaterPort,
} from "../port";
import { call } from "./invoke";

export const appInfoSchema = z.object({
  productName: z.string().min(1),
  version: z.string().min(1),
  identifier: z.string().min(1),
  os: z.enum(["windows", "macos", "linux", "unknown"]),
});

const idNameSchema = z.object({ id: z.string(), name: z.string() });

export const authSessionSchema = z.object({
  token: z.string().min(1),
  refreshToken: z.string().optional(),
  user: z.object({
    id: z.string(),
    name: z.string(),
    email: z.string(),
    role: z.string(),
    permissions: z.array(z.string()),
  }),
  tenant: z.object({
    id: z.string(),
    name: z.string(),
    subdomain: z.string(),
    currency: z.string().default("SAR"),
  }),
  branch: idNameSchema.optional(),
  register: idNameSchema.optional(),
  serverUrl: z.string().optional(),
});

/** Joins the server address and an endpoint under the API root "/api/v1". */
export function buildApiUrl(base: string, endpoint: string): string {
  const root = base.replace(/\/+$/, "");
  const path = endpoint.replace(/^\/+/, "");
  if (root.endsWith("/api/v1")) {
    return path.startsWith("api/v1/") ? `${root}/${path.slice(7)}` : `${root}/${path}`;
  }
  if (path.startsWith("api/v1/")) return `${root}/${path}`;
  return `${root}/api/v1/${path}`;
}

/**
 * A server address in the form sessions are bound to and compared in: the
 * parsed origin and path, without trailing "/" (a text that does not parse
 * stays as it is, trimmed). Two spellings of one address give one form;
 * another host name for the same machine is another address.
 */
export function serverAddressOf(raw: string): string {
  const text = raw.trim();
  try {
    const url = new URL(text);
    return `${url.origin}${url.pathname.replace(/\/+$/, "")}`;
  } catch {
    return text;
  }
}

/**
 * Whether a typed text can go out as a header value as it is: visible ASCII,
 * with spaces only inside. Fetch would take any ISO-8859-1 text, but servers
 * read the bytes above "~" in different ways, and anything beyond Latin-1
 * (an Arabic store name) makes fetch throw before a byte is sent.
 */
export function isPlainHeaderValue(value: string): boolean {
  return /^[\x21-\x7e](?:[\x20-\x7e]*[\x21-\x7e])?$/.test(value);
}

/**
 * The store's short name as the "X-Tenant-Subdomain" header carries it: as
 * it is when it is a plain header value without "%", else percent-encoded
 * (UTF-8), so that a name in Arabic, say, still leaves the page and a server
 * can always read the header by percent-decoding it.
 */
export function storeHeaderValue(subdomain: string): string {
  return isPlainHeaderValue(subdomain) && !subdomain.includes("%") ? subdomain : encodeURIComponent(subdomain);
}

/** The refusal of a typed store name that none of the user's several stores has. */
function unknownStoreMessage(typed: string, tenants: readonly ProfileTenant[]): string {
  const names = tenants.map((t) => {
    const name = text(t?.name);
    const slug = text(t?.slug);
    return name !== "" && slug !== "" && slug !== name ? `${name} (${slug})` : name || slug;
  });
  return `لا يوجد متجر باسم "${typed}" لهذا الحساب. المتاجر المتاحة: ${names.join("، ")}`;
}

const MAIN_BRANCH: AuthBranch = { id: "br_main", name: "الفرع الرئيسي" };
const CASHIER_PERMISSIONS: readonly string[] = ["pos:read", "pos:write", "inventory:read"];

/** The stored form: compact JSON, members in their fixed order, absent optional members left out. */
function sessionJson(session: AuthSession): string {
  return JSON.stringify({
    token: session.token,
    refreshToken: session.refreshToken,
    user: {
      id: session.user.id,
      name: session.user.name,
      email: session.user.email,
      role: session.user.role,
      permissions: session.user.permissions,
    },
    tenant: {
      id: session.tenant.id,
      name: session.tenant.name,
      subdomain: session.tenant.subdomain,
      currency: session.tenant.currency,
    },
    branch: session.branch && { id: session.branch.id, name: session.branch.name },
    register: session.register && { id: session.register.id, name: session.register.name },
    serverUrl: session.serverUrl,
  });
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function bearer(token: string): string {
  return `Bearer ${token}`;
}

/**
 * How long a server request may take, answer body included, before it is
 * given up: every request through the HTTP port (a sale's own limit is the
 * caller's, see `HttpRequestOptions.timeoutMs`) and each exchange of the
 * sign-in.
 */
export const REQUEST_TIME_LIMIT_MS = 10_000;
/** The sign-out's call to the server: the session ends here whatever it answers, so it waits less. */
export const SIGN_OUT_TIME_LIMIT_MS = 5_000;

/** A request that got no whole answer within its time limit. Its text is shown on the sign-in screen. */
export class RequestTimeoutError extends Error {
  override readonly name = "TimeoutError";
  constructor(readonly limitMs: number) {
    super(`لم يستجب الخادم خلال ${Math.round(limitMs / 1000)} ثوانٍ. تحقق من الاتصال بالشبكة ثم أعد المحاولة.`);
  }
}

/** An answer outside 200 to 299 from the HTTP port: its status and whole body, with the port's message. */
export class HttpStatusError extends Error {
  constructor(
    readonly status: number,
    readonly body: string,
  ) {
    super(`HTTP Error ${status}: ${body}`);
  }
}

/** A scoped request that was never made: the page is not signed in where it belongs, or the address moved. */
export class NotSentError extends Error {
  override readonly name = "NotSentError";
}

/**
 * A 2xx answer that is not the server's JSON object, such as a guest
 * network's sign-in page or an empty answer: nothing says the server has it.
 */
export class UnexpectedAnswerError extends Error {
  override readonly name = "UnexpectedAnswerError";
  constructor(status: number, body: string) {
    super(`Unexpected answer ${status}: ${body.slice(0, 200)}`);
  }
}

interface Answer {
  readonly status: number;
  readonly ok: boolean;
  readonly body: string;
}

/**
 * One exchange with the server, its answer read whole, given up after
 * `limitMs`: the request is aborted and the call rejects with
 * `RequestTimeoutError`, even if the network layer never notices the abort.
 * It follows no redirect: every exchange carries the session's tokens, its
 * store headers or the password, which go to the server's own address only.
 * A redirect rejects with the Fetch API's error, as a network failure does,
 * and nothing is sent to the address it names.
 */
async function exchange(address: string, init: RequestInit, limitMs: number): Promise<Answer> {
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expired = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      reject(new RequestTimeoutError(limitMs));
      controller.abort();
    }, limitMs);
  });
  try {
    return await Promise.race([
      (async () => {
        const response = await fetch(address, { ...init, redirect: "error", signal: controller.signal });
        return { status: response.status, ok: response.ok, body: await response.text() };
      })(),
      expired,
    ]);
  } finally {
    clearTimeout(timer);
  }
}

function failure(prefix: string, answer: Answer): Error {
  return new Error(`${prefix} (${answer.status}): ${answer.body}`);
}

const shell: ShellPort = {
  async appInfo(): Promise<AppInfo> {
    return appInfoSchema.parse(await call("app_info"));
  },
  async openCustomerDisplay() {
    try {
      await call("open_customer_display");
      return true;
    } catch {
      return false;
    }
  },
};

const log: LogPort = {
  write(record: LogRecord) {
    try {
      call("log_write", {
        record: {
          level: record.level,
          message: record.message,
          fields: record.fields,
          requestId: record.requestId,
          sink: record.sink,
          ts: record.ts,
        },
      }).catch(() => undefined);
    } catch {
      // A log record that cannot leave the page is dropped.
    }
  },
};

const runtime: RuntimePort = {
  async apiBaseUrl() {
    try {
      const saved = await call("read_settings");
      return typeof saved === "string" && saved.trim() !== "" ? saved : null;
    } catch {
      return null;
    }
  },
  async saveApiBaseUrl(url: string) {
    try {
      await call("write_settings", { webAppUrl: url });
      return true;
    } catch {
      return false;
    }
  },
};

const printer: PrinterPort = {
  async listPrinters() {
    try {
      const printers = await call("list_printers");
      return Array.isArray(printers) ? (printers as PrinterDevice[]) : [];
    } catch {
      return [];
    }
  },
  async printRaw(data: Uint8Array, printerName?: string) {
    await call("print_raw", { data: Array.from(data), printerName });
  },
  async openCashDrawer(printerName?: string) {
    await call("open_cash_drawer", { printerName });
  },
};

const NOT_AVAILABLE: UpdateCheckResult = { available: false };

const updater: UpdaterPort = {
  async check() {
    try {
      const result = await call("check_update");
      return (result as { available?: unknown } | null | undefined)?.available !== undefined
        ? (result as UpdateCheckResult)
        : NOT_AVAILABLE;
    } catch {
      return NOT_AVAILABLE;
    }
  },
  async downloadAndInstall() {
    await call("install_update");
  },
};

/** The page's current session: null until a read or sign-in succeeds, null again after logout. */
let cachedSession: AuthSession | null = null;
/**
 * True from a sign-out (or a 401) until the next sign-in: the session has
 * ended in this page even when its file could not be removed, so the file
 * is not read back.
 */
let sessionEnded = false;

async function baseAddress(): Promise<string> {
  return (await runtime.apiBaseUrl()) ?? "";
}

interface ProfileTenant {
  id?: unknown;
  name?: unknown;
  slug?: unknown;
  role_code?: unknown;
  currency?: unknown;
}

interface Profile {
  id?: unknown;
  email?: unknown;
  full_name?: unknown;
  tenants?: unknown;
}

const auth: AuthPort = {
  async getSession() {
    if (cachedSession !== null) return cachedSession;
    if (sessionEnded) return null;
    try {
      const stored = await call("read_auth_session");
      if (typeof stored !== "string" || stored === "") return null;
      const checked = authSessionSchema.safeParse(JSON.parse(stored));
      if (!checked.success || sessionEnded) return null;
      // A session stored before sessions kept their address belongs to the address saved now.
      const serverUrl = checked.data.serverUrl ?? serverAddressOf(await baseAddress());
      if (sessionEnded) return null;
      cachedSession = { ...checked.data, serverUrl };
      return cachedSession;
    } catch {
      return null;
    }
  },

  async login(credentials: LoginCredentials) {
    const base = await baseAddress();

    // Sign-in.
    const signInHeaders = new Headers();
    signInHeaders.set("Content-Type", "application/json");
    signInHeaders.set("Accept", "application/json");
    // A store name that cannot be a header value is still matched against the profile below.
    if (credentials.subdomain && isPlainHeaderValue(credentials.subdomain)) {
      signInHeaders.set("X-Tenant-Subdomain", credentials.subdomain);
    }
    const signIn = await exchange(
      buildApiUrl(base, "auth/login"),
      {
        method: "POST",
        headers: signInHeaders,
        body: JSON.stringify({ email: credentials.email, password: credentials.password }),
      },
      REQUEST_TIME_LIMIT_MS,
    );
    if (!signIn.ok) throw failure("Login failed", signIn);
    const tokens = JSON.parse(signIn.body) as { access_token?: unknown; refresh_token?: unknown } | null;
    let accessToken = text(tokens?.access_token);
    if (accessToken === "") throw new Error("No access token received from login API");
    let refreshToken = typeof tokens?.refresh_token === "string" ? tokens.refresh_token : undefined;

    // Profile.
    const me = await exchange(
      buildApiUrl(base, "auth/me"),
      {
        headers: new Headers([
          ["Authorization", bearer(accessToken)],
          ["Accept", "application/json"],
        ]),
      },
      REQUEST_TIME_LIMIT_MS,
    );
    if (!me.ok) throw failure("Failed to load user profile", me);
    const profile = (JSON.parse(me.body) ?? {}) as Profile;
    const tenants = Array.isArray(profile.tenants) ? (profile.tenants as ProfileTenant[]) : [];
    if (tenants.length === 0) throw new Error("User has no active store memberships");

    // Tenant choice: the first, unless the typed short name names another. A
    // name that matches none of several stores is refused rather than taken
    // to mean the first one.
    let tenant = tenants[0] ?? {};
    if (credentials.subdomain) {
      const wanted = credentials.subdomain.toLowerCase();
      const named = tenants.find((t) => text(t?.slug).toLowerCase() === wanted || text(t?.name).toLowerCase() === wanted);
      if (named !== undefined) tenant = named;
      else if (tenants.length > 1) throw new Error(unknownStoreMessage(credentials.subdomain, tenants));
    }
    const tenantId = tenant.id as string;

    // Tenant switch, whenever a refresh token came; a failure keeps the first pair.
    if (refreshToken) {
      try {
        const switched = await exchange(
          buildApiUrl(base, "auth/switch-tenant"),
          {
            method: "POST",
            headers: new Headers([
              ["Content-Type", "application/json"],
              ["Authorization", bearer(accessToken)],
            ]),
            body: JSON.stringify({ tenant_id: tenant.id, refresh_token: refreshToken }),
          },
          REQUEST_TIME_LIMIT_MS,
        );
        if (switched.ok) {
          const pair = JSON.parse(switched.body) as { access_token?: unknown; refresh_token?: unknown } | null;
          if (text(pair?.access_token) !== "") accessToken = text(pair?.access_token);
          if (text(pair?.refresh_token) !== "") refreshToken = text(pair?.refresh_token);
        }
      } catch {
        // Ignored: the sign-in's own pair stays.
      }
    }

    // Register: the first the server lists, if any.
    let register: AuthRegister | undefined;
    try {
      const registers = await exchange(
        buildApiUrl(base, "pos/registers"),
        {
          headers: new Headers([
            ["Authorization", bearer(accessToken)],
            ["X-Tenant-Id", tenantId],
            ["Accept", "application/json"],
          ]),
        },
        REQUEST_TIME_LIMIT_MS,
      );
      if (registers.ok) {
        const list: unknown = JSON.parse(registers.body);
        const first: unknown = Array.isArray(list) ? list[0] : undefined;
        if (typeof first === "object" && first !== null) {
          const { id, name } = first as { id: string; name: string };
          register = { id, name };
        }
      }
    } catch {
      // Ignored: the cashier asks for the registers itself.
    }

    const email = text(profile.email);
    const fullName = text(profile.full_name);
    const emailName = email.split("@")[0] ?? "";
    const session: AuthSession = {
      token: accessToken,
      ...(refreshToken === undefined ? {} : { refreshToken }),
      user: {
        id: profile.id as string,
        name: fullName !== "" ? fullName : emailName !== "" ? emailName : "User",
        email: profile.email as string,
        role: text(tenant.role_code) !== "" ? text(tenant.role_code) : "cashier",
        permissions: [...CASHIER_PERMISSIONS],
      },
      tenant: {
        id: tenantId,
        name: tenant.name as string,
        subdomain: tenant.slug as string,
        currency: text(tenant.currency) !== "" ? text(tenant.currency) : "SAR",
      },
      branch: MAIN_BRANCH,
      ...(register === undefined ? {} : { register }),
      serverUrl: serverAddressOf(base),
    };

    // The address may have changed while the exchanges ran: the old server's
    // session is then neither kept nor stored, and its token never reaches the new one.
    if ((await baseAddress()) !== base) throw new Error("Server address changed during sign-in");

    // The page's session is set before it is stored, so a failed store keeps it.
    cachedSession = session;
    sessionEnded = false;
    await call("write_auth_session", { sessionJson: sessionJson(session) });
    return session;
  },

  async logout() {
    const session = cachedSession ?? (await auth.getSession());
    // The server told of the sign-out is the session's own, whatever address is saved now.
    if (session?.refreshToken && session.serverUrl !== undefined) {
      try {
        await exchange(
          buildApiUrl(session.serverUrl, "auth/logout"),
          {
            method: "POST",
            headers: new Headers([
              ["Content-Type", "application/json"],
              ["Authorization", bearer(session.token)],
            ]),
            body: JSON.stringify({ refresh_token: session.refreshToken }),
          },
          SIGN_OUT_TIME_LIMIT_MS,
        );
      } catch {
        // The session ends locally all the same.
      }
    }
    // Ended here whatever the shell answers; a file that cannot be removed
    // is the caller's to tell (the rejection passes on).
    cachedSession = null;
    sessionEnded = true;
    await call("clear_auth_session");
  },

  async switchBranch(branch: AuthBranch) {
    const session = await auth.getSession();
    if (session === null) return;
    cachedSession = { ...session, branch };
    await call("write_auth_session", { sessionJson: sessionJson(cachedSession) });
  },

  async switchRegister(register: AuthRegister) {
    const session = await auth.getSession();
    if (session === null) return;
    cachedSession = { ...session, register };
    await call("write_auth_session", { sessionJson: sessionJson(cachedSession) });
  },
};

const http: HttpPort = {
  async request<T>(endpoint: string, options: HttpRequestOptions = {}): Promise<T> {
    // The limit counts from the call: reading the address and the session are part of it.
    const deadline = Date.now() + (options.timeoutMs ?? REQUEST_TIME_LIMIT_MS);
    const base = await baseAddress();
    const session = await auth.getSession();
    const scope = options.scope;
    // Nothing is awaited from here to the send: what is checked now holds when it leaves.
    // A session's tokens go to its own server only: nothing is sent while another address is saved.
    if (session?.serverUrl !== undefined && session.serverUrl !== serverAddressOf(base)) {
      throw new NotSentError("the session belongs to another server address");
    }
    if (scope !== undefined) notSentUnlessIn(scope, base, session);
    const address = endpoint.startsWith("http") ? endpoint : buildApiUrl(scope?.serverUrl ?? base, endpoint);
    if (session?.serverUrl !== undefined && !isUnder(serverAddressOf(address), session.serverUrl)) {
      throw new NotSentError("the request's address is not the session's server");
    }

    // Setting a name already present replaces its value in place.
    const headers = new Headers();
    headers.set("Content-Type", "application/json");
    headers.set("Accept", "application/json");
    for (const [name, value] of Object.entries(options.headers ?? {})) headers.set(name, value);
    if (session?.token) headers.set("Authorization", bearer(session.token));
    if (session?.tenant.subdomain) headers.set("X-Tenant-Subdomain", storeHeaderValue(session.tenant.subdomain));
    if (session?.tenant.id) headers.set("X-Tenant-Id", session.tenant.id);
    if (session?.branch?.id) headers.set("X-Branch-Id", session.branch.id);

    const init: RequestInit = { method: options.method || "GET", headers };
    if (options.body !== undefined) init.body = JSON.stringify(options.body);

    const answer = await exchange(address, init, Math.max(1, deadline - Date.now()));
    if (!answer.ok) {
      // An unauthorised answer ends the session before the request fails,
      // and stays an unauthorised answer whatever clearing the file answered.
      if (answer.status === 401) await auth.logout().catch(() => undefined);
      throw new HttpStatusError(answer.status, answer.body);
    }
    if (options.expectObject !== true) return JSON.parse(answer.body) as T;
    let parsed: unknown;
    try {
      parsed = JSON.parse(answer.body);
    } catch {
      parsed = undefined;
    }
    if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) throw new UnexpectedAnswerError(answer.status, answer.body);
    return parsed as T;
  },
};

/** Whether `address` is `root` or lies below it. */
function isUnder(address: string, root: string): boolean {
  return address === root || address.startsWith(root.endsWith("/") ? root : `${root}/`);
}

/** Rejects a scoped request unless the saved address and the session are where it belongs. */
function notSentUnlessIn(scope: RequestScope, base: string, session: AuthSession | null): void {
  if (base !== scope.serverUrl) throw new NotSentError("the saved server address is not the request's");
  if (session === null) throw new NotSentError("no session");
  if (session.tenant.id !== scope.tenantId || (session.branch?.id ?? "") !== scope.branchId) {
    throw new NotSentError("the session is of another store or branch");
  }
}

const platform: Platform = Object.freeze({ kind: "native", shell, log, runtime, printer, updater, auth, http });

export function createNativePlatform(): Platform {
  return platform;
}
