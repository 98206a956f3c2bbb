import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { INITIAL_STAFF, TeamView } from "./TeamView";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const ADD = "➕ إضافة موظف جديد";

function membersTab() {
  return screen.getByRole("tab", { name: /قائمة الموظفين/ });
}

function bodyRows() {
  const table = screen.getByRole("table");
  return within(table).getAllByRole("row").slice(1);
}

function cellTexts(row: HTMLElement) {
  return within(row)
    .getAllByRole("cell")
    .map((cell) => cell.textContent);
}

function rowOf(name: string) {
  return screen.getByRole("cell", { name }).closest("tr") as HTMLElement;
}

function form() {
  const dialog = screen.getByRole("dialog");
  return {
    dialog,
    name: within(dialog).getByLabelText("اسم الموظف") as HTMLInputElement,
    username: within(dialog).getByLabelText("اسم المستخدم") as HTMLInputElement,
    role: within(dialog).getByLabelText("الدور الوظيفي") as HTMLSelectElement,
    branch: within(dialog).getByLabelText("الفرع المخصص") as HTMLSelectElement,
    element: dialog.querySelector("form") as HTMLFormElement,
  };
}

function openForm() {
  fireEvent.click(screen.getByRole("button", { name: ADD }));
  return form();
}

function fill(name: string, username: string) {
  const f = form();
  fireEvent.change(f.name, { target: { value: name } });
  fireEvent.change(f.username, { target: { value: username } });
  return f;
}

function save() {
  fireEvent.click(screen.getByRole("button", { name: "حفظ الموظف" }));
}

