import { TEXT } from '../core/messages';
import type { RecentPlaces } from './recentPlaces';
import { FolderIcon, TableIcon } from '../core/icons';
import { RecentPlacesLists } from './RecentPlacesLists';

interface EmptyStateProps {
  busy: boolean;
  recent: RecentPlaces;
  onOpenFile: () => void;
  onOpenFolder: () => void;
  onOpenRecentFile: (path: string) => void;
  onOpenRecentFolder: (path: string) => void;
}

export function EmptyState({ busy, recent, onOpenFile, onOpenFolder, onOpenRecentFile, onOpenRecentFolder }: EmptyStateProps) {
  return (
    <section className="empty-state">
      <div className="empty-state-tile">
        <TableIcon size={34} />
      </div>
      <h1>{TEXT.emptyHeading}</h1>
      <p>{TEXT.emptyText}</p>
      <div className="empty-state-actions">
        <button type="button" className="primary-button large" disabled={busy} onClick={onOpenFile}>
          <TableIcon size={18} />
          {TEXT.chooseQvd}
        </button>
        <button type="button" className="secondary-button large" disabled={busy} onClick={onOpenFolder}>
          <FolderIcon size={18} />
          {TEXT.chooseFolder}
        </button>
      </div>
      <p className="empty-state-note">{TEXT.emptyNote}</p>
      <RecentPlacesLists recent={recent} busy={busy} onOpenFile={onOpenRecentFile} onOpenFolder={onOpenRecentFolder} />
    </section>
  );
}
