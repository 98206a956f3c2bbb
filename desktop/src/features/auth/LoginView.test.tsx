import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { createNoopPlatform } from "../../platform";
import type { AuthSession, LoginCredentials, Platform } from "../../platform";
import { LoginView } from "./LoginView";
import { deferred } from "../../test/deferred";

afterEach(cleanup);

const SESSION: AuthSession = {
  token: "t",
  user: { id: "u1", name: "sara", email: "sara@shop.example", role: "cashier", permissions: [] },
  tenant: { id: "t1", name: "متجر", subdomain: "shop" },
};

function setup(login: (credentials: LoginCredentials) => Promise<AuthSession>, withConfigure = true) {
  const base = createNoopPlatform({ initialSession: null });
  const loginSpy = vi.fn(login);
  const platform: Platform = { ...base, auth: { ...base.auth, login: loginSpy } };
  const onAuthenticated = vi.fn();
  const onConfigureServer = vi.fn();
  render(
    <LoginView
      platform={platform}
      onAuthenticated={onAuthenticated}
      onConfigureServer={withConfigure ? onConfigureServer : undefined}
    />,
  );
  return { login: loginSpy, onAuthenticated, onConfigureServer };
}

const field = (id: string) => document.getElementById(id) as HTMLInputElement;

function fill(values: { subdomain?: string; email?: string; password?: string }) {
  for (const [id, value] of Object.entries(values)) fireEvent.change(field(id), { target: { value } });
}

// The form's own submit event: the engine's checks of the required fields
// and of the e-mail's form come before it and are not the screen's.
async function submit() {
  await act(async () => {
    fireEvent.submit(document.querySelector("form")!);
  });
}

const errorBox = () => screen.queryByRole("alert")?.textContent ?? null;

describe("LoginView", () => {
  it("shows its fields, texts and the change-address link", () => {
    const { onConfigureServer } = setup(() => Promise.resolve(SESSION));
    const main = document.querySelector("main.boot")!;
    expect(main.getAttribute("dir")).toBe("rtl");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("زيلقورا ZELQORA");
    expect(screen.getByText("تسجيل الدخول إلى محطة العمل ونقطة البيع")).toBeTruthy();
    expect(
      [...document.querySelectorAll("label")].map((label) => [label.htmlFor, label.textContent]),
    ).toEqual([
      ["subdomain", "اسم نطاق المتجر (Subdomain)"],
      ["email", "البريد الإلكتروني *"],
      ["password", "كلمة المرور *"],
    ]);
    expect([field("subdomain").type, field("email").type, field("password").type]).toEqual(["text", "email", "password"]);
    expect([field("subdomain").required, field("email").required, field("password").required]).toEqual([false, true, true]);
    expect(field("subdomain").placeholder).toBe("مثال: my-store (اختياري)");
    expect(field("password").placeholder).toBe("••••••••");
    expect(errorBox()).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "⚙️ تغيير عنوان خادم المنظومة (Server URL)" }));
    expect(onConfigureServer).toHaveBeenCalledOnce();
  });

  it("has no change-address link without a handler", () => {
    setup(() => Promise.resolve(SESSION), false);
    expect(screen.queryByRole("button", { name: /Server URL/ })).toBeNull();
    expect(screen.getAllByRole("button")).toHaveLength(1);
  });

  it.each([
    ["a store name of spaces sends none", { subdomain: "   ", email: "a@b.example", password: "pw" }, { email: "a@b.example", password: "pw" }],
    [
      "trims the store name and the e-mail, never the password",
      { subdomain: "  my-store ", email: "  a@b.example ", password: "  pw  " },
      { subdomain: "my-store", email: "a@b.example", password: "  pw  " },
    ],
  ])("%s", async (_name, typed, sent) => {
    const { login, onAuthenticated } = setup(() => Promise.resolve(SESSION));
    fill(typed);
    await submit();
    expect(login.mock.calls).toEqual([[sent]]);
    expect(login.mock.calls[0]![0]).toStrictEqual(sent);
    expect(onAuthenticated.mock.calls).toEqual([[SESSION]]);
  });

  it("refuses a password of spaces without sending anything", async () => {
    const { login } = setup(() => Promise.resolve(SESSION));
    fill({ email: "a@b.example", password: "   " });
    await submit();
    expect(login).not.toHaveBeenCalled();
    expect(errorBox()).toBe("يرجى إدخال البريد الإلكتروني وكلمة المرور");
  });

  it("locks the form while the sign-in runs", async () => {
    const pending = deferred<AuthSession>();
    const { onAuthenticated } = setup(() => pending.promise);
    fill({ email: "a@b.example", password: "pw" });
    await submit();
    const button = screen.getByRole("button", { name: "جاري التحقق..." }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect([field("subdomain").disabled, field("email").disabled, field("password").disabled]).toEqual([true, true, true]);

    await act(async () => pending.resolve(SESSION));
    expect(onAuthenticated).toHaveBeenCalledOnce();
    expect((screen.getByRole("button", { name: "دخول إلى المحطة" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it.each([
    ["the server's refusal", new Error('Login failed (401): {"error":"invalid_credentials"}'), 'Login failed (401): {"error":"invalid_credentials"}'],
    ["no store memberships", new Error("User has no active store memberships"), "User has no active store memberships"],
    ["a network failure", new TypeError("Load failed"), "Load failed"],
    ["a bare text (the session could not be stored)", "disk full", "فشل تسجيل الدخول، يرجى التحقق من البيانات"],
    ["an object that is not an error", { message: "not an error" }, "فشل تسجيل الدخول، يرجى التحقق من البيانات"],
  ])("shows %s in the error box and keeps the fields", async (_name, rejection, shown) => {
    const { onAuthenticated } = setup(() => Promise.reject(rejection));
    fill({ subdomain: "shop", email: "a@b.example", password: "pw" });
    await submit();
    expect(errorBox()).toBe(shown);
    expect(onAuthenticated).not.toHaveBeenCalled();
    expect([field("subdomain").value, field("email").value, field("password").value]).toEqual(["shop", "a@b.example", "pw"]);
    expect(screen.getByRole("button", { name: "دخول إلى المحطة" })).toBeTruthy();
  });

  it("clears the error when the next sign-in starts", async () => {
    const second = deferred<AuthSession>();
    const answers = [Promise.reject(new Error("Login failed (401): ")), second.promise];
    setup(() => answers.shift()!);
    fill({ email: "a@b.example", password: "pw" });
    await submit();
    expect(errorBox()).toBe("Login failed (401): ");
    await submit();
    expect(errorBox()).toBeNull();
    await act(async () => second.resolve(SESSION));
  });
});
