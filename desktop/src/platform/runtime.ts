export type RuntimeConfigResult =
  | { readonly ok: true; readonly apiBaseUrl: string }
  | { readonly ok: false; readonly reason: "missing" | "invalid" | "insecure" };

/** The hosts to which plain http is allowed. */
export const LOOPBACK_HOSTS: ReadonlySet<string> = new Set(["localhost", "127.0.0.1", "::1"]);

function stripBracket(host: string): string {
  return host.startsWith("[") && host.endsWith("]") ? host.slice(1, -1) : host;
}

/**
 * The one gate through which a server address enters the application:
 * https anywhere, plain http only to the loopback host, no credentials and
 * no query. The accepted address is the parsed origin and path, less one
 * trailing "/". Never throws.
 */
export function parseRuntimeConfig(raw: string | null | undefined): RuntimeConfigResult {
  const text = typeof raw === "string" ? raw.trim() : "";
  if (text === "") return { ok: false, reason: "missing" };

  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return { ok: false, reason: "invalid" };
  }
  const secure = url.protocol === "https:";
  if (!secure && url.protocol !== "http:") return { ok: false, reason: "invalid" };
  if (url.hostname === "") return { ok: false, reason: "invalid" };
  if (url.username !== "" || url.password !== "") return { ok: false, reason: "invalid" };
  if (url.search !== "") return { ok: false, reason: "invalid" };
  if (!secure && !LOOPBACK_HOSTS.has(stripBracket(url.hostname))) return { ok: false, reason: "insecure" };

  const path = url.pathname.endsWith("/") ? url.pathname.slice(0, -1) : url.pathname;
  return { ok: true, apiBaseUrl: `${url.origin}${path}` };
}
