import { useCallback, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent, type ReactNode } from 'react';
import type { ApplicationAlias } from '../catalog';
import { formatBytes, formatCount } from '../core/format';
import {
  activeSets,
  APPLICATION_LABEL_LENGTH,
  buildLinkMap,
  BUTTON_ZOOM_FACTOR,
  FIRST_LISTED_COUNT,
  FOLDER_LABEL_LENGTH,
  INITIAL_VIEW,
  LINK_HIT_WIDTH,
  linkPath,
  MAX_ZOOM,
  MIN_ZOOM,
  NODE_HEIGHT,
  NODE_WIDTH,
  nextListedCount,
  openingView,
  panView,
  realScale,
  selectionDetail,
  selectionFigures,
  shortenLabel,
  toggleSelection,
  viewBox,
  zoomAtPointer,
  zoomTo,
  type ActiveSets,
  type DiagramView,
  type ElementSize,
  type FolderLevel,
  type LinkMapLayout,
  type MapLink,
  type MapNode,
  type MapSelection,
  type SelectionDetail,
  type WorldSize,
} from './linkMap';
import { MAP_TEXT } from './linkMapText';
import type { CatalogEntry } from '../core/types';
import { showControls } from '../core/bidi';
import { Name } from '../core/Name';

interface ArchitectureViewProps {
  items: CatalogEntry[];
  applicationAliases: ApplicationAlias[];
  /** The folder level, kept by the catalogue so that it outlives the map. */
  level: FolderLevel;
  onLevelChange(level: FolderLevel): void;
  onOpen(path: string): void;
}

/** The pan in progress: where the pointer went down and where the view was. */
interface PanStart {
  pointerId: number;
  clientX: number;
  clientY: number;
  x: number;
  y: number;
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

/** Enter and Space act as a click on the SVG parts that behave as buttons. */
function onActivateKey(action: () => void) {
  return (event: KeyboardEvent) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      action();
    }
  };
}

function stateClass(base: string, active: ActiveSets | null, lit: boolean): string {
  if (!active) return base;
  return `${base} ${lit ? 'active' : 'dimmed'}`;
}

interface NetworkDrawingProps {
  layout: LinkMapLayout;
  view: DiagramView;
  setView(update: (view: DiagramView) => DiagramView): void;
  active: ActiveSets | null;
  onSelect(selection: MapSelection): void;
}

