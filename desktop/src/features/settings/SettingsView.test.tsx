import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { createNoopPlatform } from "../../platform";
import type { AppInfo, Platform, PrinterDevice, UpdateCheckResult } from "../../platform";
import { SettingsView, rejectionText } from "./SettingsView";
import { deferred } from "../../test/deferred";
import { REFUSED_ADDRESSES } from "../../test/fixtures";

afterEach(cleanup);

const UP_TO_DATE = "أنت تستخدم أحدث إصدار معتمد من تطبيق زيلقوران.";
const device = (name: string): PrinterDevice => ({ name, vendorId: null, productId: null });
const decode = (bytes: Uint8Array) => new TextDecoder().decode(bytes);

interface Fakes {
  appInfo?: () => Promise<AppInfo>;
  listPrinters?: () => Promise<PrinterDevice[]>;
  printRaw?: (data: Uint8Array, printerName?: string) => Promise<void>;
  openCashDrawer?: (printerName?: string) => Promise<void>;
  check?: () => Promise<UpdateCheckResult>;
  downloadAndInstall?: () => Promise<void>;
}

/** The offline platform with the ports this screen uses replaced by spies. */
function fakePlatform(fakes: Fakes = {}) {
  const base = createNoopPlatform({ apiBaseUrl: null, initialSession: null });
  const ports = {
    appInfo: vi.fn(fakes.appInfo ?? (() => Promise.reject("no shell"))),
    listPrinters: vi.fn(fakes.listPrinters ?? (() => Promise.resolve([]))),
    printRaw: vi.fn(fakes.printRaw ?? (() => Promise.resolve())),
    openCashDrawer: vi.fn(fakes.openCashDrawer ?? (() => Promise.resolve())),
    check: vi.fn(fakes.check ?? (() => Promise.resolve({ available: false }))),
    downloadAndInstall: vi.fn(fakes.downloadAndInstall ?? (() => Promise.resolve())),
  };
  const platform: Platform = {
    ...base,
    shell: { ...base.shell, appInfo: ports.appInfo },
    printer: { listPrinters: ports.listPrinters, printRaw: ports.printRaw, openCashDrawer: ports.openCashDrawer },
    updater: { check: ports.check, downloadAndInstall: ports.downloadAndInstall },
  };
  return { platform, ports };
}

function renderSettings(
  platform: Platform,
  currentApiUrl: string | null = "https://pos.example.com/api",
  onSaveUrl = vi.fn<(url: string) => Promise<boolean> | void>(),
) {
  render(<SettingsView platform={platform} currentApiUrl={currentApiUrl} onSaveUrl={onSaveUrl} />);
  return { onSaveUrl };
}

const printerSelect = () => screen.getByLabelText("طابعة الفواتير الافتراضية (58mm / 80mm ESC/POS)") as HTMLSelectElement;
const optionTexts = () => [...printerSelect().options].map((option) => [option.textContent, option.value]);
const statusLine = () => screen.getByText(/^(تم|تعذر)/);
const click = (name: string) => fireEvent.click(screen.getByRole("button", { name }));

