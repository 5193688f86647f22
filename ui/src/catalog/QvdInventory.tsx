import { useRef, type RefObject } from 'react';
import type { ApplicationAlias } from './appIdentity';
import {
  INVENTORY_FILTERS,
  INVENTORY_SORTS,
  STALE_DAY_CHOICES,
  WARNING_FILTERS,
  type InventoryFilter,
  type InventorySort,
} from './catalogInventory';
import { CATALOG_TEXT, FILTER_LABELS, SORT_LABELS, STALE_LABELS } from './catalogText';
import { formatCount } from '../core/format';
import type { CatalogEntry } from '../core/types';
import { CatalogQvdRow } from './CatalogQvdRow';
import { useListWindow } from '../core/useListWindow';

// Every row has the same height, so only those near the view are drawn.
const ROW_HEIGHT = 56;
const ROW_GAP = 6;
const ROW_PITCH = ROW_HEIGHT + ROW_GAP;

interface QvdInventoryProps {
  listed: readonly CatalogEntry[];
  counts: Record<InventoryFilter, number>;
  filter: InventoryFilter;
  onFilterChange: (filter: InventoryFilter) => void;
  sort: InventorySort;
  onSortChange: (sort: InventorySort) => void;
  staleDays: number;
  onStaleDaysChange: (days: number) => void;
  selectedCount: number;
  selectedPaths: ReadonlySet<string>;
  aliases: readonly ApplicationAlias[];
  onSelectListed: () => void;
  onClearSelection: () => void;
  onToggleSelected: (path: string) => void;
  onShowMap: () => void;
  onOpenQvd: (path: string) => void;
  /** The scrolling element that holds the inventory. */
  scrollFrame: RefObject<HTMLElement | null>;
}

// The first stage of the catalogue: quality chips over the search result,
// sort orders, and the picking of QVDs for the link map.
export function QvdInventory(props: QvdInventoryProps) {
  const { listed, counts, filter, sort, staleDays, selectedCount } = props;
  const hasSelection = selectedCount > 0;
  return (
    <section className="qvd-inventory">
      <div className="catalog-insight-bar">
        <div className="catalog-insight-title">
          <small>{CATALOG_TEXT.inventoryLabel}</small>
          <h3>{CATALOG_TEXT.inventoryTitle}</h3>
        </div>
        <div className="catalog-filter-chips">
          {INVENTORY_FILTERS.map((f) => (
            <button
              key={f}
              type="button"
              className={f === filter ? (WARNING_FILTERS.has(f) ? 'active warning' : 'active') : undefined}
              aria-pressed={f === filter}
              onClick={() => props.onFilterChange(f)}
            >
              {FILTER_LABELS[f]}
              <span className="chip-count">{formatCount(counts[f])}</span>
            </button>
          ))}
        </div>
        <div className="catalog-selects">
          <label>
            <span>{CATALOG_TEXT.sortLabel}</span>
            <select value={sort} onChange={(e) => props.onSortChange(e.target.value as InventorySort)}>
              {INVENTORY_SORTS.map((s) => (
                <option key={s} value={s}>
                  {SORT_LABELS[s]}
                </option>
              ))}
            </select>
          </label>
          <label>
            <span>{CATALOG_TEXT.staleLabel}</span>
            <select value={staleDays} onChange={(e) => props.onStaleDaysChange(Number(e.target.value))}>
              {STALE_DAY_CHOICES.map((d) => (
                <option key={d} value={d}>
                  {STALE_LABELS[d]}
                </option>
              ))}
            </select>
          </label>
        </div>
      </div>

      <div className={`qvd-selection-bar${hasSelection ? ' has-selection' : ''}`}>
        <span className="selection-check" aria-hidden="true">
          {hasSelection ? '✓' : ''}
        </span>
        <div className="selection-text">
          <strong>{hasSelection ? CATALOG_TEXT.selectedTitle(formatCount(selectedCount)) : CATALOG_TEXT.selectionTitle}</strong>
          <span>{hasSelection ? CATALOG_TEXT.selectedNote : CATALOG_TEXT.selectionNote}</span>
        </div>
        <div className="selection-actions">
          <button type="button" className="secondary-button" disabled={listed.length === 0} onClick={props.onSelectListed}>
            {CATALOG_TEXT.selectResults(formatCount(listed.length))}
          </button>
          {hasSelection && (
            <button type="button" className="secondary-button" onClick={props.onClearSelection}>
              {CATALOG_TEXT.clearSelection}
            </button>
          )}
          <button type="button" className="primary-button show-selection-map" onClick={props.onShowMap}>
            {hasSelection ? CATALOG_TEXT.showSelectedOnMap : CATALOG_TEXT.showResultsOnMap}
          </button>
        </div>
      </div>

      {listed.length === 0 ? (
        <p className="catalog-empty">{CATALOG_TEXT.nothingFound}</p>
      ) : (
        <QvdList {...props} />
      )}
    </section>
  );
}

function QvdList({ listed, selectedPaths, aliases, onOpenQvd, onToggleSelected, scrollFrame }: QvdInventoryProps) {
  const rows = useRef<HTMLDivElement>(null);
  const { first, end } = useListWindow(scrollFrame, rows, listed.length, ROW_PITCH);
  return (
    <div className="catalog-qvd-list">
      <div className="catalog-qvd-rows" ref={rows} style={{ height: listed.length * ROW_PITCH - ROW_GAP }}>
        {listed.slice(first, end).map((item, i) => (
          <CatalogQvdRow
            key={item.path}
            item={item}
            top={(first + i) * ROW_PITCH}
            selected={selectedPaths.has(item.path)}
            applicationAliases={aliases}
            onOpen={onOpenQvd}
            onToggleSelected={onToggleSelected}
          />
        ))}
      </div>
    </div>
  );
}
