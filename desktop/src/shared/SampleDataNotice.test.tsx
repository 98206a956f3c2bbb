import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import { DashboardView } from "../features/dashboard/DashboardView";
import { InboxView } from "../features/inbox/InboxView";
import { InventoryView } from "../features/inventory/InventoryView";
import { PurchasingView } from "../features/purchasing/PurchasingView";
import { ReportsView } from "../features/reports/ReportsView";
import { TeamView } from "../features/team/TeamView";

afterEach(cleanup);

describe("back-office screens on sample data", () => {
  it.each([
    ["dashboard", DashboardView],
    ["inventory", InventoryView],
    ["purchasing", PurchasingView],
    ["reports", ReportsView],
    ["team", TeamView],
    ["inbox", InboxView],
  ])("the %s screen says so in one line at its top", (_name, View) => {
    const { container } = render(<View />);
    const first = container.firstElementChild?.firstElementChild;
    expect(first?.getAttribute("data-role")).toBe("sample-data");
    expect(first?.textContent).toBe("بيانات تجريبية للعرض فقط — ليست بيانات متجرك ولا مبيعاته الفعلية");
    expect(container.querySelectorAll('[data-role="sample-data"]')).toHaveLength(1);
  });
});
