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

/** Server addresses the rules refuse, each with the line the address screens show for it. */
export const REFUSED_ADDRESSES: readonly (readonly [address: string, shown: string])[] = [
  ["pos.example.com/api/v1", "لم يُحفظ عنوان الخادم: يجب أن يبدأ بـ https://\u200E (أو بـ http://\u200E لخادم على هذا الجهاز نفسه)."],
  ["localhost:8080", "لم يُحفظ عنوان الخادم: يجب أن يبدأ بـ https://\u200E (أو بـ http://\u200E لخادم على هذا الجهاز نفسه)."],
  ["ftp://pos.example.com", "لم يُحفظ عنوان الخادم: يجب أن يبدأ بـ https://\u200E (أو بـ http://\u200E لخادم على هذا الجهاز نفسه)."],
  ["http://pos.example.com/api/v1", "لم يُحفظ عنوان الخادم: لا يُقبل http://\u200E إلا لخادم على هذا الجهاز نفسه؛ اكتب العنوان بـ https://\u200E."],
  ["http://192.168.1.20:8080", "لم يُحفظ عنوان الخادم: لا يُقبل http://\u200E إلا لخادم على هذا الجهاز نفسه؛ اكتب العنوان بـ https://\u200E."],
  ["https://admin:secret@pos.example.com", "لم يُحفظ عنوان الخادم: يجب ألّا يحمل اسم مستخدم أو كلمة مرور."],
  ["https://pos.example.com/api/v1?store=1", "لم يُحفظ عنوان الخادم: يجب ألّا يحمل استعلاماً (علامة ? وما بعدها)."],
  ["https://pos.example.com/?", "لم يُحفظ عنوان الخادم: يجب ألّا يحمل استعلاماً (علامة ? وما بعدها)."],
  ["https://exa mple.com", "لم يُحفظ عنوان الخادم: تعذّرت قراءته، فتحقّق من كتابته."],
  ["http://[::1", "لم يُحفظ عنوان الخادم: تعذّرت قراءته، فتحقّق من كتابته."],
];
