import { describe, expect, it } from 'vitest';
import type { ApplicationAlias } from '../catalog';
import {
  openingView,
  realScale,
  READABLE_TEXT_PX,
  SMALLEST_NODE_TEXT,
  activeSets,
  applicationKey,
  buildLinkMap,
  folderKey,
  groupEntries,
  INITIAL_VIEW,
  layoutLinkMap,
  linkPath,
  linkStrokeWidth,
  nextListedCount,
  panView,
  ROOT_FOLDER_KEY,
  selectionDetail,
  selectionFigures,
  shortenLabel,
  toggleSelection,
  UNKNOWN_APP_KEY,
  zoomAtPointer,
  zoomTo,
  type FolderLevel,
  type MapGrouping,
  type MapSelection,
} from './linkMap';
import type { CatalogEntry } from '../core/types';
import { catalogEntry } from '../core/test-support/catalogEntry';

let nextId = 0;
function entry(creatorDoc: string | null, folder: string, extra: Partial<CatalogEntry> = {}): CatalogEntry {
  nextId += 1;
  const fileName = `f${nextId}.qvd`;
  return catalogEntry({
    path: `C:/data/${folder}/${fileName}`,
    fileName,
    folder,
    creatorDoc,
    fileSize: 100,
    headerSize: 10,
    rowCount: 10,
    fieldCount: 1,
    ...extra,
  });
}

const asLabel = (creatorDoc: string) => creatorDoc;
const group = (entries: CatalogEntry[], level: FolderLevel = 'top') => groupEntries(entries, level, asLabel);
const keys = (list: { key: string }[]) => list.map((item) => item.key);

/** A grouping of `apps` applications and `folders` folders, one file each, no links. */
function counts(apps: number, folders: number): MapGrouping {
  const node = (prefix: string) => (_: unknown, i: number) => ({ key: `${prefix}${i}`, label: `${prefix}${i}`, entries: [entry('x', 'y')] });
  return {
    applications: Array.from({ length: apps }, node('a')),
    folders: Array.from({ length: folders }, node('f')),
    links: [],
  };
}

describe('layout', () => {
  it('places three applications and five folders as in the worked example', () => {
    const layout = layoutLinkMap(
      group([entry('A', 'F1'), entry('A', 'F2'), entry('B', 'F3'), entry('C', 'F4'), entry('C', 'F5')]),
    );
    expect([layout.width, layout.height]).toEqual([862, 552]);
    expect(keys(layout.applications)).toEqual(['A', 'C', 'B']);
    expect(layout.applications[0]).toMatchObject({ x: 42, y: 82 });
    expect(layout.folders[4]).toMatchObject({ key: 'F5', x: 586, y: 298 });
    const first = layout.links[0];
    expect(first.key).toBe('A→F1');
    expect(first.curve).toEqual({ x1: 252, y1: 102, x2: 586, y2: 102, xm: 419 });
    expect(linkPath(first.curve)).toBe('M 252 102 C 419 102, 419 102, 586 102');
  });

  it('bends a link between rows with both control points at the middle x', () => {
    const layout = layoutLinkMap(group([entry('A', 'F1'), entry('A', 'F1'), entry('B', 'F1'), entry('B', 'F2')]));
    expect(keys(layout.links)).toEqual(['A→F1', 'B→F1', 'B→F2']);
    expect(linkPath(layout.links[1].curve)).toBe('M 252 156 C 419 156, 419 102, 586 102');
  });

  it.each([
    // apps, folders, world width × height, last application, last folder
    [1, 1, [862, 552], [42, 82], [586, 82]],
    [22, 3, [862, 1308], [42, 1216], [586, 190]],
    [23, 1, [1096, 1308], [276, 82], [820, 82]],
    [2, 45, [1330, 1308], [42, 136], [1054, 82]],
  ])('%i applications and %i folders', (apps, folders, world, lastApp, lastFolder) => {
    const layout = layoutLinkMap(counts(apps, folders));
    expect([layout.width, layout.height]).toEqual(world);
    const app = layout.applications[apps - 1];
    const dir = layout.folders[folders - 1];
    expect([app.x, app.y]).toEqual(lastApp);
    expect([dir.x, dir.y]).toEqual(lastFolder);
  });

  it.each([
    [1, 2.1],
    [4, 3.2],
    [81, 10.9],
    [100, 12],
    [5000, 12],
  ])('a link of %i files is %f wide', (files, width) => {
    expect(linkStrokeWidth(files)).toBeCloseTo(width, 10);
  });

  it('gives each link its width and each node its byte total', () => {
    const layout = layoutLinkMap(group([entry('A', 'F', { fileSize: 5 }), entry('A', 'F', { fileSize: 7 }), entry('A', 'F'), entry('A', 'F')]));
    expect(layout.links[0].strokeWidth).toBeCloseTo(3.2, 10);
    expect(layout.applications[0].bytes).toBe(212);
  });
});

