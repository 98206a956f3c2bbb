// @vitest-environment node
import { spawn } from "node:child_process";
import { fileURLToPath } from "node:url";

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { type RecordedRequest, type RunningTestServer, startTestServer } from "../../../test-server/server.mjs";
import { deferred } from "../../test/deferred";
import { type FakeShell, installFakeShell, removeFakeShell } from "../../test/fakeShell";
import type { Platform } from "../port";

/** A fresh adapter module, so that no session is cached from an earlier test. */
async function freshAdapter() {
  vi.resetModules();
  return import("./index");
}

let fake: FakeShell;
let adapter: Awaited<ReturnType<typeof freshAdapter>>;
let platform: Platform;

beforeEach(async () => {
  fake = installFakeShell();
  adapter = await freshAdapter();
  platform = adapter.createNativePlatform();
});

afterEach(() => {
  removeFakeShell();
  vi.unstubAllGlobals();
});

const reject = (text: unknown) => () => Promise.reject(text);

describe("command results", () => {
  const info = { productName: "Zelqora", version: "0.2.0", identifier: "com.zelqora.workstation", os: "windows" };

  it("gives the same ports on every call", () => {
    expect(adapter.createNativePlatform()).toBe(platform);
    expect(adapter.createNativePlatform().auth).toBe(platform.auth);
    expect(platform.kind).toBe("native");
  });

  it("checks app_info and keeps only its four members", async () => {
    fake.answers.set("app_info", () => ({ ...info, extra: 1 }));
    await expect(platform.shell.appInfo()).resolves.toStrictEqual(info);
    expect(fake.calls).toEqual([{ command: "app_info", args: {} }]);
  });

  it.each([
    ["no identifier", { productName: "Zelqora", version: "0.2.0", os: "windows" }],
    ["an empty product name", { ...info, productName: "" }],
    ["an empty version", { ...info, version: "" }],
    ["another os", { ...info, os: "beos" }],
    ["null", null],
  ])("rejects app_info with %s", async (_case, answer) => {
    fake.answers.set("app_info", () => answer);
    await expect(platform.shell.appInfo()).rejects.toThrow();
  });

  it("passes a refused app_info on as the shell's text", async () => {
    fake.answers.set("app_info", reject("Command app_info not found"));
    await expect(platform.shell.appInfo()).rejects.toBe("Command app_info not found");
  });

  it.each([
    ["a text", "https://shop.example", "https://shop.example"],
    ["a text with spaces around", "  https://shop.example ", "  https://shop.example "],
    ["spaces only", "   ", null],
    ["the empty text", "", null],
    ["null", null, null],
    ["a number", 42, null],
  ])("reads the address from %s", async (_case, answer, expected) => {
    fake.answers.set("read_settings", () => answer);
    await expect(platform.runtime.apiBaseUrl()).resolves.toBe(expected);
  });

  it("gives neutral answers when reading commands are refused", async () => {
    for (const command of ["read_settings", "list_printers", "check_update", "open_customer_display", "write_settings"]) {
      fake.answers.set(command, reject("refused"));
    }
    await expect(platform.runtime.apiBaseUrl()).resolves.toBeNull();
    await expect(platform.printer.listPrinters()).resolves.toEqual([]);
    await expect(platform.updater.check()).resolves.toStrictEqual({ available: false });
    await expect(platform.shell.openCustomerDisplay()).resolves.toBe(false);
    await expect(platform.runtime.saveApiBaseUrl!("http://x")).resolves.toBe(false);
  });

  it("saves the address unchanged and takes any answer as success", async () => {
    fake.answers.set("write_settings", () => "https://normalised");
    await expect(platform.runtime.saveApiBaseUrl!(" https://shop.example/ ")).resolves.toBe(true);
    expect(fake.calls).toEqual([{ command: "write_settings", args: { webAppUrl: " https://shop.example/ " } }]);
  });

  it.each([
    ["an array of anything", [{ name: "EPSON" }, 3], [{ name: "EPSON" }, 3]],
    ["an object", { name: "EPSON" }, []],
    ["null", null, []],
  ])("lists printers from %s", async (_case, answer, expected) => {
    fake.answers.set("list_printers", () => answer);
    await expect(platform.printer.listPrinters()).resolves.toEqual(expected);
  });

  it.each([
    ["null", null, { available: false }],
    ["a text", "yes", { available: false }],
    ["an object without available", { version: "1.0" }, { available: false }],
    ["available null", { available: null }, { available: null }],
    [
      "the shell's answer",
      { available: false, version: null, date: null, body: null },
      { available: false, version: null, date: null, body: null },
    ],
  ])("checks for updates with %s", async (_case, answer, expected) => {
    fake.answers.set("check_update", () => answer);
    await expect(platform.updater.check()).resolves.toStrictEqual(expected);
  });

  it("opens the customer display on any answer", async () => {
    await expect(platform.shell.openCustomerDisplay()).resolves.toBe(true);
  });

  it("sends bytes, drawer kicks and installs, and passes their refusals on", async () => {
    await platform.printer.printRaw(new Uint8Array([27, 64, 255]));
    await platform.printer.printRaw(new Uint8Array());
    await platform.printer.printRaw(new Uint8Array([10]), "kitchen");
    await platform.printer.openCashDrawer();
    await platform.printer.openCashDrawer("Receipt 'A'");
    await platform.updater.downloadAndInstall();
    expect(fake.calls).toEqual([
      { command: "print_raw", args: { data: [27, 64, 255] } },
      { command: "print_raw", args: { data: [] } },
      { command: "print_raw", args: { data: [10], printerName: "kitchen" } },
      { command: "open_cash_drawer", args: {} },
      { command: "open_cash_drawer", args: { printerName: "Receipt 'A'" } },
      { command: "install_update", args: {} },
    ]);

    for (const command of ["print_raw", "open_cash_drawer", "install_update"]) fake.answers.set(command, reject(`no ${command}`));
    await expect(platform.printer.printRaw(new Uint8Array([1]))).rejects.toBe("no print_raw");
    await expect(platform.printer.openCashDrawer()).rejects.toBe("no open_cash_drawer");
    await expect(platform.updater.downloadAndInstall()).rejects.toBe("no install_update");
  });

  it("writes a log record's six members and nothing else, never failing", async () => {
    const record = {
      level: "error" as const,
      message: "render failed",
      fields: { code: "unknown", request_id: null },
      requestId: null,
      sink: "ui",
      ts: "2025-01-01T00:00:00.000Z",
      extra: "not sent",
    };
    fake.answers.set("log_write", reject("invalid args"));
    expect(platform.log.write(record)).toBeUndefined();
    await Promise.resolve();
    expect(fake.calls).toEqual([{ command: "log_write", args: { record: { ...record, extra: undefined } } }]);
    expect(Object.keys(fake.calls[0]!.args.record as object)).toEqual(["level", "message", "fields", "requestId", "sink", "ts"]);

    (globalThis as { __NATIVE_BRIDGE__?: unknown }).__NATIVE_BRIDGE__ = {
      invoke: () => {
        throw new Error("bridge gone");
      },
    };
    expect(() => platform.log.write(record)).not.toThrow();
  });
});

