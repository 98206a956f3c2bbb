import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { DEMO_CONVERSATIONS, InboxView, channelIcon } from "./InboxView";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const AI_ON = "● نشط (يجيب تلقائياً)";
const AI_OFF = "○ متوقف (تدخل بشري)";
const AI_CAPTION = "🤖 رد تلقائي بواسطة Customer Agent:";
const PLACEHOLDER = "اكتب رسالة للعميل...";

const nameOf = (id: string) => DEMO_CONVERSATIONS.find((conversation) => conversation.id === id)!.customerName;

function row(id: string): HTMLElement {
  const element = document.querySelector<HTMLElement>(`[data-conversation-id="${id}"]`);
  if (!element) throw new Error(`no row for ${id}`);
  return element;
}

/** The thread's bubbles as [sender, text without caption and time]. */
function bubbles(): [string | null, string][] {
  return [...screen.getByRole("log").children].map((bubble) => {
    const parts = [...bubble.children];
    return [bubble.getAttribute("data-sender"), parts.at(-2)?.textContent ?? ""];
  });
}

const field = () => screen.getByPlaceholderText(PLACEHOLDER) as HTMLInputElement;
const typeReply = (text: string) => fireEvent.change(field(), { target: { value: text } });
const agentButton = () => screen.getByRole("button", { name: /^(●|○)/ });

const sendBy = {
  button: () => fireEvent.click(screen.getByRole("button", { name: "إرسال" })),
  enter: () => fireEvent.keyDown(field(), { key: "Enter" }),
};

const C1_THREAD: [string, string][] = [
  ["customer", "السلام عليكم ورحمة الله"],
  ["ai", "وعليكم السلام ورحمة الله وبركاته! أهلاً بك في متجر زيلقورا، كيف يمكنني مساعدتك اليوم؟"],
  ["customer", "هل المقاس L متوفر من قميص أكسفورد أبيض؟"],
  ["ai", "نعم متوفر بالمخزن الرئيسي بسعر 185 ر.س. هل تود حجز طلبك الآن؟"],
];

describe("opening the inbox", () => {
  it("lists the four conversations in order with time, channel and unread badge only when above zero", () => {
    render(<InboxView />);
    expect(screen.getByRole("heading", { name: "صندوق الوارد الموحد" })).toBeTruthy();
    const rows = [...document.querySelectorAll("[data-conversation-id]")].map((element) => element.getAttribute("data-conversation-id"));
    expect(rows).toEqual(["c1", "c2", "c3", "c4"]);

    const expected = [
      ["c1", "14:22", "💬 WhatsApp", "1"],
      ["c2", "13:45", "📸 Instagram", null],
      ["c3", "12:10", "📘 Facebook", "2"],
      ["c4", "11:05", "💬 WhatsApp", null],
    ] as const;
    for (const [id, time, label, badge] of expected) {
      const r = within(row(id));
      r.getByText(nameOf(id));
      r.getByText(time);
      r.getByText(label);
      r.getByText(DEMO_CONVERSATIONS.find((c) => c.id === id)!.lastMessage);
      if (badge) expect(r.getByText(badge).style.background).toBe("#ef4444");
      else expect(row(id).textContent).not.toMatch(/\d$/);
    }
  });

  it("selects c1 and shows its four messages, the AI caption on AI bubbles only, on the agent's side", () => {
    render(<InboxView />);
    expect(row("c1").getAttribute("aria-pressed")).toBe("true");
    expect(row("c2").getAttribute("aria-pressed")).toBe("false");
    expect(bubbles()).toEqual(C1_THREAD);
    expect(screen.getAllByText(AI_CAPTION)).toHaveLength(2);
    const [customer, ai] = [...screen.getByRole("log").children] as [HTMLElement, HTMLElement];
    expect(ai.textContent).toMatch(new RegExp(`^${AI_CAPTION}.*14:20$`));
    expect(ai.style.alignSelf).toBe("flex-start");
    expect(customer.style.alignSelf).toBe("flex-end");
    expect(screen.getByText(/^عبر/).textContent).toBe("عبر 💬 WhatsApp");
    expect(agentButton().textContent).toBe(AI_ON);
    expect(field().value).toBe("");
  });

  it("shows c3 and c4 with empty threads", () => {
    render(<InboxView />);
    for (const id of ["c3", "c4"]) {
      fireEvent.click(row(id));
      expect(bubbles()).toEqual([]);
    }
  });
});

