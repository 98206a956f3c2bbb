import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createNoopPlatform } from "../../platform";
import type { Platform } from "../../platform";
import { connection } from "../../shared/connection";
import { closeDatabase, database } from "../../store/db";
import { outboxOf, shiftCallKey, type ShiftCallKind } from "../../store/outbox";
import { httpFailure, RIYADH_CASHIER } from "../../test/fixtures";
import { AppShell } from "./AppShell";
import { waitingCallsText } from "./ConnectionBadge";

vi.mock("../../features/cashier/CashierView", () => ({ CashierView: () => <div data-testid="cashier" /> }));

const URL_TEXT = "http://127.0.0.1:8787";
const BODY = { items: [{ variant_id: "var_1002", quantity: 1 }], payments: [{ method: "cash", amount: "6.50" }] };

/** The offline platform whose server answers as `answer` says. */
function platformAnswering(answer: () => Promise<unknown>): Platform {
  const base = createNoopPlatform({ initialSession: RIYADH_CASHIER, apiBaseUrl: URL_TEXT });
  return { ...base, http: { request: (() => answer()) as Platform["http"]["request"] } };
}

const badges = () => [...document.querySelectorAll(".workstation__topbar-actions .workstation__badge")].map((b) => b.textContent);

beforeEach(() => {
  vi.stubGlobal("indexedDB", new IDBFactory());
});

afterEach(() => {
  cleanup();
  closeDatabase();
  vi.unstubAllGlobals();
  act(() => connection.signedIn());
});

