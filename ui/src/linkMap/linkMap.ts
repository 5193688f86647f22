// The link map: producing applications on the left, storage folders on the
// right, one curved link per application-folder pair that has files. This
// module groups the entries, lays the nodes out in diagram units (the units of
// the drawing's view box), and does the arithmetic of zooming, panning,
// highlighting and the detail panel, so the component only draws.

import { creatorDisplayName, type ApplicationAlias } from '../catalog';
import { MAP_TEXT } from './linkMapText';
import type { CatalogEntry } from '../core/types';

export const NODE_WIDTH = 210;
export const NODE_HEIGHT = 40;
export const COLUMN_GAP = 24;
export const COLUMN_PITCH = NODE_WIDTH + COLUMN_GAP;
export const ROW_PITCH = 54;
export const ROWS_PER_COLUMN = 22;
export const LEFT_MARGIN = 42;
export const BLOCK_GAP = 310;
export const RIGHT_MARGIN = 42;
export const FIRST_ROW_TOP = 82;
/** The world is never shorter than this many rows, so a tiny map is not a sliver. */
export const MIN_WORLD_ROWS = 8;
export const WORLD_HEIGHT_BASE = 120;

export const MIN_ZOOM = 1;
export const MAX_ZOOM = 16;
export const BUTTON_ZOOM_FACTOR = 1.35;
export const WHEEL_ZOOM_IN = 1.22;
export const WHEEL_ZOOM_OUT = 0.82;
/** The smallest text of a node, in diagram units (its detail line). */
export const SMALLEST_NODE_TEXT = 10;
/** The map opens no smaller than this many pixels for that text. */
export const READABLE_TEXT_PX = 9;

export const UNKNOWN_APP_KEY = '__unknown_app__';
export const ROOT_FOLDER_KEY = '__root_folder__';

export const APPLICATION_LABEL_LENGTH = 27;
export const FOLDER_LABEL_LENGTH = 26;
export const MAX_LINK_WIDTH = 12;
export const LINK_HIT_WIDTH = 18;

/** The detail panel lists this many files at first and grows by the step. */
export const FIRST_LISTED_COUNT = 200;
export const LISTED_COUNT_STEP = 300;

export type FolderLevel = 'top' | 'exact';

/** Entries that share an application or a folder, in input order. */
export interface MapGroup {
  key: string;
  label: string;
  entries: CatalogEntry[];
}

export interface MapLinkGroup {
  key: string;
  applicationKey: string;
  folderKey: string;
  entries: CatalogEntry[];
}

export interface MapGrouping {
  applications: MapGroup[];
  folders: MapGroup[];
  links: MapLinkGroup[];
}

export interface MapNode extends MapGroup {
  x: number;
  y: number;
  /** Sum of the entries' file sizes. */
  bytes: number;
}

export interface LinkCurve {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  /** Both control points lie at this x, halfway between the ends. */
  xm: number;
}

export interface MapLink extends MapLinkGroup {
  curve: LinkCurve;
  strokeWidth: number;
}

export interface WorldSize {
  width: number;
  height: number;
}

export interface LinkMapLayout extends WorldSize {
  applications: MapNode[];
  folders: MapNode[];
  links: MapLink[];
}

export type MapSelection =
  | { kind: 'application'; key: string }
  | { kind: 'folder'; key: string }
  | { kind: 'link'; applicationKey: string; folderKey: string };

/** Zoom and the view box's top-left corner in diagram units. */
export interface DiagramView {
  zoom: number;
  x: number;
  y: number;
}

export const INITIAL_VIEW: DiagramView = { zoom: 1, x: 0, y: 0 };

const ruCollator = new Intl.Collator('ru');

export function applicationKey(creatorDoc: string | null | undefined): string {
  const trimmed = (creatorDoc ?? '').trim();
  return trimmed === '' ? UNKNOWN_APP_KEY : trimmed;
}

export function folderKey(folder: string, level: FolderLevel): string {
  if (folder === '') return ROOT_FOLDER_KEY;
  if (level === 'exact') return folder;
  const top = folder.split('/')[0];
  return top === '' ? ROOT_FOLDER_KEY : top;
}

