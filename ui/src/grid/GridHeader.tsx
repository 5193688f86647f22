// The grid's headings: each field's name, sort mark, value filter and the
// edge that sets its width.

import { memo, useRef, type PointerEvent } from 'react';
import { MAX_COLUMN_WIDTH, MIN_COLUMN_WIDTH } from './columnWidths';
import { TEXT } from '../core/messages';
import type { FieldSummary, SortKey, ValueFilter } from '../core/types';
import { sortMark } from '../viewer';
import { filterOf } from '../viewer';
import { ColumnFilter } from '../viewer';

interface GridHeaderProps {
  fields: FieldSummary[];
  widths: number[];
  firstColumn: number;
  before: number;
  valueFilters: ValueFilter[];
  busy: boolean;
  onColumnFilter: (fieldIndex: number, filter: ValueFilter | null) => Promise<boolean>;
  sortKeys: SortKey[];
  onSort: (fieldIndex: number, additive: boolean) => void;
  onProfile: (fieldIndex: number) => void;
  onResize: (field: FieldSummary, width: number) => void;
  onFit: (field: FieldSummary) => void;
}

const RESIZE_STEP = 10;

// The right edge of a heading: dragged it sets the column's width, a
// double-click fits it to the page. With the keyboard, arrows widen and
// narrow it and Enter fits it.
function ColumnResizer({ field, width, onResize, onFit }: { field: FieldSummary; width: number; onResize: GridHeaderProps['onResize']; onFit: GridHeaderProps['onFit'] }) {
  const drag = useRef<{ x: number; width: number } | null>(null);
  return (
    <div
      className="column-resizer"
      role="separator"
      aria-orientation="vertical"
      aria-label={TEXT.resizeColumn(field.name)}
      aria-valuenow={width}
      aria-valuemin={MIN_COLUMN_WIDTH}
      aria-valuemax={MAX_COLUMN_WIDTH}
      tabIndex={0}
      onPointerDown={(e: PointerEvent<HTMLDivElement>) => {
        if (e.button !== 0) return;
        e.preventDefault();
        e.stopPropagation();
        e.currentTarget.setPointerCapture(e.pointerId);
        drag.current = { x: e.clientX, width };
      }}
      onPointerMove={(e) => {
        if (drag.current) onResize(field, drag.current.width + e.clientX - drag.current.x);
      }}
      onPointerUp={() => (drag.current = null)}
      onPointerCancel={() => (drag.current = null)}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => {
        e.stopPropagation();
        onFit(field);
      }}
      onKeyDown={(e) => {
        if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
          e.preventDefault();
          onResize(field, width + (e.key === 'ArrowRight' ? RESIZE_STEP : -RESIZE_STEP));
        } else if (e.key === 'Enter') {
          e.preventDefault();
          onFit(field);
        }
      }}
    />
  );
}

// The headers of the drawn columns, each with the column's sort, its filter and its menu.
export const GridHeader = memo(function GridHeader({ fields, widths, firstColumn, before, valueFilters, busy, onColumnFilter, sortKeys, onSort, onProfile, onResize, onFit }: GridHeaderProps) {
  return (
    <div role="row" className="grid-header">
      <div role="columnheader" className="row-number">
        #
      </div>
      {before > 0 && <div className="grid-spacer" style={{ width: before }} />}
      {fields.map((field, i) => {
        const mark = sortMark(sortKeys, field.index);
        return (
          <div
            role="columnheader"
            key={field.index}
            data-column={firstColumn + i}
            className="grid-head-cell"
            style={{ width: widths[firstColumn + i] }}
            aria-sort={mark?.ariaSort}
          >
            <ColumnFilter
              fieldIndex={field.index}
              name={field.name}
              filter={filterOf(valueFilters, field.index)}
              disabled={busy}
              onApply={(filter) => onColumnFilter(field.index, filter)}
              sortMark={mark}
              onSort={(additive) => onSort(field.index, additive)}
              onProfile={() => onProfile(field.index)}
            />
            <ColumnResizer field={field} width={widths[firstColumn + i]} onResize={onResize} onFit={onFit} />
          </div>
        );
      })}
    </div>
  );
});
