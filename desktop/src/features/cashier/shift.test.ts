import { describe, expect, it } from "vitest";

import { localTime, SAMPLE_SHIFT, shiftWithWorkingSession, workingSessionOf } from "./shift";

describe("the working-session answer", () => {
  it.each([
    ["nothing", null],
    ["a text", "started"],
    ["no started", { session: { id: "ws_1" } }],
    ["started not true", { started: "true", session: { id: "ws_1" } }],
    ["no session", { started: true }],
    ["a session that is not an object", { started: true, session: "ws_1" }],
    ["a session without an id", { started: true, session: { opened_at: "2026-01-05T06:30:00Z" } }],
  ])("starts no session for %s", (_what, answer) => {
    expect(workingSessionOf(answer)).toBeNull();
  });

  it("takes the id, the opening time as a local time and the float", () => {
    const opened = "2026-01-05T06:30:00Z";
    expect(workingSessionOf({ started: true, session: { id: "ws_7", opened_at: opened, opening_float: "250.00" } })).toEqual({
      id: "ws_7",
      openedAt: localTime(new Date(opened)),
      openingFloat: "250.00",
    });
    expect(workingSessionOf({ started: true, session: { id: 12, opened_at: "not a time", opening_float: "" } })).toEqual({
      id: "12",
      openedAt: undefined,
      openingFloat: undefined,
    });
  });

  it("opens the shift with the signed-in user's name and keeps its number and figures", () => {
    const closed = { ...SAMPLE_SHIFT, isOpen: false, totalSalesCents: 7n };
    expect(shiftWithWorkingSession(closed, { id: "ws_1", openedAt: "٠٩:١٥ ص", openingFloat: "0.00" }, "نورة")).toEqual({
      ...closed,
      isOpen: true,
      cashierName: "نورة",
      openedAt: "٠٩:١٥ ص",
      openingFloatSar: "0.00",
    });
    expect(shiftWithWorkingSession(SAMPLE_SHIFT, { id: "ws_1" }, "")).toEqual(SAMPLE_SHIFT);
  });
});
