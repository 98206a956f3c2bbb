// The ports through which the client reaches everything outside the page.
// Types only: this module produces no code.
import type { LogRecord } from "../shared/log";

export interface AppInfo {
  readonly productName: string;
  readonly version: string;
  readonly identifier: string;
  readonly os: "windows" | "macos" | "linux" | "unknown";
}

export interface PrinterDevice {
  readonly name: string;
  readonly vendorId: number | null;
  readonly productId: number | null;
  /** True on the printer that jobs naming none go to, where the system tells it. */
  readonly isDefault?: boolean;
}

export interface UpdateCheckResult {
  readonly available: boolean;
  readonly version?: string | null;
  readonly date?: string | null;
  readonly body?: string | null;
}

export interface AuthUser {
  readonly id: string;
  readonly name: string;
  readonly email: string;
  readonly role: string;
  readonly permissions: readonly string[];
}

export interface AuthTenant {
  readonly id: string;
  readonly name: string;
  readonly subdomain: string;
  readonly currency?: string;
}

export interface AuthBranch {
  readonly id: string;
  readonly name: string;
}

export interface AuthRegister {
  readonly id: string;
  readonly name: string;
}

export interface AuthSession {
  /** The access token, sent as the bearer credential. */
  readonly token: string;
  readonly refreshToken?: string;
  readonly user: AuthUser;
  readonly tenant: AuthTenant;
  readonly branch?: AuthBranch;
  /** The cash register the cashier opens its working session on. */
  readonly register?: AuthRegister;
  /**
   * The server address the session was signed in at (origin and path, no
   * trailing "/"): its tokens go to no other. Absent where there is no
   * server (the offline platform).
   */
  readonly serverUrl?: string;
}

export interface LoginCredentials {
  /** The store's short name as typed, trimmed; absent when left blank. */
  readonly subdomain?: string;
  readonly email: string;
  /** Exactly as typed. */
  readonly password: string;
}

export interface HttpRequestOptions {
  /** Absent or empty means "GET". */
  readonly method?: string;
  readonly headers?: Readonly<Record<string, string>>;
  /** Sent as its JSON text when not undefined (null included). */
  readonly body?: unknown;
  /** Give up after this many milliseconds (answer body included); the port's own limit when absent. */
  readonly timeoutMs?: number;
  /**
   * Where the request belongs (a sale, or what a sale waits on). It goes to
   * `scope.serverUrl` only, and only while that is the saved address and the
   * page's session is of that store and branch, checked after the port's
   * last wait, right before it leaves; otherwise nothing is sent and the call
   * rejects with a "NotSentError".
   */
  readonly scope?: RequestScope;
  /**
   * A 2xx answer counts only when its body is a JSON object (the server's
   * own answer); any other body, such as a guest network's page, an empty
   * answer or a JSON array, rejects with an "UnexpectedAnswerError".
   */
  readonly expectObject?: boolean;
}

/** A store, branch and server address: where a request belongs. */
export interface RequestScope {
  readonly tenantId: string;
  readonly branchId: string;
  readonly serverUrl: string;
}

/**
 * How `HttpPort.request` fails, told apart by shape (the adapter's error
 * classes live in its own chunk): an answer outside 200 to 299 carries its
 * `status` and whole `body`; a request given up at its time limit is named
 * "TimeoutError"; a 2xx answer that is not JSON rejects with a "SyntaxError"
 * (with `expectObject`: any 2xx answer that is not a JSON object, with an
 * "UnexpectedAnswerError"); a scoped request that did not leave is a
 * "NotSentError"; anything else (the Fetch API's error) is a network failure.
 * No request follows a redirect (nor does any exchange of the sign-in or the
 * sign-out): a redirect is refused before anything goes to its address, and
 * fails as a network failure, with the Fetch API's error and no `status`.
 */
export interface HttpFailure {
  readonly name: string;
  readonly message: string;
  readonly status?: number;
  readonly body?: string;
}

export interface ShellPort {
  appInfo(): Promise<AppInfo>;
  /** Never rejects: false when the display could not be shown. */
  openCustomerDisplay(): Promise<boolean>;
}

export interface LogPort {
  /** Hands the record on without waiting; never throws. */
  write(record: LogRecord): void;
}

export interface RuntimePort {
  /** The saved server address exactly as stored, or null. Never rejects. */
  apiBaseUrl(): Promise<string | null>;
  /** True when the address was accepted and stored. Never rejects. */
  saveApiBaseUrl?(url: string): Promise<boolean>;
}

export interface PrinterPort {
  /** Never rejects: an empty list when nothing is known. */
  listPrinters(): Promise<PrinterDevice[]>;
  /** To the named printer; to the default printer when no name (or an empty one) is given. */
  printRaw(data: Uint8Array, printerName?: string): Promise<void>;
  openCashDrawer(printerName?: string): Promise<void>;
}

export interface UpdaterPort {
  /** Never rejects: `available` false when nothing is known. */
  check(): Promise<UpdateCheckResult>;
  downloadAndInstall(): Promise<void>;
}

export interface AuthPort {
  /** Never rejects: null when signed out. */
  getSession(): Promise<AuthSession | null>;
  /** Rejects with an error whose message is meant for the sign-in screen. */
  login(credentials: LoginCredentials): Promise<AuthSession>;
  logout(): Promise<void>;
  switchBranch(branch: AuthBranch): Promise<void>;
  switchRegister(register: AuthRegister): Promise<void>;
}

export interface HttpPort {
  /**
   * `endpoint` is relative to the API root (such as "pos/stock") or a full
   * address. Rejects as `HttpFailure` describes.
   */
  request<T = unknown>(endpoint: string, options?: HttpRequestOptions): Promise<T>;
}

export interface Platform {
  readonly kind: "noop" | "native";
  readonly shell: ShellPort;
  readonly log: LogPort;
  readonly runtime: RuntimePort;
  readonly printer: PrinterPort;
  readonly updater: UpdaterPort;
  readonly auth: AuthPort;
  readonly http: HttpPort;
}

export interface NoopPlatformOptions {
  readonly onLog?: (record: LogRecord) => void;
  /** Null starts signed out; when absent a sample session is used. */
  readonly initialSession?: AuthSession | null;
  readonly apiBaseUrl?: string | null;
}