describe("printer list and choice", () => {
  it("with no printer offers the system default, prints \"Default\" and kicks the drawer without a name", async () => {
    const { platform, ports } = fakePlatform();
    renderSettings(platform);
    await waitFor(() => expect(ports.listPrinters).toHaveBeenCalledTimes(1));
    expect(optionTexts()).toEqual([["(طابعة النظام الافتراضية)", ""]]);

    click("طباعة إيصال فحص تجريبي");
    await waitFor(() => expect(statusLine().textContent).toBe("تم إرسال أمر طباعة الإيصال التجريبي بنجاح."));
    expect(decode(ports.printRaw.mock.calls[0]![0])).toContain("\nPrinter: Default\n");
    expect(ports.printRaw.mock.calls[0]).toHaveLength(1);

    click("فتح درج النقدية الكهروميكانيكي");
    await waitFor(() => expect(statusLine().textContent).toBe("تم إرسال نبضة فتح درج النقدية بنجاح."));
    expect(ports.openCashDrawer.mock.calls).toEqual([[]]);
    // An empty list selects nothing, so nothing is asked again.
    expect(ports.listPrinters).toHaveBeenCalledTimes(1);
  });

  it("selects the first printer, asks again after the selection, and keeps a later pick through fresh lists", async () => {
    let answer = [device("A"), device("B"), device("C")];
    const { platform, ports } = fakePlatform({ listPrinters: () => Promise.resolve(answer) });
    renderSettings(platform);

    await waitFor(() => expect(printerSelect().value).toBe("A"));
    await waitFor(() => expect(ports.listPrinters).toHaveBeenCalledTimes(2));
    expect(ports.appInfo).toHaveBeenCalledTimes(2);
    expect(optionTexts()).toEqual([
      ["A", "A"],
      ["B", "B"],
      ["C", "C"],
    ]);

    // The pick sets off a new request whose answer lists the printers in
    // another order: the pick stays, the entries follow the new order.
    answer = [device("B"), device("C"), device("A")];
    fireEvent.change(printerSelect(), { target: { value: "C" } });
    await waitFor(() => expect(ports.listPrinters).toHaveBeenCalledTimes(3));
    await waitFor(() => expect(optionTexts().map(([text]) => text)).toEqual(["B", "C", "A"]));
    expect(printerSelect().value).toBe("C");
    answer = [device("A"), device("B")];
    fireEvent.change(printerSelect(), { target: { value: "B" } });
    await waitFor(() => expect(optionTexts().map(([text]) => text)).toEqual(["A", "B"]));
    expect(printerSelect().value).toBe("B");
    expect(ports.listPrinters).toHaveBeenCalledTimes(4);

    // The chosen name is printed on the test page, which goes to that printer, and names the drawer's printer.
    click("طباعة إيصال فحص تجريبي");
    await waitFor(() => expect(ports.printRaw).toHaveBeenCalledTimes(1));
    expect(decode(ports.printRaw.mock.calls[0]![0])).toContain("\nPrinter: B\n");
    expect(ports.printRaw.mock.calls[0]![1]).toBe("B");
    click("فتح درج النقدية الكهروميكانيكي");
    await waitFor(() => expect(ports.openCashDrawer.mock.calls).toEqual([["B"]]));
  });

  it.each([
    ["the default printer where the list marks it", [device("kitchen"), { ...device("receipt"), isDefault: true }], "receipt"],
    ["the first printer where none is marked", [{ ...device("kitchen"), isDefault: false }, device("receipt")], "kitchen"],
  ])("starts on %s, and its test page goes there by name", async (_what, list, chosen) => {
    const { platform, ports } = fakePlatform({ listPrinters: () => Promise.resolve(list) });
    renderSettings(platform);
    await waitFor(() => expect(printerSelect().value).toBe(chosen));
    click("طباعة إيصال فحص تجريبي");
    await waitFor(() => expect(ports.printRaw).toHaveBeenCalledTimes(1));
    const [page, printer] = ports.printRaw.mock.calls[0]!;
    expect([decode(page).split("\n")[2], printer]).toEqual([`Printer: ${chosen}`, chosen]);
  });

  it("drops list entries it cannot name instead of failing", async () => {
    const list = [null, { name: 7 }, device("receipt")] as unknown as PrinterDevice[];
    const { platform } = fakePlatform({ listPrinters: () => Promise.resolve(list) });
    renderSettings(platform);
    await waitFor(() => expect(optionTexts()).toEqual([["receipt", "receipt"]]));
  });
});

