// The catalogue's derived sets: the search result every view starts from,
// the duplicate names, the inventory's quality filters and sort orders, the
// selection for the map, and the scan's progress figures. Pure functions, so
// the rules can be checked without a browser.

import { creatorDisplayName, type ApplicationAlias } from './appIdentity';
import type { CatalogEntry, CatalogResult, ScanProgress } from '../core/types';

export type InventoryFilter = 'all' | 'missingCreator' | 'missingCreated' | 'large' | 'duplicateNames' | 'stale';
export type InventorySort = 'name' | 'size' | 'rows' | 'created';
export type CatalogView = 'qvds' | 'applications' | 'folders' | 'map';

export const INVENTORY_FILTERS: readonly InventoryFilter[] = [
  'all',
  'missingCreator',
  'missingCreated',
  'large',
  'duplicateNames',
  'stale',
];
export const WARNING_FILTERS: ReadonlySet<InventoryFilter> = new Set(['missingCreator', 'missingCreated', 'stale']);
export const INVENTORY_SORTS: readonly InventorySort[] = ['name', 'size', 'rows', 'created'];
export const STALE_DAY_CHOICES = [30, 90, 180, 365] as const;
export const DEFAULT_STALE_DAYS = 90;

/** Files of at least this many bytes count as large. */
export const LARGE_FILE_BYTES = 1024 ** 3;
const DAY_MS = 24 * 60 * 60 * 1000;

const lowerRu = (text: string) => text.toLocaleLowerCase('ru-RU');
const ruCollator = new Intl.Collator('ru');

function isBlank(text: string | null | undefined): boolean {
  return text === null || text === undefined || text.trim() === '';
}

// Texts of different members are joined with a character no typed search
// holds, so a search never matches across two of them.
const SEPARATOR = '\u0000';

/**
 * The searchable texts of each entry that do not depend on the friendly
 * names, lower-cased once per catalogue: lower-casing for a locale is the
 * costly part of a search over thousands of entries.
 */
export function buildSearchIndex(entries: readonly CatalogEntry[]): string[] {
  return entries.map((e) =>
    lowerRu([e.fileName, e.relativePath, e.tableName, e.creatorDoc ?? '', ...e.fieldNames].join(SEPARATOR)),
  );
}

/**
 * The entries, in catalogue order, in which any of the searchable texts
 * contains the search (both lower-cased); all entries for a blank search.
 * `index` is `buildSearchIndex(entries)`, passed in to reuse it.
 */
export function searchEntries(
  entries: readonly CatalogEntry[],
  search: string,
  aliases: readonly ApplicationAlias[],
  index: readonly string[] = buildSearchIndex(entries),
): CatalogEntry[] {
  const needle = lowerRu(search.trim());
  if (needle === '') return [...entries];
  if (needle.includes(SEPARATOR)) {
    return entries.filter((e) =>
      [e.fileName, e.relativePath, e.tableName, e.creatorDoc ?? '', creatorDisplayName(e.creatorDoc, aliases), ...e.fieldNames].some(
        (text) => lowerRu(text).includes(needle),
      ),
    );
  }
  // Display names follow the friendly names; a catalogue has few producers,
  // so each is named and tested once.
  const named = new Map<string | null, boolean>();
  const nameMatches = (creator: string | null) => {
    let found = named.get(creator);
    if (found === undefined) {
      found = lowerRu(creatorDisplayName(creator, aliases)).includes(needle);
      named.set(creator, found);
    }
    return found;
  };
  return entries.filter((e, i) => index[i].includes(needle) || nameMatches(e.creatorDoc));
}

function nameKey(fileName: string): string {
  return lowerRu(fileName.trim());
}

/**
 * The entries whose file name (trimmed, lower-cased) occurs more than once
 * in the whole catalogue; blank names never count.
 */
export function duplicateEntries(entries: readonly CatalogEntry[]): Set<CatalogEntry> {
  const byName = new Map<string, CatalogEntry[]>();
  for (const e of entries) {
    const key = nameKey(e.fileName);
    if (key === '') continue;
    const same = byName.get(key);
    if (same) same.push(e);
    else byName.set(key, [e]);
  }
  const duplicates = new Set<CatalogEntry>();
  for (const same of byName.values()) if (same.length > 1) for (const e of same) duplicates.add(e);
  return duplicates;
}

/**
 * A creation time as milliseconds since 1970: the header's
 * "2024-03-01 08:15:00" is read as UTC. None for a blank or unreadable text.
 */
export function parseUtcTime(text: string | null | undefined): number | null {
  if (isBlank(text)) return null;
  let iso = text!.trim().replace(/\s/, 'T');
  if (!iso.endsWith('Z')) iso += 'Z';
  const ms = Date.parse(iso);
  return Number.isNaN(ms) ? null : ms;
}

export function staleCutoff(nowMs: number, staleDays: number): number {
  return nowMs - staleDays * DAY_MS;
}

