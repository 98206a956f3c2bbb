import type { AuthSession } from "../platform";

/** A cashier signed in to the Riyadh store's main branch, on register `reg_1`. */
export const RIYADH_CASHIER: AuthSession = {
  token: "t",
  user: { id: "u1", name: "سارة", email: "s@x", role: "cashier", permissions: [] },
  tenant: { id: "t_riyadh", name: "متجر الرياض", subdomain: "riyadh" },
  branch: { id: "br_main", name: "الفرع الرئيسي" },
  register: { id: "reg_1", name: "كاشير 1" },
};

/** An answer outside 200 to 299 as the HTTP port fails with it: its status and whole body, with the port's message. */
export const httpFailure = (status: number, body = "") =>
  Object.assign(new Error(`HTTP Error ${status}: ${body}`), { status, body });