export function linkKey(applicationKey: string, folderKey: string): string {
  return `${applicationKey}→${folderKey}`;
}

export function folderLabel(key: string): string {
  return key === ROOT_FOLDER_KEY ? MAP_TEXT.rootFolder : key;
}

function byCountThenLabel(a: MapGroup, b: MapGroup): number {
  return b.entries.length - a.entries.length || ruCollator.compare(a.label, b.label);
}

/**
 * Groups entries into applications, folders and links. `applicationLabel`
 * names an application from its trimmed, non-blank CreatorDoc.
 */
export function groupEntries(
  entries: readonly CatalogEntry[],
  level: FolderLevel,
  applicationLabel: (creatorDoc: string) => string,
): MapGrouping {
  const applications = new Map<string, MapGroup>();
  const folders = new Map<string, MapGroup>();
  const links = new Map<string, MapLinkGroup>();
  for (const entry of entries) {
    const appKey = applicationKey(entry.creatorDoc);
    const dirKey = folderKey(entry.folder, level);
    let app = applications.get(appKey);
    if (!app) {
      app = { key: appKey, label: appKey === UNKNOWN_APP_KEY ? MAP_TEXT.unknownApplication : applicationLabel(appKey), entries: [] };
      applications.set(appKey, app);
    }
    app.entries.push(entry);
    let dir = folders.get(dirKey);
    if (!dir) {
      dir = { key: dirKey, label: folderLabel(dirKey), entries: [] };
      folders.set(dirKey, dir);
    }
    dir.entries.push(entry);
    const key = linkKey(appKey, dirKey);
    let link = links.get(key);
    if (!link) {
      link = { key, applicationKey: appKey, folderKey: dirKey, entries: [] };
      links.set(key, link);
    }
    link.entries.push(entry);
  }
  return {
    applications: [...applications.values()].sort(byCountThenLabel),
    folders: [...folders.values()].sort(level === 'exact' ? (a, b) => ruCollator.compare(a.label, b.label) : byCountThenLabel),
    links: [...links.values()],
  };
}

function columnsFor(count: number): number {
  return Math.max(1, Math.ceil(count / ROWS_PER_COLUMN));
}

function placed(groups: readonly MapGroup[], blockX: number): MapNode[] {
  return groups.map((group, i) => ({
    ...group,
    x: blockX + Math.floor(i / ROWS_PER_COLUMN) * COLUMN_PITCH,
    y: FIRST_ROW_TOP + (i % ROWS_PER_COLUMN) * ROW_PITCH,
    bytes: group.entries.reduce((sum, entry) => sum + entry.fileSize, 0),
  }));
}

/** From the application node's right middle to the folder node's left middle. */
export function linkCurve(application: { x: number; y: number }, folder: { x: number; y: number }): LinkCurve {
  const x1 = application.x + NODE_WIDTH;
  const y1 = application.y + NODE_HEIGHT / 2;
  const x2 = folder.x;
  const y2 = folder.y + NODE_HEIGHT / 2;
  return { x1, y1, x2, y2, xm: (x1 + x2) / 2 };
}

/** SVG path data of a link: a cubic Bézier curve, flat at both ends. */
export function linkPath({ x1, y1, x2, y2, xm }: LinkCurve): string {
  return `M ${x1} ${y1} C ${xm} ${y1}, ${xm} ${y2}, ${x2} ${y2}`;
}

/** Grows with the square root of the file count so large flows stay readable. */
export function linkStrokeWidth(files: number): number {
  return Math.min(MAX_LINK_WIDTH, 1 + 1.1 * Math.sqrt(files));
}

