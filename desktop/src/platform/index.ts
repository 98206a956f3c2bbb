// The entry's doorway to everything outside the page. Zod's page-wide
// configuration comes first, before any schema (the adapter's included) runs.
import "./contract/primitives";

import { createNoopPlatform } from "./noop";
import type { NoopPlatformOptions, Platform } from "./port";

export type {
  AppInfo,
  AuthBranch,
  AuthPort,
  AuthRegister,
  AuthSession,
  AuthTenant,
  AuthUser,
  HttpPort,
  HttpRequestOptions,
  LoginCredentials,
  LogPort,
  NoopPlatformOptions,
  Platform,
  PrinterDevice,
  PrinterPort,
  RuntimePort,
  ShellPort,
  UpdateCheckResult,
  UpdaterPort,
} from "./port";
export { createNoopPlatform };

function hasNativeBridge(): boolean {
  const bridge = (globalThis as { __NATIVE_BRIDGE__?: NativeBridgeInternals }).__NATIVE_BRIDGE__;
  return typeof bridge?.invoke === "function";
}

/**
 * Chooses the platform once per page: the native adapter inside a shell
 * window, the offline platform anywhere else. The options serve only the
 * offline platform.
 */
export async function resolvePlatform(options: NoopPlatformOptions = {}): Promise<Platform> {
  if (!hasNativeBridge()) {
    return createNoopPlatform(options);
  }
  const { createNativePlatform } = await import("./native/index");
  return createNativePlatform();
}
