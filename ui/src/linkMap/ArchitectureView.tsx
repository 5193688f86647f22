import { useCallback, useMemo, useRef, useState } from 'react';
import type { ApplicationAlias } from '../catalog';
import { activeSets, buildLinkMap, BUTTON_ZOOM_FACTOR, FIRST_LISTED_COUNT, INITIAL_VIEW, MAX_ZOOM, MIN_ZOOM, nextListedCount, openingView, realScale, selectionDetail, toggleSelection, zoomTo, type DiagramView, type ElementSize, type FolderLevel, type MapSelection } from './linkMap';
import { MAP_TEXT } from './linkMapText';
import type { CatalogEntry } from '../core/types';
import { NetworkDrawing } from './NetworkDrawing';
import { DetailPanel } from './DetailPanel';

interface ArchitectureViewProps {
  items: CatalogEntry[];
  applicationAliases: ApplicationAlias[];
  /** The folder level, kept by the catalogue so that it outlives the map. */
  level: FolderLevel;
  onLevelChange(level: FolderLevel): void;
  onOpen(path: string): void;
}

export function ArchitectureView({ items, applicationAliases, level, onLevelChange: setLevel, onOpen }: ArchitectureViewProps) {
  const [selection, setSelection] = useState<MapSelection | null>(null);
  const [listed, setListed] = useState(FIRST_LISTED_COUNT);
  const [view, setView] = useState<DiagramView>(INITIAL_VIEW);
  // The drawing's size, once known: the map opens at a zoom whose texts
  // can be read, and the zoom box shows the drawing's real scale.
  const [canvas, canvasRef] = useElementSize();
  const [opened, setOpened] = useState(false);

  // New entries or another folder level make a different map: what was
  // selected or zoomed into may no longer exist. Reset during render so the
  // stale selection is never drawn against the new layout.
  const [scope, setScope] = useState({ items, level });
  if (scope.items !== items || scope.level !== level) {
    setScope({ items, level });
    setSelection(null);
    setListed(FIRST_LISTED_COUNT);
    setView(INITIAL_VIEW);
    setOpened(false);
  }

  const layout = useMemo(() => buildLinkMap(items, level, applicationAliases), [items, applicationAliases, level]);
  if (!opened && canvas) {
    setOpened(true);
    setView(openingView(layout, canvas));
  }
  const active = useMemo(() => (selection ? activeSets(layout.links, selection) : null), [layout, selection]);
  const detail = useMemo(() => (selection ? selectionDetail(layout, selection) : null), [layout, selection]);

  const select = useCallback((clicked: MapSelection) => {
    setSelection((current) => toggleSelection(current, clicked));
    setListed(FIRST_LISTED_COUNT);
  }, []);
  const clearSelection = useCallback(() => {
    setSelection(null);
    setListed(FIRST_LISTED_COUNT);
  }, []);

  if (items.length === 0) {
    return (
      <section className="architecture-view empty">
        <p className="catalog-empty">{MAP_TEXT.empty}</p>
      </section>
    );
  }

  return (
    <section className="architecture-view">
      <div className="architecture-controls">
        <div className="architecture-level">
          <span>{MAP_TEXT.folderLevel}</span>
          <div className="segmented-control">
            <button type="button" className={level === 'top' ? 'active' : undefined} onClick={() => setLevel('top')}>
              {MAP_TEXT.levelTop}
            </button>
            <button type="button" className={level === 'exact' ? 'active' : undefined} onClick={() => setLevel('exact')}>
              {MAP_TEXT.levelExact}
            </button>
          </div>
        </div>
        <div className="architecture-graph-stats">
          <span>{MAP_TEXT.applicationsCount(layout.applications.length)}</span>
          <span>{MAP_TEXT.foldersCount(layout.folders.length)}</span>
          <span>{MAP_TEXT.linksCount(layout.links.length)}</span>
          <span>{MAP_TEXT.entriesCount(items.length)}</span>
        </div>
        <div className="architecture-zoom">
          <button
            type="button"
            title={MAP_TEXT.zoomOutTitle}
            aria-label={MAP_TEXT.zoomOutTitle}
            disabled={view.zoom <= MIN_ZOOM}
            onClick={() => setView((v) => zoomTo(v, v.zoom / BUTTON_ZOOM_FACTOR, layout))}
          >
            {MAP_TEXT.zoomOut}
          </button>
          <button type="button" className="architecture-zoom-reset" title={MAP_TEXT.zoomResetTitle} onClick={() => setView(INITIAL_VIEW)}>
            {MAP_TEXT.zoomPercent(canvas ? realScale(view, layout, canvas) : view.zoom)}
          </button>
          <button
            type="button"
            title={MAP_TEXT.zoomInTitle}
            aria-label={MAP_TEXT.zoomInTitle}
            disabled={view.zoom >= MAX_ZOOM}
            onClick={() => setView((v) => zoomTo(v, v.zoom * BUTTON_ZOOM_FACTOR, layout))}
          >
            {MAP_TEXT.zoomIn}
          </button>
        </div>
        <div className="architecture-legend">
          <span className="architecture-legend-item">
            <i className="architecture-legend-swatch app" aria-hidden="true" />
            {MAP_TEXT.legendApplication}
          </span>
          <span className="architecture-legend-item">
            <i className="architecture-legend-swatch folder" aria-hidden="true" />
            {MAP_TEXT.legendFolder}
          </span>
          <span className="architecture-legend-hint">{MAP_TEXT.legendHint}</span>
        </div>
      </div>

      <div className="architecture-overview">
        <div className="architecture-column-title">
          <strong>{MAP_TEXT.applicationsTitle}</strong>
          <span>{MAP_TEXT.applicationsNote}</span>
        </div>
        <div className="architecture-column-title center">
          <strong>{MAP_TEXT.flowsTitle}</strong>
          <span>{MAP_TEXT.flowsNote}</span>
        </div>
        <div className="architecture-column-title right">
          <strong>{level === 'top' ? MAP_TEXT.topFoldersTitle : MAP_TEXT.exactFoldersTitle}</strong>
          <span>{MAP_TEXT.foldersNote}</span>
        </div>
        <div className="architecture-canvas-shell" ref={canvasRef}>
          <NetworkDrawing layout={layout} view={view} setView={setView} active={active} onSelect={select} />
          {selection && detail && (
            <DetailPanel
              detail={detail}
              listed={listed}
              onShowMore={() => setListed((n) => nextListedCount(n, detail.entries.length))}
              onShowAll={() => setListed(detail.entries.length)}
              onClose={clearSelection}
              onOpen={onOpen}
            />
          )}
        </div>
      </div>

      {!selection && (
        <div className="architecture-detail-empty">
          <strong>{MAP_TEXT.emptySelectionTitle}</strong>
          <span>{MAP_TEXT.emptySelectionText}</span>
        </div>
      )}
    </section>
  );
}

// ---- The drawing -----------------------------------------------------------

/** The element's size while it is mounted, followed as it changes. */
function useElementSize(): [ElementSize | null, (element: HTMLElement | null) => void] {
  const [size, setSize] = useState<ElementSize | null>(null);
  const observer = useRef<ResizeObserver | null>(null);
  const ref = useCallback((element: HTMLElement | null) => {
    observer.current?.disconnect();
    observer.current = null;
    if (!element) return;
    const measure = () => {
      const { clientWidth: width, clientHeight: height } = element;
      if (width > 0 && height > 0) setSize((old) => (old && old.width === width && old.height === height ? old : { width, height }));
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    observer.current = new ResizeObserver(measure);
    observer.current.observe(element);
  }, []);
  return [size, ref];
}
