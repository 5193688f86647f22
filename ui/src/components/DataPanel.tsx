import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { formatCount } from '../format';
import { TEXT } from '../messages';
import type { CellValue, FieldSummary, QueryStatus, QvdSummary, RowsPage, ValueFilter } from '../types';
import {
  canPageNext,
  canPagePrevious,
  cellPositions,
  filterOf,
  GRID_COLUMN_WIDTH,
  GRID_HEADER_HEIGHT,
  GRID_ROW_HEIGHT,
  GRID_ROW_NUMBER_WIDTH,
  gridWindow,
  queryBadges,
  rangeText,
  type GridViewport,
  type GridWindow,
} from '../viewer';
import { ColumnFilter } from './ColumnFilter';
import { EXPORT_TEXT } from '../exportFlow';
import { CalendarIcon, ChevronLeftIcon, ChevronRightIcon, DownloadIcon, TableIcon } from './icons';

interface DataPanelProps {
  summary: QvdSummary;
  page: RowsPage | null;
  queryStatus: QueryStatus | null;
  hiddenFields: ReadonlySet<number>;
  valueFilters: ValueFilter[];
  busy: boolean;
  loading: boolean;
  onPrevious: () => void;
  onNext: () => void;
  onColumnFilter: (fieldIndex: number, filter: ValueFilter | null) => Promise<boolean>;
  /** The drawn columns changed: [first, end) of the visible fields. */
  onColumnsShown: (first: number, end: number) => void;
  onExport: () => void;
  fieldFormats: boolean;
  onFieldFormatsChange: (on: boolean) => void;
}

function cellClass(cell: CellValue | undefined): string | undefined {
  if (!cell) return undefined;
  if (cell.kind === 'null') return 'null-cell';
  // Numbers, and duals with a number, line up on the right; texts on the left.
  if (cell.kind === 'integer' || cell.kind === 'number' || (cell.kind === 'dual' && cell.numeric !== undefined)) return 'number-cell';
  return undefined;
}

// Rows are placed absolutely in a box of the full page's size, so adding or
// removing rows as the view moves lays out only those rows; a table would lay
// itself out whole on every change. Only the rows and columns near the view
// are drawn; a spacer stands for the columns left of them. A page holds the
// cells of the fields it was read with only; the others stay blank until the
// page with them arrives.
const GridBody = memo(function GridBody({ page, fields, window: w }: { page: RowsPage; fields: FieldSummary[]; window: GridWindow }) {
  const shown = fields.slice(w.firstColumn, w.endColumn);
  const positions = useMemo(() => cellPositions(page), [page]);
  return (
    <>
      {page.rows.slice(w.firstRow, w.endRow).map((row, i) => {
        const position = w.firstRow + i;
        return (
          <GridRow
            key={page.offset + position}
            row={row}
            number={page.offset + position + 1}
            position={position}
            fields={shown}
            positions={positions}
            before={w.firstColumn}
          />
        );
      })}
    </>
  );
});

interface GridRowProps {
  row: CellValue[];
  number: number;
  position: number;
  fields: FieldSummary[];
  positions: Map<number, number>;
  before: number;
}

// A row stays as drawn while the window moves up or down around it.
const GridRow = memo(
  function GridRow({ row, number, position, fields, positions, before }: GridRowProps) {
    return (
      <div
        role="row"
        aria-rowindex={number}
        className={position % 2 === 1 ? 'grid-row even' : 'grid-row'}
        style={{ top: GRID_HEADER_HEIGHT + position * GRID_ROW_HEIGHT }}
      >
        <div role="rowheader" className="row-number">
          {formatCount(number)}
        </div>
        {before > 0 && <div className="grid-spacer" style={{ width: before * GRID_COLUMN_WIDTH }} />}
        {fields.map((field) => {
          const at = positions.get(field.index);
          const cell = at === undefined ? undefined : row[at];
          const kind = cellClass(cell);
          const text = cell ? (cell.kind === 'null' ? TEXT.nullCell : cell.display) : '';
          return (
            <div
              role="gridcell"
              key={field.index}
              className={kind ? `grid-cell ${kind}` : 'grid-cell'}
              data-full-text={cell?.display}
              data-stored={cell?.stored}
            >
              {text}
            </div>
          );
        })}
      </div>
    );
  },
  (a, b) =>
    a.row === b.row &&
    a.number === b.number &&
    a.position === b.position &&
    a.positions === b.positions &&
    a.before === b.before &&
    a.fields.length === b.fields.length &&
    a.fields.every((f, i) => f === b.fields[i]),
);

