// @vitest-environment node
import { describe, expect, it } from "vitest";

import { parseRuntimeConfig } from "./runtime";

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
