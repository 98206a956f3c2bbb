export { isMoneyText, moneyTextSchema } from "./contract/primitives";
export type { MoneyText } from "./contract/primitives";

export interface Platform {
  readonly kind: "native" | "noop";
}

function hasNativeBridge(): boolean {
  return typeof window.__NATIVE_BRIDGE__?.invoke === "function";
}

export async function resolvePlatform(): Promise<Platform> {
  if (!hasNativeBridge()) {
    return { kind: "noop" };
  }
  const { createNativePlatform } = await import("./native/index");
  return createNativePlatform();
}
