/// <reference types="vite/client" />

/** What the page knows of the shell's command bridge before it trusts it. */
interface NativeBridgeInternals {
  invoke?: unknown;
}

interface Window {
  __NATIVE_BRIDGE__?: NativeBridgeInternals;
}
