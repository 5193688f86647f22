// The order of the result as the grid's headings set it: a click sorts by
// a field ascending, a second click descending, a third drops it;
// Shift+click adds the field as the next key, up to three.

import type { FieldSummary, SortKey } from '../core/types';

export const MAX_SORT_KEYS = 3;

/** The keys after a click on `fieldIndex`'s heading. */
export function nextSort(keys: readonly SortKey[], fieldIndex: number, additive: boolean): SortKey[] {
  const at = keys.findIndex((k) => k.fieldIndex === fieldIndex);
  const current = at >= 0 ? keys[at] : null;
  // ascending -> descending -> none
  const next: SortKey | null = !current ? { fieldIndex, descending: false } : current.descending ? null : { fieldIndex, descending: true };
  if (!additive) return next ? [next] : [];
  if (at >= 0) {
    const copy = keys.slice();
    if (next) copy[at] = next;
    else copy.splice(at, 1);
    return copy;
  }
  return keys.length >= MAX_SORT_KEYS ? keys.slice() : [...keys, { fieldIndex, descending: false }];
}

export interface SortMark {
  arrow: '▲' | '▼';
  /** The key's number, shown only when there are several keys. */
  number: number | null;
  /** For the first key only. */
  ariaSort: 'ascending' | 'descending' | undefined;
}

export function sortMark(keys: readonly SortKey[], fieldIndex: number): SortMark | null {
  const at = keys.findIndex((k) => k.fieldIndex === fieldIndex);
  if (at < 0) return null;
  const descending = keys[at].descending;
  return {
    arrow: descending ? '▼' : '▲',
    number: keys.length > 1 ? at + 1 : null,
    ariaSort: at === 0 ? (descending ? 'descending' : 'ascending') : undefined,
  };
}

/** The badge beside the load mode: сортировка: «Город» ▲, «Сумма» ▼. */
export function sortBadgeText(keys: readonly SortKey[], fields: readonly FieldSummary[]): string | null {
  if (keys.length === 0) return null;
  const parts = keys.map((k) => `«${fields[k.fieldIndex]?.name ?? k.fieldIndex}» ${k.descending ? '▼' : '▲'}`);
  return `сортировка: ${parts.join(', ')}`;
}

/** The keys that stay valid for a file of `fieldCount` fields. */
export function sortKeysFor(keys: readonly SortKey[], fieldCount: number): SortKey[] {
  return keys.filter((k) => k.fieldIndex < fieldCount);
}