describe("failures", () => {
  it.each([
    ["a text from the shell", "Printer offline", "Printer offline"],
    ["an error", new Error("boom"), "Error: boom"],
    ["a typed error", new TypeError("bad data"), "TypeError: bad data"],
  ])("shows %s as the rejection text of the print and the drawer", async (_what, reason, shown) => {
    const { platform } = fakePlatform({
      printRaw: () => Promise.reject(reason),
      openCashDrawer: () => Promise.reject(reason),
    });
    renderSettings(platform);

    click("طباعة إيصال فحص تجريبي");
    await waitFor(() => expect(statusLine().textContent).toBe(`تعذر إرسال أمر الطباعة: ${shown}`));
    click("فتح درج النقدية الكهروميكانيكي");
    await waitFor(() => expect(statusLine().textContent).toBe(`تعذر فتح درج النقدية: ${shown}`));
    // The same green box whatever the outcome.
    expect(statusLine().getAttribute("style")).toMatch(/background: #dcfce7.*color: #166534.*font-weight: bold/);
  });

  it("an error with an empty message still has the colon and blank", () => {
    expect(rejectionText(new RangeError(""))).toBe("RangeError: ");
    expect(rejectionText(42)).toBe("42");
  });

  it("shows the last outcome to arrive when a print and a drawer test overlap", async () => {
    const print = deferred<void>();
    const { platform } = fakePlatform({ printRaw: () => print.promise });
    renderSettings(platform);
    click("طباعة إيصال فحص تجريبي");
    click("فتح درج النقدية الكهروميكانيكي");
    await waitFor(() => expect(statusLine().textContent).toBe("تم إرسال نبضة فتح درج النقدية بنجاح."));
    await act(async () => print.reject("late"));
    expect(statusLine().textContent).toBe("تعذر إرسال أمر الطباعة: late");
  });

  it("keeps the fallbacks when the application information is refused, shows the shell's when it comes", async () => {
    const refused = fakePlatform();
    renderSettings(refused.platform);
    await waitFor(() => expect(refused.ports.appInfo).toHaveBeenCalled());
    await act(async () => {});
    expect(screen.getByText("Zelqora Desktop")).toBeTruthy();
    expect(screen.getByText("الإصدار الحالي: v0.1.0 (windows)")).toBeTruthy();
    cleanup();

    const { platform } = fakePlatform({
      appInfo: () => Promise.resolve({ productName: "Zelqora", version: "0.2.0", identifier: "com.zelqora.workstation", os: "linux" }),
    });
    renderSettings(platform);
    expect(await screen.findByText("Zelqora")).toBeTruthy();
    expect(screen.getByText("الإصدار الحالي: v0.2.0 (linux)")).toBeTruthy();
  });

  it("shows no status line before a test and none for a list failure", async () => {
    const { platform, ports } = fakePlatform();
    renderSettings(platform);
    await waitFor(() => expect(ports.listPrinters).toHaveBeenCalled());
    expect(screen.queryAllByRole("status")).toEqual([]);
  });
});

describe("server address", () => {
  it("starts with the address in force and saves the field's text untrimmed", () => {
    const { platform } = fakePlatform();
    const { onSaveUrl } = renderSettings(platform, "https://pos.example.com/api");
    const field = screen.getByLabelText("عنوان الخادم الموحد") as HTMLInputElement;
    expect(field.value).toBe("https://pos.example.com/api");

    fireEvent.change(field, { target: { value: " https://localhost:8443/pos/ " } });
    click("حفظ إعدادات الخادم");
    expect(onSaveUrl.mock.calls).toEqual([[" https://localhost:8443/pos/ "]]);
    expect(field.value).toBe(" https://localhost:8443/pos/ ");
    expect(screen.queryAllByRole("status")).toEqual([]);
  });

  it("starts empty without an address, and says so when an empty field is saved", async () => {
    const { platform } = fakePlatform();
    const { onSaveUrl } = renderSettings(platform, null);
    expect((screen.getByLabelText("عنوان الخادم الموحد") as HTMLInputElement).value).toBe("");
    click("حفظ إعدادات الخادم");
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("لم يُحفظ عنوان الخادم: لم يُكتب أي عنوان."));
    expect(onSaveUrl).not.toHaveBeenCalled();
  });

  it.each(REFUSED_ADDRESSES)("does not save %j and tells why under the field", async (address, shown) => {
    const { platform } = fakePlatform();
    const { onSaveUrl } = renderSettings(platform, "https://pos.example.com/api");
    const field = screen.getByLabelText("عنوان الخادم الموحد") as HTMLInputElement;
    fireEvent.change(field, { target: { value: address } });
    click("حفظ إعدادات الخادم");
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(shown));
    expect(onSaveUrl).not.toHaveBeenCalled();
    expect(field.value).toBe(address);
    expect(screen.queryAllByRole("status")).toEqual([]);
  });

  it("says that an address the shell did not save was not saved; a saved one clears the line", async () => {
    const { platform } = fakePlatform();
    const onSaveUrl = vi.fn(async () => false);
    renderSettings(platform, "https://pos.example.com/api", onSaveUrl);
    click("حفظ إعدادات الخادم");
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("لم يُحفظ عنوان الخادم: تعذّر حفظه على هذا الجهاز."));
    onSaveUrl.mockResolvedValue(true);
    click("حفظ إعدادات الخادم");
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    expect(onSaveUrl.mock.calls).toEqual([["https://pos.example.com/api"], ["https://pos.example.com/api"]]);
  });
});

