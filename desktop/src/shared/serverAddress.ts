// What the server-address screens say when an address is not saved: the
// boot screen's form and the settings screen tell the reason under the field.
import { addressProblem, type AddressProblem } from "../platform/runtime";

const NOT_SAVED = "لم يُحفظ عنوان الخادم: ";
/** Keeps "https://" and "http://" in their own order inside a right-to-left line. */
const LRM = "\u200E";

const REASONS: Readonly<Record<AddressProblem, string>> = {
  missing: "لم يُكتب أي عنوان.",
  scheme: `يجب أن يبدأ بـ https://${LRM} (أو بـ http://${LRM} لخادم على هذا الجهاز نفسه).`,
  unparsable: "تعذّرت قراءته، فتحقّق من كتابته.",
  credentials: "يجب ألّا يحمل اسم مستخدم أو كلمة مرور.",
  query: "يجب ألّا يحمل استعلاماً (علامة ? وما بعدها).",
  insecure: `لا يُقبل http://${LRM} إلا لخادم على هذا الجهاز نفسه؛ اكتب العنوان بـ https://${LRM}.`,
};

/** The line for an address the rules refuse, with its reason; null for an address they take. */
export function addressRefusalText(raw: string): string | null {
  const problem = addressProblem(raw);
  return problem === null ? null : NOT_SAVED + REASONS[problem];
}

/** The line for an address the rules take but that the workstation could not save. */
export const ADDRESS_NOT_SAVED_TEXT = `${NOT_SAVED}تعذّر حفظه على هذا الجهاز.`;