describe("TeamView", () => {
  it("opens on the members list with the five sample members", () => {
    const { container } = render(<TeamView />);
    const root = container.firstElementChild as HTMLElement;
    expect(root.className).toBe("workstation__content");
    expect(root.getAttribute("dir")).toBe("rtl");
    expect(screen.getByText("👥 إدارة الموظفين والصلاحيات")).toBeTruthy();
    expect(membersTab().textContent).toBe("👤 قائمة الموظفين (5)");
    expect(membersTab().getAttribute("aria-selected")).toBe("true");

    const headers = within(screen.getByRole("table"))
      .getAllByRole("columnheader")
      .map((th) => th.textContent);
    expect(headers).toEqual(["الاسم", "اسم المستخدم", "الدور الوظيفي", "الفرع", "آخر تسجيل دخول", "الحالة", "الإجراءات"]);

    const rows = bodyRows().map(cellTexts);
    expect(rows.map((cells) => cells[0])).toEqual(INITIAL_STAFF.map((m) => m.name));
    expect(rows.map((cells) => cells.slice(2))).toEqual([
      ["مدير فرع", "الفرع الرئيسي", "2026-11-22 08:15", "نشط", "تعطيل الحساب"],
      ["كاشير", "الفرع الرئيسي", "2026-11-22 08:00", "نشط", "تعطيل الحساب"],
      ["كاشير", "الفرع الرئيسي", "2026-11-21 15:55", "نشط", "تعطيل الحساب"],
      ["أمين مخزن", "المستودع المركزي", "2026-11-22 07:45", "نشط", "تعطيل الحساب"],
      ["محاسب", "الإدارة العامة", "2026-11-19 12:30", "معطل", "تفعيل الحساب"],
    ]);
    for (const cells of rows) expect(cells[1]).toMatch(/^@[a-z]+$/);
  });

  it("switches an account off and on with its badge and button", () => {
    render(<TeamView />);
    const u5 = INITIAL_STAFF[4]!;
    const cells = () => cellTexts(rowOf(u5.name));

    fireEvent.click(within(rowOf(u5.name)).getByRole("button", { name: "تفعيل الحساب" }));
    expect(cells().slice(4)).toEqual(["2026-11-19 12:30", "نشط", "تعطيل الحساب"]);

    fireEvent.click(within(rowOf(u5.name)).getByRole("button", { name: "تعطيل الحساب" }));
    expect(cells().slice(4)).toEqual(["2026-11-19 12:30", "معطل", "تفعيل الحساب"]);
    // The other members are untouched.
    expect(bodyRows().filter((row) => cellTexts(row)[5] === "نشط")).toHaveLength(4);
  });

  it("adds a trimmed member at the end and counts it", () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(1_790_000_000_000);
    render(<TeamView />);
    openForm();
    fill("  ليلى الزهراني ", " x ");
    save();

    expect(screen.queryByRole("dialog")).toBeNull();
    expect(membersTab().textContent).toBe("👤 قائمة الموظفين (6)");
    const rows = bodyRows();
    expect(rows).toHaveLength(6);
    expect(cellTexts(rows[5]!)).toEqual(["ليلى الزهراني", "@x", "كاشير", "الفرع الرئيسي", "لم يسجل دخول بعد", "نشط", "تعطيل الحساب"]);
  });

  it("accepts a repeated user name and keeps the role and branch for the next addition", () => {
    render(<TeamView />);
    let f = openForm();
    expect(f.role.value).toBe("cashier");
    expect(f.branch.value).toBe("الفرع الرئيسي");
    expect(Array.from(f.role.options).map((o) => [o.value, o.text])).toEqual([
      ["cashier", "كاشير"],
      ["manager", "مدير فرع"],
      ["stock_keeper", "أمين مخزن"],
      ["accountant", "محاسب"],
    ]);
    expect(Array.from(f.branch.options).map((o) => o.value)).toEqual(["الفرع الرئيسي", "المستودع المركزي", "الإدارة العامة"]);

    fill("أ", "same");
    fireEvent.change(f.role, { target: { value: "accountant" } });
    fireEvent.change(f.branch, { target: { value: "الإدارة العامة" } });
    save();

    f = openForm();
    expect([f.name.value, f.username.value, f.role.value, f.branch.value]).toEqual(["", "", "accountant", "الإدارة العامة"]);
    fill("ب", "same");
    save();

    const added = bodyRows().slice(5).map(cellTexts);
    expect(added.map((cells) => cells.slice(0, 4))).toEqual([
      ["أ", "@same", "محاسب", "الإدارة العامة"],
      ["ب", "@same", "محاسب", "الإدارة العامة"],
    ]);
    expect(membersTab().textContent).toBe("👤 قائمة الموظفين (7)");
  });

  it.each([
    ["a name of spaces", "   ", "sam"],
    ["a user name of spaces", "سامي", "  \t "],
  ])("refuses %s silently and keeps the form open", (_case, name, username) => {
    render(<TeamView />);
    openForm();
    const f = fill(name, username);
    // The fields' own validation lets it through: neither is empty.
    expect(f.element.checkValidity()).toBe(true);
    save();
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(bodyRows()).toHaveLength(5);
    expect(membersTab().textContent).toBe("👤 قائمة الموظفين (5)");
  });

  it.each([
    ["the name", "", "user"],
    ["the user name", "سامي", ""],
  ])("leaves an empty %s to the web view's own validation", (_case, name, username) => {
    render(<TeamView />);
    const f = openForm();
    fill(name, username);
    expect(f.element.checkValidity()).toBe(false);
    save();
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(bodyRows()).toHaveLength(5);
  });

  it("keeps typed texts after cancelling, and only its buttons close the form", () => {
    render(<TeamView />);
    openForm();
    fill("منى", "mona");

    const overlay = screen.getByRole("dialog").parentElement as HTMLElement;
    expect(overlay.style.zIndex).toBe("1000");
    fireEvent.click(overlay);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(screen.getByRole("dialog")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "إلغاء" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(bodyRows()).toHaveLength(5);

    const f = openForm();
    expect([f.name.value, f.username.value]).toEqual(["منى", "mona"]);
  });

  it("submits the form from Enter in a text field", () => {
    render(<TeamView />);
    const f = openForm();
    fill("سعد", "saad");
    // Enter in a text field submits the field's form through its submit button.
    const submit = screen.getByRole("button", { name: "حفظ الموظف" }) as HTMLButtonElement;
    expect(f.name.form).toBe(f.element);
    expect(f.username.form).toBe(f.element);
    expect(submit.form).toBe(f.element);
    act(() => f.element.requestSubmit());
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(cellTexts(bodyRows()[5]!)[1]).toBe("@saad");
  });

  it("adds from another sub-tab and shows the fixed matrix and audit log", () => {
    render(<TeamView />);
    fireEvent.click(screen.getByRole("tab", { name: "🛡️ مصفوفة الصلاحيات" }));
    expect(screen.getByRole("tab", { name: "🛡️ مصفوفة الصلاحيات" }).getAttribute("aria-selected")).toBe("true");
    expect(membersTab().getAttribute("aria-selected")).toBe("false");
    // The tab that was active goes back to a plain, transparent underline.
    expect(membersTab().style.borderBottomColor).toBe("transparent");
    expect(membersTab().style.fontWeight).not.toBe("bold");
    expect(screen.getByRole("tab", { name: "🛡️ مصفوفة الصلاحيات" }).style.borderBottomColor).toBe("#0284c7");
    const matrix = bodyRows().map(cellTexts);
    expect(matrix).toHaveLength(8);
    expect(matrix[1]).toEqual(["تطبيق خصم على الفاتورة أو المنتج", "✅ مسموح", "⚠️ حتى 5%", "❌ ممنوع", "✅ مسموح"]);
    expect(matrix[5]).toEqual(["إجراء الجرد وتعديل أرصدة المخزون", "✅ مسموح", "❌ ممنوع", "✅ مسموح", "🔒 مراجعة فقط"]);

    openForm();
    fill("ريم", "reem");
    save();
    expect(membersTab().textContent).toBe("👤 قائمة الموظفين (6)");
    expect(bodyRows()).toHaveLength(8); // still the matrix

    fireEvent.click(screen.getByRole("tab", { name: "📋 سجل النشاط والرقابة" }));
    const audit = bodyRows().map(cellTexts);
    expect(audit.map((cells) => [cells[0], cells[4]])).toEqual([
      ["2026-11-22 14:30", "عادي"],
      ["2026-11-22 13:15", "استثنائي"],
      ["2026-11-22 11:40", "عادي"],
      ["2026-11-22 08:00", "عادي"],
      ["2026-11-21 21:10", "تنبيه أمني"],
    ]);
    const [u1, u2, u3, u4] = INITIAL_STAFF.map((m) => m.name);
    expect(audit.map((cells) => cells[1])).toEqual([u2, u1, u4, u2, u3]);
    expect(audit[0]!.slice(2, 4)).toEqual(["إتمام عملية بيع", "INV-2026-0891 (345.00 ر.س)"]);

    fireEvent.click(membersTab());
    expect(cellTexts(bodyRows()[5]!)[0]).toBe("ريم");
  });

  it("starts again from the sample members when mounted afresh", () => {
    const first = render(<TeamView />);
    fireEvent.click(within(rowOf(INITIAL_STAFF[0]!.name)).getByRole("button", { name: "تعطيل الحساب" }));
    openForm();
    fill("هند", "hind");
    save();
    first.unmount();

    render(<TeamView />);
    expect(membersTab().textContent).toBe("👤 قائمة الموظفين (5)");
    expect(bodyRows().map((row) => cellTexts(row)[5])).toEqual(["نشط", "نشط", "نشط", "نشط", "معطل"]);
    const f = openForm();
    expect([f.name.value, f.username.value, f.role.value]).toEqual(["", "", "cashier"]);
  });
});
