// What the user set in a catalogue's views, kept while a file from it is
// open, so that going back shows the catalogue as it was left: the search,
// the chip, the sort, the age of stale files, the map's folder level, and
// where each view was scrolled to. Kept per catalogue root for the page's life.

import { DEFAULT_STALE_DAYS, type CatalogView, type InventoryFilter, type InventorySort } from './catalogInventory';
import type { FolderLevel } from '../linkMap';

export interface CatalogViewMemory {
  search: string;
  filter: InventoryFilter;
  sort: InventorySort;
  staleDays: number;
  mapLevel: FolderLevel;
  /** Where each view was scrolled to when last left; a view not yet shown starts at its top. */
  scrollTops: Partial<Record<CatalogView, number>>;
}

export function freshCatalogView(): CatalogViewMemory {
  return { search: '', filter: 'all', sort: 'name', staleDays: DEFAULT_STALE_DAYS, mapLevel: 'top', scrollTops: {} };
}

const remembered = new Map<string, CatalogViewMemory>();

/** The settings last left in the catalogue of `root`, or fresh ones. */
export function recallCatalogView(root: string): CatalogViewMemory {
  return remembered.get(root) ?? freshCatalogView();
}

export function rememberCatalogView(root: string, memory: CatalogViewMemory): void {
  remembered.set(root, memory);
}
