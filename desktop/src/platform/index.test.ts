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
    await expect(resolvePlatform()).resolves.toEqual({ kind: "noop" });
  });

  it("loads the native adapter when the bridge can invoke, and checks what it answers", async () => {
    const answer = { productName: "Zelqora", version: "0.2.0", identifier: "com.zelqora.desktop", os: "windows" };
    const invoke = vi.fn().mockResolvedValueOnce(answer).mockResolvedValueOnce({ ...answer, os: "beos" });
    window.__NATIVE_BRIDGE__ = { invoke };

    const platform = await resolvePlatform();
    expect(platform.kind).toBe("native");

    const { shell } = platform as unknown as { shell: { appInfo(): Promise<unknown> } };
    await expect(shell.appInfo()).resolves.toEqual(answer);
    expect(invoke).toHaveBeenCalledWith("app_info", {});
    await expect(shell.appInfo()).rejects.toThrow();
  });
});
