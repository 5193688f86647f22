import { TEXT } from '../messages';
import { fileNameOf } from '../paths';
import type { RecentPlaces } from '../recentPlaces';
import { FolderIcon, TableIcon } from './icons';

interface EmptyStateProps {
  busy: boolean;
  recent: RecentPlaces;
  onOpenFile: () => void;
  onOpenFolder: () => void;
  onOpenRecentFile: (path: string) => void;
  onOpenRecentFolder: (path: string) => void;
}

function RecentList({ heading, paths, busy, onOpen }: { heading: string; paths: string[]; busy: boolean; onOpen: (path: string) => void }) {
  if (paths.length === 0) return null;
  return (
    <div className="recent-list">
      <h2>{heading}</h2>
      <ul>
        {paths.map((path) => (
          <li key={path}>
            <button type="button" className="recent-place" disabled={busy} title={path} onClick={() => onOpen(path)}>
              <span className="recent-place-name">{fileNameOf(path.replace(/[\\/]+$/, '') || path)}</span>
              <span className="recent-place-path">{path}</span>
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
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
      {(recent.files.length > 0 || recent.folders.length > 0) && (
        <div className="recent-places">
          <RecentList heading={TEXT.recentFiles} paths={recent.files} busy={busy} onOpen={onOpenRecentFile} />
          <RecentList heading={TEXT.recentFolders} paths={recent.folders} busy={busy} onOpen={onOpenRecentFolder} />
        </div>
      )}
    </section>
  );
}