/** Positions the grouped nodes column by column and sizes the world. */
export function layoutLinkMap(grouping: MapGrouping): LinkMapLayout {
  const appColumns = columnsFor(grouping.applications.length);
  const folderColumns = columnsFor(grouping.folders.length);
  const folderBlockX = LEFT_MARGIN + appColumns * COLUMN_PITCH + BLOCK_GAP;
  const applications = placed(grouping.applications, LEFT_MARGIN);
  const folders = placed(grouping.folders, folderBlockX);
  const appByKey = new Map(applications.map((node) => [node.key, node]));
  const folderByKey = new Map(folders.map((node) => [node.key, node]));
  const links = grouping.links.map((link) => ({
    ...link,
    curve: linkCurve(appByKey.get(link.applicationKey)!, folderByKey.get(link.folderKey)!),
    strokeWidth: linkStrokeWidth(link.entries.length),
  }));
  const rows = Math.max(Math.min(applications.length, ROWS_PER_COLUMN), Math.min(folders.length, ROWS_PER_COLUMN), MIN_WORLD_ROWS);
  return {
    applications,
    folders,
    links,
    width: folderBlockX + folderColumns * COLUMN_PITCH + RIGHT_MARGIN,
    height: WORLD_HEIGHT_BASE + ROW_PITCH * rows,
  };
}

export function buildLinkMap(entries: readonly CatalogEntry[], level: FolderLevel, aliases: readonly ApplicationAlias[]): LinkMapLayout {
  return layoutLinkMap(groupEntries(entries, level, (creatorDoc) => creatorDisplayName(creatorDoc, aliases)));
}

/** A label longer than `max` characters keeps its first `max` − 1 and an ellipsis. */
export function shortenLabel(label: string, max: number): string {
  const chars = Array.from(label);
  if (chars.length <= max) return label;
  return `${chars.slice(0, Math.max(1, max - 1)).join('')}…`;
}

export function sameSelection(a: MapSelection | null, b: MapSelection | null): boolean {
  if (a === null || b === null) return a === b;
  if (a.kind === 'link' && b.kind === 'link') return a.applicationKey === b.applicationKey && a.folderKey === b.folderKey;
  if (a.kind === 'application' && b.kind === 'application') return a.key === b.key;
  if (a.kind === 'folder' && b.kind === 'folder') return a.key === b.key;
  return false;
}

/** Clicking what is already selected clears the selection. */
export function toggleSelection(current: MapSelection | null, clicked: MapSelection): MapSelection | null {
  return sameSelection(current, clicked) ? null : clicked;
}

export interface ActiveSets {
  applications: Set<string>;
  folders: Set<string>;
  /** Link keys. */
  links: Set<string>;
}

/** What stays lit for a selection: the selection and whatever it links to. */
export function activeSets(links: readonly MapLinkGroup[], selection: MapSelection): ActiveSets {
  const result: ActiveSets = { applications: new Set(), folders: new Set(), links: new Set() };
  if (selection.kind === 'link') {
    result.applications.add(selection.applicationKey);
    result.folders.add(selection.folderKey);
    result.links.add(linkKey(selection.applicationKey, selection.folderKey));
    return result;
  }
  if (selection.kind === 'application') result.applications.add(selection.key);
  else result.folders.add(selection.key);
  for (const link of links) {
    const touches = selection.kind === 'application' ? link.applicationKey === selection.key : link.folderKey === selection.key;
    if (!touches) continue;
    result.applications.add(link.applicationKey);
    result.folders.add(link.folderKey);
    result.links.add(link.key);
  }
  return result;
}

export interface SelectionDetail {
  kind: MapSelection['kind'];
  title: string;
  entries: CatalogEntry[];
}

/** The selected node or link with its files; null when it is not on the map. */
export function selectionDetail(layout: LinkMapLayout, selection: MapSelection): SelectionDetail | null {
  if (selection.kind === 'link') {
    const link = layout.links.find((l) => l.applicationKey === selection.applicationKey && l.folderKey === selection.folderKey);
    const app = layout.applications.find((node) => node.key === selection.applicationKey);
    const dir = layout.folders.find((node) => node.key === selection.folderKey);
    if (!link || !app || !dir) return null;
    return { kind: 'link', title: MAP_TEXT.linkTitle(app.label, dir.label), entries: link.entries };
  }
  const nodes = selection.kind === 'application' ? layout.applications : layout.folders;
  const node = nodes.find((n) => n.key === selection.key);
  return node ? { kind: selection.kind, title: node.label, entries: node.entries } : null;
}

export interface SelectionFigures {
  files: number;
  rows: number;
  bytes: number;
  /** Distinct exact folders, whatever the map's folder level. */
  folders: number;
}

