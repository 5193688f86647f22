import { TEXT } from '../core/messages';
import { fileNameOf } from '../core/paths';
import type { RecentPlaces } from './recentPlaces';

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

interface RecentPlacesListsProps {
  recent: RecentPlaces;
  busy: boolean;
  onOpenFile: (path: string) => void;
  onOpenFolder: (path: string) => void;
}

/** The recent files and folders, each a button that opens it again; nothing when there are none. */
export function RecentPlacesLists({ recent, busy, onOpenFile, onOpenFolder }: RecentPlacesListsProps) {
  if (recent.files.length === 0 && recent.folders.length === 0) return null;
  return (
    <div className="recent-places">
      <RecentList heading={TEXT.recentFiles} paths={recent.files} busy={busy} onOpen={onOpenFile} />
      <RecentList heading={TEXT.recentFolders} paths={recent.folders} busy={busy} onOpen={onOpenFolder} />
    </div>
  );
}
