// What the page knows of its link to the back-office server, learnt from the
// outcome of every request that goes through the HTTP port and from the
// sign-in: the frame's connection badge shows it, and the sale outbox sends
// when it changes for the better.
import type { AuthPort, HttpFailure, HttpPort, Platform } from "../platform/port";

/**
 * - "online": the last request was answered (or nothing has failed yet);
 * - "unreachable": the last request got no answer (network failure, time
 *   limit) or a server error (5xx);
 * - "signed-out": a request was answered 401, which ended the session; only
 *   a sign-in leaves this state.
 */
export type ConnectionState = "online" | "unreachable" | "signed-out";

/** What happened, for those who act on it. */
export type ConnectionEvent =
  | { readonly kind: "answered"; readonly previous: ConnectionState }
  | { readonly kind: "signed-in" }
  | { readonly kind: "failed" }
  | { readonly kind: "unauthorised" };

type Listener = () => void;
type EventListener = (event: ConnectionEvent) => void;

/** The status of a failed request, when the server answered one. */
export function failureStatus(error: unknown): number | undefined {
  const status = (error as Partial<HttpFailure> | null | undefined)?.status;
  return typeof status === "number" ? status : undefined;
}

/** True when the request's 2xx answer was not JSON: the server answered all the same. */
export function isUnreadableAnswer(error: unknown): boolean {
  return (error as Partial<HttpFailure> | null | undefined)?.name === "SyntaxError";
}

/** True when a request bound to a store and server was never made: nothing was asked of the server. */
export function isNotSent(error: unknown): boolean {
  return (error as Partial<HttpFailure> | null | undefined)?.name === "NotSentError";
}

/**
 * The `message` of the server's error envelope ({"error": ..., "message": ...}),
 * trimmed; null when the body is no such envelope or its message is blank.
 */
export function envelopeMessageOf(body: string | undefined): string | null {
  try {
    const envelope: unknown = JSON.parse(body ?? "");
    const message = (envelope as { message?: unknown } | null)?.message;
    if (typeof envelope === "object" && typeof message === "string" && message.trim() !== "") return message.trim();
  } catch {
    // Not JSON: no message to show.
  }
  return null;
}

/**
 * What the server said when it refused a request: the `message` of its
 * error envelope; without one, the status. Never the raw body, which may be
 * JSON or a proxy's page.
 */
export function serverMessageOf(status: number | undefined, body: string | undefined): string {
  const message = envelopeMessageOf(body);
  if (message !== null) return message;
  return status === undefined ? "رفض الخادم الطلب دون ذكر السبب" : `رفض الخادم الطلب دون ذكر السبب (رمز الحالة ${status})`;
}

/**
 * What a sale request's outcome says of the sales endpoint (`error`
 * undefined for the server's own 2xx answer): "answered" for any answer of
 * the server but a 5xx (a refusal, 401, 408 and 429 included); "silent" for
 * no answer, the time limit, a 5xx or an answer that is not the server's (a
 * redirect, a 2xx that is no JSON object); "not-sent" for a request that
 * never left.
 */
export function saleAnswer(error?: unknown): "answered" | "silent" | "not-sent" {
  if (error === undefined) return "answered";
  if (isNotSent(error)) return "not-sent";
  const status = failureStatus(error);
  return status !== undefined && status < 500 ? "answered" : "silent";
}

export class Connection {
  #state: ConnectionState = "online";
  #salesSilent = false;
  readonly #listeners = new Set<Listener>();
  readonly #eventListeners = new Set<EventListener>();

  get state(): ConnectionState {
    return this.#state;
  }

  /** For `useSyncExternalStore`. */
  readonly subscribe = (listener: Listener): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  readonly getState = (): ConnectionState => this.#state;

  /**
   * True from a request that got no answer (any request: a scan, a search,
   * a sale) until a sale request is answered: until then the checkout does
   * not wait for the sales endpoint. Other requests answered do not end it,
   * as a server may answer searches while its sales hang.
   */
  get salesSilent(): boolean {
    return this.#salesSilent;
  }

  /** Sorts a sale request's outcome, besides `report`: only a sale answered ends `salesSilent`. */
  reportSale(error?: unknown): void {
    const answer = saleAnswer(error);
    if (answer !== "not-sent") this.#salesSilent = answer === "silent";
  }

  onEvent(listener: EventListener): () => void {
    this.#eventListeners.add(listener);
    return () => this.#eventListeners.delete(listener);
  }

  /** A request that was answered 2xx (or with a 4xx other than 401). */
  answered(): void {
    const previous = this.#state;
    if (previous !== "signed-out") this.#set("online");
    this.#emit({ kind: "answered", previous });
  }

  failed(): void {
    this.#salesSilent = true;
    if (this.#state !== "signed-out") this.#set("unreachable");
    this.#emit({ kind: "failed" });
  }

  unauthorised(): void {
    this.#set("signed-out");
    this.#emit({ kind: "unauthorised" });
  }

  signedIn(): void {
    this.#set("online");
    this.#emit({ kind: "signed-in" });
  }

  /** Sorts a request's outcome: `error` undefined for a success. A request that never left tells nothing. */
  report(error?: unknown): void {
    if (isNotSent(error)) return;
    if (error === undefined || isUnreadableAnswer(error)) {
      this.answered();
      return;
    }
    const status = failureStatus(error);
    if (status === 401) this.unauthorised();
    else if (status === undefined || status >= 500) this.failed();
    else this.answered();
  }

  #set(next: ConnectionState): void {
    if (next === this.#state) return;
    this.#state = next;
    for (const listener of [...this.#listeners]) listener();
  }

  #emit(event: ConnectionEvent): void {
    for (const listener of [...this.#eventListeners]) {
      try {
        listener(event);
      } catch {
        // One listener's fault is not the request's.
      }
    }
  }
}

/** A sale's 2xx answer that is not the server's JSON object. */
const NOT_THE_SERVERS = Object.freeze({ name: "UnexpectedAnswerError" });

/** The page's one connection record. */
export const connection = new Connection();

/** A request that carries an Idempotency-Key is a sale: every sale request does, and nothing else. */
function isSaleRequest(options: Parameters<HttpPort["request"]>[1]): boolean {
  return options?.headers?.["Idempotency-Key"] !== undefined;
}

/**
 * The platform with its HTTP port and sign-in reporting to `watcher`; every
 * other port is handed on as it is.
 */
export function watchConnection(platform: Platform, watcher: Connection = connection): Platform {
  const { http, auth } = platform;
  const watchedHttp: HttpPort = {
    async request<T>(...args: Parameters<HttpPort["request"]>): Promise<T> {
      const sale = isSaleRequest(args[1]);
      try {
        const answer = await http.request<T>(...args);
        // A sale's 2xx counts only as the server's own JSON object.
        if (sale) watcher.reportSale(typeof answer === "object" && answer !== null && !Array.isArray(answer) ? undefined : NOT_THE_SERVERS);
        watcher.report();
        return answer;
      } catch (error) {
        if (sale) watcher.reportSale(error);
        watcher.report(error);
        throw error;
      }
    },
  };
  const watchedAuth: AuthPort = {
    getSession: () => auth.getSession(),
    logout: () => auth.logout(),
    switchBranch: (branch) => auth.switchBranch(branch),
    switchRegister: (register) => auth.switchRegister(register),
    async login(credentials) {
      const session = await auth.login(credentials);
      watcher.signedIn();
      return session;
    },
  };
  return Object.freeze({ ...platform, http: watchedHttp, auth: watchedAuth });
}
