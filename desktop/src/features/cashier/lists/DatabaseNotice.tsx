// The cashier's word on a till that cannot keep its sales: shown for as long
// as the page's database cannot be opened or written.
import { useSyncExternalStore } from "react";

import { databaseHealth } from "../../../store/db";

export const DATABASE_UNUSABLE_NOTICE =
  "⚠ تعذّر فتح قاعدة بيانات المحطة أو الكتابة فيها (قد يكون القرص ممتلئاً): لا تُحفظ المبيعات على هذا الجهاز، فلا يتم البيع إلا إذا استلمه الخادم. أبلغ الدعم الفني.";

export function DatabaseNotice() {
  const usable = useSyncExternalStore(databaseHealth.subscribe, databaseHealth.getUsable);
  if (usable) return null;
  return (
    <p
      role="alert"
      data-role="database-unusable"
      style={{
        margin: 0,
        background: "#fdecea",
        color: "#b3261e",
        border: "1px solid #f4c7c3",
        borderRadius: "var(--zq-radius)",
        padding: ".6rem 1rem",
        fontWeight: 700,
      }}
    >
      {DATABASE_UNUSABLE_NOTICE}
    </p>
  );
}
