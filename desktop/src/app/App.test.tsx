import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { createNoopPlatform } from "../platform";
import type { AuthSession, Platform } from "../platform";
import { ADDRESS_CHANGED_NOTE, App, SESSION_FILE_KEPT_NOTE } from "./App";
import { ErrorBoundary } from "./ErrorBoundary";
import { deferred } from "../test/deferred";
import { REFUSED_ADDRESSES } from "../test/fixtures";

// The screens of other parts of the client stand in as markers; the settings
// stand-in saves whatever address the test puts in `settings.nextUrl`.
const stand = vi.hoisted(() => ({ cashierThrows: false, nextUrl: "" }));
vi.mock("../features/cashier/display/CustomerDisplayView", () => ({
  CustomerDisplayView: () => <div data-testid="customer-display" />,
}));
vi.mock("../features/cashier/CashierView", () => ({
  CashierView: () => {
    if (stand.cashierThrows) throw new Error("cashier broke");
    return <div data-testid="cashier" />;
  },
}));
vi.mock("../features/settings/SettingsView", () => ({
  SettingsView: (props: { onSaveUrl: (url: string) => void }) => (
    <button type="button" onClick={() => props.onSaveUrl(stand.nextUrl)}>
      save-settings
    </button>
  ),
}));

afterEach(() => {
  cleanup();
  window.history.replaceState(null, "", "/");
  stand.cashierThrows = false;
  vi.restoreAllMocks();
});

const SESSION: AuthSession = {
  token: "t",
  user: { id: "u1", name: "سارة", email: "sara@shop.example", role: "cashier", permissions: ["pos:read"] },
  tenant: { id: "t1", name: "متجر", subdomain: "shop" },
};

interface Fakes {
  apiBaseUrl?: () => Promise<string | null>;
  /** null: the runtime port has no save operation. */
  save?: ((url: string) => Promise<boolean>) | null;
  getSession?: () => Promise<AuthSession | null>;
  logout?: () => Promise<void>;
}

/** The offline platform with the ports the application uses replaced by spies. */
function fakePlatform(fakes: Fakes = {}) {
  const base = createNoopPlatform({ initialSession: null });
  const apiBaseUrl = vi.fn(fakes.apiBaseUrl ?? (() => Promise.resolve(null)));
  const save = vi.fn(fakes.save ?? (() => Promise.resolve(true)));
  const getSession = vi.fn(fakes.getSession ?? (() => Promise.resolve(null)));
  const logout = vi.fn(fakes.logout ?? (() => Promise.resolve()));
  const platform: Platform = {
    ...base,
    runtime: fakes.save === null ? { apiBaseUrl } : { apiBaseUrl, saveApiBaseUrl: save },
    auth: { ...base.auth, getSession, logout },
  };
  return { platform, apiBaseUrl, save, getSession, logout };
}

function renderApp(platform: Platform) {
  return render(
    <StrictMode>
      <App platform={platform} />
    </StrictMode>,
  );
}

/** Names what the window shows. */
function showing(): string {
  if (screen.queryByTestId("customer-display")) return "display";
  if (document.querySelector(".workstation")) return "frame";
  if (document.getElementById("email")) return "sign-in";
  if (screen.queryByText("جارٍ استعادة الجلسة والتحقق من محطة التشغيل...")) return "session card";
  const boot = document.querySelector("main.boot");
  if (boot === null) return "nothing";
  const checking = boot.querySelector('[role="status"]');
  if (checking) return `boot checking: ${checking.textContent}`;
  const line = boot.querySelector(".boot__state")?.textContent;
  const rest = document.getElementById("server-url-input")
    ? "form"
    : boot.querySelector(".boot__address")
      ? `address ${boot.querySelector(".boot__address")!.textContent}`
      : "nothing more";
  return `boot ${line}: ${rest}`;
}

const MISSING_FORM = "boot لم يُضبط عنوان الخادم. أضِفه في ملف الإعداد ثم أعيد التشغيل.: form";