/** Decides for each filter whether an entry belongs to it. */
export function filterPredicate(
  filter: InventoryFilter,
  duplicates: ReadonlySet<CatalogEntry>,
  cutoffMs: number,
): (entry: CatalogEntry) => boolean {
  switch (filter) {
    case 'all':
      return () => true;
    case 'missingCreator':
      return (e) => isBlank(e.creatorDoc);
    case 'missingCreated':
      return (e) => isBlank(e.createUtcTime);
    case 'large':
      return (e) => e.fileSize >= LARGE_FILE_BYTES;
    case 'duplicateNames':
      return (e) => duplicates.has(e);
    case 'stale':
      return (e) => {
        const created = parseUtcTime(e.createUtcTime);
        return created !== null && created < cutoffMs;
      };
  }
}

export function filterCounts(
  entries: readonly CatalogEntry[],
  duplicates: ReadonlySet<CatalogEntry>,
  cutoffMs: number,
): Record<InventoryFilter, number> {
  const counts = {} as Record<InventoryFilter, number>;
  for (const filter of INVENTORY_FILTERS) {
    const belongs = filterPredicate(filter, duplicates, cutoffMs);
    counts[filter] = entries.reduce((n, e) => (belongs(e) ? n + 1 : n), 0);
  }
  return counts;
}

// Array.prototype.sort is stable, so ties keep catalogue order.
const SORTS: Record<InventorySort, (a: CatalogEntry, b: CatalogEntry) => number> = {
  name: (a, b) => ruCollator.compare(a.relativePath, b.relativePath),
  size: (a, b) => b.fileSize - a.fileSize,
  rows: (a, b) => b.rowCount - a.rowCount,
  created: (a, b) => (b.createUtcTime ?? '').localeCompare(a.createUtcTime ?? ''),
};

/** The inventory's list: the search result narrowed by the active chip, then sorted. */
export function listedResult(
  searchResult: readonly CatalogEntry[],
  filter: InventoryFilter,
  sort: InventorySort,
  duplicates: ReadonlySet<CatalogEntry>,
  cutoffMs: number,
): CatalogEntry[] {
  const belongs = filterPredicate(filter, duplicates, cutoffMs);
  return searchResult.filter(belongs).sort(SORTS[sort]);
}

/** The number of distinct non-empty CreatorDoc texts, compared exactly. */
export function countCreators(entries: readonly CatalogEntry[]): number {
  const creators = new Set<string>();
  for (const e of entries) if (e.creatorDoc) creators.add(e.creatorDoc);
  return creators.size;
}

/** The number of distinct folders holding the entries; the root counts once. */
export function countFolders(entries: readonly CatalogEntry[]): number {
  return new Set(entries.map((e) => e.folder)).size;
}

export interface CatalogTotals {
  qvds: number;
  rows: number;
  bytes: number;
  applications: number;
  folders: number;
}

export function catalogTotals(entries: readonly CatalogEntry[]): CatalogTotals {
  let rows = 0;
  let bytes = 0;
  for (const e of entries) {
    rows += e.rowCount;
    bytes += e.fileSize;
  }
  return { qvds: entries.length, rows, bytes, applications: countCreators(entries), folders: countFolders(entries) };
}

/** The catalogue's entries, in catalogue order, whose paths are selected. */
export function selectedEntries(entries: readonly CatalogEntry[], selected: ReadonlySet<string>): CatalogEntry[] {
  return selected.size === 0 ? [] : entries.filter((e) => selected.has(e.path));
}

/** The map shows the selection when there is one, otherwise the search result. */
export function mapEntries(selected: CatalogEntry[], searchResult: CatalogEntry[]): CatalogEntry[] {
  return selected.length > 0 ? selected : searchResult;
}

/**
 * The selection without paths the catalogue no longer holds; the same set
 * when nothing had to go, so an unchanged selection causes no redraw.
 */
export function validSelection(selected: ReadonlySet<string>, catalog: CatalogResult | null): ReadonlySet<string> {
  if (selected.size === 0) return selected;
  const paths = new Set(catalog?.qvds.map((e) => e.path) ?? []);
  const kept = [...selected].filter((p) => paths.has(p));
  return kept.length === selected.size ? selected : new Set(kept);
}

export function toggledPath(selected: ReadonlySet<string>, path: string): Set<string> {
  const next = new Set(selected);
  if (!next.delete(path)) next.add(path);
  return next;
}

/** Processed over discovered as a whole percentage (halves up), at most 100. */
export function scanPercent(progress: Pick<ScanProgress, 'discoveredQvds' | 'processedQvds'>): number {
  if (progress.discoveredQvds <= 0) return 0;
  return Math.min(100, Math.round((progress.processedQvds / progress.discoveredQvds) * 100));
}

/** "catalog-", the time in milliseconds and the base-36 digits of a random fraction. */
export function newCatalogScanId(nowMs: number = Date.now(), random: number = Math.random()): string {
  return `catalog-${Math.trunc(nowMs)}-${random.toString(36).replace(/^0\./, '')}`;
}

/** The progress shown the moment a scan starts, before the core reports anything. */
export function firstScanProgress(scanId: string, path: string): ScanProgress {
  return {
    scanId,
    rootPath: path,
    stage: 'discovering',
    discoveredQvds: 0,
    processedQvds: 0,
    foldersScanned: 0,
    issueCount: 0,
    currentDirectory: path,
  };
}