export function selectionFigures(entries: readonly CatalogEntry[]): SelectionFigures {
  let rows = 0;
  let bytes = 0;
  const folders = new Set<string>();
  for (const entry of entries) {
    rows += entry.rowCount;
    bytes += entry.fileSize;
    folders.add(entry.folder);
  }
  return { files: entries.length, rows, bytes, folders: folders.size };
}

export function nextListedCount(listed: number, total: number): number {
  return Math.min(total, listed + LISTED_COUNT_STEP);
}

// ---- View box -------------------------------------------------------------

function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

export function clampZoom(zoom: number): number {
  return clamp(zoom, MIN_ZOOM, MAX_ZOOM);
}

export interface ViewBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

export function viewBox(view: DiagramView, world: WorldSize): ViewBox {
  return { x: view.x, y: view.y, width: world.width / view.zoom, height: world.height / view.zoom };
}

export interface ElementSize {
  width: number;
  height: number;
}

/** Pixels per diagram unit with the whole world shown in the element. */
export function fitScale(world: WorldSize, element: ElementSize): number {
  if (world.width <= 0 || world.height <= 0) return 0;
  return Math.min(element.width / world.width, element.height / world.height);
}

/** Pixels per diagram unit at the view's zoom: what the zoom box shows. */
export function realScale(view: DiagramView, world: WorldSize, element: ElementSize): number {
  return fitScale(world, element) * view.zoom;
}

/**
 * Where the map opens: the whole world when its texts are readable so, else
 * the smallest zoom that makes them readable, at the world's top left.
 */
export function openingView(world: WorldSize, element: ElementSize): DiagramView {
  const fit = fitScale(world, element);
  if (fit <= 0) return INITIAL_VIEW;
  return { zoom: clampZoom(READABLE_TEXT_PX / (SMALLEST_NODE_TEXT * fit)), x: 0, y: 0 };
}

/** Keeps the view box inside the world. */
function clampOrigin(value: number, worldSize: number, viewSize: number): number {
  return clamp(value, 0, Math.max(0, worldSize - viewSize));
}

/** Zooms to `zoom` (clamped), keeping the view's centre where it was. */
export function zoomTo(view: DiagramView, zoom: number, world: WorldSize): DiagramView {
  const next = clampZoom(zoom);
  const before = viewBox(view, world);
  const width = world.width / next;
  const height = world.height / next;
  return {
    zoom: next,
    x: clampOrigin(view.x + (before.width - width) / 2, world.width, width),
    y: clampOrigin(view.y + (before.height - height) / 2, world.height, height),
  };
}

/**
 * One wheel step: in when the wheel turns away from the user, out otherwise,
 * keeping the world point under the pointer in place. `fx` and `fy` are the
 * pointer's position as fractions of the drawing element's size.
 */
export function zoomAtPointer(view: DiagramView, deltaY: number, fx: number, fy: number, world: WorldSize): DiagramView {
  const next = clampZoom(view.zoom * (deltaY < 0 ? WHEEL_ZOOM_IN : WHEEL_ZOOM_OUT));
  const before = viewBox(view, world);
  const px = view.x + before.width * fx;
  const py = view.y + before.height * fy;
  const width = world.width / next;
  const height = world.height / next;
  return {
    zoom: next,
    x: clampOrigin(px - width * fx, world.width, width),
    y: clampOrigin(py - height * fy, world.height, height),
  };
}

/**
 * The view's origin after the pointer travelled `dx`, `dy` pixels since the
 * pan started at `origin`, over a drawing element of the given pixel size.
 */
export function panView(
  view: DiagramView,
  origin: { x: number; y: number },
  dx: number,
  dy: number,
  element: { width: number; height: number },
  world: WorldSize,
): DiagramView {
  const box = viewBox(view, world);
  const travelX = element.width > 0 ? (dx * box.width) / element.width : 0;
  const travelY = element.height > 0 ? (dy * box.height) / element.height : 0;
  return {
    zoom: view.zoom,
    x: clampOrigin(origin.x - travelX, world.width, box.width),
    y: clampOrigin(origin.y - travelY, world.height, box.height),
  };
}