function NetworkDrawing({ layout, view, setView, active, onSelect }: NetworkDrawingProps) {
  const [dragging, setDragging] = useState(false);
  const pan = useRef<PanStart | null>(null);
  const world = useRef<WorldSize>(layout);
  world.current = layout;

  // React attaches wheel handlers as passive, so they cannot keep the panel
  // around the map from scrolling; a native listener can.
  const attachWheel = useCallback(
    (svg: SVGSVGElement | null) => {
      if (!svg) return;
      const onWheel = (event: WheelEvent) => {
        event.preventDefault();
        const rect = svg.getBoundingClientRect();
        const fx = rect.width > 0 ? (event.clientX - rect.left) / rect.width : 0.5;
        const fy = rect.height > 0 ? (event.clientY - rect.top) / rect.height : 0.5;
        setView((v) => zoomAtPointer(v, event.deltaY, fx, fy, world.current));
      };
      svg.addEventListener('wheel', onWheel, { passive: false });
      return () => svg.removeEventListener('wheel', onWheel);
    },
    [setView],
  );

  const onPointerDown = (event: PointerEvent<SVGSVGElement>) => {
    if ((event.target as Element).closest('.architecture-node, .architecture-edge-hit')) return;
    pan.current = { pointerId: event.pointerId, clientX: event.clientX, clientY: event.clientY, x: view.x, y: view.y };
    event.currentTarget.setPointerCapture?.(event.pointerId);
    setDragging(true);
  };

  const onPointerMove = (event: PointerEvent<SVGSVGElement>) => {
    const start = pan.current;
    if (!start || start.pointerId !== event.pointerId) return;
    const rect = event.currentTarget.getBoundingClientRect();
    const dx = event.clientX - start.clientX;
    const dy = event.clientY - start.clientY;
    setView((v) => panView(v, start, dx, dy, rect, world.current));
  };

  const endPan = (event: PointerEvent<SVGSVGElement>) => {
    const start = pan.current;
    if (!start || start.pointerId !== event.pointerId) return;
    pan.current = null;
    if (event.currentTarget.hasPointerCapture?.(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId);
    setDragging(false);
  };

  const box = viewBox(view, layout);
  return (
    <svg
      ref={attachWheel}
      className={dragging ? 'architecture-network dragging' : 'architecture-network'}
      viewBox={`${box.x} ${box.y} ${box.width} ${box.height}`}
      preserveAspectRatio="xMidYMid meet"
      role="img"
      aria-label={MAP_TEXT.networkLabel}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={endPan}
      onPointerCancel={endPan}
      onLostPointerCapture={endPan}
    >
      <rect className="architecture-network-background" x={0} y={0} width={layout.width} height={layout.height} />
      {layout.links.map((link) => (
        <Link key={link.key} link={link} className={stateClass('architecture-edge', active, active?.links.has(link.key) ?? false)} onSelect={onSelect} />
      ))}
      {layout.applications.map((node) => (
        <ApplicationNode
          key={node.key}
          node={node}
          className={stateClass('architecture-node app', active, active?.applications.has(node.key) ?? false)}
          onSelect={onSelect}
        />
      ))}
      {layout.folders.map((node) => (
        <FolderNode
          key={node.key}
          node={node}
          className={stateClass('architecture-node folder', active, active?.folders.has(node.key) ?? false)}
          onSelect={onSelect}
        />
      ))}
    </svg>
  );
}

function Link({ link, className, onSelect }: { link: MapLink; className: string; onSelect(selection: MapSelection): void }) {
  const d = linkPath(link.curve);
  const select = () => onSelect({ kind: 'link', applicationKey: link.applicationKey, folderKey: link.folderKey });
  const tooltip = MAP_TEXT.linkTooltip(link.entries.length);
  return (
    <g className={className}>
      <path className="architecture-edge-line" d={d} strokeWidth={link.strokeWidth} />
      <path
        className="architecture-edge-hit"
        d={d}
        strokeWidth={LINK_HIT_WIDTH}
        tabIndex={0}
        role="button"
        aria-label={tooltip}
        onClick={select}
        onKeyDown={onActivateKey(select)}
      >
        <title>{tooltip}</title>
      </path>
    </g>
  );
}

interface NodeProps {
  node: MapNode;
  className: string;
  onSelect(selection: MapSelection): void;
}

function NodeFrame({ node, className, onSelect, kind, children }: NodeProps & { kind: 'application' | 'folder'; children: ReactNode }) {
  const select = () => onSelect({ kind, key: node.key });
  return (
    <g className={className} tabIndex={0} role="button" aria-label={showControls(node.label)} onClick={select} onKeyDown={onActivateKey(select)}>
      <title>{showControls(node.label)}</title>
      <rect x={node.x} y={node.y} width={NODE_WIDTH} height={NODE_HEIGHT} rx={8} ry={8} />
      {children}
    </g>
  );
}

// The texts are laid out by the page inside the node, so a label too wide
// for it ends in "…" at a whole letter whatever the font; the node's title
// gives it whole on hover.
const TEXT_RIGHT_MARGIN = 8;

function NodeText({ node, x, max }: { node: MapNode; x: number; max: number }) {
  return (
    <foreignObject className="architecture-node-text" x={x} y={node.y} width={node.x + NODE_WIDTH - TEXT_RIGHT_MARGIN - x} height={NODE_HEIGHT}>
      <div className="architecture-node-texts">
        <span className="architecture-node-label">{shortenLabel(showControls(node.label), max)}</span>
        <span className="architecture-node-detail">{MAP_TEXT.nodeDetail(node.entries.length, formatBytes(node.bytes))}</span>
      </div>
    </foreignObject>
  );
}

function ApplicationNode(props: NodeProps) {
  const { node } = props;
  return (
    <NodeFrame {...props} kind="application">
      <circle className="architecture-node-dot" cx={node.x + 17} cy={node.y + 20} r={6} />
      <NodeText node={node} x={node.x + 31} max={APPLICATION_LABEL_LENGTH} />
    </NodeFrame>
  );
}

function FolderNode(props: NodeProps) {
  const { node } = props;
  return (
    <NodeFrame {...props} kind="folder">
      <path className="architecture-folder-icon" d={`M ${node.x + 10} ${node.y + 12} h 10 l 4 4 h 11 v 13 h -25 z`} />
      <NodeText node={node} x={node.x + 43} max={FOLDER_LABEL_LENGTH} />
    </NodeFrame>
  );
}

// ---- The detail panel ------------------------------------------------------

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

function DetailPanel({ detail, listed, onShowMore, onShowAll, onClose, onOpen }: DetailPanelProps) {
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
