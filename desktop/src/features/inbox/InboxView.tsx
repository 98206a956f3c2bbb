import { useState } from "react";
import type { CSSProperties, KeyboardEvent } from "react";

import { SampleDataNotice } from "../../shared/SampleDataNotice";

export type Channel = "whatsapp" | "facebook" | "instagram" | "telegram";

export interface Conversation {
  readonly id: string;
  readonly customerName: string;
  readonly channel: Channel;
  /** The text the list shows; replies sent from this screen do not change it. */
  readonly lastMessage: string;
  /** Shown as written, e.g. "14:22". */
  readonly time: string;
  readonly unread: number;
  /** Whether the AI agent answers this conversation; the only field that changes. */
  readonly isAiEnabled: boolean;
}

export interface ChatMessage {
  readonly id: string;
  /** "agent" is the signed-in user, "ai" the automatic customer agent. */
  readonly sender: "customer" | "agent" | "ai";
  readonly text: string;
  readonly time: string;
}

/** Messages per conversation id, oldest first; a missing entry is an empty thread. */
export type Threads = Readonly<Record<string, readonly ChatMessage[]>>;

export const DEMO_CONVERSATIONS: readonly Conversation[] = [
  {
    id: "c1",
    customerName: "عبدالله الشهري",
    channel: "whatsapp",
    lastMessage: "هل المقاس L متوفر من قميص أكسفورد أبيض؟",
    time: "14:22",
    unread: 1,
    isAiEnabled: true,
  },
  {
    id: "c2",
    customerName: "نورة القحطاني",
    channel: "instagram",
    lastMessage: "تم استلام الطلب شكراً جزيلاً لكم!",
    time: "13:45",
    unread: 0,
    isAiEnabled: false,
  },
  {
    id: "c3",
    customerName: "فيصل العتيبي",
    channel: "facebook",
    lastMessage: "أريد استبدال الحذاء بمقاس 43",
    time: "12:10",
    unread: 2,
    isAiEnabled: true,
  },
  {
    id: "c4",
    customerName: "سارة الدوسري",
    channel: "whatsapp",
    lastMessage: "ما هي مواعيد عمل فرع الرياض؟",
    time: "11:05",
    unread: 0,
    isAiEnabled: true,
  },
];

const INITIAL_THREADS: Threads = {
  c1: [
    { id: "m1", sender: "customer", text: "السلام عليكم ورحمة الله", time: "14:20" },
    {
      id: "m2",
      sender: "ai",
      text: "وعليكم السلام ورحمة الله وبركاته! أهلاً بك في متجر زيلقورا، كيف يمكنني مساعدتك اليوم؟",
      time: "14:20",
    },
    { id: "m3", sender: "customer", text: "هل المقاس L متوفر من قميص أكسفورد أبيض؟", time: "14:22" },
    { id: "m4", sender: "ai", text: "نعم متوفر بالمخزن الرئيسي بسعر 185 ر.س. هل تود حجز طلبك الآن؟", time: "14:22" },
  ],
  c2: [{ id: "m5", sender: "customer", text: "تم استلام الطلب شكراً جزيلاً لكم!", time: "13:45" }],
};

const INITIAL_SELECTED_ID = "c1";

/** The channel's label with its icon; an unknown channel reads as a plain chat. */
export function channelIcon(channel: string): string {
  switch (channel) {
    case "whatsapp":
      return "💬 WhatsApp";
    case "facebook":
      return "📘 Facebook";
    case "instagram":
      return "📸 Instagram";
    case "telegram":
      return "✈️ Telegram";
    default:
      return "💬 Chat";
  }
}

/** The current local time as hour and minute, two digits each, in the Saudi Arabic format. */
function currentTimeText(): string {
  return new Date().toLocaleTimeString("ar-SA", { hour: "2-digit", minute: "2-digit" });
}

const ACCENT = "#0f6b5c";

const panel: CSSProperties = {
  display: "flex",
  flexDirection: "column",
  minHeight: 0,
  minWidth: 0,
  overflow: "hidden",
  border: "1px solid var(--zq-line)",
  borderRadius: "var(--zq-radius)",
  background: "var(--zq-surface)",
};

