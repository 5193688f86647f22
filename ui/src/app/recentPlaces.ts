import { resolveStorage } from '../core/storage';

// The files and folders opened last, newest first, and the folder the
// choosers start in: where the last file lay, or above the last scanned
// folder. Kept beside the page's other settings.

export const RECENT_STORAGE_KEY = 'dravo.recentPlaces';
export const RECENT_LIMIT = 10;

export interface RecentPlaces {
  files: string[];
  folders: string[];
  lastFolder: string | null;
}

export const NO_RECENT_PLACES: RecentPlaces = { files: [], folders: [], lastFolder: null };

/** The folder holding `path`, or null for a path without one. */
export function parentFolder(path: string): string | null {
  const trimmed = path.length > 1 ? path.replace(/[\\/]+$/, '') : path;
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  if (cut < 0) return null;
  if (cut === 0) return trimmed.slice(0, 1);
  return trimmed.slice(0, cut);
}

const pushed = (list: readonly string[], path: string) => [path, ...list.filter((p) => p !== path)].slice(0, RECENT_LIMIT);

export function withOpenedFile(places: RecentPlaces, path: string): RecentPlaces {
  return { ...places, files: pushed(places.files, path), lastFolder: parentFolder(path) ?? places.lastFolder };
}

export function withScannedFolder(places: RecentPlaces, path: string): RecentPlaces {
  return { ...places, folders: pushed(places.folders, path), lastFolder: parentFolder(path) ?? places.lastFolder };
}

export function withoutPlace(places: RecentPlaces, path: string): RecentPlaces {
  return { ...places, files: places.files.filter((p) => p !== path), folders: places.folders.filter((p) => p !== path) };
}

const paths = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((p): p is string => typeof p === 'string' && p !== '').slice(0, RECENT_LIMIT) : [];

export function readRecentPlaces(storage?: Storage | null): RecentPlaces {
  try {
    const text = resolveStorage(storage)?.getItem(RECENT_STORAGE_KEY);
    if (text == null) return NO_RECENT_PLACES;
    const parsed = JSON.parse(text) as Record<string, unknown> | null;
    if (typeof parsed !== 'object' || parsed === null) return NO_RECENT_PLACES;
    const lastFolder = typeof parsed.lastFolder === 'string' && parsed.lastFolder !== '' ? parsed.lastFolder : null;
    return { files: paths(parsed.files), folders: paths(parsed.folders), lastFolder };
  } catch {
    return NO_RECENT_PLACES;
  }
}

export function writeRecentPlaces(places: RecentPlaces, storage?: Storage | null): void {
  try {
    resolveStorage(storage)?.setItem(RECENT_STORAGE_KEY, JSON.stringify(places));
  } catch {
    // Without writable storage the list lasts while the page is open.
  }
}
