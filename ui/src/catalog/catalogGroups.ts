// The catalogue seen from its producers and from its storage: search-result
// entries grouped by the application that wrote them and by the folder that
// holds them, with the figures the cards show. Pure; the views draw these.

import { APPLICATIONS_TEXT } from './applicationsText';
import { classifySource, creatorDisplayName, creatorMatchKey, extractAppId, type ApplicationAlias, type SourceKind } from './appIdentity';
import type { CatalogEntry, CatalogFolder } from '../core/types';

const ruCollator = new Intl.Collator('ru');

/** The group key of an entry's producer: its CreatorDoc trimmed, "" when absent or blank. */
export function producerKey(entry: Pick<CatalogEntry, 'creatorDoc'>): string {
  return entry.creatorDoc?.trim() ?? '';
}

// ---- Applications -------------------------------------------------------------

export interface ApplicationGroup {
  /** Trimmed CreatorDoc, "" for files that recorded none. */
  key: string;
  kind: SourceKind;
  displayName: string;
  /** In catalogue order. */
  entries: CatalogEntry[];
}

/** Largest producers first; ties by display name, then first appearance. */
export function groupApplications(entries: readonly CatalogEntry[], aliases: readonly ApplicationAlias[]): ApplicationGroup[] {
  const byKey = new Map<string, CatalogEntry[]>();
  for (const entry of entries) {
    const key = producerKey(entry);
    const list = byKey.get(key);
    if (list) list.push(entry);
    else byKey.set(key, [entry]);
  }
  const groups = Array.from(byKey, ([key, list]) => ({
    key,
    kind: classifySource(key),
    displayName: creatorDisplayName(key, aliases),
    entries: list,
  }));
  return groups.sort((a, b) => b.entries.length - a.entries.length || ruCollator.compare(a.displayName, b.displayName));
}

export interface GroupFigures {
  /** Distinct `folder` values (the root counts once). */
  folderCount: number;
  rowSum: number;
  sizeSum: number;
  /** The greatest non-empty creation time in plain character order, or null. */
  latestTime: string | null;
  /** Its date part (first 10 characters), or "—". */
  latestDate: string;
}

export function groupFigures(entries: readonly CatalogEntry[]): GroupFigures {
  const folders = new Set<string>();
  let rowSum = 0;
  let sizeSum = 0;
  let latestTime: string | null = null;
  for (const entry of entries) {
    folders.add(entry.folder);
    rowSum += entry.rowCount;
    sizeSum += entry.fileSize;
    const time = entry.createUtcTime;
    // The times are "YYYY-MM-DD hh:mm:ss" texts, so character order is time order.
    if (time && (latestTime === null || time > latestTime)) latestTime = time;
  }
  return {
    folderCount: folders.size,
    rowSum,
    sizeSum,
    latestTime,
    latestDate: latestTime === null ? APPLICATIONS_TEXT.noDate : latestTime.slice(0, 10),
  };
}

/** What an application card says instead of a link when none can be built. */
export function missingLinkNote(kind: SourceKind, baseUrl: string): string {
  if (kind === 'desktop') return APPLICATIONS_TEXT.noLinkDesktop;
  if (kind === 'server') return baseUrl.trim() !== '' ? APPLICATIONS_TEXT.noLinkCheckAddress : APPLICATIONS_TEXT.noLinkEnterAddress;
  return APPLICATIONS_TEXT.noLinkNoAppId;
}

/** The identity shown under an application's title: its App ID, else the CreatorDoc itself. */
export function applicationIdentity(key: string): string {
  return extractAppId(key) ?? key;
}

// ---- Friendly-name table ------------------------------------------------------

/** How many entries have each CreatorDoc match key; computed once per catalogue. */
export function countMatchKeys(entries: readonly CatalogEntry[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const entry of entries) {
    const key = creatorMatchKey(entry.creatorDoc);
    if (key !== null) counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  return counts;
}

/** Entries of the catalogue that a friendly-name row's link would name (0 without a match key). */
export function aliasMatchCount(link: string, matchKeyCounts: ReadonlyMap<string, number>): number {
  const key = creatorMatchKey(link);
  return key === null ? 0 : (matchKeyCounts.get(key) ?? 0);
}

/** The line under a row's match count: what the link is matched by. */
export function aliasMatchDetail(link: string): string {
  const appId = extractAppId(link);
  if (appId !== null) return APPLICATIONS_TEXT.aliasAppId(appId);
  return link.trim() !== '' ? APPLICATIONS_TEXT.aliasExactCreatorDoc : APPLICATIONS_TEXT.aliasFillLink;
}

// ---- Folders ------------------------------------------------------------------

const MAX_FOLDER_LEVEL = 5;
export const FOLDER_INDENT_PX = 12;
export const SHOWN_PRODUCERS = 4;

export interface FolderGroup {
  folder: CatalogFolder;
  /** Search-result entries stored directly in this folder, in catalogue order. */
  entries: CatalogEntry[];
  /** Nesting depth for the indent: 0 for the root, capped. */
  level: number;
}

export function folderLevel(relativePath: string): number {
  if (relativePath === '') return 0;
  return Math.min(relativePath.split('/').length, MAX_FOLDER_LEVEL);
}

export function folderIndent(relativePath: string): number {
  return folderLevel(relativePath) * FOLDER_INDENT_PX;
}

/** Folders that hold at least one search-result entry, ordered by relative path. */
export function groupFolders(entries: readonly CatalogEntry[], folders: readonly CatalogFolder[]): FolderGroup[] {
  const byFolder = new Map<string, CatalogEntry[]>();
  for (const entry of entries) {
    const list = byFolder.get(entry.folder);
    if (list) list.push(entry);
    else byFolder.set(entry.folder, [entry]);
  }
  const groups: FolderGroup[] = [];
  for (const folder of folders) {
    const list = byFolder.get(folder.relativePath);
    if (list) groups.push({ folder, entries: list, level: folderLevel(folder.relativePath) });
  }
  return groups.sort((a, b) => ruCollator.compare(a.folder.relativePath, b.folder.relativePath));
}

/** Distinct producer keys in order of first appearance; files without one share the key "". */
export function folderProducers(entries: readonly CatalogEntry[]): string[] {
  return Array.from(new Set(entries.map(producerKey)));
}

/** The producers named on a folder card and how many more there are. */
export function shownProducers(producers: readonly string[]): { shown: string[]; more: number } {
  return { shown: producers.slice(0, SHOWN_PRODUCERS), more: Math.max(0, producers.length - SHOWN_PRODUCERS) };
}
