// A shift's close and opening kept in the outbox: which answers keep a close
// on the till (sent again later), which list it as refused, and that the
// sales rung after a kept close wait behind it.
import { IDBFactory } from "fake-indexeddb";
import { describe, expect, it, vi } from "vitest";

import { createNoopPlatform } from "../platform";
import type { AuthSession, HttpRequestOptions, Platform } from "../platform";
import { Connection } from "../shared/connection";
import { httpFailure, RIYADH_CASHIER } from "../test/fixtures";
import { openDatabaseWith } from "./db";
import { Outbox, shiftCallKey } from "./outbox";

const SERVER = "http://127.0.0.1:8787";
const named = (name: string) => Object.assign(new Error(name), { name });

type Answer = (endpoint: string, options?: HttpRequestOptions) => Promise<unknown>;

async function setUp(answer: Answer) {
  const state: { session: AuthSession | null; answer: Answer } = { session: RIYADH_CASHIER, answer };
  const calls: string[] = [];
  const request = vi.fn((endpoint: string, options?: HttpRequestOptions) => {
    calls.push(`${options?.method ?? "GET"} ${endpoint}`);
    return state.answer(endpoint, options);
  });
  const base = createNoopPlatform();
  const platform: Platform = {
    ...base,
    auth: { ...base.auth, getSession: async () => state.session },
    runtime: { ...base.runtime, apiBaseUrl: async () => SERVER },
    http: { request: request as Platform["http"]["request"] },
  };
  const db = await openDatabaseWith(new IDBFactory());
  const outbox = new Outbox(platform, { db: async () => db, connection: new Connection() });
  return { state, calls, db, outbox };
}

const close = (sessionId: string | null = "ws_1") => ({
  key: shiftCallKey("close"),
  kind: "close" as const,
  shiftNumber: 43,
  registerId: "reg_1",
  sessionId,
  openingKey: null,
  body: { counted_cash: "348.00" },
});

describe("a close the server did not answer", () => {
  it.each([
    ["no answer", () => new Error("offline")],
    ["the time limit", () => named("TimeoutError")],
    ["an answer that is not the server's", () => named("UnexpectedAnswerError")],
    ["500", () => httpFailure(500, "oops")],
    ["503", () => httpFailure(503, "down")],
    ["408", () => httpFailure(408, "")],
    ["429", () => httpFailure(429, "")],
    ["a redirect (302)", () => httpFailure(302, "")],
    ["401", () => httpFailure(401, "")],
  ])("%s: kept on the till with its session and counted cash, to be sent again", async (_name, failure) => {
    const { db, outbox } = await setUp(() => Promise.reject(failure()));
    const call = close();
    const outcome = await outbox.shiftCall(call);
    expect(outcome.kind === "retry" || outcome.kind === "paused").toBe(true);
    expect(outcome.kept).toBe(true);
    // Shown in the top bar until the server takes it.
    await vi.waitFor(() => expect(outbox.getSummary().waitingCalls).toEqual(["إقفال الوردية #43"]));
    expect(await db.getAll("shiftCalls")).toMatchObject([{ key: call.key, status: "pending", sessionId: "ws_1", bodyText: '{"counted_cash":"348.00"}' }]);
    expect(outbox.getSummary().refused).toBe(0);
  });

  it.each([
    [400, '{"error":"bad","message":"counted_cash is invalid"}', "counted_cash is invalid"],
    [404, '{"error":"session_not_found","message":"unknown working session"}', "unknown working session"],
    [409, '{"error":"session_closed","message":"the session is already closed"}', "the session is already closed"],
    [422, "", "رفض الخادم الطلب دون ذكر السبب (رمز الحالة 422)"],
  ])("%i: refused, listed with the server's message", async (status, body, message) => {
    const { outbox } = await setUp(() => Promise.reject(httpFailure(status, body)));
    const outcome = await outbox.shiftCall(close());
    expect(outcome).toMatchObject({ kind: "refused", refusal: message });
    // Listed as what it is, apart from the refused sales.
    await vi.waitFor(() => expect(outbox.getSummary()).toMatchObject({ refused: 0, refusedCalls: 1, waitingCalls: [] }));
    expect(await outbox.refusedList()).toEqual([]);
    expect((await outbox.refusedCallsList()).map((row) => [row.receiptNumber, row.refusal, row.refusalStatus])).toEqual([
      ["إقفال الوردية #43", body === "" ? "" : message, status],
    ]);
  });

  it("taken by the server: nothing is kept", async () => {
    const { db, outbox } = await setUp(async () => ({ closed: true }));
    expect(await outbox.shiftCall(close())).toMatchObject({ kind: "sent", kept: false });
    expect(await db.getAll("shiftCalls")).toEqual([]);
  });

  it("the sales rung after a kept close, and the next opening, go out only after it, in the order they happened", async () => {
    let down = true;
    const { calls, outbox } = await setUp(async (endpoint) => {
      if (down) throw httpFailure(503, "down");
      if (endpoint.endsWith("/open-day")) return { session: { id: "ws_2" } };
      if (endpoint.endsWith("/sales")) return { receipt_number: "RCP-1" };
      return { closed: true };
    });
    const closing = close();
    await outbox.shiftCall(closing);
    const opening = { key: shiftCallKey("open"), kind: "open" as const, shiftNumber: 44, registerId: "reg_1", sessionId: null, openingKey: null, body: { opening_float: "250.00" } };
    expect((await outbox.shiftCall(opening)).kind).toBe("waiting");
    const sale = await outbox.record({ key: "pos_sale_1", registerId: "reg_1", body: { items: [], payments: [] } });
    // The checkout does not post it: a close waits before it.
    expect(await outbox.post(sale)).toBeNull();
    await outbox.shiftCall({ ...close(null), shiftNumber: 44, openingKey: opening.key, body: { counted_cash: "256.50" } });
    expect(calls).toEqual(["POST pos/sessions/ws_1/close"]);

    down = false;
    calls.length = 0;
    await outbox.drain(true);
    await vi.waitFor(() =>
      expect(calls).toEqual([
        "POST pos/sessions/ws_1/close",
        "POST pos/registers/reg_1/open-day",
        "POST pos/registers/reg_1/sales",
        // The close of the opened shift goes to the session its opening started.
        "POST pos/sessions/ws_2/close",
      ]),
    );
  });
});

