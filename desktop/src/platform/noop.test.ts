import { afterEach, describe, expect, it, vi } from "vitest";

import type { LogRecord } from "../shared/log";
import { createNoopPlatform } from "./noop";

afterEach(() => {
  vi.restoreAllMocks();
});

describe("createNoopPlatform", () => {
  it("starts with the sample session, no address, and answers every port from memory", async () => {
    const platform = createNoopPlatform();
    expect(platform.kind).toBe("noop");
    await expect(platform.auth.getSession()).resolves.toMatchObject({
      token: "demo_fake_badge_2691",
      user: { id: "usr_mock_1", role: "owner" },
      tenant: { id: "t_mock_1", subdomain: "demo" },
      register: { id: "reg_01" },
    });
    await expect(platform.runtime.apiBaseUrl()).resolves.toBeNull();
    await expect(platform.runtime.saveApiBaseUrl!("https://shop.example")).resolves.toBe(true);
    await expect(platform.runtime.apiBaseUrl()).resolves.toBeNull();
    await expect(platform.shell.appInfo()).resolves.toEqual({
      productName: "Zelqora",
      version: "0.0.0-web",
      identifier: "com.zelqora.workstation.web",
      os: "unknown",
    });
    await expect(platform.printer.listPrinters()).resolves.toEqual([]);
    await expect(platform.updater.check()).resolves.toStrictEqual({ available: false });
    await expect(platform.http.request("pos/stock", { method: "POST", body: { a: 1 } })).resolves.toEqual({
      success: true,
      endpoint: "pos/stock",
    });
  });

  it("signs in offline from the credentials", async () => {
    const platform = createNoopPlatform({ initialSession: null });
    await expect(platform.auth.getSession()).resolves.toBeNull();

    const session = await platform.auth.login({ email: "@shop", password: "ignored" });
    expect(session).toMatchObject({
      user: { id: "usr_1", name: "المستخدم", email: "@shop", role: "owner", permissions: ["*"] },
      tenant: { id: "t_1", name: "متجر زيلقورا", subdomain: "shop" },
      branch: { id: "br_1", name: "الفرع الرئيسي" },
      register: { id: "reg_1", name: "محطة الكاشير الرئيسية" },
    });
    expect(session.refreshToken).toBeUndefined();
    await expect(platform.auth.getSession()).resolves.toBe(session);

    const named = await platform.auth.login({ subdomain: "riyadh", email: "sara@shop.example", password: "" });
    expect(named.user.name).toBe("sara");
    expect(named.tenant.subdomain).toBe("riyadh");
  });

  it("switches branch and register only with a session", async () => {
    const platform = createNoopPlatform();
    await platform.auth.switchBranch({ id: "b2", name: "B2" });
    await platform.auth.switchRegister({ id: "r2", name: "R2" });
    await expect(platform.auth.getSession()).resolves.toMatchObject({ branch: { id: "b2" }, register: { id: "r2" } });

    await platform.auth.logout();
    await platform.auth.switchBranch({ id: "b3", name: "B3" });
    await expect(platform.auth.getSession()).resolves.toBeNull();
  });

  it("hands log records to onLog, or drops them", () => {
    const seen: LogRecord[] = [];
    const record: LogRecord = { level: "error", message: "m", fields: {}, requestId: null, sink: "ui", ts: "t" };
    createNoopPlatform({ onLog: (r) => seen.push(r) }).log.write(record);
    expect(seen).toEqual([record]);
    expect(() => createNoopPlatform().log.write(record)).not.toThrow();
  });

  it("opens the customer display in its own named window, and answers true even when that fails", async () => {
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    const platform = createNoopPlatform();
    await expect(platform.shell.openCustomerDisplay()).resolves.toBe(true);
    expect(open).toHaveBeenCalledWith("#customer-display", "zelqora_customer_display", "width=1024,height=768");

    open.mockImplementation(() => {
      throw new Error("blocked");
    });
    await expect(platform.shell.openCustomerDisplay()).resolves.toBe(true);
  });
});
