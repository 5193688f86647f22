import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import {
  readStoredAliases,
  readStoredBaseUrl,
  writeStoredAliases,
  writeStoredBaseUrl,
  type ApplicationAlias,
} from './appIdentity';
import {
  catalogTotals,
  buildSearchIndex,
  duplicateEntries,
  filterCounts,
  listedResult,
  mapEntries,
  searchEntries,
  selectedEntries,
  staleCutoff,
  toggledPath,
  type CatalogView,
  type InventoryFilter,
  type InventorySort,
} from './catalogInventory';
import { CATALOG_TEXT, WORKFLOW } from './catalogText';
import { recallCatalogView, rememberCatalogView } from './catalogViewMemory';
import type { FolderLevel } from '../linkMap';
import { formatBytes, formatCount } from '../core/format';
import type { CatalogResult } from '../core/types';
import { ApplicationsView } from './ApplicationsView';
import { FolderGroupsView } from './FolderGroupsView';
import { FolderIcon, RefreshIcon, SearchIcon } from '../core/icons';
import { MapView } from '../linkMap';
import { QvdInventory } from './QvdInventory';
import { showControls } from '../core/bidi';
import { Name } from '../core/Name';

export interface CatalogPanelProps {
  catalog: CatalogResult;
  activeView: CatalogView;
  scanning: boolean;
  selectedQvdPaths: ReadonlySet<string>;
  onSelectionChange: (paths: ReadonlySet<string>) => void;
  onOpenQvd: (path: string) => void;
  onRefresh: () => void;
  onChooseFolder: () => void;
  onOpenExternal: (url: string) => void;
  onShowMap: () => void;
}

// The scanned folder: its header, totals, unreadable files, the workflow
// guide and the active view. Settings of the producers view are read from
// storage each time the panel comes on screen and written on every change;
// the views' own settings and scroll positions outlive a file opened from
// the catalogue (catalogViewMemory). Another folder is another panel, so
// its first frame is drawn with the settings last left there.
export function CatalogPanel(props: CatalogPanelProps) {
  return <FolderPanel key={props.catalog.rootPath} {...props} />;
}

