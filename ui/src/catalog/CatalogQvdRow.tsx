import type { KeyboardEvent } from 'react';
import { classifySource, creatorDisplayName, type ApplicationAlias } from './appIdentity';
import { CATALOG_TEXT } from './catalogText';
import { formatBytes, formatCount } from '../core/format';
import type { CatalogEntry } from '../core/types';
import { showControls } from '../core/bidi';
import { Name } from '../core/Name';

interface CatalogQvdRowProps {
  item: CatalogEntry;
  /** Where the row sits in its list, in pixels. */
  top: number;
  selected: boolean;
  applicationAliases: readonly ApplicationAlias[];
  onOpen: (path: string) => void;
  onToggleSelected: (path: string) => void;
}

const isActivationKey = (e: KeyboardEvent) => e.key === 'Enter' || e.key === ' ';

// One QVD of the inventory. The row opens the file; its box only adds the
// file to, or takes it from, the selection for the map.
export function CatalogQvdRow({ item, top, selected, applicationAliases, onOpen, onToggleSelected }: CatalogQvdRowProps) {
  const kind = classifySource(item.creatorDoc);
  const creator = creatorDisplayName(item.creatorDoc, applicationAliases);
  const created = item.createUtcTime && item.createUtcTime.trim() !== '' ? CATALOG_TEXT.createdUtc(item.createUtcTime) : CATALOG_TEXT.createdMissing;
  const folder = item.folder === '' ? CATALOG_TEXT.rootFolder : item.folder;
  const rows = formatCount(item.rowCount);
  const size = formatBytes(item.fileSize);
  return (
    <div
      className="catalog-qvd-row"
      style={{ top }}
      role="button"
      tabIndex={0}
      onClick={() => onOpen(item.path)}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget || !isActivationKey(e)) return;
        e.preventDefault();
        onOpen(item.path);
      }}
    >
      <button
        type="button"
        className={`qvd-selection-checkbox${selected ? ' selected' : ''}`}
        title={selected ? CATALOG_TEXT.removeFromSelection : CATALOG_TEXT.addToSelection}
        aria-label={selected ? CATALOG_TEXT.removeFromSelection : CATALOG_TEXT.addToSelection}
        aria-pressed={selected}
        onClick={(e) => {
          e.stopPropagation();
          onToggleSelected(item.path);
        }}
        onKeyDown={(e) => {
          // The button acts on its own; the row must not open the file as well.
          if (isActivationKey(e)) e.stopPropagation();
        }}
      >
        {selected ? '✓' : ''}
      </button>
      <span className="catalog-file-mark" aria-hidden="true">
        Q
      </span>
      <span className="catalog-cell catalog-cell-name">
        <strong data-full-text={showControls(item.fileName)}>
          <Name text={item.fileName} />
        </strong>
        <small data-full-text={showControls(folder)}>
          <Name text={folder} />
        </small>
      </span>
      <span className="catalog-cell">
        <small>{CATALOG_TEXT.table}</small>
        <span data-full-text={showControls(item.tableName)}>
          <Name text={item.tableName === '' ? '—' : item.tableName} />
        </span>
      </span>
      <span className="catalog-cell">
        <small>{CATALOG_TEXT.rows}</small>
        <span data-full-text={rows}>{rows}</span>
      </span>
      <span className="catalog-cell" title={showControls(CATALOG_TEXT.fieldsTooltip(item.fieldNames))}>
        <small>{CATALOG_TEXT.fields}</small>
        <span>{formatCount(item.fieldCount)}</span>
      </span>
      <span className="catalog-cell">
        <small>{CATALOG_TEXT.size}</small>
        <span data-full-text={size}>{size}</span>
      </span>
      <span className="catalog-cell catalog-cell-creator">
        <span className={`creator-pill ${kind}`} data-full-text={creatorHoverText(creator, item.creatorDoc)}>
          <Name text={creator} />
        </span>
        <small data-full-text={created}>{created}</small>
      </span>
      <span className="catalog-row-chevron" aria-hidden="true">
        ›
      </span>
    </div>
  );
}

// A cut producer shows its name whole on hover, and under it the document
// the name stands for, where that says more.
function creatorHoverText(name: string, creatorDoc: string | null): string {
  const doc = creatorDoc?.trim() ?? '';
  return showControls(doc === '' || doc === name ? name : `${name}\n${doc}`);
}
