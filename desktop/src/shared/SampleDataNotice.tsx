// The line at the top of a back-office screen that works on fixed sample
// data, so nobody takes its figures for the store's.
import type { CSSProperties } from "react";

export const SAMPLE_DATA_TEXT = "بيانات تجريبية للعرض فقط — ليست بيانات متجرك ولا مبيعاته الفعلية";

/** What the name of a file exported from sample data starts with. */
export const SAMPLE_FILE_PREFIX = "sample_data_";

const NOTICE: CSSProperties = {
  margin: 0,
  background: "#fff7e6",
  color: "#8a4b00",
  border: "1px solid #f5c97a",
  borderRadius: "var(--zq-radius)",
  padding: ".45rem 1rem",
  fontWeight: 600,
  flexShrink: 0,
};

export function SampleDataNotice({ style }: { readonly style?: CSSProperties }) {
  return (
    <p role="note" data-role="sample-data" style={style === undefined ? NOTICE : { ...NOTICE, ...style }}>
      {SAMPLE_DATA_TEXT}
    </p>
  );
}
