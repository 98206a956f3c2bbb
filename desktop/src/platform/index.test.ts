import { afterEach, describe, expect, it, vi } from "vitest";

import { resolvePlatform } from "./index";

afterEach(() => {
  delete window.__NATIVE_BRIDGE__;
});

describe("resolvePlatform", () => {
  it.each([
    ["no bridge object", undefined],
    ["a bridge without invoke", {}],
    ["an invoke that is not a function", { invoke: "app_info" }],
    ["an invoke that is null", { invoke: null }],
  ])("stays offline with %s", async (_case, bridge) => {
    if (bridge !== undefined) window.__NATIVE_BRIDGE__ = bridge;
    const platform = await resolvePlatform({ apiBaseUrl: "https://shop.example" });
    expect(platform.kind).toBe("noop");
    await expect(platform.runtime.apiBaseUrl()).resolves.toBe("https://shop.example");
  });

  it("loads the native adapter when the bridge can invoke, ignoring the options", async () => {
    const answer = { productName: "Zelqora", version: "0.2.0", identifier: "com.zelqora.workstation", os: "windows" };
    const invoke = vi.fn(async (command: string) => (command === "read_settings" ? "https://saved.example" : answer));
    window.__NATIVE_BRIDGE__ = { invoke };

    const platform = await resolvePlatform({ apiBaseUrl: "https://option.example" });
    expect(platform.kind).toBe("native");
    await expect(platform.shell.appInfo()).resolves.toEqual(answer);
    await expect(platform.runtime.apiBaseUrl()).resolves.toBe("https://saved.example");
    expect(invoke.mock.calls).toEqual([
      ["app_info", {}],
      ["read_settings", {}],
    ]);
  });
});
