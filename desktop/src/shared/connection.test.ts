import { describe, expect, it } from "vitest";

import { createNoopPlatform } from "../platform";
import type { Platform } from "../platform";
import { Connection, saleAnswer, watchConnection } from "./connection";

const failure = (status: number) => Object.assign(new Error(`HTTP Error ${status}: `), { status, body: "" });
const named = (name: string) => Object.assign(new Error(name), { name });

describe("which sale answers end the checkout's shortcut", () => {
  it.each([
    ["the server's object", undefined, "answered"],
    ["a refusal", failure(422), "answered"],
    ["a conflict", failure(409), "answered"],
    ["an unauthorised answer", failure(401), "answered"],
    ["a request time-out answered by the server", failure(408), "answered"],
    ["too many requests", failure(429), "answered"],
    ["a server error", failure(500), "silent"],
    ["a bad gateway", failure(502), "silent"],
    ["the time limit", named("TimeoutError"), "silent"],
    ["no connection", new TypeError("Load failed"), "silent"],
    ["a 2xx that is not the server's object", named("UnexpectedAnswerError"), "silent"],
    ["a request never made", named("NotSentError"), "not-sent"],
  ])("%s: %s", (_case, error, expected) => {
    expect(saleAnswer(error)).toBe(expected);
  });

  it("starts with any unanswered request and ends only with a sale answered", () => {
    const connection = new Connection();
    expect(connection.salesSilent).toBe(false);
    connection.report(named("TimeoutError")); // a scan or a search
    expect(connection.salesSilent).toBe(true);
    connection.report(); // a search answered
    expect([connection.state, connection.salesSilent]).toEqual(["online", true]);
    connection.reportSale(named("NotSentError"));
    expect(connection.salesSilent).toBe(true);
    connection.reportSale(failure(422));
    expect(connection.salesSilent).toBe(false);
    connection.reportSale(failure(503));
    expect(connection.salesSilent).toBe(true);
    connection.reportSale();
    expect(connection.salesSilent).toBe(false);
  });

  it("tells sale requests by their Idempotency-Key through the watched port", async () => {
    const answers: unknown[] = [];
    const base = createNoopPlatform({ initialSession: null });
    const platform: Platform = {
      ...base,
      http: {
        request: async <T,>() => {
          const next = answers.shift();
          if (next instanceof Error) throw next;
          return next as T;
        },
      },
    };
    const connection = new Connection();
    const watched = watchConnection(platform, connection);
    const sale = { method: "POST", headers: { "Idempotency-Key": "pos_sale_1_1" }, body: {} };

    answers.push(named("TimeoutError"));
    await expect(watched.http.request("pos/registers/r/sales", sale)).rejects.toThrow();
    expect(connection.salesSilent).toBe(true);
    answers.push([{ id: "p1" }]);
    await watched.http.request("pos/stock?term=");
    expect(connection.salesSilent).toBe(true);
    // A 2xx that is not the server's object is not the server taking the sale.
    answers.push("<html>guest network</html>");
    await watched.http.request("pos/registers/r/sales", sale);
    expect(connection.salesSilent).toBe(true);
    answers.push({ receipt_number: "R1" });
    await watched.http.request("pos/registers/r/sales", sale);
    expect(connection.salesSilent).toBe(false);
  });
});
