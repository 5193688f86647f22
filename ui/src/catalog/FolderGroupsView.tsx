import { useMemo, useState } from 'react';
import { APPLICATIONS_TEXT as T } from './applicationsText';
import { creatorDisplayName, type ApplicationAlias } from './appIdentity';
import { FOLDER_INDENT_PX, folderProducers, groupFigures, groupFolders, shownProducers, type FolderGroup } from './catalogGroups';
import { formatBytes } from '../core/format';
import type { CatalogEntry, CatalogFolder } from '../core/types';
import { FolderIcon, MapIcon } from '../core/icons';
import { showControls } from '../core/bidi';
import { Name } from '../core/Name';

interface FolderGroupsViewProps {
  /** The search result, in catalogue order. */
  entries: CatalogEntry[];
  folders: CatalogFolder[];
  aliases: ApplicationAlias[];
  onOpenQvd(path: string): void;
  /** Makes these paths the map selection and switches to the map. */
  onShowGroup(paths: string[]): void;
}

/** The catalogue by storage folder; folders without a matching QVD are left out. */
export function FolderGroupsView({ entries, folders, aliases, onOpenQvd, onShowGroup }: FolderGroupsViewProps) {
  const groups = useMemo(() => groupFolders(entries, folders), [entries, folders]);
  return (
    <section className="folder-groups">
      {groups.map((group) => (
        <FolderCard key={group.folder.relativePath} group={group} aliases={aliases} onOpenQvd={onOpenQvd} onShowGroup={onShowGroup} />
      ))}
    </section>
  );
}

interface FolderCardProps {
  group: FolderGroup;
  aliases: ApplicationAlias[];
  onOpenQvd(path: string): void;
  onShowGroup(paths: string[]): void;
}

function FolderCard({ group, aliases, onOpenQvd, onShowGroup }: FolderCardProps) {
  const { folder, entries, level } = group;
  const figures = useMemo(() => groupFigures(entries), [entries]);
  const producers = useMemo(() => folderProducers(entries), [entries]);
  const { shown, more } = shownProducers(producers);

  return (
    <article className="folder-group card" style={{ marginLeft: level * FOLDER_INDENT_PX }}>
      <header className="folder-group-head">
        <span className="folder-mark" aria-hidden="true">
          <FolderIcon size={18} />
        </span>
        <div className="folder-title">
          <h3 data-full-text={showControls(folder.path)}>
            <Name text={folder.relativePath || T.rootFolder} />
          </h3>
          <span>
            <Name text={folder.name} />
          </span>
        </div>
        <div className="folder-summary">
          <strong>{T.folderHeadline(entries.length, producers.length)}</strong>
          <span>{T.folderSizeLine(figures.rowSum, formatBytes(figures.sizeSum))}</span>
        </div>
      </header>

      <div className="folder-app-sources">
        <span className="folder-app-sources-label">{T.writtenBy}</span>
        {shown.map((key) => (
          <span key={key} className="folder-app-pill" data-full-text={showControls(creatorDisplayName(key, aliases))}>
            <Name text={creatorDisplayName(key, aliases)} />
          </span>
        ))}
        {more > 0 && <span className="folder-app-more">{T.moreProducers(more)}</span>}
        <button type="button" className="folder-links-button" onClick={() => onShowGroup(entries.map((e) => e.path))}>
          <MapIcon size={16} />
          {T.showFolderLinks}
        </button>
      </div>

      <FolderEntries entries={entries} onOpenQvd={onOpenQvd} />
    </article>
  );
}

// Built only while open: a folder can hold thousands of files.
function FolderEntries({ entries, onOpenQvd }: { entries: CatalogEntry[]; onOpenQvd(path: string): void }) {
  const [open, setOpen] = useState(false);
  return (
    <details className="catalog-collapsible-list folder" onToggle={(e) => setOpen(e.currentTarget.open)}>
      <summary>{T.showFolderQvds(entries.length)}</summary>
      {open && (
        <div className="folder-qvd-grid">
          {entries.map((entry) => (
            <button key={entry.path} type="button" className="folder-qvd" title={showControls(entry.path)} onClick={() => onOpenQvd(entry.path)}>
              <span className="folder-qvd-mark" aria-hidden="true">
                {T.qvdMark}
              </span>
              <span className="folder-qvd-text">
                <strong>
                  <Name text={entry.fileName} />
                </strong>
                <span>
                  <Name text={T.tableLine(entry.tableName || T.noTableName, entry.fieldCount)} />
                </span>
              </span>
              <span className="folder-qvd-open" aria-hidden="true">
                {T.openMark}
              </span>
            </button>
          ))}
        </div>
      )}
    </details>
  );
}
