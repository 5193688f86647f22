import type { ApplicationAlias } from '../catalog';
import { MAP_TEXT } from './linkMapText';
import type { FolderLevel } from './linkMap';
import type { CatalogEntry } from '../core/types';
import { ArchitectureView } from './ArchitectureView';

interface MapViewProps {
  /** The inventory selection when there is one, otherwise the search result. */
  entries: CatalogEntry[];
  selectedCount: number;
  onShowWholeCatalog(): void;
  applicationAliases: ApplicationAlias[];
  level: FolderLevel;
  onLevelChange(level: FolderLevel): void;
  onOpen(path: string): void;
}

export function MapView({ entries, selectedCount, onShowWholeCatalog, applicationAliases, level, onLevelChange, onOpen }: MapViewProps) {
  return (
    <section className="map-view">
      <header className="map-toolbar card">
        <div className="map-toolbar-title">
          <h2>{MAP_TEXT.toolbarTitle}</h2>
          <p>{MAP_TEXT.toolbarText}</p>
        </div>
        <div className="map-toolbar-note">
          <strong>{MAP_TEXT.toolbarNoteTitle}</strong>
          <span>{MAP_TEXT.toolbarNoteText}</span>
        </div>
      </header>
      {selectedCount > 0 && (
        <div className="map-selection-scope">
          <span className="map-selection-check" aria-hidden="true">
            {MAP_TEXT.scopeCheck}
          </span>
          <div className="map-selection-text">
            <strong>{MAP_TEXT.scopeTitle(selectedCount)}</strong>
            <span>{MAP_TEXT.scopeText}</span>
          </div>
          <button type="button" className="secondary-button" onClick={onShowWholeCatalog}>
            {MAP_TEXT.showWholeCatalog}
          </button>
        </div>
      )}
      <ArchitectureView items={entries} applicationAliases={applicationAliases} level={level} onLevelChange={onLevelChange} onOpen={onOpen} />
    </section>
  );
}
