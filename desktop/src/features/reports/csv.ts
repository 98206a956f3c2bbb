/** One field as the file holds it: inner double quotes doubled, the whole enclosed in double quotes. */
function quoteField(field: string): string {
  return `"${field.replaceAll('"', '""')}"`;
}

/**
 * The text of a CSV file: every field quoted, fields joined by commas, rows by
 * a line feed alone with none after the last row, and a byte-order mark in
 * front so that spreadsheet programs read the Arabic text as UTF-8.
 */
export function toCsv(rows: readonly (readonly string[])[]): string {
  return "\uFEFF" + rows.map((row) => row.map(quoteField).join(",")).join("\n");
}

/** Offers the rows as a CSV file download under the given file name. */
export function exportCsv(fileName: string, rows: readonly (readonly string[])[]): void {
  const blob = new Blob([toCsv(rows)], { type: "text/csv;charset=utf-8;" });
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  document.body.appendChild(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(url);
}
