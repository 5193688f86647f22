import type { CatalogResult, QvdSummary } from '../core/types';
import { TEXT } from '../core/messages';
import { ChevronLeftIcon, CloseIcon, DatabaseIcon, FolderIcon, TableIcon } from '../core/icons';
import { showControls } from '../core/bidi';
import { Name } from '../core/Name';
import { RecentMenu } from './RecentMenu';
import type { RecentPlaces } from './recentPlaces';

interface TopBarProps {
  summary: QvdSummary | null;
  catalog: CatalogResult | null;
  busy: boolean;
  opening: boolean;
  scanning: boolean;
  onOpenFile: () => void;
  onOpenFolder: () => void;
  onCloseFile: () => void;
  recent: RecentPlaces;
  onOpenRecentFile: (path: string) => void;
  onOpenRecentFolder: (path: string) => void;
}

export function TopBar(props: TopBarProps) {
  const { summary, catalog, busy, opening, scanning, onOpenFile, onOpenFolder, onCloseFile } = props;
  return (
    <header className="topbar">
      <div className="brand">
        <span className="brand-mark">
          <DatabaseIcon size={20} />
        </span>
        <span className="brand-name">{TEXT.productName}</span>
        <span className="preview-badge">{TEXT.previewBadge}</span>
      </div>

      <div className="file-context">
        {summary ? (
          <>
            <div className="file-heading">
              <strong className="file-name">
                <Name text={summary.fileName} />
              </strong>
              <span className="file-path" title={showControls(summary.path)}>
                <Name text={summary.path} />
              </span>
            </div>
            {catalog ? (
              <button type="button" className="back-to-catalog" onClick={onCloseFile}>
                <ChevronLeftIcon size={16} />
                {TEXT.backToCatalog}
              </button>
            ) : (
              <button type="button" className="icon-button" title={TEXT.closeFile} aria-label={TEXT.closeFile} onClick={onCloseFile}>
                <CloseIcon size={16} />
              </button>
            )}
          </>
        ) : catalog ? (
          <div className="file-heading">
            <strong className="file-name">
              <Name text={catalog.rootName} />
            </strong>
            <span className="file-path" title={showControls(catalog.rootPath)}>
              <Name text={catalog.rootPath} />
            </span>
          </div>
        ) : (
          <span className="muted">{TEXT.tagline}</span>
        )}
      </div>

      <div className="topbar-actions">
        <button type="button" className="topbar-secondary" disabled={busy} onClick={onOpenFolder}>
          <FolderIcon size={17} />
          {scanning ? TEXT.scanning : TEXT.openFolder}
        </button>
        <button type="button" className="primary-button" disabled={busy} onClick={onOpenFile}>
          <TableIcon size={17} />
          {opening ? TEXT.opening : TEXT.openQvd}
        </button>
        <RecentMenu recent={props.recent} busy={busy} onOpenFile={props.onOpenRecentFile} onOpenFolder={props.onOpenRecentFolder} />
      </div>
    </header>
  );
}