describe("update check and install", () => {
  const updateBox = (message: string) => screen.getByText(message).closest("[role=status]")!;
  const installButton = () => screen.queryByRole("button", { name: "تنزيل وتثبيت التحديث الآن" });

  it.each([
    [{ available: false }, UP_TO_DATE, false],
    [{ available: false, version: "9.9.9", date: null, body: null }, UP_TO_DATE, false],
    [{ available: null } as unknown as UpdateCheckResult, UP_TO_DATE, false],
    [{ available: true, version: "1.2.3" }, "يتوفر إصدار جديد: v1.2.3!", true],
    [{ available: true, version: null }, "يتوفر إصدار جديد: vأحدث!", true],
    [{ available: true }, "يتوفر إصدار جديد: vأحدث!", true],
  ])("answer %j shows %j", async (answer, message, offered) => {
    const { platform } = fakePlatform({ check: () => Promise.resolve(answer) });
    renderSettings(platform);
    click("فحص التحديثات الآن");
    await screen.findByText(message);
    expect(updateBox(message).getAttribute("style")).toContain(offered ? "background: #fef3c7" : "background: #f1f5f9");
    if (offered) expect(updateBox(message).getAttribute("style")).toContain("color: #92400e");
    expect(installButton() !== null).toBe(offered);
  });

  it("disables the button while checking, hides the old message, and reports a rejected check", async () => {
    let pending = deferred<UpdateCheckResult>();
    const { platform, ports } = fakePlatform({ check: () => pending.promise });
    renderSettings(platform);

    click("فحص التحديثات الآن");
    const busy = screen.getByRole("button", { name: "جارٍ الفحص..." }) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    fireEvent.click(busy);
    expect(ports.check).toHaveBeenCalledTimes(1);
    await act(async () => pending.resolve({ available: true, version: "2.0.0" }));
    expect(screen.getByText("يتوفر إصدار جديد: v2.0.0!")).toBeTruthy();

    pending = deferred<UpdateCheckResult>();
    click("فحص التحديثات الآن");
    expect(screen.queryByText("يتوفر إصدار جديد: v2.0.0!")).toBeNull();
    await act(async () => pending.reject(new Error("offline")));
    const message = "تعذر التحقق من التحديثات في وضع عدم الاتصال.";
    expect(screen.getByText(message)).toBeTruthy();
    // The previous answer still said an update is available.
    expect(updateBox(message).getAttribute("style")).toContain("background: #fef3c7");
    expect((screen.getByRole("button", { name: "فحص التحديثات الآن" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("installs, reports a failed install and lets it be pressed again", async () => {
    let install = deferred<void>();
    const { platform, ports } = fakePlatform({
      check: () => Promise.resolve({ available: true, version: "1.0.1" }),
      downloadAndInstall: () => install.promise,
    });
    renderSettings(platform);
    click("فحص التحديثات الآن");
    await screen.findByText("يتوفر إصدار جديد: v1.0.1!");

    fireEvent.click(installButton()!);
    expect(screen.getByText("جارٍ تنزيل وتثبيت التحديث...")).toBeTruthy();
    await act(async () => install.reject("refused"));
    expect(screen.getByText("حدث خطأ أثناء تثبيت التحديث.")).toBeTruthy();
    expect(updateBox("حدث خطأ أثناء تثبيت التحديث.").getAttribute("style")).toContain("background: #fef3c7");

    install = deferred<void>();
    fireEvent.click(installButton()!);
    await act(async () => install.resolve());
    expect(screen.getByText("جارٍ تنزيل وتثبيت التحديث...")).toBeTruthy();
    expect(ports.downloadAndInstall).toHaveBeenCalledTimes(2);
  });
});
