import { resolveStorage } from './storage';

// Whether numbers of date, time and interval fields show by their fields'
// formats (the core formats them) or exactly as stored. On unless turned
// off; kept beside the page's other settings.

export const FIELD_FORMATS_STORAGE_KEY = 'dravo.fieldFormats';

export function readStoredFieldFormats(storage?: Storage | null): boolean {
  try {
    return resolveStorage(storage)?.getItem(FIELD_FORMATS_STORAGE_KEY) !== 'off';
  } catch {
    return true;
  }
}

export function writeStoredFieldFormats(on: boolean, storage?: Storage | null): void {
  try {
    resolveStorage(storage)?.setItem(FIELD_FORMATS_STORAGE_KEY, on ? 'on' : 'off');
  } catch {
    // Without writable storage the switch lasts while the page is open.
  }
}

/** The member that asks the core for formatted texts; left out when off, so answers stay as stored. */
export function fieldFormatsArg(on: boolean): { fieldFormats?: true } {
  return on ? { fieldFormats: true } : {};
}

/** Grid cells of formatted values carry the stored number here. */
export const STORED_ATTRIBUTE = 'data-stored';

/** The hover title of a grid cell: its whole text when cut, the stored number of a formatted value. */
export function cellHoverTitle(cutTitle: string | null, stored: string | null): string | null {
  if (stored === null || stored === '') return cutTitle;
  return cutTitle === null ? stored : `${cutTitle}\n${stored}`;
}
