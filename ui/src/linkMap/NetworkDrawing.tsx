// The link map's drawing: applications and folders as nodes, the links
// between them, panned and zoomed; a node or link selects on click or key.

import { useCallback, useRef, useState, type KeyboardEvent, type PointerEvent, type ReactNode } from 'react';
import { formatBytes } from '../core/format';
import { APPLICATION_LABEL_LENGTH, FOLDER_LABEL_LENGTH, LINK_HIT_WIDTH, linkPath, NODE_HEIGHT, NODE_WIDTH, panView, shortenLabel, viewBox, zoomAtPointer, type ActiveSets, type DiagramView, type LinkMapLayout, type MapLink, type MapNode, type MapSelection, type WorldSize } from './linkMap';
import { MAP_TEXT } from './linkMapText';
import { showControls } from '../core/bidi';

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

/** The pan in progress: where the pointer went down and where the view was. */
interface PanStart {
  pointerId: number;
  clientX: number;
  clientY: number;
  x: number;
  y: number;
}

interface NetworkDrawingProps {
  layout: LinkMapLayout;
  view: DiagramView;
  setView(update: (view: DiagramView) => DiagramView): void;
  active: ActiveSets | null;
  onSelect(selection: MapSelection): void;
}

export function NetworkDrawing({ layout, view, setView, active, onSelect }: NetworkDrawingProps) {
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