describe('grouping', () => {
  it.each([
    [null, UNKNOWN_APP_KEY],
    ['', UNKNOWN_APP_KEY],
    ['  \t', UNKNOWN_APP_KEY],
    ['  C:/Apps/Sales.qvf ', 'C:/Apps/Sales.qvf'],
  ])('application key of %j is %s', (creatorDoc, key) => {
    expect(applicationKey(creatorDoc)).toBe(key);
  });

  it.each([
    ['', 'top', ROOT_FOLDER_KEY],
    ['', 'exact', ROOT_FOLDER_KEY],
    ['Sales', 'top', 'Sales'],
    ['Sales/2024/Q1', 'top', 'Sales'],
    ['Sales/2024/Q1', 'exact', 'Sales/2024/Q1'],
    ['/odd', 'top', ROOT_FOLDER_KEY],
  ] as const)('folder key of %j at level %s is %s', (folder, level, key) => {
    expect(folderKey(folder, level)).toBe(key);
  });

  it('joins subfolders under their top folder at level "top" and keeps them apart at level "exact"', () => {
    const entries = [entry('A', 'Sales/2024'), entry('A', 'Sales/2023'), entry('A', 'Archive')];
    const top = group(entries, 'top');
    expect(top.folders.map((f) => [f.label, f.entries.length])).toEqual([
      ['Sales', 2],
      ['Archive', 1],
    ]);
    expect(top.links.map((l) => [l.key, l.entries.length])).toEqual([
      ['A→Sales', 2],
      ['A→Archive', 1],
    ]);
    // "exact" orders by name only, not by size.
    expect(keys(group([...entries, entry('A', 'Sales/2024')], 'exact').folders)).toEqual(['Archive', 'Sales/2023', 'Sales/2024']);
  });

  it('names files without a creator and files in the root folder', () => {
    const grouping = group([entry(null, ''), entry('   ', '')]);
    expect(grouping.applications.map((a) => [a.key, a.label, a.entries.length])).toEqual([[UNKNOWN_APP_KEY, 'Приложение не определено', 2]]);
    expect(grouping.folders.map((f) => [f.key, f.label])).toEqual([[ROOT_FOLDER_KEY, 'Корневая папка']]);
    expect(keys(grouping.links)).toEqual([`${UNKNOWN_APP_KEY}→${ROOT_FOLDER_KEY}`]);
  });

  it('orders by size, ties by Russian collation; keeps entries and links in input order', () => {
    // Code-point order would put Ё before Д and upper case before lower case.
    const a = entry('Ёж', 'x');
    const b = entry('Дом', 'y');
    const c = entry('Ёж', 'y');
    const d = entry('Дом', 'x');
    const e = entry('big', 'z');
    const f = entry('big', 'z');
    const g = entry('big', 'x');
    const grouping = group([a, b, c, d, e, f, g]);
    expect(keys(grouping.applications)).toEqual(['big', 'Дом', 'Ёж']);
    expect(grouping.applications[2].entries).toEqual([a, c]);
    expect(keys(grouping.folders)).toEqual(['x', 'y', 'z']);
    expect(grouping.folders[0].entries).toEqual([a, d, g]);
    expect(keys(grouping.links)).toEqual(['Ёж→x', 'Дом→y', 'Ёж→y', 'Дом→x', 'big→z', 'big→x']);
    expect(keys(group([entry('b', 'q'), entry('Ä', 'q'), entry('A', 'q')]).applications)).toEqual(['A', 'Ä', 'b']);
  });

  it('labels applications by their display name with the current aliases', () => {
    const aliases: ApplicationAlias[] = [{ id: '1', link: 'c:\\apps\\sales report.qvf', name: ' Продажи ' }];
    const entries = [entry(' C:\\Apps\\Sales Report.QVF ', ''), entry('C:\\Apps\\Stock.qvw', '')];
    expect(buildLinkMap(entries, 'top', []).applications.map((a) => a.label)).toEqual(['Sales Report', 'Stock']);
    expect(buildLinkMap(entries, 'top', aliases).applications.map((a) => a.label)).toEqual(['Продажи', 'Stock']);
  });
});