describe("buildApiUrl", () => {
  const B = "https://shop.example";
  it.each([
    [B, "auth/login", `${B}/api/v1/auth/login`],
    [`${B}/api/v1/`, "/auth/me", `${B}/api/v1/auth/me`],
    [`${B}/api/v1`, "api/v1/pos/stock", `${B}/api/v1/pos/stock`],
    [B, "api/v1/pos/stock", `${B}/api/v1/pos/stock`],
    [`${B}/API/V1`, "pos/stock", `${B}/API/V1/api/v1/pos/stock`],
    [`${B}///`, "///pos/stock?term=%D8%AD", `${B}/api/v1/pos/stock?term=%D8%AD`],
    [`${B}/api/v1`, "api/v1", `${B}/api/v1/api/v1`],
    [`${B}/tenant`, "pos/stock", `${B}/tenant/api/v1/pos/stock`],
    ["", "pos/stock", "/api/v1/pos/stock"],
  ])("%s + %s", (base, endpoint, url) => {
    expect(adapter.buildApiUrl(base, endpoint)).toBe(url);
  });
});

describe("the store header", () => {
  it.each([
    ["riyadh", "riyadh"],
    ["JEDDAH CORNER", "JEDDAH CORNER"],
    ["متجر-الرياض", "%D9%85%D8%AA%D8%AC%D8%B1-%D8%A7%D9%84%D8%B1%D9%8A%D8%A7%D8%B6"],
    ["café", "caf%C3%A9"],
    [" padded", "%20padded"],
    ["line\nbreak", "line%0Abreak"],
    ["50%off", "50%25off"],
  ])("%j goes as %j, which percent-decodes to it", (name, sent) => {
    expect(adapter.storeHeaderValue(name)).toBe(sent);
    expect(decodeURIComponent(sent)).toBe(name);
  });
});

describe("stored session", () => {
  const stored = {
    token: "at_1",
    user: { id: "u1", name: "N", email: "n@x", role: "cashier", permissions: ["pos:read"] },
    tenant: { id: "t1", name: "T", subdomain: "t" },
  };

  it("reads it once, fills the currency and drops unknown members", async () => {
    fake.session = JSON.stringify({ ...stored, extra: true, serverUrl: "https://shop.example" });
    const session = await platform.auth.getSession();
    expect(session).toStrictEqual({ ...stored, tenant: { ...stored.tenant, currency: "SAR" }, serverUrl: "https://shop.example" });
    await platform.auth.getSession();
    expect(fake.calls.filter((c) => c.command === "read_auth_session")).toHaveLength(1);
  });

  it("binds a session stored without its address to the address saved when it is read", async () => {
    fake.settings = "https://Shop.Example/tenant/";
    fake.session = JSON.stringify(stored);
    await expect(platform.auth.getSession()).resolves.toMatchObject({ serverUrl: "https://shop.example/tenant" });
    fake.settings = "https://other.example";
    await expect(platform.auth.getSession()).resolves.toMatchObject({ serverUrl: "https://shop.example/tenant" });
  });

  it.each([
    ["no file", null],
    ["an empty text", ""],
    ["a text that is not JSON", "{"],
    ["a branch set to null", JSON.stringify({ ...stored, branch: null })],
    ["an empty token", JSON.stringify({ ...stored, token: "" })],
    ["a refresh token of null", JSON.stringify({ ...stored, refreshToken: null })],
    ["a permission that is not text", JSON.stringify({ ...stored, user: { ...stored.user, permissions: [1] } })],
  ])("gives no session for %s, and reads again next time", async (_case, text) => {
    fake.session = text;
    await expect(platform.auth.getSession()).resolves.toBeNull();
    await expect(platform.auth.getSession()).resolves.toBeNull();
    expect(fake.calls.filter((c) => c.command === "read_auth_session")).toHaveLength(2);
  });

  it("gives no session when the read is refused", async () => {
    fake.answers.set("read_auth_session", reject("refused"));
    await expect(platform.auth.getSession()).resolves.toBeNull();
  });

  it("switches branch and register in the stored text, members in order", async () => {
    fake.session = JSON.stringify({ ...stored, register: { id: "r1", name: "R1" }, serverUrl: "https://shop.example" });
    await platform.auth.switchBranch({ id: "b2", name: "B2" });
    await platform.auth.switchRegister({ id: "r2", name: "R2" });
    expect(fake.session).toBe(
      JSON.stringify({
        token: "at_1",
        user: stored.user,
        tenant: { ...stored.tenant, currency: "SAR" },
        branch: { id: "b2", name: "B2" },
        register: { id: "r2", name: "R2" },
        serverUrl: "https://shop.example",
      }),
    );
    expect(fake.calls.every((c) => !c.command.startsWith("read_settings"))).toBe(true);
  });

  it("switches nothing without a session", async () => {
    await platform.auth.switchBranch({ id: "b2", name: "B2" });
    expect(fake.calls.map((c) => c.command)).toEqual(["read_auth_session"]);
  });

  it("keeps the switched session in the page when the store is refused", async () => {
    fake.session = JSON.stringify(stored);
    fake.answers.set("write_auth_session", reject("disk full"));
    await expect(platform.auth.switchRegister({ id: "r9", name: "R9" })).rejects.toBe("disk full");
    await expect(platform.auth.getSession()).resolves.toMatchObject({ register: { id: "r9", name: "R9" } });
  });
});