describe("the connection badge", () => {
  it("says connected, not answering after a failed request, and signed out after a 401 with the way back", async () => {
    const onLogout = vi.fn();
    render(<AppShell platform={platformAnswering(async () => [])} session={RIYADH_CASHIER} apiBaseUrl={URL_TEXT} onSaveUrl={() => undefined} onLogout={onLogout} />);
    // The shift badge comes once the kept shift has been read.
    await screen.findByText("الوردية: #42 مفتوحة");
    expect(badges()).toEqual(["الوردية: #42 مفتوحة", `● متصل: ${URL_TEXT}`]);

    act(() => connection.report(new TypeError("Load failed")));
    expect(badges()).toEqual(["الوردية: #42 مفتوحة", `● لا يستجيب: ${URL_TEXT}`]);
    act(() => connection.report(Object.assign(new Error("gave up"), { name: "TimeoutError" })));
    expect(badges()[1]).toBe(`● لا يستجيب: ${URL_TEXT}`);
    // An answer, even a refusal, means the server is there.
    act(() => connection.report(httpFailure(404, "no such barcode")));
    expect(badges()[1]).toBe(`● متصل: ${URL_TEXT}`);

    act(() => connection.report(httpFailure(401, "expired")));
    expect(badges()[1]).toBe("● انتهت الجلسةتسجيل الدخول من جديد");
    // Nothing but a sign-in ends it: the frame and its screen stay.
    act(() => connection.report());
    expect(badges()[1]).toBe("● انتهت الجلسةتسجيل الدخول من جديد");
    expect(await screen.findByTestId("cashier")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "تسجيل الدخول من جديد" }));
    expect(onLogout).toHaveBeenCalledTimes(1);

    act(() => connection.signedIn());
    expect(badges()[1]).toBe(`● متصل: ${URL_TEXT}`);
  });

  it("counts the sales waiting to be sent, gone at 0, lists the refused ones with the server's message, and lets each go once dealt with", async () => {
    let answer: () => Promise<unknown> = () => Promise.reject(new TypeError("Load failed"));
    const platform = platformAnswering(() => answer());
    render(<AppShell platform={platform} session={RIYADH_CASHIER} apiBaseUrl={URL_TEXT} onSaveUrl={() => undefined} />);
    const outbox = outboxOf(platform);
    for (const key of ["k1", "k2"]) await act(async () => void (await outbox.post(await outbox.record({ key, registerId: "reg_1", body: BODY }))));
    await waitFor(() => expect(badges()).toContain("2 مبيعات بانتظار الإرسال"));

    const envelope = '{"error":"validation_failed","message":"variant var_1002 is out of stock"}';
    answer = () => Promise.reject(httpFailure(422, envelope));
    await act(() => outbox.drain(true));
    await waitFor(() => expect(badges()).toContain("⚠ 2 مبيعات رفضها الخادم"));
    expect(badges().some((text) => text?.includes("بانتظار الإرسال"))).toBe(false);
    const listed = () => [...document.querySelectorAll(".workstation__refused li")];
    // The rows are read when the list is opened.
    expect(listed()).toEqual([]);
    const list = document.querySelector<HTMLDetailsElement>(".workstation__refused")!;
    act(() => {
      list.open = true;
      list.dispatchEvent(new Event("toggle"));
    });
    await waitFor(() => expect(listed().map((li) => li.getAttribute("data-key"))).toEqual(["k1", "k2"]));
    expect(listed()[0]!.textContent).toContain("6.50 ر.س");
    expect(listed()[0]!.textContent).toContain("variant var_1002 is out of stock");
    expect(listed()[0]!.textContent).not.toContain("validation_failed");

    fireEvent.click(within(listed()[0] as HTMLElement).getByRole("button", { name: "إزالة من القائمة" }));
    await waitFor(() => expect(listed().map((li) => li.getAttribute("data-key"))).toEqual(["k2"]));
    expect(badges()).toContain("⚠ 1 مبيعات رفضها الخادم");
    expect((await outbox.records()).map((r) => r.key)).toEqual(["k2"]);
  });

  it("tells of the sales kept for another server or store, and names where each waits", async () => {
    const platform = platformAnswering(() => Promise.reject(new TypeError("Load failed")));
    const db = await database();
    const record = { registerId: "reg_1", path: "pos/registers/reg_1/sales", bodyText: JSON.stringify(BODY), branchId: "br_main", createdAt: 1, receiptNumber: "LOCAL-1", status: "pending", attempts: 0, nextAttemptAt: 0 };
    await db.put("outbox", { ...record, key: "a1", tenantId: "t_riyadh", serverUrl: "http://localhost:8787", tenantName: "متجر الرياض", branchName: "الفرع الرئيسي" });
    await db.put("outbox", { ...record, key: "a2", tenantId: "t_riyadh", serverUrl: "http://localhost:8787" });
    await db.put("outbox", { ...record, key: "b1", tenantId: "t_jeddah", serverUrl: URL_TEXT });
    render(<AppShell platform={platform} session={RIYADH_CASHIER} apiBaseUrl={URL_TEXT} onSaveUrl={() => undefined} />);
    await waitFor(() => expect(badges()).toContain("3 مبيعات محفوظة لخادم أو متجر آخر"));
    expect(badges().some((text) => text?.includes("بانتظار الإرسال"))).toBe(false);
    const list = document.querySelector<HTMLDetailsElement>(".workstation__elsewhere")!;
    act(() => {
      list.open = true;
      list.dispatchEvent(new Event("toggle"));
    });
    const rows = () => [...list.querySelectorAll("li[data-server]")].map((li) => li.textContent);
    await waitFor(() => expect(rows()).toHaveLength(2));
    expect(rows()).toEqual([
      "2 مبيعات بانتظار الإرسالالخادم: http://localhost:8787المتجر: متجر الرياض | الفرع: الفرع الرئيسي",
      `1 مبيعات بانتظار الإرسالالخادم: ${URL_TEXT}المتجر: t_jeddah | الفرع: br_main`,
    ]);
  });

  it("names the closes and openings kept until the server takes them, and lists the refused ones apart from the sales", async () => {
    let answer: () => Promise<unknown> = () => Promise.reject(httpFailure(503, "down"));
    const platform = platformAnswering(() => answer());
    render(<AppShell platform={platform} session={RIYADH_CASHIER} apiBaseUrl={URL_TEXT} onSaveUrl={() => undefined} />);
    const outbox = outboxOf(platform);
    const call = (kind: ShiftCallKind, shiftNumber: number, body: object) => ({
      key: shiftCallKey(kind),
      kind,
      shiftNumber,
      registerId: "reg_1",
      sessionId: kind === "close" ? "ws_1" : null,
      openingKey: null,
      body,
    });
    await act(async () => void (await outbox.shiftCall(call("close", 42, { counted_cash: "48.00" }))));
    await waitFor(() => expect(badges()).toContain("إقفال الوردية #42 بانتظار الإرسال إلى الخادم"));
    await act(async () => void (await outbox.shiftCall(call("open", 43, { opening_float: "300.00" }))));
    await waitFor(() => expect(badges()).toContain("إقفال الوردية #42، فتح الوردية #43 بانتظار الإرسال إلى الخادم"));
    expect(badges().some((text) => text?.includes("مبيعات"))).toBe(false);

    answer = () => Promise.reject(httpFailure(422, '{"error":"invalid","message":"counted cash does not match"}'));
    await act(() => outbox.drain(true));
    await waitFor(() => expect(badges()).toContain("⚠ 2 من عمليات الوردية رفضها الخادم"));
    expect(badges().some((text) => text?.includes("بانتظار الإرسال") || text?.includes("مبيعات"))).toBe(false);
    const list = document.querySelector<HTMLDetailsElement>(".workstation__refused-calls")!;
    act(() => {
      list.open = true;
      list.dispatchEvent(new Event("toggle"));
    });
    const rows = () => [...list.querySelectorAll("li")].map((li) => li.textContent ?? "");
    await waitFor(() => expect(rows()).toHaveLength(2));
    expect(rows()[0]).toMatch(/^إقفال الوردية #42 • .+ • 48\.00 ر\.سcounted cash does not matchإزالة من القائمة$/);
    expect(rows()[1]).toMatch(/^فتح الوردية #43 • .+ • 300\.00 ر\.س/);
    fireEvent.click(within(list.querySelector("li")!).getByRole("button", { name: "إزالة من القائمة" }));
    await waitFor(() => expect(badges()).toContain("⚠ 1 من عمليات الوردية رفضها الخادم"));
  });

  it.each([
    [["إقفال الوردية #42"], "إقفال الوردية #42 بانتظار الإرسال إلى الخادم"],
    [["إقفال الوردية #42", "فتح الوردية #43", "إقفال الوردية #43"], "إقفال الوردية #42 و2 غيرها من عمليات الوردية بانتظار الإرسال إلى الخادم"],
  ])("the kept closes and openings %j read %s", (labels, text) => {
    expect(waitingCallsText(labels)).toBe(text);
  });
});
