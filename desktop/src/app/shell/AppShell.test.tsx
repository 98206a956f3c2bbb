import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { createNoopPlatform } from "../../platform";
import type { AuthSession, Platform } from "../../platform";
import { forgetLiveWorkingStates } from "../../features/cashier/workingState";
import { AppShell } from "./AppShell";

// Stand-ins that count their mounts and show what they were given.
const mounts = vi.hoisted(() => ({ cashier: 0, settings: 0 }));
vi.mock("../../features/cashier/CashierView", () => ({
  CashierView: (props: { platform: Platform }) => {
    useEffect(() => {
      mounts.cashier += 1;
    }, []);
    return <div data-testid="cashier" data-kind={props.platform.kind} />;
  },
}));
vi.mock("../../features/settings/SettingsView", () => ({
  SettingsView: (props: { platform: Platform; currentApiUrl: string | null; onSaveUrl: (url: string) => void }) => {
    useEffect(() => {
      mounts.settings += 1;
    }, []);
    return (
      <button type="button" data-testid="settings" data-url={props.currentApiUrl ?? ""} onClick={() => props.onSaveUrl("x")}>
        {props.platform.kind}
      </button>
    );
  },
}));

// The back-office screens, each a marker named after its tab.
vi.mock("../../features/dashboard/DashboardView", () => ({ DashboardView: () => <div data-testid="dashboard" /> }));
vi.mock("../../features/inventory/InventoryView", () => ({ InventoryView: () => <div data-testid="inventory" /> }));
vi.mock("../../features/purchasing/PurchasingView", () => ({ PurchasingView: () => <div data-testid="purchasing" /> }));
vi.mock("../../features/reports/ReportsView", () => ({ ReportsView: () => <div data-testid="reports" /> }));
vi.mock("../../features/team/TeamView", () => ({ TeamView: () => <div data-testid="team" /> }));
vi.mock("../../features/inbox/InboxView", () => ({ InboxView: () => <div data-testid="inbox" /> }));

afterEach(() => {
  cleanup();
  forgetLiveWorkingStates();
  mounts.cashier = 0;
  mounts.settings = 0;
});

const ALL = ["cashier", "dashboard", "inventory", "purchasing", "reports", "team", "inbox", "settings"];
const LABELS: Record<string, string> = {
  cashier: "نقطة البيع (الكاشير)",
  dashboard: "لوحة التحكم",
  inventory: "إدارة المخزون",
  purchasing: "المشتريات والموردون",
  reports: "التقارير والتحليلات",
  team: "الموظفون والصلاحيات",
  inbox: "صندوق الوارد (Omnichannel)",
  settings: "الإعدادات والأجهزة",
};
const TITLES: Record<string, string> = {
  cashier: "نقطة البيع والكاشير",
  dashboard: "لوحة التحكم والمؤشرات",
  inventory: "المخزون والجرد الدوري",
  purchasing: "المشتريات وإدارة الموردين",
  reports: "التقارير المالية والتحليلات",
  team: "إدارة الموظفين وفريق العمل",
  inbox: "صندوق الوارد وخدمة العملاء",
  settings: "إعدادات المنظومة والمحطة",
};
const SERVER_PERMISSIONS = ["pos:read", "pos:write", "inventory:read"];

function session(role: string, permissions: string[], branch: AuthSession["branch"] | null = { id: "b1", name: "فرع العليا" }): AuthSession {
  return {
    token: "t",
    user: { id: "u1", name: "سارة", email: "sara@shop.example", role, permissions },
    tenant: { id: "t1", name: "متجر الرياض", subdomain: "riyadh" },
    ...(branch ? { branch } : {}),
  };
}

function renderShell(props: Partial<Parameters<typeof AppShell>[0]> = {}) {
  const onSaveUrl = vi.fn();
  const onLogout = vi.fn();
  render(
    <AppShell
      platform={createNoopPlatform()}
      session={session("cashier", SERVER_PERMISSIONS)}
      onLogout={onLogout}
      apiBaseUrl="https://shop.example/api"
      onSaveUrl={onSaveUrl}
      {...props}
    />,
  );
  return { onSaveUrl, onLogout };
}

/** The sidebar's tabs, by label, in order. */
function tabs(): string[] {
  return [...document.querySelectorAll(".workstation__nav-item")].map((button) => {
    const label = button.querySelectorAll("span")[1]!.textContent!;
    return Object.keys(LABELS).find((tab) => LABELS[tab] === label)!;
  });
}