function typeAddress(text: string) {
  fireEvent.change(document.getElementById("server-url-input")!, { target: { value: text } });
}

function submitAddress() {
  fireEvent.click(screen.getByRole("button", { name: "حفظ والاتصال" }));
}

describe("App decides what the window shows", () => {
  it.each([
    ["no address", null, null, MISSING_FORM],
    ["an address of spaces", "   ", null, MISSING_FORM],
    ["an unusable address", "ftp://shop.example", null, "boot عنوان الخادم المكتوب غير صالح.: form"],
    ["an address with a user", "https://me@shop.example", null, "boot عنوان الخادم المكتوب غير صالح.: form"],
    ["plain http to another host", "http://10.0.0.5:8080", null, "boot عنوان الخادم يجب أن يكون https لتُحمى جلسة الدخول.: form"],
    ["a usable address, no session", "http://127.0.0.1:8080/", null, "sign-in"],
    ["a usable address and a session", "https://shop.example/api/", SESSION, "frame"],
  ])("%s", async (_name, address, session, expected) => {
    const { platform } = fakePlatform({
      apiBaseUrl: () => Promise.resolve(address),
      getSession: () => Promise.resolve(session),
    });
    renderApp(platform);
    await waitFor(() => expect(showing()).toBe(expected));
  });

  it("shows the normalised address in the frame", async () => {
    const { platform } = fakePlatform({
      apiBaseUrl: () => Promise.resolve("https://shop.example/api/"),
      getSession: () => Promise.resolve(SESSION),
    });
    renderApp(platform);
    await waitFor(() => expect(showing()).toBe("frame"));
    expect(document.querySelector(".workstation__badge--online")!.textContent).toBe("● متصل: https://shop.example/api");
  });

  it("renders only the customer display for exactly #customer-display, reading neither address nor session", async () => {
    window.history.replaceState(null, "", "/index.html#customer-display");
    const { platform, apiBaseUrl, getSession } = fakePlatform({ getSession: () => Promise.resolve(SESSION) });
    const { container } = renderApp(platform);
    await act(async () => {});
    expect(showing()).toBe("display");
    expect(container.childElementCount).toBe(1);
    expect(apiBaseUrl).not.toHaveBeenCalled();
    expect(getSession).not.toHaveBeenCalled();
  });

  it.each(["#customer-display-2", "#Customer-Display", "#customer-display?x=1"])("boots normally for %s", async (hash) => {
    window.history.replaceState(null, "", `/index.html${hash}`);
    const { platform } = fakePlatform();
    renderApp(platform);
    await waitFor(() => expect(showing()).toBe(MISSING_FORM));
  });

  it("moves from checking to the session card to sign-in as the answers come", async () => {
    const address = deferred<string | null>();
    const session = deferred<AuthSession | null>();
    const { platform } = fakePlatform({ apiBaseUrl: () => address.promise, getSession: () => session.promise });
    renderApp(platform);
    expect(showing()).toBe("boot checking: جارٍ تجهيز Zelqora");
    await act(async () => address.resolve("https://shop.example"));
    expect(showing()).toBe("session card");
    expect(screen.getByRole("status").closest("main")!.getAttribute("dir")).toBe("rtl");
    await act(async () => session.resolve(null));
    expect(showing()).toBe("sign-in");
  });

  it("treats a rejected address read as invalid and a rejected session read as none", async () => {
    const broken = fakePlatform({ apiBaseUrl: () => Promise.reject("no settings") });
    renderApp(broken.platform);
    await waitFor(() => expect(showing()).toBe("boot عنوان الخادم المكتوب غير صالح.: form"));
    cleanup();

    const noSession = fakePlatform({
      apiBaseUrl: () => Promise.resolve("https://shop.example"),
      getSession: () => Promise.reject(new Error("bad file")),
    });
    renderApp(noSession.platform);
    await waitFor(() => expect(showing()).toBe("sign-in"));
  });

  it("offers no form when the runtime cannot save, and the boot screen takes the page's direction", async () => {
    const { platform } = fakePlatform({ save: null });
    renderApp(platform);
    await waitFor(() => expect(showing()).toBe("boot لم يُضبط عنوان الخادم. أضِفه في ملف الإعداد ثم أعيد التشغيل.: nothing more"));
    expect(document.querySelector("main.boot")!.hasAttribute("dir")).toBe(false);
  });
});