describe('shortenLabel', () => {
  it.each([
    ['a'.repeat(30), 27, `${'a'.repeat(26)}…`],
    ['a'.repeat(27), 27, 'a'.repeat(27)],
    ['a'.repeat(28), 27, `${'a'.repeat(26)}…`],
    ['Корневая папка', 26, 'Корневая папка'],
    ['abc', 1, 'a…'],
    ['😀😀😀', 2, '😀…'],
  ])('%s to %i', (label, max, shown) => {
    expect(shortenLabel(label, max)).toBe(shown);
  });
});

describe('selection', () => {
  const entries = [
    entry('A', 'F1', { rowCount: 1, fileSize: 1000 }),
    entry('A', 'F2/x', { rowCount: 2, fileSize: 2000 }),
    entry('B', 'F2/y', { rowCount: 4, fileSize: 4000 }),
    entry('C', 'F3', { rowCount: 8, fileSize: 8000 }),
    entry('A', 'F2/x', { rowCount: 16, fileSize: 16000 }),
  ];
  const layout = layoutLinkMap(group(entries));
  const sorted = (set: Set<string>) => [...set].sort();

  it.each<[MapSelection, string[], string[], string[]]>([
    [{ kind: 'application', key: 'A' }, ['A'], ['F1', 'F2'], ['A→F1', 'A→F2']],
    [{ kind: 'folder', key: 'F2' }, ['A', 'B'], ['F2'], ['A→F2', 'B→F2']],
    [{ kind: 'link', applicationKey: 'B', folderKey: 'F2' }, ['B'], ['F2'], ['B→F2']],
    [{ kind: 'folder', key: 'F3' }, ['C'], ['F3'], ['C→F3']],
  ])('%j lights its neighbours', (selection, apps, folders, links) => {
    const active = activeSets(layout.links, selection);
    expect([sorted(active.applications), sorted(active.folders), sorted(active.links)]).toEqual([apps, folders, links]);
  });

  it('selects, switches, and clears on a second click of the same thing', () => {
    const app: MapSelection = { kind: 'application', key: 'A' };
    const folder: MapSelection = { kind: 'folder', key: 'A' };
    const link: MapSelection = { kind: 'link', applicationKey: 'A', folderKey: 'F1' };
    expect(toggleSelection(null, app)).toBe(app);
    expect(toggleSelection(app, { kind: 'application', key: 'A' })).toBeNull();
    expect(toggleSelection(app, folder)).toBe(folder);
    expect(toggleSelection(link, { ...link })).toBeNull();
    expect(toggleSelection(link, { kind: 'link', applicationKey: 'A', folderKey: 'F2' })).toEqual({ kind: 'link', applicationKey: 'A', folderKey: 'F2' });
  });

  it.each<[MapSelection, string, string, number[], [number, number, number, number]]>([
    [{ kind: 'application', key: 'A' }, 'application', 'A', [0, 1, 4], [3, 19, 19000, 2]],
    [{ kind: 'folder', key: 'F2' }, 'folder', 'F2', [1, 2, 4], [3, 22, 22000, 2]],
    [{ kind: 'link', applicationKey: 'A', folderKey: 'F2' }, 'link', 'A → F2', [1, 4], [2, 18, 18000, 1]],
  ])('details %j', (selection, kind, title, indices, [files, rows, bytes, folders]) => {
    const detail = selectionDetail(layout, selection)!;
    expect(detail.kind).toBe(kind);
    expect(detail.title).toBe(title);
    expect(detail.entries).toEqual(indices.map((i) => entries[i]));
    expect(selectionFigures(detail.entries)).toEqual({ files, rows, bytes, folders });
  });

  it('finds nothing for what is not on the map', () => {
    expect(selectionDetail(layout, { kind: 'application', key: 'Z' })).toBeNull();
    expect(selectionDetail(layout, { kind: 'link', applicationKey: 'C', folderKey: 'F1' })).toBeNull();
  });

  it.each([
    [200, 450, 450],
    [200, 1000, 500],
    [500, 1000, 800],
    [800, 1000, 1000],
  ])('listing %i of %i grows to %i', (listed, total, next) => {
    expect(nextListedCount(listed, total)).toBe(next);
  });
});

