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

/**
 * Why an address is refused, as the one who typed it needs to hear it:
 * - "missing": nothing but blanks;
 * - "scheme": it does not begin with http:// or https:// ("pos.example.com/api/v1",
 *   "localhost:8080", "ftp://…");
 * - "unparsable": an http(s) address that cannot be read ("https://exa mple.com");
 * - "credentials": a user name or password in it;
 * - "query": a query, an empty one ("…/?") included, which the shell refuses when it saves;
 * - "insecure": plain http to a host other than the loopback names.
 */
export type AddressProblem = "missing" | "scheme" | "unparsable" | "credentials" | "query" | "insecure";

function parses(text: string): boolean {
  try {
    new URL(text);
    return true;
  } catch {
    return false;
  }
}

/**
 * The problem of an address that the gate, or the shell when it saves,
 * refuses; null for one both take. The rules are the gate's, told apart.
 */
export function addressProblem(raw: string | null | undefined): AddressProblem | null {
  const text = typeof raw === "string" ? raw.trim() : "";
  if (text === "") return "missing";

  let url: URL;
  try {
    url = new URL(text);
  } catch {
    // A host and path with no scheme before them would be read with one.
    if (/^https?:/i.test(text)) return "unparsable";
    return parses(`https://${text}`) ? "scheme" : "unparsable";
  }
  const secure = url.protocol === "https:";
  if (!secure && url.protocol !== "http:") return "scheme";
  if (url.hostname === "") return "unparsable";
  if (url.username !== "" || url.password !== "") return "credentials";
  // The serialised address keeps a "?" of an empty query; a "?" in the path or the fragment is escaped or after "#".
  if (url.search !== "" || url.href.split("#")[0]!.includes("?")) return "query";
  if (!secure && !LOOPBACK_HOSTS.has(stripBracket(url.hostname))) return "insecure";
  return null;
}
