// @vitest-environment node
import { describe, expect, it } from "vitest";

import { addressProblem, parseRuntimeConfig } from "./runtime";

const ok = (apiBaseUrl: string) => ({ ok: true, apiBaseUrl });
const refused = (reason: string) => ({ ok: false, reason });

describe("parseRuntimeConfig", () => {
  it.each([
    [null, refused("missing")],
    [undefined, refused("missing")],
    ["", refused("missing")],
    ["  \n\t\r\n ", refused("missing")],
    ["localhost:8080", refused("invalid")],
    ["shop.example.com/api", refused("invalid")],
    ["ftp://localhost", refused("invalid")],
    ["file:///etc/passwd", refused("invalid")],
    ["https://user@localhost", refused("invalid")],
    ["https://:secret@localhost", refused("invalid")],
    ["http://user:pw@shop.example.com", refused("invalid")],
    ["https://localhost/?a=1", refused("invalid")],
    ["https://localhost/?", ok("https://localhost")],
    ["http://localhost:8080/api/v1/", ok("http://localhost:8080/api/v1")],
    ["  http://LOCALHOST/  ", ok("http://localhost")],
    ["http://[::1]:3000", ok("http://[::1]:3000")],
    ["http://127.1", ok("http://127.0.0.1")],
    ["http://2130706433:8080/", ok("http://127.0.0.1:8080")],
    ["http://localhost.", refused("insecure")],
    ["http://192.168.1.10", refused("insecure")],
    ["http://shop.example.com", refused("insecure")],
    ["http://[::2]", refused("insecure")],
    ["https://localhost:443/x//", ok("https://localhost/x/")],
    ["https://localhost/x#part", ok("https://localhost/x")],
    ["https://Shop.Example.com:8443/a b/", ok("https://shop.example.com:8443/a%20b")],
    ["http://localhost:80/", ok("http://localhost")],
  ])("%j gives %j", (input, expected) => {
    expect(parseRuntimeConfig(input)).toEqual(expected);
  });
});

describe("addressProblem", () => {
  it.each([
    ["", "missing"],
    [" \t ", "missing"],
    ["pos.example.com/api/v1", "scheme"],
    ["192.168.1.20:8080/api", "scheme"],
    ["localhost:8080", "scheme"],
    ["ftp://localhost", "scheme"],
    ["file:///etc/passwd", "scheme"],
    ["https://exa mple.com", "unparsable"],
    ["http://[::1", "unparsable"],
    ["pos example", "unparsable"],
    ["https://user@localhost", "credentials"],
    ["http://user:pw@shop.example.com", "credentials"],
    ["https://localhost/?a=1", "query"],
    ["https://localhost/?", "query"],
    ["http://localhost.", "insecure"],
    ["http://192.168.1.10", "insecure"],
    ["https://localhost/x#a?b", null],
    ["http:localhost", null],
    ["  http://[::1]:3000/  ", null],
    ["https://pos.example.com/api/v1", null],
  ])("%j: %s", (input, expected) => {
    expect(addressProblem(input)).toBe(expected);
  });

  // Every address the gate refuses has a problem, and the gate's reason is its kind.
  it.each(["", "localhost:8080", "ftp://x", "https://a b", "https://u@x", "https://x/?q", "http://10.0.0.1", "https://x", "http://127.1"])(
    "agrees with the gate on %j",
    (input) => {
      const gate = parseRuntimeConfig(input);
      const problem = addressProblem(input);
      const kind = problem === null ? "ok" : problem === "missing" || problem === "insecure" ? problem : "invalid";
      expect(kind).toBe(gate.ok ? "ok" : gate.reason);
    },
  );
});