const open = (tab: string) => fireEvent.click(screen.getByRole("button", { name: new RegExp(LABELS[tab]!.replace(/[()]/g, "\\$&")) }));
const title = () => document.querySelector(".workstation__topbar-title")!.textContent;

describe("AppShell gating", () => {
  it.each([
    ["owner, no permissions", "owner", [], ALL],
    ["admin, no permissions", "admin", [], ALL],
    ["Owner in other letter case, the server's permissions", "Owner", SERVER_PERMISSIONS, ["cashier", "inventory", "settings"]],
    ["cashier with the server's permissions", "cashier", SERVER_PERMISSIONS, ["cashier", "inventory", "settings"]],
    ["the wildcard alone", "cashier", ["*"], ALL],
    ["no inventory permission", "cashier", ["pos:read", "pos:write"], ["cashier", "settings"]],
    ["permissions compared exactly", "cashier", ["Inventory:read", "inventory:read ", "inventory"], ["cashier", "settings"]],
    [
      "each gate by its own permission",
      "manager",
      ["dashboard:read", "purchasing:read", "reports:read", "team:manage", "inbox:read"],
      ["cashier", "dashboard", "purchasing", "reports", "team", "inbox", "settings"],
    ],
  ])("%s", (_name, role, permissions, expected) => {
    renderShell({ session: session(role, permissions) });
    expect(tabs()).toEqual(expected);
  });
});

describe("AppShell frame", () => {
  it("opens on the cashier with the platform, and shows the top bar", async () => {
    renderShell();
    expect(document.querySelector(".workstation")!.getAttribute("dir")).toBe("rtl");
    expect(title()).toBe(TITLES.cashier);
    // The cashier screen comes once the kept shift has been read.
    expect((await screen.findByTestId("cashier")).dataset.kind).toBe("noop");
    expect(document.querySelector(".workstation__nav-item--active")!.textContent).toBe(`🛒${LABELS.cashier}`);
    expect(document.querySelector(".workstation__topbar div div")!.textContent).toBe(
      "المتجر: متجر الرياض | الفرع: فرع العليا | الكاشير: سارة",
    );
    expect([...document.querySelectorAll(".workstation__topbar strong")].map((s) => s.textContent)).toEqual([
      "متجر الرياض",
      "فرع العليا",
      "سارة",
    ]);
    expect(document.querySelector(".workstation__badge--shift")!.textContent).toBe("الوردية: #42 مفتوحة");
    expect(document.querySelector(".workstation__badge--online")!.textContent).toBe("● متصل: https://shop.example/api");
    expect(document.querySelector(".workstation__brand")!.textContent).toBe("زيلقورا ZELQORADesktop");
  });

  it("names the main branch when the session has none", () => {
    renderShell({ session: session("cashier", [], null) });
    expect(document.querySelector(".workstation__topbar div div")!.textContent).toBe(
      "المتجر: متجر الرياض | الفرع: الفرع الرئيسي | الكاشير: سارة",
    );
  });

  it("mounts only the open screen, afresh each time it opens, and not again for its own button", async () => {
    const { onSaveUrl } = renderShell({ session: session("owner", []) });
    await screen.findByTestId("cashier");
    expect(mounts.cashier).toBe(1);
    open("cashier");
    expect(mounts.cashier).toBe(1);

    for (const tab of ["dashboard", "inventory", "purchasing", "reports", "team", "inbox"]) {
      open(tab);
      expect(title()).toBe(TITLES[tab]);
      expect(screen.queryByTestId("cashier")).toBeNull();
      const area = document.querySelector(".workstation__main > :last-child")!;
      expect(area.innerHTML).toBe(`<div data-testid="${tab}"></div>`);
    }

    open("settings");
    expect(title()).toBe(TITLES.settings);
    const settings = screen.getByTestId("settings");
    expect(settings.dataset.url).toBe("https://shop.example/api");
    expect(settings.textContent).toBe("noop");
    fireEvent.click(settings);
    expect(onSaveUrl.mock.calls).toEqual([["x"]]);

    open("cashier");
    expect(mounts.cashier).toBe(2);
    expect(screen.queryByTestId("settings")).toBeNull();
  });

  it("signs out at one click, and has no sign-out button without a handler", () => {
    const { onLogout } = renderShell();
    const button = screen.getByRole("button", { name: "تسجيل الخروج" });
    expect(button.getAttribute("title")).toBe("تسجيل الخروج من المحطة");
    fireEvent.click(button);
    expect(onLogout).toHaveBeenCalledOnce();
    cleanup();

    renderShell({ onLogout: undefined });
    expect(screen.queryByRole("button", { name: "تسجيل الخروج" })).toBeNull();
  });
});
