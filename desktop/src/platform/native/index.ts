import { z } from "zod";

export const appInfoSchema = z.object({
  productName: z.string(),
  version: z.string(),
  identifier: z.string(),
  os: z.enum(["windows", "macos", "linux", "unknown"]),
});

export type AppInfo = z.infer<typeof appInfoSchema>;

function invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
  const bridge = window.__NATIVE_BRIDGE__;
  if (typeof bridge?.invoke !== "function") {
    return Promise.reject(new Error("the native command bridge is not available"));
  }
  return Promise.resolve(bridge.invoke(command, args));
}

export function createNativePlatform() {
  return {
    kind: "native",
    shell: {
      async appInfo(): Promise<AppInfo> {
        return appInfoSchema.parse(await invoke("app_info", {}));
      },
    },
  } as const;
}
