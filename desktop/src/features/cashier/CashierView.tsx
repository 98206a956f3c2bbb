import type { Platform } from "../../platform/port";

export interface CashierViewProps {
  readonly platform: Platform;
}

export function CashierView(_props: CashierViewProps) {
  return <div className="pos-layout" dir="rtl" />;
}
