// The link map's detail beside the drawing: what the selected application,
// folder or link holds, its figures and its QVD files, each of which opens.

import { useMemo } from 'react';
import { formatBytes, formatCount } from '../core/format';
import { selectionFigures, type SelectionDetail } from './linkMap';
import { MAP_TEXT } from './linkMapText';
import { showControls } from '../core/bidi';
import { Name } from '../core/Name';

const DETAIL_KIND_LABEL: Record<SelectionDetail['kind'], string> = {
  application: MAP_TEXT.detailApplication,
  folder: MAP_TEXT.detailFolder,
  link: MAP_TEXT.detailLink,
};

interface DetailPanelProps {
  detail: SelectionDetail;
  listed: number;
  onShowMore(): void;
  onShowAll(): void;
  onClose(): void;
  onOpen(path: string): void;
}

export function DetailPanel({ detail, listed, onShowMore, onShowAll, onClose, onOpen }: DetailPanelProps) {
  const figures = useMemo(() => selectionFigures(detail.entries), [detail.entries]);
  const total = detail.entries.length;
  const shown = Math.min(listed, total);
  return (
    <aside className="architecture-inline-detail">
      <header className="architecture-detail-header">
        <div className="architecture-detail-heading">
          <small>{DETAIL_KIND_LABEL[detail.kind]}</small>
          <h3 data-full-text={detail.title}>{detail.title}</h3>
        </div>
        <button type="button" className="architecture-detail-close" title={MAP_TEXT.closeDetailTitle} aria-label={MAP_TEXT.closeDetailTitle} onClick={onClose}>
          {MAP_TEXT.closeDetail}
        </button>
      </header>
      <dl className="architecture-detail-metrics">
        <div>
          <dt>{MAP_TEXT.metricFiles}</dt>
          <dd>{formatCount(figures.files)}</dd>
        </div>
        <div>
          <dt>{MAP_TEXT.metricRows}</dt>
          <dd>{formatCount(figures.rows)}</dd>
        </div>
        <div>
          <dt>{MAP_TEXT.metricSize}</dt>
          <dd>{formatBytes(figures.bytes)}</dd>
        </div>
        <div>
          <dt>{MAP_TEXT.metricFolders}</dt>
          <dd>{formatCount(figures.folders)}</dd>
        </div>
      </dl>
      <ul className="architecture-qvd-list">
        {detail.entries.slice(0, shown).map((entry) => (
          <li key={entry.path}>
            <button type="button" className="architecture-qvd-item" title={showControls(entry.path)} onClick={() => onOpen(entry.path)}>
              <span className="architecture-qvd-mark" aria-hidden="true">
                {MAP_TEXT.fileMark}
              </span>
              <span className="architecture-qvd-name">
                <strong>
                  <Name text={entry.fileName} />
                </strong>
                <span>
                  <Name text={MAP_TEXT.fileLocation(entry.folder === '' ? MAP_TEXT.rootFolder : entry.folder, entry.tableName === '' ? MAP_TEXT.unnamedTable : entry.tableName)} />
                </span>
              </span>
              <span className="architecture-qvd-figures">{MAP_TEXT.fileFigures(entry.rowCount, formatBytes(entry.fileSize))}</span>
              <span className="architecture-qvd-chevron" aria-hidden="true">
                {MAP_TEXT.fileChevron}
              </span>
            </button>
          </li>
        ))}
      </ul>
      {shown < total && (
        <div className="architecture-detail-actions">
          <span>{MAP_TEXT.listed(shown, total)}</span>
          <button type="button" className="secondary-button" onClick={onShowMore}>
            {MAP_TEXT.showMore}
          </button>
          <button type="button" className="secondary-button" onClick={onShowAll}>
            {MAP_TEXT.showAll}
          </button>
        </div>
      )}
    </aside>
  );
}