describe("sending a reply", () => {
  it.each(Object.keys(sendBy) as (keyof typeof sendBy)[])(
    "by %s adds a trimmed agent bubble to c1, empties the field and leaves the list row alone",
    (how) => {
      vi.useFakeTimers({ toFake: ["Date"] });
      vi.setSystemTime(new Date(2026, 11, 14, 9, 5));
      render(<InboxView />);
      typeReply("   شكراً  ");
      sendBy[how]();

      expect(bubbles()).toEqual([...C1_THREAD, ["agent", "شكراً"]]);
      const sent = [...screen.getByRole("log").children].at(-1) as HTMLElement;
      expect(sent.lastElementChild!.textContent).toBe(
        new Date(2026, 11, 14, 9, 5).toLocaleTimeString("ar-SA", { hour: "2-digit", minute: "2-digit" }),
      );
      expect(sent.lastElementChild!.textContent).not.toBe("09:05");
      expect(sent.style.alignSelf).toBe("flex-start");
      expect(field().value).toBe("");

      const c1 = within(row("c1"));
      c1.getByText("هل المقاس L متوفر من قميص أكسفورد أبيض؟");
      c1.getByText("14:22");
      c1.getByText("1");
      expect(document.querySelector("[data-conversation-id]")).toBe(row("c1"));
    },
  );

  it("gives c3 a thread of exactly the one reply and keeps its badge", () => {
    render(<InboxView />);
    fireEvent.click(row("c3"));
    typeReply("سنرسل لك المقاس 43 غداً");
    sendBy.button();
    expect(bubbles()).toEqual([["agent", "سنرسل لك المقاس 43 غداً"]]);
    within(row("c3")).getByText("2");
  });

  it.each([
    ["Enter", sendBy.enter, "   "],
    ["the button", sendBy.button, "   "],
    ["Enter", sendBy.enter, ""],
    ["the button", sendBy.button, " \t "],
  ])("ignores a blank reply sent by %s and keeps what was typed", (_how, send, text) => {
    render(<InboxView />);
    typeReply(text);
    send();
    expect(bubbles()).toEqual(C1_THREAD);
    expect(field().value).toBe(text);
  });

  it("keeps the typed reply across a selection and sends it to the conversation selected at Enter", () => {
    render(<InboxView />);
    typeReply("تم شحن طلبك");
    fireEvent.click(row("c2"));
    expect(field().value).toBe("تم شحن طلبك");
    sendBy.enter();
    expect(bubbles()).toEqual([
      ["customer", "تم استلام الطلب شكراً جزيلاً لكم!"],
      ["agent", "تم شحن طلبك"],
    ]);
    fireEvent.click(row("c1"));
    expect(bubbles()).toEqual(C1_THREAD);
  });

  it("sends a scanner's burst typed into the field when its closing Enter arrives", () => {
    render(<InboxView />);
    field().focus();
    typeReply("6281000000012");
    sendBy.enter();
    expect(bubbles().at(-1)).toEqual(["agent", "6281000000012"]);
    expect(field().value).toBe("");
  });

  it("keeps two replies sent in the same millisecond as two bubbles", () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 11, 14, 10, 0));
    render(<InboxView />);
    typeReply("أولاً");
    sendBy.enter();
    typeReply("ثانياً");
    sendBy.enter();
    expect(bubbles().slice(-2)).toEqual([
      ["agent", "أولاً"],
      ["agent", "ثانياً"],
    ]);
  });
});

describe("the AI agent switch", () => {
  it("switches only the shown conversation and leaves its thread as it was", () => {
    render(<InboxView />);
    fireEvent.click(row("c2"));
    expect(agentButton().textContent).toBe(AI_OFF);
    fireEvent.click(agentButton());
    expect(agentButton().textContent).toBe(AI_ON);
    expect(agentButton().style.background).toBe("#dcfce7");
    expect(bubbles()).toEqual([["customer", "تم استلام الطلب شكراً جزيلاً لكم!"]]);

    const settings = ["c1", "c3", "c4"].map((id) => {
      fireEvent.click(row(id));
      return agentButton().textContent;
    });
    expect(settings).toEqual([AI_ON, AI_ON, AI_ON]);

    fireEvent.click(agentButton());
    expect(agentButton().textContent).toBe(AI_OFF);
    expect(agentButton().style.background).toBe("#fee2e2");
    fireEvent.click(row("c2"));
    expect(agentButton().textContent).toBe(AI_ON);
  });
});

describe("leaving the tab", () => {
  it("starts again from c1, the initial threads and switches after a remount", () => {
    const first = render(<InboxView />);
    typeReply("رد سيضيع");
    sendBy.button();
    fireEvent.click(agentButton());
    fireEvent.click(row("c3"));
    typeReply("مسودة");
    first.unmount();

    render(<InboxView />);
    expect(row("c1").getAttribute("aria-pressed")).toBe("true");
    expect(bubbles()).toEqual(C1_THREAD);
    expect(agentButton().textContent).toBe(AI_ON);
    expect(field().value).toBe("");
  });
});

describe("channelIcon", () => {
  it.each([
    ["whatsapp", "💬 WhatsApp"],
    ["facebook", "📘 Facebook"],
    ["instagram", "📸 Instagram"],
    ["telegram", "✈️ Telegram"],
    ["sms", "💬 Chat"],
    ["", "💬 Chat"],
    ["WhatsApp", "💬 Chat"],
  ])("labels %j as %j", (channel, label) => {
    expect(channelIcon(channel)).toBe(label);
  });
});