describe("a close or opening whose answer was lost", () => {
  const opening = (float = "250.00") => ({
    key: shiftCallKey("open"),
    kind: "open" as const,
    shiftNumber: 44,
    registerId: "reg_1",
    sessionId: null,
    openingKey: null,
    body: { opening_float: float },
  });

  it("goes out under its own key on every attempt", async () => {
    let answered = false;
    const sent: [string, string | undefined][] = [];
    const { outbox } = await setUp(async (endpoint, options) => {
      sent.push([endpoint, options?.headers?.["Idempotency-Key"]]);
      if (!answered) throw httpFailure(503, "down");
      return endpoint.endsWith("/open-day") ? { session: { id: "ws_2" } } : { closed: true };
    });
    const closing = close();
    await outbox.shiftCall(closing);
    const opened = opening();
    await outbox.shiftCall(opened);
    answered = true;
    await outbox.drain(true);
    await vi.waitFor(() =>
      expect(sent).toEqual([
        ["pos/sessions/ws_1/close", closing.key],
        ["pos/sessions/ws_1/close", closing.key],
        ["pos/registers/reg_1/open-day", opened.key],
      ]),
    );
  });

  // A server that does not know the key answers the repeat of what it did with 409.
  it.each([
    ["a close: its session is closed", close(), [], "sent", null],
    ["an opening: the register's open session has its float", opening("250.00"), [{ started: true, session: { id: "ws_7", opening_float: "250" } }], "sent", "ws_7"],
    ["an opening: the open session has another float", opening("250.00"), [{ started: true, session: { id: "ws_7", opening_float: "0.00" } }], "refused", null],
  ] as const)("no answer, then 409 — %s", async (_what, call, lookups, kind, sessionId) => {
    const answers: (() => unknown)[] = [
      () => {
        throw new Error("offline");
      },
      () => {
        throw httpFailure(409, '{"error":"conflict","message":"already done"}');
      },
      ...lookups.map((answer) => () => answer),
    ];
    const { outbox, db, calls } = await setUp(async () => answers.shift()!());
    expect((await outbox.shiftCall(call)).kind).toBe("retry");
    const heard: string[] = [];
    outbox.onShiftCall((_call, outcome) => heard.push(`${outcome.kind} ${outcome.sessionId}`));
    await outbox.drain(true);
    await vi.waitFor(() => expect(heard).toEqual([`${kind} ${sessionId}`]));
    expect(calls.filter((c) => c.endsWith("/working-session")).length).toBe(lookups.length);
    expect(await db.getAll("shiftCalls")).toMatchObject(kind === "sent" ? [] : [{ status: "refused", refusalStatus: 409 }]);
  });

  it("a 409 after an attempt the server refused or answered is a refusal", async () => {
    const answers = [httpFailure(429, ""), httpFailure(409, '{"error":"conflict","message":"already closed"}')];
    const { outbox } = await setUp(async () => {
      throw answers.shift();
    });
    await outbox.shiftCall(close());
    await outbox.drain(true);
    await vi.waitFor(() => expect(outbox.getSummary().refusedCalls).toBe(1));
  });
});