const styles = {
  root: {
    display: "grid",
    gridTemplateColumns: "320px minmax(0, 1fr)",
    gridTemplateRows: "auto minmax(0, 1fr)",
    gap: "1rem",
    padding: "1rem",
    height: "100%",
    minHeight: 0,
  },
  panel,
  listHeading: { margin: 0, padding: "1rem", fontSize: "1rem", borderBottom: "1px solid var(--zq-line)" },
  list: { flex: 1, minHeight: 0, overflowY: "auto" },
  row: {
    display: "flex",
    flexDirection: "column",
    gap: ".25rem",
    width: "100%",
    padding: ".75rem 1rem",
    font: "inherit",
    color: "var(--zq-ink)",
    textAlign: "start",
    cursor: "pointer",
    border: "none",
    borderBottom: "1px solid var(--zq-line)",
    borderInlineStart: "3px solid transparent",
    background: "transparent",
  },
  rowSelected: {
    background: "rgba(15, 107, 92, 0.08)",
    borderInlineStart: "3px solid var(--zq-accent)",
  },
  rowLine: { display: "flex", justifyContent: "space-between", alignItems: "center", gap: ".5rem" },
  rowTime: { fontSize: ".75rem", color: "var(--zq-ink-muted)" },
  rowMessage: {
    fontSize: ".85rem",
    color: "var(--zq-ink-muted)",
    whiteSpace: "nowrap",
    overflow: "hidden",
    textOverflow: "ellipsis",
  },
  channel: { fontSize: ".75rem", color: ACCENT },
  unreadBadge: {
    background: "#ef4444",
    color: "#fff",
    borderRadius: "9999px",
    padding: "0 .5rem",
    fontSize: ".75rem",
    fontWeight: 700,
  },
  empty: {
    ...panel,
    alignItems: "center",
    justifyContent: "center",
    color: "var(--zq-ink-muted)",
  },
  threadHeader: {
    display: "flex",
    justifyContent: "space-between",
    alignItems: "center",
    gap: "1rem",
    padding: ".75rem 1rem",
    borderBottom: "1px solid var(--zq-line)",
  },
  threadVia: { fontSize: ".8rem", color: "var(--zq-ink-muted)" },
  agentControl: { display: "flex", alignItems: "center", gap: ".5rem", fontSize: ".85rem" },
  agentButton: {
    border: "none",
    borderRadius: "9999px",
    padding: ".3rem .75rem",
    font: "inherit",
    fontSize: ".8rem",
    fontWeight: 600,
    cursor: "pointer",
  },
  agentOn: { background: "#dcfce7", color: "#166534" },
  agentOff: { background: "#fee2e2", color: "#991b1b" },
  messages: {
    flex: 1,
    minHeight: 0,
    overflowY: "auto",
    display: "flex",
    flexDirection: "column",
    gap: ".75rem",
    padding: "1rem",
  },
  bubble: {
    maxWidth: "70%",
    padding: ".6rem .85rem",
    borderRadius: "var(--zq-radius)",
    display: "flex",
    flexDirection: "column",
    gap: ".25rem",
    whiteSpace: "pre-wrap",
    overflowWrap: "anywhere",
  },
  bubbleByAgent: { alignSelf: "flex-start", background: ACCENT, color: "#fff" },
  bubbleByAi: { alignSelf: "flex-start", background: "#e0f2fe", color: "var(--zq-ink)" },
  bubbleByCustomer: { alignSelf: "flex-end", background: "rgba(0,0,0,0.06)", color: "var(--zq-ink)" },
  aiCaption: { fontSize: ".75rem", fontWeight: 600, color: "#0369a1" },
  bubbleTime: { fontSize: ".7rem", textAlign: "end", opacity: 0.8 },
  replyBar: { display: "flex", gap: ".5rem", padding: ".75rem 1rem", borderTop: "1px solid var(--zq-line)" },
  sendButton: { alignSelf: "stretch" },
} satisfies Record<string, CSSProperties>;

const BUBBLE_STYLE: Record<ChatMessage["sender"], CSSProperties> = {
  agent: styles.bubbleByAgent,
  ai: styles.bubbleByAi,
  customer: styles.bubbleByCustomer,
};