describe('view', () => {
  const world = { width: 862, height: 552 };

  it('zooms by the buttons around the centre', () => {
    const zoomed = zoomTo(INITIAL_VIEW, 1.35, world);
    expect(zoomed.zoom).toBe(1.35);
    expect(zoomed.x).toBeCloseTo((862 - 862 / 1.35) / 2, 10);
    expect(zoomed.y).toBeCloseTo((552 - 552 / 1.35) / 2, 10);
    const back = zoomTo(zoomed, 1, world);
    expect([back.zoom, back.x, back.y]).toEqual([1, expect.closeTo(0, 10), expect.closeTo(0, 10)]);
  });

  it.each([
    [INITIAL_VIEW, 0.5, INITIAL_VIEW],
    [{ zoom: 16, x: 10, y: 10 }, 40, { zoom: 16, x: 10, y: 10 }],
    // Centre kept at (646.5, 414) would put the box past the world's bottom-right corner.
    [{ zoom: 2, x: 431, y: 276 }, 1.35, { zoom: 1.35, x: 862 - 862 / 1.35, y: 552 - 552 / 1.35 }],
  ])('clamps zooming from %j to %f', (view, zoom, expected) => {
    const next = zoomTo(view, zoom, world);
    expect(next.zoom).toBe(expected.zoom);
    expect(next.x).toBeCloseTo(expected.x, 10);
    expect(next.y).toBeCloseTo(expected.y, 10);
  });

  it.each([
    [{ zoom: 1, x: 0, y: 0 }, -1, 0.25, 0.5, 1.22],
    [{ zoom: 4, x: 300, y: 200 }, -100, 0.9, 0.1, 4.88],
    [{ zoom: 4, x: 300, y: 200 }, 3, 0.4, 0.6, 3.28],
  ])('the wheel from %j keeps the point under the pointer', (view, deltaY, fx, fy, zoom) => {
    const next = zoomAtPointer(view, deltaY, fx, fy, world);
    expect(next.zoom).toBeCloseTo(zoom, 10);
    expect(next.x + (world.width / next.zoom) * fx).toBeCloseTo(view.x + (world.width / view.zoom) * fx, 10);
    expect(next.y + (world.height / next.zoom) * fy).toBeCloseTo(view.y + (world.height / view.zoom) * fy, 10);
  });

  it('clamps the wheel to the zoom range and the world', () => {
    expect(zoomAtPointer(INITIAL_VIEW, 5, 0.5, 0.5, world)).toEqual(INITIAL_VIEW);
    expect(zoomAtPointer({ zoom: 16, x: 100, y: 100 }, -5, 0.5, 0.5, world)).toEqual({ zoom: 16, x: 100, y: 100 });
    // Zooming out near the right edge pulls the box back inside.
    const out = zoomAtPointer({ zoom: 2, x: 431, y: 0 }, 1, 1, 0, world);
    expect(out.zoom).toBe(1.64);
    expect(out.x).toBeCloseTo(862 - 862 / 1.64, 10);
    expect(out.y).toBe(0);
  });

  it.each([
    // At zoom 2 over a 431 × 276 pixel element, one pixel is one unit.
    [50, -20, 50, 120],
    [500, 500, 0, 0],
    [-1000, -1000, 431, 276],
  ])('pans by (%i, %i) pixels', (dx, dy, x, y) => {
    const view = { zoom: 2, x: 200, y: 200 };
    expect(panView(view, { x: 100, y: 100 }, dx, dy, { width: 431, height: 276 }, world)).toEqual({ zoom: 2, x, y });
  });

  it('converts pixels by the element size and cannot pan the whole world', () => {
    expect(panView({ zoom: 2, x: 0, y: 0 }, { x: 200, y: 100 }, 100, 100, { width: 862, height: 552 }, world)).toEqual({ zoom: 2, x: 150, y: 50 });
    expect(panView(INITIAL_VIEW, { x: 0, y: 0 }, -300, -300, { width: 800, height: 600 }, world)).toEqual(INITIAL_VIEW);
  });

  it.each([
    // A small map is readable whole.
    ['a small map', world, { width: 900, height: 600 }, INITIAL_VIEW],
    // 30 folders: two columns, a world too wide to read whole.
    ['thirty folders', layoutLinkMap(counts(1, 30)), { width: 1000, height: 650 }, null],
    ['no element yet', world, { width: 0, height: 0 }, INITIAL_VIEW],
  ])('opens %s at the smallest readable zoom, at its top left', (_name, size, element, expected) => {
    const view = openingView(size, element);
    if (expected) {
      expect(view).toEqual(expected);
      return;
    }
    expect([view.x, view.y]).toEqual([0, 0]);
    expect(view.zoom).toBeGreaterThan(1);
    expect(realScale(view, size, element) * SMALLEST_NODE_TEXT).toBeCloseTo(READABLE_TEXT_PX, 10);
  });
});