function FolderPanel(props: CatalogPanelProps) {
  const { catalog, activeView, scanning, selectedQvdPaths, onSelectionChange, onShowMap } = props;
  const rootPath = catalog.rootPath;
  const [recalled] = useState(() => recallCatalogView(rootPath));
  const [search, setSearch] = useState(recalled.search);
  const [filter, setFilter] = useState<InventoryFilter>(recalled.filter);
  const [sort, setSort] = useState<InventorySort>(recalled.sort);
  const [staleDays, setStaleDays] = useState(recalled.staleDays);
  const [mapLevel, setMapLevel] = useState<FolderLevel>(recalled.mapLevel);
  const scrollTops = useRef(recalled.scrollTops);
  const [copiedKey, setCopiedKey] = useState<string | null>(null);
  const [aliases, setAliases] = useState<ApplicationAlias[]>(() => readStoredAliases());
  const [baseUrl, setBaseUrl] = useState<string>(() => readStoredBaseUrl());
  const scrollFrame = useRef<HTMLDivElement>(null);

  // Written once right after reading (so unreadable data is replaced) and after every change.
  useEffect(() => writeStoredAliases(aliases), [aliases]);
  useEffect(() => writeStoredBaseUrl(baseUrl), [baseUrl]);
  useEffect(() => {
    rememberCatalogView(rootPath, { search, filter, sort, staleDays, mapLevel, scrollTops: scrollTops.current });
  }, [rootPath, search, filter, sort, staleDays, mapLevel]);

  // Each view opens where it was when last left, or at its top. A frame
  // just drawn is at its top already: setting it would lay out the whole
  // new panel at once, before the lists have cut themselves to the view.
  const frameShown = useRef(false);
  useLayoutEffect(() => {
    const frame = scrollFrame.current;
    const top = scrollTops.current[activeView] ?? 0;
    if (frame && (frameShown.current || top !== 0)) frame.scrollTop = top;
    frameShown.current = true;
  }, [activeView]);
  const onScroll = useCallback(() => {
    const frame = scrollFrame.current;
    if (frame) scrollTops.current = { ...scrollTops.current, [activeView]: frame.scrollTop };
    rememberCatalogView(rootPath, { ...recallCatalogView(rootPath), scrollTops: scrollTops.current });
  }, [rootPath, activeView]);

  const entries = catalog.qvds;
  const searchIndex = useMemo(() => buildSearchIndex(entries), [entries]);
  const searchResult = useMemo(() => searchEntries(entries, search, aliases, searchIndex), [entries, search, aliases, searchIndex]);
  const duplicates = useMemo(() => duplicateEntries(entries), [entries]);
  const totals = useMemo(() => catalogTotals(entries), [entries]);
  const { counts, listed } = useMemo(() => {
    const cutoff = staleCutoff(Date.now(), staleDays);
    return {
      counts: filterCounts(searchResult, duplicates, cutoff),
      listed: listedResult(searchResult, filter, sort, duplicates, cutoff),
    };
  }, [searchResult, duplicates, filter, sort, staleDays]);
  const selected = useMemo(() => selectedEntries(entries, selectedQvdPaths), [entries, selectedQvdPaths]);

  const showGroup = useCallback(
    (paths: string[]) => {
      onSelectionChange(new Set(paths));
      onShowMap();
    },
    [onSelectionChange, onShowMap],
  );
  const toggleSelected = useCallback(
    (path: string) => onSelectionChange(toggledPath(selectedQvdPaths, path)),
    [onSelectionChange, selectedQvdPaths],
  );

  const guide = WORKFLOW[activeView];
  return (
    <section className="catalog-panel">
      <header className="catalog-toolbar">
        <div className="catalog-title">
          <small>{CATALOG_TEXT.panelLabel}</small>
          <h2>{catalog.rootName}</h2>
          <span className="catalog-root-path" data-full-text={catalog.rootPath}>
            {catalog.rootPath}
          </span>
        </div>
        <label className="search-field catalog-search">
          <SearchIcon size={16} />
          <input
            type="text"
            placeholder={CATALOG_TEXT.searchPlaceholder}
            aria-label={CATALOG_TEXT.searchPlaceholder}
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          {search !== '' && (
            <button type="button" className="catalog-search-clear" aria-label={CATALOG_TEXT.clearSearch} onClick={() => setSearch('')}>
              ×
            </button>
          )}
        </label>
        <div className="catalog-actions">
          {/* In a narrow window the buttons keep their icons only, so the
              heading stays one row high. */}
          <button type="button" className="secondary-button" aria-label={CATALOG_TEXT.otherFolder} disabled={scanning} onClick={props.onChooseFolder}>
            <FolderIcon size={16} />
            <span className="catalog-action-text">{CATALOG_TEXT.otherFolder}</span>
          </button>
          <button
            type="button"
            className="secondary-button"
            aria-label={scanning ? CATALOG_TEXT.refreshing : CATALOG_TEXT.refresh}
            disabled={scanning}
            onClick={props.onRefresh}
          >
            <RefreshIcon size={16} />
            <span className="catalog-action-text">{scanning ? CATALOG_TEXT.refreshing : CATALOG_TEXT.refresh}</span>
          </button>
        </div>
      </header>

      <div className="catalog-scroll" ref={scrollFrame} onScroll={onScroll}>
        <div className="catalog-summary">
          <SummaryCard
            caption={CATALOG_TEXT.totalQvds}
            value={formatCount(totals.qvds)}
            note={searchResult.length !== totals.qvds ? CATALOG_TEXT.totalQvdsFound(formatCount(searchResult.length)) : CATALOG_TEXT.totalQvdsAll}
          />
          <SummaryCard caption={CATALOG_TEXT.totalRows} value={formatCount(totals.rows)} note={CATALOG_TEXT.totalRowsNote} />
          <SummaryCard caption={CATALOG_TEXT.totalSize} value={formatBytes(totals.bytes)} note={CATALOG_TEXT.totalSizeNote} />
          <SummaryCard caption={CATALOG_TEXT.totalApplications} value={formatCount(totals.applications)} note={CATALOG_TEXT.totalApplicationsNote} />
          <SummaryCard caption={CATALOG_TEXT.totalFolders} value={formatCount(totals.folders)} note={CATALOG_TEXT.totalFoldersNote} />
        </div>

        {catalog.issues.length > 0 && (
          <details className="catalog-issues">
            <summary>{CATALOG_TEXT.unreadable(catalog.issues.length)}</summary>
            <ul>
              {catalog.issues.map((issue, i) => (
                <li key={`${i}:${issue.path}`}>
                  <strong>
                    <Name text={issue.path} />
                  </strong>
                  <span>{showControls(issue.message)}</span>
                </li>
              ))}
            </ul>
          </details>
        )}

        {/* One line until opened, so the list stays the main thing on the screen. */}
        <details className="catalog-workflow-guide">
          <summary>
            <span className="workflow-stage">{guide.stage}</span>
            <strong data-full-text={guide.title}>{guide.title}</strong>
          </summary>
          <p>{guide.text}</p>
        </details>

        {activeView === 'qvds' && (
          <QvdInventory
            listed={listed}
            counts={counts}
            filter={filter}
            onFilterChange={setFilter}
            sort={sort}
            onSortChange={setSort}
            staleDays={staleDays}
            onStaleDaysChange={setStaleDays}
            selectedCount={selected.length}
            selectedPaths={selectedQvdPaths}
            aliases={aliases}
            onSelectListed={() => onSelectionChange(new Set(listed.map((e) => e.path)))}
            onClearSelection={() => onSelectionChange(new Set())}
            onToggleSelected={toggleSelected}
            onShowMap={onShowMap}
            onOpenQvd={props.onOpenQvd}
            scrollFrame={scrollFrame}
          />
        )}
        {activeView === 'applications' && (
          <ApplicationsView
            entries={searchResult}
            allEntries={entries}
            aliases={aliases}
            onAliasesChange={setAliases}
            baseUrl={baseUrl}
            onBaseUrlChange={setBaseUrl}
            copiedKey={copiedKey}
            setCopiedKey={setCopiedKey}
            onOpenQvd={props.onOpenQvd}
            onOpenExternal={props.onOpenExternal}
            onShowGroup={showGroup}
          />
        )}
        {activeView === 'folders' && (
          <FolderGroupsView entries={searchResult} folders={catalog.folders} aliases={aliases} onOpenQvd={props.onOpenQvd} onShowGroup={showGroup} />
        )}
        {activeView === 'map' && (
          <MapView
            entries={mapEntries(selected, searchResult)}
            selectedCount={selected.length}
            onShowWholeCatalog={() => onSelectionChange(new Set())}
            applicationAliases={aliases}
            level={mapLevel}
            onLevelChange={setMapLevel}
            onOpen={props.onOpenQvd}
          />
        )}
      </div>
    </section>
  );
}

function SummaryCard({ caption, value, note }: { caption: string; value: string; note: string }) {
  return (
    <div className="catalog-summary-card card">
      <small>{caption}</small>
      <span className="catalog-summary-figure">
        <strong>{value}</strong>
        <span>{note}</span>
      </span>
    </div>
  );
}