/**
 * The part of the grid to draw, read from the viewport at most once a frame.
 * Only a change of the window renders again, not every scroll step.
 */
function useGridWindow(
  rowCount: number,
  columnCount: number,
): [React.RefCallback<HTMLDivElement>, GridWindow, React.RefObject<HTMLDivElement | null>] {
  const initial: GridViewport = { scrollTop: 0, scrollLeft: 0, height: 800, width: 1280 };
  const [window, setWindow] = useState<GridWindow>(() => gridWindow(initial, rowCount, columnCount));
  const counts = useRef({ rowCount, columnCount });
  counts.current = { rowCount, columnCount };
  const cleanup = useRef<(() => void) | null>(null);
  const elementRef = useRef<HTMLDivElement | null>(null);
  const read = useRef<(inFrame?: boolean) => void>(() => {});
  const ref = useCallback((element: HTMLDivElement | null) => {
    cleanup.current?.();
    cleanup.current = null;
    elementRef.current = element;
    if (!element) return;
    let frame = 0;
    read.current = (inFrame = false) => {
      frame = 0;
      const viewport = { scrollTop: element.scrollTop, scrollLeft: element.scrollLeft, height: element.clientHeight, width: element.clientWidth };
      const next = gridWindow(viewport, counts.current.rowCount, counts.current.columnCount);
      const update = () =>
        setWindow((old) =>
          old.firstRow === next.firstRow && old.endRow === next.endRow && old.firstColumn === next.firstColumn && old.endColumn === next.endColumn
            ? old
            : next,
        );
      // Inside an animation frame the new rows are drawn before that frame
      // paints; left to React's own scheduling they would land a frame late
      // and push that frame over its time.
      if (inFrame) flushSync(update);
      else update();
    };
    const schedule = () => {
      if (frame === 0) frame = requestAnimationFrame(() => read.current(true));
    };
    read.current();
    element.addEventListener('scroll', schedule, { passive: true });
    const resize = new ResizeObserver(schedule);
    resize.observe(element);
    cleanup.current = () => {
      element.removeEventListener('scroll', schedule);
      resize.disconnect();
      if (frame !== 0) cancelAnimationFrame(frame);
    };
  }, []);
  // New counts (another page, fields hidden or shown) need a new window at once.
  useEffect(() => read.current(), [rowCount, columnCount]);
  return [ref, window, elementRef];
}

interface GridHeaderProps {
  fields: FieldSummary[];
  before: number;
  valueFilters: ValueFilter[];
  busy: boolean;
  onColumnFilter: (fieldIndex: number, filter: ValueFilter | null) => Promise<boolean>;
}

// The headers of the drawn columns, each with the column's filter and its menu.
const GridHeader = memo(function GridHeader({ fields, before, valueFilters, busy, onColumnFilter }: GridHeaderProps) {
  return (
    <div role="row" className="grid-header">
      <div role="columnheader" className="row-number">
        #
      </div>
      {before > 0 && <div className="grid-spacer" style={{ width: before * GRID_COLUMN_WIDTH }} />}
      {fields.map((field) => (
        <div role="columnheader" key={field.index} className="grid-head-cell">
          <ColumnFilter
            fieldIndex={field.index}
            name={field.name}
            filter={filterOf(valueFilters, field.index)}
            disabled={busy}
            onApply={(filter) => onColumnFilter(field.index, filter)}
          />
        </div>
      ))}
    </div>
  );
});

