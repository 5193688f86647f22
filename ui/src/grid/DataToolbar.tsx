// The grid's toolbar: what the result holds (fields shown, load mode, sort),
// export, the field-format switch and the pager.

import { CalendarIcon, DownloadIcon, TableIcon } from '../core/icons';
import { TEXT } from '../core/messages';
import type { QueryStatus, QvdSummary, RowsPage } from '../core/types';
import { EXPORT_TEXT } from '../export';
import { queryBadges } from '../viewer';
import type { RowTarget } from './gridPaging';
import { GridPager } from './GridPager';

interface DataToolbarProps {
  summary: QvdSummary;
  queryStatus: QueryStatus | null;
  /** The fields shown in the grid. */
  fieldCount: number;
  sortText: string | null;
  page: RowsPage | null;
  busy: boolean;
  goToRowRequest: number;
  onPage: (offset: number) => void;
  onGoToRow: (target: RowTarget) => void;
  onExport: () => void;
  fieldFormats: boolean;
  onFieldFormatsChange: (on: boolean) => void;
}

export function DataToolbar({
  summary,
  queryStatus,
  fieldCount,
  sortText,
  page,
  busy,
  goToRowRequest,
  onPage,
  onGoToRow,
  onExport,
  fieldFormats,
  onFieldFormatsChange,
}: DataToolbarProps) {
  return (
  <div className="data-toolbar">
    <div className="data-toolbar-info">
      <TableIcon size={18} />
      <strong>{TEXT.dataTitle}</strong>
      <span className="data-field-count">{TEXT.visibleOfFields(fieldCount, summary.fieldCount)}</span>
      {queryBadges(queryStatus, summary).map((badge) => (
        <span key={badge.className} className={badge.className} data-full-text={badge.text}>
          {badge.text}
        </span>
      ))}
      {queryStatus && sortText && (
        <span className="load-mode-badge sorted" data-full-text={sortText}>
          {sortText}
        </span>
      )}
    </div>
    <button type="button" className="secondary-button export-button" disabled={busy || !page} onClick={onExport}>
      <DownloadIcon size={16} />
      {EXPORT_TEXT.button}
    </button>
    <div className="pagination">
      <label className="field-formats-switch" title={TEXT.fieldFormatsHint}>
        <input
          type="checkbox"
          aria-label={TEXT.fieldFormats}
          checked={fieldFormats}
          onChange={(e) => onFieldFormatsChange(e.target.checked)}
        />
        <CalendarIcon size={16} />
        <span className="field-formats-text">{TEXT.fieldFormats}</span>
      </label>
      <GridPager page={page} busy={busy} goToRowRequest={goToRowRequest} onPage={onPage} onGoToRow={onGoToRow} />
    </div>
  </div>
  );
}