/** One of the adapter's time limits, read when the test runs (the module is loaded afresh for each). */
function adapterLimit(name: "REQUEST_TIME_LIMIT_MS" | "SIGN_OUT_TIME_LIMIT_MS") {
  return () => adapter[name];
}

describe("against the back-office test server", () => {
  let server: RunningTestServer;

  beforeAll(async () => {
    server = await startTestServer({ port: 0 });
  });

  afterAll(async () => {
    await server?.close();
  });

  beforeEach(() => {
    server.reset();
    fake.settings = server.url;
  });

  const api = (request: RecordedRequest) => `${request.method} ${request.path}`;
  /** What Node's fetch adds by itself, always in lower case ("accept" only when the request set none). */
  const RUNTIME_HEADERS = new Set(["host", "connection", "accept-language", "sec-fetch-mode", "user-agent", "accept-encoding", "content-length"]);
  /** The headers the client set, in the order they arrived. */
  const sent = (request: RecordedRequest | undefined) =>
    (request?.headers ?? []).filter(([name, value]) => !RUNTIME_HEADERS.has(name) && !(name === "accept" && value === "*/*"));
  const CLIENT_HEADERS = ["Content-Type", "Accept", "Authorization", "X-Tenant-Subdomain", "X-Tenant-Id", "X-Branch-Id", "Idempotency-Key"];
  const storedSession = () => JSON.parse(fake.session ?? "null") as Record<string, unknown> | null;

  describe("login", () => {
    it("signs an owner in with the four exchanges and stores the session", async () => {
      const session = await platform.auth.login({ subdomain: "JEDDAH CORNER", email: "owner@zelqora.test", password: "owner-pass-1" });
      const requests = server.requests();
      expect(requests.map(api)).toEqual([
        "POST /api/v1/auth/login",
        "GET /api/v1/auth/me",
        "POST /api/v1/auth/switch-tenant",
        "GET /api/v1/pos/registers",
      ]);
      const [signIn, me, switchTenant, registers] = requests;
      expect(sent(signIn)).toEqual([
        ["Content-Type", "application/json"],
        ["Accept", "application/json"],
        ["X-Tenant-Subdomain", "JEDDAH CORNER"],
      ]);
      expect(signIn?.body).toBe('{"email":"owner@zelqora.test","password":"owner-pass-1"}');

      const firstToken = me?.headers.find(([name]) => name === "Authorization")?.[1] ?? "";
      expect(sent(me)).toEqual([
        ["Authorization", firstToken],
        ["Accept", "application/json"],
      ]);
      expect(firstToken).toMatch(/^Bearer at_/);

      expect(sent(switchTenant)).toEqual([
        ["Content-Type", "application/json"],
        ["Authorization", firstToken],
      ]);
      const switchBody = JSON.parse(switchTenant?.body ?? "") as { tenant_id: string; refresh_token: string };
      expect(Object.keys(switchBody)).toEqual(["tenant_id", "refresh_token"]);
      expect(switchBody.tenant_id).toBe("t_jeddah");

      // The switched pair is the one used from then on.
      expect(sent(registers)).toEqual([
        ["Authorization", `Bearer ${session.token}`],
        ["X-Tenant-Id", "t_jeddah"],
        ["Accept", "application/json"],
      ]);
      expect(`Bearer ${session.token}`).not.toBe(firstToken);
      expect(session.refreshToken).not.toBe(switchBody.refresh_token);

      expect(session).toStrictEqual({
        token: session.token,
        refreshToken: session.refreshToken,
        user: {
          id: "usr_owner",
          name: "نورة الحربي",
          email: "owner@zelqora.test",
          role: "admin",
          permissions: ["pos:read", "pos:write", "inventory:read"],
        },
        tenant: { id: "t_jeddah", name: "Jeddah Corner", subdomain: "jeddah", currency: "SAR" },
        branch: { id: "br_main", name: "الفرع الرئيسي" },
        serverUrl: server.url,
      });
      // Jeddah has no registers, so the session has none; the stored text is the session, members in order.
      expect(fake.session).toBe(JSON.stringify(session));
      expect(Object.keys(storedSession() ?? {})).toEqual(["token", "refreshToken", "user", "tenant", "branch", "serverUrl"]);
      await expect(platform.auth.getSession()).resolves.toBe(session);
    });

    it("signs a cashier in without a subdomain: first tenant, no switch, first register", async () => {
      const session = await platform.auth.login({ email: "cashier@zelqora.test", password: "cashier-pass-1" });
      const requests = server.requests();
      expect(requests.map(api)).toEqual(["POST /api/v1/auth/login", "GET /api/v1/auth/me", "GET /api/v1/pos/registers"]);
      expect(sent(requests[0]).map(([name]) => name)).toEqual(["Content-Type", "Accept"]);
      expect(session).toStrictEqual({
        token: session.token,
        user: {
          id: "usr_cashier",
          name: "cashier",
          email: "cashier@zelqora.test",
          role: "cashier",
          permissions: ["pos:read", "pos:write", "inventory:read"],
        },
        tenant: { id: "t_riyadh", name: "متجر الرياض", subdomain: "riyadh", currency: "SAR" },
        branch: { id: "br_main", name: "الفرع الرئيسي" },
        register: { id: "reg_riyadh_1", name: "كاشير 1" },
        serverUrl: server.url,
      });
      expect(Object.keys(storedSession() ?? {})).toEqual(["token", "user", "tenant", "branch", "register", "serverUrl"]);
    });

    it("keeps the only store of a user for a store name that matches nothing", async () => {
      const session = await platform.auth.login({ subdomain: "nowhere", email: "cashier@zelqora.test", password: "cashier-pass-1" });
      expect(session.tenant.id).toBe("t_riyadh");
      expect(session.register).toEqual({ id: "reg_riyadh_1", name: "كاشير 1" });
    });

    it("refuses a store name that none of the user's several stores has, naming them, storing nothing", async () => {
      await expect(platform.auth.login({ subdomain: "jedah", email: "owner@zelqora.test", password: "owner-pass-1" })).rejects.toThrow(
        new Error('لا يوجد متجر باسم "jedah" لهذا الحساب. المتاجر المتاحة: متجر الرياض (riyadh)، Jeddah Corner (jeddah)'),
      );
      expect(server.requests().map(api)).toEqual(["POST /api/v1/auth/login", "GET /api/v1/auth/me"]);
      expect(fake.session).toBeNull();
      await expect(platform.auth.getSession()).resolves.toBeNull();
    });

    // The store field's text → whether it went as X-Tenant-Subdomain, and the store the profile gave.
    it.each([
      ["riyadh", "riyadh", "t_riyadh"],
      ["Jeddah Corner", "Jeddah Corner", "t_jeddah"],
      ["متجر الرياض", undefined, "t_riyadh"], // no header can hold it; chosen by name all the same
      ["MATJAR \u0627", undefined, null],
      ["café", undefined, null], // Latin-1 fits a header, but servers read it differently
      ["riyadh\u200f", undefined, null], // a direction mark pasted with the name
    ])("the store field %j sends the header %j and signs into %j", async (typed, header, tenant) => {
      const login = platform.auth.login({ subdomain: typed, email: "owner@zelqora.test", password: "owner-pass-1" });
      if (tenant === null) await expect(login).rejects.toThrow(/^لا يوجد متجر باسم/);
      else expect((await login).tenant.id).toBe(tenant);
      const signIn = server.requests().find((r) => r.path === "/api/v1/auth/login");
      expect(signIn?.headers.find(([name]) => name === "X-Tenant-Subdomain")?.[1]).toBe(header);
    });

    it("drops a sign-in whose server address changed while it ran", async () => {
      const answer = deferred<void>();
      const realFetch = globalThis.fetch;
      vi.stubGlobal("fetch", async (input: string, init?: RequestInit) => {
        if (input.endsWith("/auth/login")) await answer.promise;
        return realFetch(input, init);
      });
      const login = platform.auth.login({ email: "cashier@zelqora.test", password: "cashier-pass-1" });
      await vi.waitFor(() => expect(fake.calls.map((c) => c.command)).toEqual(["read_settings"]));
      fake.settings = "https://new.example";
      answer.resolve();
      await expect(login).rejects.toThrow("Server address changed during sign-in");
      expect(fake.calls.map((c) => c.command)).toEqual(["read_settings", "read_settings"]);
      await expect(platform.auth.getSession()).resolves.toBeNull();
    });

    it("keeps the sign-in pair when the switch fails, and carries on without registers when they fail", async () => {
      server.override({ method: "POST", path: "/api/v1/auth/switch-tenant", status: 500, body: "down" });
      server.override({ method: "GET", path: "/api/v1/pos/registers", status: 200, body: [] });
      const session = await platform.auth.login({ email: "owner@zelqora.test", password: "owner-pass-1" });
      const me = server.requests().find((r) => r.path === "/api/v1/auth/me");
      expect(me?.headers).toContainEqual(["Authorization", `Bearer ${session.token}`]);
      expect(session.register).toBeUndefined();
    });

    it.each([
      [
        "a refused sign-in",
        { method: "POST", path: "/api/v1/auth/login", status: 401, body: "bad password" },
        "Login failed (401): bad password",
      ],
      [
        "a sign-in without a token",
        { method: "POST", path: "/api/v1/auth/login", status: 200, body: { access_token: "" } },
        "No access token received from login API",
      ],
      [
        "a refused profile",
        { method: "GET", path: "/api/v1/auth/me", status: 503, body: undefined },
        "Failed to load user profile (503): ",
      ],
      [
        "a profile without stores",
        { method: "GET", path: "/api/v1/auth/me", status: 200, body: { id: "u", email: "a@b" } },
        "User has no active store memberships",
      ],
    ])("rejects %s with its text, storing nothing", async (_case, override, text) => {
      server.override(override);
      await expect(platform.auth.login({ email: "owner@zelqora.test", password: "owner-pass-1" })).rejects.toThrow(
        new Error(text),
      );
      expect(fake.session).toBeNull();
      await expect(platform.auth.getSession()).resolves.toBeNull();
    });

    it("rejects wrong credentials with the server's answer", async () => {
      await expect(platform.auth.login({ email: "owner@zelqora.test", password: "nope" })).rejects.toThrow(
        'Login failed (401): {"error":"invalid_credentials","message":"wrong e-mail or password"}',
      );
    });

    it("rejects a user who belongs to no store", async () => {
      await expect(platform.auth.login({ email: "nostore@zelqora.test", password: "nostore-pass-1" })).rejects.toThrow(
        "User has no active store memberships",
      );
    });

    it("names a profile of e-mail @ without full name User, with the server's role and currency fallbacks", async () => {
      server.override({
        method: "GET",
        path: "/api/v1/auth/me",
        status: 200,
        body: { id: "u9", email: "@", full_name: "", tenants: [{ id: "t9", name: "Nine", slug: "nine", role_code: "" }] },
      });
      server.override({ method: "POST", path: "/api/v1/auth/switch-tenant", status: 200, body: {} });
      const session = await platform.auth.login({ email: "owner@zelqora.test", password: "owner-pass-1" });
      expect(session.user).toMatchObject({ id: "u9", name: "User", email: "@", role: "cashier" });
      expect(session.tenant).toEqual({ id: "t9", name: "Nine", subdomain: "nine", currency: "SAR" });
    });

    it("keeps the session in the page when storing it is refused", async () => {
      fake.answers.set("write_auth_session", reject("Access is denied. (os error 5)"));
      await expect(platform.auth.login({ email: "cashier@zelqora.test", password: "cashier-pass-1" })).rejects.toBe(
        "Access is denied. (os error 5)",
      );
      const session = await platform.auth.getSession();
      expect(session?.user.id).toBe("usr_cashier");
      server.clearRequests();
      await expect(platform.http.request("pos/stock")).resolves.toHaveLength(6);
      expect(server.requests()[0]?.headers).toContainEqual(["Authorization", `Bearer ${session?.token}`]);
    });

    it("fails with the fetch error when the server cannot be reached", async () => {
      const closed = await startTestServer({ port: 0 });
      await closed.close();
      fake.settings = closed.url;
      await expect(platform.auth.login({ email: "a", password: "b" })).rejects.toThrow(TypeError);
    });
  });

  describe("time limits", () => {
    afterEach(() => {
      vi.useRealTimers();
    });

    /** A network that takes every request and never answers, not even to an abort. */
    const silentNetwork = () => vi.fn((_address: string, _init?: RequestInit) => new Promise<Response>(() => undefined));

    it.each([
      ["the sign-in", () => platform.auth.login({ email: "a@b", password: "c" }), adapterLimit("REQUEST_TIME_LIMIT_MS")],
      ["a request", () => platform.http.request("pos/stock"), adapterLimit("REQUEST_TIME_LIMIT_MS")],
    ])("gives up %s after the limit with a text the sign-in screen can show", async (_case, run, limit) => {
      vi.useFakeTimers();
      const network = silentNetwork();
      vi.stubGlobal("fetch", network);
      const outcome = run().then(
        () => "resolved",
        (error: Error) => error,
      );
      await vi.advanceTimersByTimeAsync(limit() - 1);
      expect(network).toHaveBeenCalledTimes(1);
      expect(network.mock.calls[0]?.[1]?.signal?.aborted).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      const error = await outcome;
      expect(error).toMatchObject({ name: "TimeoutError", message: "لم يستجب الخادم خلال 10 ثوانٍ. تحقق من الاتصال بالشبكة ثم أعد المحاولة." });
      expect(network.mock.calls[0]?.[1]?.signal?.aborted).toBe(true);
    });

    it("ends the session locally when the server's sign-out does not answer in time", async () => {
      fake.session = JSON.stringify({
        token: "at_x",
        refreshToken: "rt_x",
        user: { id: "u", name: "n", email: "e", role: "r", permissions: [] },
        tenant: { id: "t", name: "T", subdomain: "s" },
      });
      vi.useFakeTimers();
      vi.stubGlobal("fetch", silentNetwork());
      let done = false;
      void platform.auth.logout().then(() => {
        done = true;
      });
      await vi.advanceTimersByTimeAsync(adapter.SIGN_OUT_TIME_LIMIT_MS);
      expect(done).toBe(true);
      expect(fake.session).toBeNull();
    });
  });

  describe("logout", () => {
    it("ends the session at the server when a refresh token is known", async () => {
      const session = await platform.auth.login({ email: "owner@zelqora.test", password: "owner-pass-1" });
      server.clearRequests();
      await platform.auth.logout();
      const [request] = server.requests();
      expect(api(request!)).toBe("POST /api/v1/auth/logout");
      expect(sent(request)).toEqual([
        ["Content-Type", "application/json"],
        ["Authorization", `Bearer ${session.token}`],
      ]);
      expect(request?.body).toBe(JSON.stringify({ refresh_token: session.refreshToken }));
      expect(fake.session).toBeNull();
      expect(fake.calls.at(-1)?.command).toBe("clear_auth_session");
      await expect(platform.auth.getSession()).resolves.toBeNull();
    });

    it("makes no server call without a refresh token and still clears", async () => {
      await platform.auth.login({ email: "cashier@zelqora.test", password: "cashier-pass-1" });
      server.clearRequests();
      await platform.auth.logout();
      expect(server.requests()).toEqual([]);
      expect(fake.session).toBeNull();
    });

    it("ends the session in the page when the session file cannot be removed, passing the shell's text on", async () => {
      await platform.auth.login({ email: "owner@zelqora.test", password: "owner-pass-1" });
      fake.answers.set("clear_auth_session", reject("Permission denied (os error 13)"));
      await expect(platform.auth.logout()).rejects.toBe("Permission denied (os error 13)");
      expect(fake.session).not.toBeNull();
      await expect(platform.auth.getSession()).resolves.toBeNull();
      expect(fake.calls.filter((c) => c.command === "read_auth_session")).toEqual([]);
    });

    it("reads the stored session when none is cached, and ignores a failed server logout", async () => {
      fake.session = JSON.stringify({
        token: "at_gone",
        refreshToken: "rt_gone",
        user: { id: "u", name: "n", email: "e", role: "r", permissions: [] },
        tenant: { id: "t", name: "T", subdomain: "s" },
      });
      await platform.auth.logout();
      expect(server.requests().map(api)).toEqual(["POST /api/v1/auth/logout"]);
      expect(fake.session).toBeNull();
    });
  });

  describe("request", () => {
    beforeEach(async () => {
      await platform.auth.login({ email: "cashier@zelqora.test", password: "cashier-pass-1" });
      server.clearRequests();
      fake.calls.length = 0;
    });

    it("sends the session's headers after the caller's, in order, and answers the JSON", async () => {
      const session = (await platform.auth.getSession())!;
      const products = await platform.http.request<{ barcode: string }[]>("pos/stock?term=%D8%AD%D9%84%D9%8A%D8%A8", {
        headers: { "X-Trace": "t-1", accept: "text/plain" },
      });
      expect(products.map((p) => p.barcode)).toEqual(["6281000000021"]);
      const [request] = server.requests();
      expect(request?.method).toBe("GET");
      expect(request?.body).toBe("");
      expect(sent(request)).toEqual([
        ["Content-Type", "application/json"],
        // Replaced in place; Node's fetch sends the name as last spelt.
        ["accept", "text/plain"],
        ["X-Trace", "t-1"],
        ["Authorization", `Bearer ${session.token}`],
        ["X-Tenant-Subdomain", "riyadh"],
        ["X-Tenant-Id", "t_riyadh"],
        ["X-Branch-Id", "br_main"],
      ]);
      // One address read per request, never cached.
      expect(fake.calls.map((c) => c.command)).toEqual(["read_settings"]);
    });

    it("posts a sale once per Idempotency-Key and answers the same receipt twice", async () => {
      const { register } = (await platform.auth.getSession())!;
      const sale = {
        items: [
          { variant_id: "var_1006", quantity: 1 },
          { variant_id: "var_1001", quantity: 2 },
        ],
        payments: [{ method: "cash", amount: "4852.50" }],
      };
      const post = () =>
        platform.http.request<{ receipt_number: string; grand_total: string }>(`pos/registers/${register!.id}/sales`, {
          method: "POST",
          headers: { "Idempotency-Key": "pos_sale_1700000000000_7" },
          body: sale,
        });
      const first = await post();
      const second = await post();
      expect(second).toEqual(first);
      expect(first.grand_total).toBe("4852.50");
      expect(server.sales()).toHaveLength(1);
      const [request] = server.requests();
      expect(request?.body).toBe(JSON.stringify(sale));
      expect(sent(request).map(([name]) => name)).toEqual([
        "Content-Type",
        "Accept",
        "Idempotency-Key",
        "Authorization",
        "X-Tenant-Subdomain",
        "X-Tenant-Id",
        "X-Branch-Id",
      ]);
    });

    it("sends a null body as the text null, and a full address unchanged", async () => {
      await expect(
        platform.http.request(`${server.url}/api/v1/pos/sessions/ws_none/close`, { method: "POST", body: null }),
      ).rejects.toThrow(/^HTTP Error 404: /);
      const [request] = server.requests();
      expect(request?.path).toBe("/api/v1/pos/sessions/ws_none/close");
      expect(request?.body).toBe("null");
    });

    it("sends a store short name outside Latin-1 percent-encoded, and the server answers", async () => {
      const session = (await platform.auth.getSession())!;
      fake.session = JSON.stringify({ ...session, tenant: { ...session.tenant, subdomain: "متجر" } });
      const again = (await freshAdapter()).createNativePlatform();
      await expect(again.http.request("pos/stock")).resolves.toBeInstanceOf(Array);
      const [request] = server.requests();
      expect(request?.headers.find(([name]) => name === "X-Tenant-Subdomain")?.[1]).toBe("%D9%85%D8%AA%D8%AC%D8%B1");
    });

    describe("with another server's address saved", () => {
      let other: RunningTestServer;
      beforeEach(async () => {
        other = await startTestServer({ port: 0 });
      });
      afterEach(() => other.close());

      it.each([
        ["another server", () => other.url],
        ["the same machine under another name", () => server.url.replace("127.0.0.1", "localhost")],
        ["no address at all", () => null],
      ])("sends nothing of the session to %s, and signs out at its own server", async (_case, address) => {
        const session = await platform.auth.login({ email: "owner@zelqora.test", password: "owner-pass-1" });
        server.clearRequests();
        fake.settings = address();
        await expect(platform.http.request("pos/stock")).rejects.toMatchObject({ name: "NotSentError" });
        await expect(platform.http.request(`${other.url}/api/v1/pos/stock`)).rejects.toMatchObject({ name: "NotSentError" });
        expect(other.requests()).toEqual([]);
        expect(server.requests()).toEqual([]);
        // The session stays until the frame ends it; its sign-out goes to its own server.
        await expect(platform.auth.getSession()).resolves.toBe(session);
        await platform.auth.logout();
        expect(other.requests()).toEqual([]);
        expect(server.requests().map(api)).toEqual(["POST /api/v1/auth/logout"]);
        expect(fake.session).toBeNull();
      });

      it("sends the session again once its own address is saved back, under another spelling", async () => {
        fake.settings = other.url;
        await expect(platform.http.request("pos/stock")).rejects.toMatchObject({ name: "NotSentError" });
        fake.settings = `${server.url.toUpperCase().replace("HTTP", "http")}/`;
        await expect(platform.http.request("pos/stock")).resolves.toBeInstanceOf(Array);
        expect(server.requests().map(api)).toEqual(["GET /api/v1/pos/stock"]);
      });
    });

    it("rejects an error status with its body as text", async () => {
      server.override({ method: "GET", path: "/api/v1/pos/stock", status: 500, body: "<html>oops</html>" });
      await expect(platform.http.request("pos/stock")).rejects.toMatchObject({ message: "HTTP Error 500: <html>oops</html>" });
      await expect(platform.auth.getSession()).resolves.not.toBeNull();
    });

    it("rejects a 204 answer with the parse error", async () => {
      server.override({ method: "GET", path: "/api/v1/pos/stock", status: 204, body: undefined });
      await expect(platform.http.request("pos/stock")).rejects.toThrow(SyntaxError);
    });

    it("ends the session on 401, then sends later requests without credentials", async () => {
      server.override({ method: "GET", path: "/api/v1/pos/stock", status: 401, body: { error: "expired" } });
      await expect(platform.http.request("pos/stock")).rejects.toMatchObject({ message: 'HTTP Error 401: {"error":"expired"}' });
      expect(fake.calls.map((c) => c.command)).toEqual(["read_settings", "clear_auth_session"]);
      expect(fake.session).toBeNull();
      await expect(platform.auth.getSession()).resolves.toBeNull();

      server.clearRequests();
      fake.calls.length = 0;
      await expect(platform.http.request("pos/stock")).rejects.toThrow(
        'HTTP Error 401: {"error":"unauthorized","message":"missing or unknown bearer token"}',
      );
      expect(sent(server.requests()[0]).map(([name]) => name)).toEqual(["Content-Type", "Accept"]);
      // The session has ended in this page: its file is not read back until the next sign-in.
      expect(fake.calls.map((c) => c.command)).toEqual(["read_settings", "clear_auth_session"]);
    });

    it("reads a 401 as a 401 when the session file cannot be removed, and does not take that session back", async () => {
      fake.answers.set("clear_auth_session", reject("Permission denied (os error 13)"));
      server.override({ method: "GET", path: "/api/v1/pos/stock", status: 401, body: { error: "expired" } });
      await expect(platform.http.request("pos/stock")).rejects.toMatchObject({ status: 401, body: '{"error":"expired"}' });
      // The file still holds the old session; the page does not read it back.
      expect(fake.session).not.toBeNull();
      await expect(platform.auth.getSession()).resolves.toBeNull();
      server.clearRequests();
      await expect(platform.http.request("pos/stock")).rejects.toMatchObject({ status: 401 });
      expect(sent(server.requests()[0]).map(([name]) => name)).toEqual(["Content-Type", "Accept"]);

      // The next sign-in is the page's session again.
      const session = await platform.auth.login({ email: "cashier@zelqora.test", password: "cashier-pass-1" });
      await expect(platform.auth.getSession()).resolves.toBe(session);
    });

    it("gives up a request that gets no answer within its limit, and a sale at its own", async () => {
      const { register } = (await platform.auth.getSession())!;
      server.saleControl({ action: "hang" });
      const started = Date.now();
      const sale = platform.http.request(`pos/registers/${register!.id}/sales`, {
        method: "POST",
        headers: { "Idempotency-Key": "pos_sale_1_1" },
        body: { items: [], payments: [] },
        timeoutMs: 300,
      });
      await expect(sale).rejects.toMatchObject({ name: "TimeoutError" });
      expect(Date.now() - started).toBeLessThan(2_000);
      // The session stays: no answer is not an unauthorised answer.
      await expect(platform.auth.getSession()).resolves.not.toBeNull();
    });

    it("rejects an error status with its status and body for the caller to tell apart", async () => {
      server.override({ method: "GET", path: "/api/v1/pos/stock", status: 422, body: "no such term" });
      await expect(platform.http.request("pos/stock")).rejects.toMatchObject({
        status: 422,
        body: "no such term",
        message: "HTTP Error 422: no such term",
      });
    });

    it("goes to the page's own origin without a saved address", async () => {
      await platform.auth.logout();
      fake.settings = null;
      const fetchSpy = vi.fn(async (_address: string, _init?: RequestInit) => new Response("[]"));
      vi.stubGlobal("fetch", fetchSpy);
      await platform.http.request("/pos/registers");
      expect(fetchSpy.mock.calls[0]?.[0]).toBe("/api/v1/pos/registers");
    });
  });

  describe("redirects", () => {
    /** Another server on this machine, recording whatever reaches it. */
    let elsewhere: RunningTestServer;

    beforeAll(async () => {
      elsewhere = await startTestServer({ port: 0 });
    });

    afterAll(async () => {
      await elsewhere?.close();
    });

    beforeEach(() => {
      elsewhere.reset();
    });

    /** The next `method` request to `path` is answered 307 to the same path on the other server. */
    const redirectElsewhere = (method: string, path: string) =>
      server.override({ method, path, status: 307, location: `${elsewhere.url}${path}` });

    /** A redirect fails as a network failure does: the Fetch API's error, no status. */
    const notAnswered = async (sent: Promise<unknown>) => {
      const failure: unknown = await sent.then(
        () => null,
        (error: unknown) => error,
      );
      expect(failure).toBeInstanceOf(TypeError);
      expect((failure as { status?: unknown }).status).toBeUndefined();
    };

    const scope = () => ({ tenantId: "t_riyadh", branchId: "br_main", serverUrl: server.url });
    const SALE = { items: [{ variant_id: "var_1002", quantity: 1 }], payments: [{ method: "cash", amount: "6.50" }] };
    const salePost = (scoped: boolean) => () =>
      platform.http.request("pos/registers/reg_riyadh_1/sales", {
        method: "POST",
        headers: { "Idempotency-Key": "pos_sale_1700000000000_1" },
        body: SALE,
        expectObject: true,
        ...(scoped ? { scope: scope() } : {}),
      });

    it.each([
      ["a sale the outbox sends", "POST", "/api/v1/pos/registers/reg_riyadh_1/sales", salePost(true)],
      ["a sale the till could not keep", "POST", "/api/v1/pos/registers/reg_riyadh_1/sales", salePost(false)],
      ["a scan", "POST", "/api/v1/pos/sessions/ws_1/scan", () => platform.http.request("pos/sessions/ws_1/scan", { method: "POST", body: { identifier_type: "barcode", value: "6281000000021" } })],
      ["a search", "GET", "/api/v1/pos/stock", () => platform.http.request("pos/stock?term=milk")],
      ["the working session", "POST", "/api/v1/pos/registers/reg_riyadh_1/working-session", () => platform.http.request("pos/registers/reg_riyadh_1/working-session", { method: "POST", body: {} })],
      ["the registers", "GET", "/api/v1/pos/registers", () => platform.http.request("pos/registers")],
      ["a shift's close", "POST", "/api/v1/pos/sessions/ws_1/close", () => platform.http.request("pos/sessions/ws_1/close", { method: "POST", body: { counted_cash: "0.00" } })],
      ["a day's opening", "POST", "/api/v1/pos/registers/reg_riyadh_1/open-day", () => platform.http.request("pos/registers/reg_riyadh_1/open-day", { method: "POST", body: { opening_float: "0.00" } })],
    ])("%s follows no redirect and fails as not answered", async (_kind, method, path, send) => {
      await platform.auth.login({ email: "cashier@zelqora.test", password: "cashier-pass-1" });
      server.clearRequests();
      redirectElsewhere(method, path);
      await notAnswered(send());
      expect(server.requests().map((r) => `${r.method} ${r.path.split("?")[0]}`)).toEqual([`${method} ${path}`]);
      expect(elsewhere.requests()).toEqual([]);
      expect(server.sales()).toEqual([]);
      // Not an answer the session ends on.
      await expect(platform.auth.getSession()).resolves.not.toBeNull();
    });

    it("refuses a redirect of the sign-in's credentials or profile: the sign-in fails, nothing is stored", async () => {
      for (const [method, path] of [
        ["POST", "/api/v1/auth/login"],
        ["GET", "/api/v1/auth/me"],
      ] as const) {
        redirectElsewhere(method, path);
        await notAnswered(platform.auth.login({ email: "owner@zelqora.test", password: "owner-pass-1" }));
        expect(fake.session, path).toBeNull();
      }
      expect(elsewhere.requests()).toEqual([]);
    });

    it("refuses a redirect of the tenant switch or the registers: the sign-in goes on without them", async () => {
      redirectElsewhere("POST", "/api/v1/auth/switch-tenant");
      const owner = await platform.auth.login({ email: "owner@zelqora.test", password: "owner-pass-1" });
      expect(owner.tenant.id).toBe("t_riyadh");
      redirectElsewhere("GET", "/api/v1/pos/registers");
      const cashier = await platform.auth.login({ email: "cashier@zelqora.test", password: "cashier-pass-1" });
      expect(cashier.register).toBeUndefined();
      expect(elsewhere.requests()).toEqual([]);
    });

    it("refuses a redirect of the sign-out, which ends the session all the same", async () => {
      await platform.auth.login({ email: "owner@zelqora.test", password: "owner-pass-1" });
      redirectElsewhere("POST", "/api/v1/auth/logout");
      await platform.auth.logout();
      expect(fake.session).toBeNull();
      expect(elsewhere.requests()).toEqual([]);
    });
  });

  it("admits the shell's origin in a preflight with the client's headers", async () => {
    const response = await fetch(`${server.url}/api/v1/pos/stock`, {
      method: "OPTIONS",
      headers: {
        Origin: "zelqora://localhost",
        "Access-Control-Request-Method": "POST",
        "Access-Control-Request-Headers": "content-type,authorization,idempotency-key",
      },
    });
    expect(response.status).toBe(204);
    expect(response.headers.get("access-control-allow-origin")).toBe("zelqora://localhost");
    const allowed = (response.headers.get("access-control-allow-headers") ?? "").toLowerCase().split(/,\s*/);
    expect(allowed).toEqual(
      expect.arrayContaining(CLIENT_HEADERS.map((h) => h.toLowerCase())),
    );

    const foreign = await fetch(`${server.url}/api/v1/pos/stock`, {
      method: "OPTIONS",
      headers: { Origin: "https://elsewhere.example", "Access-Control-Request-Method": "GET" },
    });
    expect(foreign.headers.get("access-control-allow-origin")).toBeNull();
  });

  it("starts from the command line and prints its address on the first line", async () => {
    const script = fileURLToPath(new URL("../../../test-server/server.mjs", import.meta.url));
    const child = spawn(process.execPath, [script, "--port", "0"], { stdio: ["ignore", "pipe", "ignore"] });
    try {
      const firstLine = await new Promise<string>((resolve, reject) => {
        let text = "";
        child.stdout.setEncoding("utf8");
        child.stdout.on("data", (chunk: string) => {
          text += chunk;
          if (text.includes("\n")) resolve(text.slice(0, text.indexOf("\n")));
        });
        child.once("exit", (code) => reject(new Error(`the server exited with ${code} before printing its address`)));
      });
      expect(firstLine).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);
      const answer = await fetch(`${firstLine}/api/v1/auth/login`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ email: "cashier@zelqora.test", password: "cashier-pass-1" }),
      });
      expect(answer.status).toBe(200);
      expect(await answer.json()).toHaveProperty("access_token");
    } finally {
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((resolve) => child.once("exit", resolve));
        child.kill("SIGTERM");
        await exited;
      }
    }
  });
});