describe("saving the server address", () => {
  it("sends the trimmed text, keeps the screen until the re-check answers, then follows it", async () => {
    const recheck = deferred<string | null>();
    let reads = 0;
    const { platform, save, apiBaseUrl } = fakePlatform({
      apiBaseUrl: () => (++reads <= 2 ? Promise.resolve(null) : recheck.promise),
    });
    renderApp(platform);
    await waitFor(() => expect(showing()).toBe(MISSING_FORM));
    const readsBefore = apiBaseUrl.mock.calls.length;

    typeAddress("   ");
    submitAddress();
    await act(async () => {});
    expect(save).not.toHaveBeenCalled();

    typeAddress("  https://shop.example/  ");
    submitAddress();
    await act(async () => {});
    expect(save.mock.calls).toEqual([["https://shop.example/"]]);
    expect(apiBaseUrl.mock.calls.length).toBe(readsBefore + 1);
    expect(showing()).toBe(MISSING_FORM);
    expect((document.getElementById("server-url-input") as HTMLInputElement).value).toBe("  https://shop.example/  ");

    await act(async () => recheck.resolve("https://shop.example"));
    expect(showing()).toBe("sign-in");
  });

  it("says that an address the shell did not save was not saved, and changes nothing else", async () => {
    const { platform, save, apiBaseUrl } = fakePlatform({ save: () => Promise.resolve(false) });
    renderApp(platform);
    await waitFor(() => expect(showing()).toBe(MISSING_FORM));
    const readsBefore = apiBaseUrl.mock.calls.length;
    typeAddress("https://192.168.1.20");
    submitAddress();
    await act(async () => {});
    expect(save).toHaveBeenCalledOnce();
    expect(apiBaseUrl.mock.calls.length).toBe(readsBefore);
    expect(showing()).toBe(MISSING_FORM);
    expect(screen.getByRole("alert").textContent).toBe("لم يُحفظ عنوان الخادم: تعذّر حفظه على هذا الجهاز.");
    expect((document.getElementById("server-url-input") as HTMLInputElement).value).toBe("https://192.168.1.20");
  });

  it.each(REFUSED_ADDRESSES)("does not save %j and tells why under the form", async (address, shown) => {
    const { platform, save } = fakePlatform();
    renderApp(platform);
    await waitFor(() => expect(showing()).toBe(MISSING_FORM));
    typeAddress(address);
    submitAddress();
    await act(async () => {});
    expect(save).not.toHaveBeenCalled();
    expect(screen.getByRole("alert").textContent).toBe(shown);
    expect(showing()).toBe(MISSING_FORM);

    // An address the rules take clears the line.
    typeAddress("https://pos.example.com/api/v1");
    submitAddress();
    await act(async () => {});
    expect(save.mock.calls).toEqual([["https://pos.example.com/api/v1"]]);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("stays at the form on the offline platform, whose saves store nothing", async () => {
    const platform = createNoopPlatform({ initialSession: null });
    renderApp(platform);
    await waitFor(() => expect(showing()).toBe(MISSING_FORM));
    typeAddress("https://shop.example");
    submitAddress();
    await act(async () => {});
    expect(showing()).toBe(MISSING_FORM);
  });

  it("returns from the change-address link to sign-in after a save, without the session card", async () => {
    let answered = false;
    const { platform, getSession } = fakePlatform({
      apiBaseUrl: () => Promise.resolve("https://shop.example"),
      // The first read answers; the ones after the save never do.
      getSession: () => (answered ? new Promise<null>(() => {}) : ((answered = true), Promise.resolve(null))),
    });
    renderApp(platform);
    await waitFor(() => expect(showing()).toBe("sign-in"));
    const reads = getSession.mock.calls.length;

    fireEvent.click(screen.getByRole("button", { name: "⚙️ تغيير عنوان خادم المنظومة (Server URL)" }));
    expect(showing()).toBe("boot جاهز للاتصال بالخادم: form");

    typeAddress("https://shop.example");
    submitAddress();
    await waitFor(() => expect(getSession.mock.calls.length).toBe(reads + 1));
    expect(showing()).toBe("sign-in");
  });

  it("lets the latest address check win over an earlier one that answers late", async () => {
    const late = deferred<string | null>();
    const latest = deferred<string | null>();
    const answers = [Promise.resolve(null), Promise.resolve(null), late.promise, latest.promise];
    const { platform } = fakePlatform({ apiBaseUrl: () => answers.shift() ?? new Promise(() => {}) });
    renderApp(platform);
    await waitFor(() => expect(showing()).toBe(MISSING_FORM));

    typeAddress("https://a.example");
    submitAddress();
    await act(async () => {});
    submitAddress();
    await act(async () => {});

    await act(async () => latest.resolve("https://b.example"));
    expect(showing()).toBe("sign-in");
    await act(async () => late.resolve(null));
    expect(showing()).toBe("sign-in");
  });
});

function fakePlatformInFrameless() {
  const fake = fakePlatform({
    apiBaseUrl: () => Promise.resolve("https://shop.example"),
    getSession: () => Promise.resolve({ ...SESSION, serverUrl: "https://old.example" }),
  });
  renderApp(fake.platform);
  return fake;
}

describe("the frame's saves and sign-out", () => {
  async function intoFrame(fakes: Fakes) {
    const fake = fakePlatform({
      apiBaseUrl: () => Promise.resolve("https://shop.example"),
      getSession: () => Promise.resolve(SESSION),
      ...fakes,
    });
    renderApp(fake.platform);
    await waitFor(() => expect(showing()).toBe("frame"));
    return fake;
  }

  it("lets the latest session check win, and shows the newly saved address", async () => {
    const rechecks: ReturnType<typeof deferred<AuthSession | null>>[] = [];
    let address = "https://shop.example";
    const { save } = await intoFrame({
      apiBaseUrl: () => Promise.resolve(address),
      getSession: () => {
        const answer = deferred<AuthSession | null>();
        // Only the re-checks that the saves set off (the frame's own) wait
        // for the test; the cashier's working state and the outbox of the new
        // address ask too, and are answered.
        const fromTheFrame = new Error().stack?.includes("/app/App.tsx") ?? false;
        if (address === "https://shop.example" || !fromTheFrame) answer.resolve(SESSION);
        else rechecks.push(answer);
        return answer.promise;
      },
    });
    fireEvent.click(screen.getByRole("button", { name: /الإعدادات والأجهزة/ }));

    stand.nextUrl = " https://new.example/ ";
    address = "https://new.example/";
    fireEvent.click(screen.getByRole("button", { name: "save-settings" }));
    await act(async () => {});
    fireEvent.click(screen.getByRole("button", { name: "save-settings" }));
    await act(async () => {});
    expect(save.mock.calls).toEqual([[" https://new.example/ "], [" https://new.example/ "]]);

    expect(rechecks).toHaveLength(2);
    await act(async () => rechecks[1]!.resolve(SESSION));
    await act(async () => rechecks[0]!.resolve(null));
    expect(showing()).toBe("frame");
    expect(document.querySelector(".workstation__badge--online")!.textContent).toBe("● متصل: https://new.example");
  });

  it.each([
    ["another server", "https://other.example", true],
    ["another name for the same machine", "https://127.0.0.1", true],
    ["the same address spelt otherwise", "HTTPS://Shop.Example/", false],
  ])("ends the session of its server when the address of %s is saved", async (_case, saved, ends) => {
    let address = "https://shop.example";
    const ending = deferred<void>();
    const { logout } = await intoFrame({
      apiBaseUrl: () => Promise.resolve(address),
      getSession: () => Promise.resolve({ ...SESSION, serverUrl: "https://shop.example" }),
      logout: () => ending.promise,
    });
    fireEvent.click(screen.getByRole("button", { name: /الإعدادات والأجهزة/ }));
    address = saved;
    stand.nextUrl = saved;
    fireEvent.click(screen.getByRole("button", { name: "save-settings" }));
    if (!ends) {
      await act(async () => {});
      await waitFor(() => expect(document.querySelector(".workstation__badge--online")?.textContent).toBe(`● متصل: ${new URL(saved).origin}`));
      expect(logout).not.toHaveBeenCalled();
      return;
    }
    // Nothing of the old session is shown under the new address while it ends.
    await waitFor(() => expect(showing()).toBe("session card"));
    expect(logout).toHaveBeenCalledOnce();
    await act(async () => ending.resolve());
    expect(showing()).toBe("sign-in");
    expect(screen.getByRole("alert").textContent).toBe(ADDRESS_CHANGED_NOTE);
  });

  it("ends a restored session of another address than the one saved", async () => {
    const { logout } = fakePlatformInFrameless();
    await waitFor(() => expect(showing()).toBe("sign-in"));
    expect(logout).toHaveBeenCalledOnce();
    expect(screen.getByRole("alert").textContent).toBe(ADDRESS_CHANGED_NOTE);
  });

  it("shows the boot screen's reason when the frame saves an address that is no longer usable", async () => {
    let address = "https://shop.example";
    await intoFrame({ apiBaseUrl: () => Promise.resolve(address) });
    fireEvent.click(screen.getByRole("button", { name: /الإعدادات والأجهزة/ }));
    address = "http://10.0.0.5";
    fireEvent.click(screen.getByRole("button", { name: "save-settings" }));
    await waitFor(() => expect(showing()).toBe("boot عنوان الخادم يجب أن يكون https لتُحمى جلسة الدخول.: form"));
  });

  it("sends one sign-out for presses made while it runs", async () => {
    const running = deferred<void>();
    const { logout } = await intoFrame({ logout: () => running.promise });
    const signOut = screen.getByRole("button", { name: "تسجيل الخروج" });
    fireEvent.click(signOut);
    fireEvent.click(signOut);
    fireEvent.click(signOut);
    await act(async () => running.resolve());
    expect(showing()).toBe("sign-in");
    expect(logout).toHaveBeenCalledOnce();
  });

  it("signs out to the sign-in screen with nothing to tell when the session file is removed", async () => {
    const { logout, platform } = await intoFrame({});
    const write = vi.spyOn(platform.log, "write");
    fireEvent.click(screen.getByRole("button", { name: "تسجيل الخروج" }));
    await waitFor(() => expect(showing()).toBe("sign-in"));
    expect(logout).toHaveBeenCalledOnce();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(write).not.toHaveBeenCalled();
  });

  // The shell's rejection as a bare text, and as an error object.
  it.each([["a bare text", "Permission denied (os error 13)"], ["an error", new Error("Permission denied (os error 13)")]])(
    "signs out all the same when the session file cannot be removed (%s): a log line and a note on the sign-in screen",
    async (_case, rejection) => {
      const { platform } = await intoFrame({ logout: () => Promise.reject(rejection) });
      const write = vi.spyOn(platform.log, "write");
      fireEvent.click(screen.getByRole("button", { name: "تسجيل الخروج" }));
      await waitFor(() => expect(showing()).toBe("sign-in"));
      expect(screen.getByRole("alert").textContent).toBe(SESSION_FILE_KEPT_NOTE);
      expect(write.mock.calls.map(([record]) => [record.level, record.message, record.fields])).toEqual([
        ["warn", "sign-out: the session file could not be removed", { reason: "Permission denied (os error 13)" }],
      ]);
    },
  );
});

describe("a render failure below the root boundary", () => {
  it("shows the fatal panel, reports once, and retrying reads the address and the session again", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    stand.cashierThrows = true;
    const onFatal = vi.fn();
    const { platform, apiBaseUrl, getSession } = fakePlatform({
      apiBaseUrl: () => Promise.resolve("https://shop.example"),
      getSession: () => Promise.resolve(SESSION),
    });
    render(
      <StrictMode>
        <ErrorBoundary onFatal={onFatal}>
          <App platform={platform} />
        </ErrorBoundary>
      </StrictMode>,
    );
    const panel = await screen.findByRole("region", { name: "تعذّر عرض هذا القسم" });
    expect(panel.dataset.code).toBe("unknown");
    expect(onFatal.mock.calls).toEqual([[{ code: "unknown", requestId: null }]]);
    const reads = [apiBaseUrl.mock.calls.length, getSession.mock.calls.length];

    stand.cashierThrows = false;
    fireEvent.click(screen.getByRole("button", { name: "إعادة المحاولة" }));
    expect(showing()).toBe("boot checking: جارٍ تجهيز Zelqora");
    await waitFor(() => expect(screen.getByTestId("cashier")).toBeTruthy());
    expect(apiBaseUrl.mock.calls.length).toBeGreaterThan(reads[0]!);
    expect(getSession.mock.calls.length).toBeGreaterThan(reads[1]!);
    expect(onFatal).toHaveBeenCalledOnce();
  });
});

describe("a sign-in that outlives its server address", () => {
  afterEach(() => {
    delete (globalThis as { __NATIVE_BRIDGE__?: unknown }).__NATIVE_BRIDGE__;
    vi.unstubAllGlobals();
  });

  it("is dropped when the address was changed while it ran: no session kept, nothing stored, no old token sent", async () => {
    // The shell's commands, with the address and the session file as the shell keeps them.
    const commands: string[] = [];
    let settings = "https://old.example";
    const invoke = async (command: string, args: Record<string, unknown>) => {
      commands.push(command);
      if (command === "read_settings") return settings;
      if (command === "write_settings") settings = String(args.webAppUrl);
      return null;
    };
    (globalThis as { __NATIVE_BRIDGE__?: unknown }).__NATIVE_BRIDGE__ = { invoke };

    // The old server answers the sign-in only when the test says so.
    const signInAnswer = deferred<void>();
    const sent: { url: string; authorization: string | null }[] = [];
    const json = (body: unknown) => new Response(JSON.stringify(body), { status: 200, headers: { "Content-Type": "application/json" } });
    vi.stubGlobal("fetch", async (input: string, init?: RequestInit) => {
      sent.push({ url: input, authorization: new Headers(init?.headers).get("Authorization") });
      if (input.endsWith("/auth/login")) {
        await signInAnswer.promise;
        return json({ access_token: "at_old_server" });
      }
      if (input.endsWith("/auth/me")) return json({ id: "u1", email: "c@old.example", tenants: [{ id: "t1", name: "متجر", slug: "shop" }] });
      return json([]);
    });

    vi.resetModules();
    const { createNativePlatform } = await import("../platform/native/index");
    const platform = createNativePlatform();
    renderApp(platform);
    await waitFor(() => expect(showing()).toBe("sign-in"));

    fireEvent.change(document.getElementById("email")!, { target: { value: "c@old.example" } });
    fireEvent.change(document.getElementById("password")!, { target: { value: "pass" } });
    fireEvent.submit(document.querySelector("form")!);
    await waitFor(() => expect(sent.map((r) => r.url)).toEqual(["https://old.example/api/v1/auth/login"]));

    // Meanwhile the user points the workstation at another server.
    fireEvent.click(screen.getByRole("button", { name: "⚙️ تغيير عنوان خادم المنظومة (Server URL)" }));
    typeAddress("https://new.example");
    submitAddress();
    await waitFor(() => expect(showing()).toBe("sign-in"));

    await act(async () => signInAnswer.resolve());
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(showing()).toBe("sign-in");
    expect(commands).not.toContain("write_auth_session");
    await expect(platform.auth.getSession()).resolves.toBeNull();
    expect(sent.filter((r) => r.url.startsWith("https://new.example"))).toEqual([]);
  });
});