/** The unified inbox: conversations from every channel, one thread and a reply bar. */
export function InboxView() {
  const [conversations, setConversations] = useState<readonly Conversation[]>(DEMO_CONVERSATIONS);
  const [selectedId, setSelectedId] = useState<string>(INITIAL_SELECTED_ID);
  const [replyText, setReplyText] = useState("");
  const [threads, setThreads] = useState<Threads>(INITIAL_THREADS);

  const selected = conversations.find((conversation) => conversation.id === selectedId);
  const thread = selected ? (threads[selected.id] ?? []) : [];

  function handleSendReply() {
    const text = replyText.trim();
    if (text === "" || !selected) return;
    const message: ChatMessage = { id: "m_" + Date.now(), sender: "agent", text, time: currentTimeText() };
    const conversationId = selected.id;
    setThreads((current) => ({ ...current, [conversationId]: [...(current[conversationId] ?? []), message] }));
    setReplyText("");
  }

  function toggleAi(conversationId: string) {
    setConversations((current) =>
      current.map((conversation) =>
        conversation.id === conversationId ? { ...conversation, isAiEnabled: !conversation.isAiEnabled } : conversation,
      ),
    );
  }

  function onReplyKeyDown(event: KeyboardEvent<HTMLInputElement>) {
    if (event.key !== "Enter") return;
    event.preventDefault();
    handleSendReply();
  }

  return (
    <div dir="rtl" style={styles.root}>
      <SampleDataNotice style={{ gridColumn: "1 / -1" }} />
      <section style={styles.panel} aria-label="صندوق الوارد الموحد">
        <h2 style={styles.listHeading}>صندوق الوارد الموحد</h2>
        <div style={styles.list}>
          {conversations.map((conversation) => {
            const isSelected = conversation.id === selectedId;
            return (
              <button
                key={conversation.id}
                type="button"
                aria-pressed={isSelected}
                data-conversation-id={conversation.id}
                style={isSelected ? { ...styles.row, ...styles.rowSelected } : styles.row}
                onClick={() => setSelectedId(conversation.id)}
              >
                <span style={styles.rowLine}>
                  <strong>{conversation.customerName}</strong>
                  <span style={styles.rowTime}>{conversation.time}</span>
                </span>
                <span style={styles.rowMessage}>{conversation.lastMessage}</span>
                <span style={styles.rowLine}>
                  <span style={styles.channel}>{channelIcon(conversation.channel)}</span>
                  {conversation.unread > 0 && <span style={styles.unreadBadge}>{conversation.unread}</span>}
                </span>
              </button>
            );
          })}
        </div>
      </section>

      {selected ? (
        <section style={styles.panel} aria-label={selected.customerName}>
          <header style={styles.threadHeader}>
            <div>
              <div>
                <strong>{selected.customerName}</strong>
              </div>
              <div style={styles.threadVia}>عبر {channelIcon(selected.channel)}</div>
            </div>
            <div style={styles.agentControl}>
              <span>وكيل الذكاء الاصطناعي (AI):</span>
              <button
                type="button"
                style={{ ...styles.agentButton, ...(selected.isAiEnabled ? styles.agentOn : styles.agentOff) }}
                onClick={() => toggleAi(selected.id)}
              >
                {selected.isAiEnabled ? "● نشط (يجيب تلقائياً)" : "○ متوقف (تدخل بشري)"}
              </button>
            </div>
          </header>

          <div style={styles.messages} role="log">
            {/* Ids made in the same millisecond repeat; the thread only grows at its end, so the position keys it. */}
            {thread.map((message, index) => (
              <div key={index} data-sender={message.sender} style={{ ...styles.bubble, ...BUBBLE_STYLE[message.sender] }}>
                {message.sender === "ai" && <span style={styles.aiCaption}>🤖 رد تلقائي بواسطة Customer Agent:</span>}
                <span>{message.text}</span>
                <span style={styles.bubbleTime}>{message.time}</span>
              </div>
            ))}
          </div>

          <div style={styles.replyBar}>
            <input
              className="pos-search-input"
              type="text"
              placeholder="اكتب رسالة للعميل..."
              value={replyText}
              onChange={(event) => setReplyText(event.target.value)}
              onKeyDown={onReplyKeyDown}
            />
            <button type="button" className="boot__button" style={styles.sendButton} onClick={handleSendReply}>
              إرسال
            </button>
          </div>
        </section>
      ) : (
        <div style={styles.empty}>اختر محادثة لعرض التفاصيل</div>
      )}
    </div>
  );
}