export function DataPanel(props: DataPanelProps) {
  const { summary, page, queryStatus, hiddenFields, valueFilters, busy, loading } = props;
  const fields = useMemo(() => summary.fields.filter((f) => !hiddenFields.has(f.index)), [summary, hiddenFields]);
  const [viewportRef, window, viewportElement] = useGridWindow(page?.rows.length ?? 0, fields.length);
  const headerFields = useMemo(() => fields.slice(window.firstColumn, window.endColumn), [fields, window.firstColumn, window.endColumn]);
  const { onColumnsShown } = props;
  useEffect(() => onColumnsShown(window.firstColumn, window.endColumn), [window.firstColumn, window.endColumn, onColumnsShown]);
  // Another page starts at its first row; the same page re-read with other
  // columns stays where it was.
  const offset = page?.offset;
  useEffect(() => {
    viewportElement.current?.scrollTo({ top: 0 });
  }, [offset, viewportElement]);
  return (
    <section className="data-panel">
      <div className="data-toolbar">
        <div className="data-toolbar-info">
          <TableIcon size={18} />
          <strong>{TEXT.dataTitle}</strong>
          <span className="data-field-count">{TEXT.visibleOfFields(fields.length, summary.fieldCount)}</span>
          {queryBadges(queryStatus, summary).map((badge) => (
            <span key={badge.className} className={badge.className} data-full-text={badge.text}>
              {badge.text}
            </span>
          ))}
        </div>
        <div className="pagination">
          <label className="field-formats-switch" title={TEXT.fieldFormatsHint}>
            <input
              type="checkbox"
              aria-label={TEXT.fieldFormats}
              checked={props.fieldFormats}
              onChange={(e) => props.onFieldFormatsChange(e.target.checked)}
            />
            <CalendarIcon size={16} />
            <span className="field-formats-text">{TEXT.fieldFormats}</span>
          </label>
          <button type="button" className="secondary-button export-button" disabled={busy || !page} onClick={props.onExport}>
            <DownloadIcon size={16} />
            {EXPORT_TEXT.button}
          </button>
          <span className="page-range">{rangeText(page)}</span>
          <div className="page-buttons">
            <button
              type="button"
              title={TEXT.previousPage}
              aria-label={TEXT.previousPage}
              disabled={!canPagePrevious(page, busy)}
              onClick={props.onPrevious}
            >
              <ChevronLeftIcon size={16} />
            </button>
            <button type="button" title={TEXT.nextPage} aria-label={TEXT.nextPage} disabled={!canPageNext(page, busy)} onClick={props.onNext}>
              <ChevronRightIcon size={16} />
            </button>
          </div>
        </div>
      </div>
      <div ref={viewportRef} className={loading ? 'table-viewport loading' : 'table-viewport'}>
        <div
          role="grid"
          aria-rowcount={(page?.rows.length ?? 0) + 1}
          aria-colcount={fields.length + 1}
          className="data-grid"
          style={{
            width: GRID_ROW_NUMBER_WIDTH + fields.length * GRID_COLUMN_WIDTH,
            height: GRID_HEADER_HEIGHT + (page?.rows.length ?? 0) * GRID_ROW_HEIGHT,
          }}
        >
          <GridHeader fields={headerFields} before={window.firstColumn} valueFilters={valueFilters} busy={busy} onColumnFilter={props.onColumnFilter} />
          {page && <GridBody page={page} fields={fields} window={window} />}
        </div>
        {page && page.rows.length === 0 && !loading && <p className="no-rows">{TEXT.noRows}</p>}
        {loading && (
          <div className="table-loader">
            <span className="spinner small" aria-hidden="true" />
            {TEXT.loadingRows}
          </div>
        )}
      </div>
    </section>
  );
}
