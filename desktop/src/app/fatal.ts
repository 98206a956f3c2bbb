/** What the user is shown of a failure; the error's own text never is. */
export interface FatalInfo {
  readonly code: string;
  readonly requestId: string | null;
}

export function toFatalInfo(_error: unknown): FatalInfo {
  return { code: "unknown", requestId: null };
}
