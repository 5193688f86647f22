import { formatBytes, formatCount } from '../format';
import { TEXT } from '../messages';
import type { QvdSummary } from '../types';

export function tableTitle(summary: QvdSummary): string {
  return summary.tableName === '' ? TEXT.unnamedTable : summary.tableName;
}

export function countsLine(summary: QvdSummary): string {
  return `${tableTitle(summary)} · ${formatCount(summary.rowCount)} ${TEXT.rows} · ${summary.fieldCount} ${TEXT.fields}`;
}

// A short card about the open file until the document view takes its place.
export function DocumentSummary({ summary }: { summary: QvdSummary }) {
  return (
    <section className="document-summary card">
      <h2>{tableTitle(summary)}</h2>
      <p className="document-counts">{countsLine(summary)}</p>
      <p className="document-size">{formatBytes(summary.fileSize)}</p>
    </section>
  );
}
