export function CustomerDisplayView() {
  return <div dir="rtl" />;
}
