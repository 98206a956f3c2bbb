/** What the check of the saved server address found. */
export type BootState =
  | { readonly status: "checking" }
  | { readonly status: "ok"; readonly apiBaseUrl: string }
  | { readonly status: "missing" }
  | { readonly status: "invalid" }
  | { readonly status: "insecure" };

export type BootStatus = BootState["status"];
