import { memo, useCallback, useEffect, useId, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type PointerEvent } from 'react';
import { flushSync } from 'react-dom';
import { keepOnly, leaveOut, valueKeysOf } from './cellMenu';
import { copyText } from '../core/clipboard';
import { MAX_COLUMN_WIDTH, MIN_COLUMN_WIDTH } from './columnWidths';
import { formatCount } from '../core/format';
import { gridKey, placeOnPage, type PageMove } from './gridKeys';
import { lastPageOffset, type RowTarget } from './gridPaging';
import { blockOf, cellSelection, clickCell, clickRowNumber, rowText, selectionText, type Block, type CellPlace, type GridSelection } from './gridSelection';
import { TEXT } from '../core/messages';
import type { CellValue, FieldSummary, QueryStatus, QvdSummary, RowsPage, SortKey, ValueFilter } from '../core/types';
import { sortBadgeText, sortMark } from '../viewer';
import {
  canPageNext,
  canPagePrevious,
  cellPositions,
  filterOf,
  GRID_HEADER_HEIGHT,
  GRID_ROW_HEIGHT,
  gridWindow,
  nextOffset,
  previousOffset,
  queryBadges,
  rowNumberWidth,
  type GridWindow,
} from '../viewer';
import { ColumnFilter } from '../viewer';
import { EXPORT_TEXT } from '../export';
import { GridContextMenu, type CellMenuItem } from './GridContextMenu';
import { GridPager } from './GridPager';
import { CalendarIcon, DownloadIcon, TableIcon } from '../core/icons';
import { useColumnWidths } from './useColumnWidths';
import { useGridSelection } from './useGridSelection';

interface DataPanelProps {
  summary: QvdSummary;
  page: RowsPage | null;
  queryStatus: QueryStatus | null;
  hiddenFields: ReadonlySet<number>;
  valueFilters: ValueFilter[];
  busy: boolean;
  loading: boolean;
  /** Bumped by Ctrl+G: opens the go-to-row form. */
  goToRowRequest: number;
  /** Shows the page starting at `offset`; false when the move is not taken (a page is still on its way). */
  onPage: (offset: number) => boolean;
  onColumnFilter: (fieldIndex: number, filter: ValueFilter | null) => Promise<boolean>;
  sortKeys: SortKey[];
  onSort: (fieldIndex: number, additive: boolean) => void;
  onProfile: (fieldIndex: number) => void;
  /** The drawn columns changed: [first, end) of the visible fields. */
  onColumnsShown: (first: number, end: number) => void;
  onExport: () => void;
  fieldFormats: boolean;
  onFieldFormatsChange: (on: boolean) => void;
}

function cellClass(cell: CellValue | undefined): string {
  if (!cell) return 'grid-cell';
  if (cell.kind === 'null') return 'grid-cell null-cell';
  // Numbers, and duals with a number, line up on the right; texts on the left.
  if (cell.kind === 'integer' || cell.kind === 'number' || (cell.kind === 'dual' && cell.numeric !== undefined)) return 'grid-cell number-cell';
  return 'grid-cell';
}

/** The part of one row that is selected: columns [left, right] and the current cell's column, -1 where none. */
interface RowMarks {
  left: number;
  right: number;
  current: number;
}

const NO_MARKS: RowMarks = { left: -1, right: -1, current: -1 };

function marksOf(position: number, block: Block | null, selection: GridSelection | null): RowMarks {
  if (!block || !selection || position < block.top || position > block.bottom) {
    return selection?.focus.row === position ? { ...NO_MARKS, current: selection.focus.column } : NO_MARKS;
  }
  return {
    left: block.left,
    right: block.right,
    current: selection.focus.row === position ? selection.focus.column : -1,
  };
}

interface GridBodyProps {
  /** Unique to the grid: the row numbers' ids are made of it. */
  gridId: string;
  page: RowsPage;
  fields: FieldSummary[];
  widths: number[];
  lefts: number[];
  window: GridWindow;
  block: Block | null;
  selection: GridSelection | null;
}

// Rows are placed absolutely in a box of the full page's size, so adding or
// removing rows as the view moves lays out only those rows; a table would lay
// itself out whole on every change. Only the rows and columns near the view
// are drawn; a spacer stands for the columns left of them. A page holds the
// cells of the fields it was read with only; the others stay blank until the
// page with them arrives. Rows are keyed by their place on the page: the next
// page rewrites the texts of the elements drawn rather than building new ones,
// which spares their styling and layout. The row numbers are drawn in a
// column of their own; each row owns its number and then its cells by id,
// so that the accessibility tree has every row header inside its row, in
// front of the cells as the heading's "#" stands in front of the fields.
const GridBody = memo(function GridBody({ gridId, page, fields, widths, lefts, window: w, block, selection }: GridBodyProps) {
  const shown = useMemo(() => fields.slice(w.firstColumn, w.endColumn), [fields, w.firstColumn, w.endColumn]);
  const shownWidths = useMemo(() => widths.slice(w.firstColumn, w.endColumn), [widths, w.firstColumn, w.endColumn]);
  const positions = useMemo(() => cellPositions(page), [page]);
  const drawn = page.rows.slice(w.firstRow, w.endRow);
  return (
    <>
      <RowNumbers gridId={gridId} offset={page.offset} firstRow={w.firstRow} count={drawn.length} block={block} selection={selection} />
      {drawn.map((row, i) => {
        const position = w.firstRow + i;
        const marks = marksOf(position, block, selection);
        return (
          <GridRow
            key={position}
            rowId={rowIdOf(gridId, position)}
            row={row}
            number={page.offset + position + 1}
            position={position}
            fields={shown}
            widths={shownWidths}
            positions={positions}
            firstColumn={w.firstColumn}
            before={lefts[w.firstColumn] ?? 0}
            marks={marks}
          />
        );
      })}
    </>
  );
});

const rowIdOf = (gridId: string, position: number) => `${gridId}-row-${position}`;
const numberIdOf = (rowId: string) => `${rowId}-number`;
const cellIdOf = (rowId: string, column: number) => `${rowId}-${column}`;

interface RowNumbersProps {
  gridId: string;
  offset: number;
  firstRow: number;
  count: number;
  block: Block | null;
  selection: GridSelection | null;
}

// The row numbers of the drawn rows stand in one column that sticks to the
// left edge as a whole: a sticky cell in every row makes the web view keep
// a layer per row, and a new page rebuilds them all before it can paint.
const RowNumbers = memo(function RowNumbers({ gridId, offset, firstRow, count, block, selection }: RowNumbersProps) {
  const whole = selection?.kind === 'rows' || selection?.kind === 'page';
  return (
    <div className="row-numbers" style={{ marginTop: firstRow * GRID_ROW_HEIGHT, height: count * GRID_ROW_HEIGHT }}>
      {Array.from({ length: count }, (_, i) => {
        const position = firstRow + i;
        const selected = whole && block !== null && position >= block.top && position <= block.bottom;
        let className = position % 2 === 1 ? 'row-number even' : 'row-number';
        if (selected) className += ' selected';
        return (
          <div key={position} id={numberIdOf(rowIdOf(gridId, position))} role="rowheader" data-row={offset + position + 1} data-position={position} className={className} style={{ top: i * GRID_ROW_HEIGHT }}>
            {formatCount(offset + position + 1)}
          </div>
        );
      })}
    </div>
  );
});

interface GridRowProps {
  /** What the ids of the row's number, drawn outside it, and of its cells are made of. */
  rowId: string;
  row: CellValue[];
  number: number;
  position: number;
  fields: FieldSummary[];
  widths: number[];
  positions: Map<number, number>;
  firstColumn: number;
  before: number;
  marks: RowMarks;
}

// A row stays as drawn while the window moves up or down around it.
const GridRow = memo(
  function GridRow({ rowId, row, number, position, fields, widths, positions, firstColumn, before, marks }: GridRowProps) {
    const owned = [numberIdOf(rowId), ...fields.map((_, i) => cellIdOf(rowId, firstColumn + i))].join(' ');
    return (
      <div
        role="row"
        aria-owns={owned}
        aria-rowindex={number}
        data-position={position}
        className={position % 2 === 1 ? 'grid-row even' : 'grid-row'}
        style={{ top: GRID_HEADER_HEIGHT + position * GRID_ROW_HEIGHT }}
      >
        {before > 0 && <div className="grid-spacer" style={{ width: before }} />}
        {fields.map((field, i) => {
          const column = firstColumn + i;
          const at = positions.get(field.index);
          const cell = at === undefined ? undefined : row[at];
          const text = cell ? (cell.kind === 'null' ? TEXT.nullCell : cell.display) : '';
          let className = cellClass(cell);
          const selected = column >= marks.left && column <= marks.right;
          if (selected) className += ' selected';
          if (column === marks.current) className += ' current';
          return (
            <div
              role="gridcell"
              key={field.index}
              id={cellIdOf(rowId, column)}
              data-column={column}
              aria-selected={selected || undefined}
              className={className}
              style={{ width: widths[i] }}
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
    a.rowId === b.rowId &&
    a.row === b.row &&
    a.number === b.number &&
    a.position === b.position &&
    a.positions === b.positions &&
    a.before === b.before &&
    a.firstColumn === b.firstColumn &&
    a.widths === b.widths &&
    a.marks.left === b.marks.left &&
    a.marks.right === b.marks.right &&
    a.marks.current === b.marks.current &&
    a.fields.length === b.fields.length &&
    a.fields.every((f, i) => f === b.fields[i]),
);

// Nothing is drawn before the viewport is measured, which happens before the
// first paint: a guessed size would draw cells only to take them away again,
// and lay them out in the layout that the measuring forces.
const UNMEASURED: GridWindow = { firstRow: 0, endRow: 0, firstColumn: 0, endColumn: 0 };

/**
 * The part of the grid to draw, read from the viewport at most once a frame.
 * Only a change of the window renders again, not every scroll step.
 */
function useGridWindow(
  rowCount: number,
  lefts: readonly number[],
  numberWidth: number,
): [React.RefCallback<HTMLDivElement>, GridWindow, React.RefObject<HTMLDivElement | null>] {
  const [window, setWindow] = useState<GridWindow>(UNMEASURED);
  const counts = useRef({ rowCount, lefts, numberWidth });
  counts.current = { rowCount, lefts, numberWidth };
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
      const next = gridWindow(viewport, counts.current.rowCount, counts.current.lefts, counts.current.numberWidth);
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
  // New counts or widths (another page, fields hidden or shown, a column
  // resized, a longer result's row numbers) need a new window at once.
  useEffect(() => read.current(), [rowCount, lefts, numberWidth]);
  return [ref, window, elementRef];
}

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
const GridHeader = memo(function GridHeader({ fields, widths, firstColumn, before, valueFilters, busy, onColumnFilter, sortKeys, onSort, onProfile, onResize, onFit }: GridHeaderProps) {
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

/** Scrolls the viewport just enough to show the cell, below the sticky heading and right of the row numbers. */
function scrollIntoView(viewport: HTMLElement, place: CellPlace, lefts: readonly number[], numberWidth: number) {
  const top = place.row * GRID_ROW_HEIGHT;
  const visibleHeight = viewport.clientHeight - GRID_HEADER_HEIGHT;
  if (top < viewport.scrollTop) viewport.scrollTop = top;
  else if (top + GRID_ROW_HEIGHT > viewport.scrollTop + visibleHeight) viewport.scrollTop = top + GRID_ROW_HEIGHT - visibleHeight;
  const left = lefts[place.column] ?? 0;
  const right = lefts[place.column + 1] ?? left;
  const visibleWidth = viewport.clientWidth - numberWidth;
  if (left < viewport.scrollLeft) viewport.scrollLeft = left;
  else if (right > viewport.scrollLeft + visibleWidth) viewport.scrollLeft = Math.min(left, right - visibleWidth);
}

/** Whether a key pressed on `element` is its own: text fields, menus and dialogs. */
function keepsItsKeys(element: Element): boolean {
  return (element as HTMLElement).isContentEditable || element.closest('input, textarea, select, [role="menu"], [role="dialog"]') !== null;
}

interface MenuState {
  x: number;
  y: number;
  place: CellPlace;
}

export function DataPanel(props: DataPanelProps) {
  const { summary, page, queryStatus, hiddenFields, valueFilters, busy, loading, onPage, onColumnFilter, sortKeys, onProfile } = props;
  const sortText = sortBadgeText(sortKeys, summary.fields);
  const fields = useMemo(() => summary.fields.filter((f) => !hiddenFields.has(f.index)), [summary, hiddenFields]);
  const { widths, lefts, resize, fit } = useColumnWidths(summary.fileName, fields);
  const rowCount = page?.rows.length ?? 0;
  const numberWidth = rowNumberWidth(page?.total ?? 0);
  const [viewportRef, window, viewportElement] = useGridWindow(rowCount, lefts, numberWidth);
  const gridId = useId();
  const headerFields = useMemo(() => fields.slice(window.firstColumn, window.endColumn), [fields, window.firstColumn, window.endColumn]);
  const { onColumnsShown } = props;
  useEffect(() => onColumnsShown(window.firstColumn, window.endColumn), [window.firstColumn, window.endColumn, onColumnsShown]);

  const shape = useMemo(() => ({ rows: rowCount, columns: fields.length }), [rowCount, fields.length]);
  // Another result or other visible fields clear the selection as another page does.
  const resetKey = useMemo(() => ({}), [fields, queryStatus]);
  const { selection, setSelection, placeOnArrival } = useGridSelection(page?.offset, shape, resetKey);
  const block = useMemo(() => (selection ? blockOf(selection, shape) : null), [selection, shape]);
  const [menu, setMenu] = useState<MenuState | null>(null);
  // The keys go back to the grid when its menu closes.
  const closeMenu = useCallback(() => {
    setMenu(null);
    viewportElement.current?.focus({ preventScroll: true });
  }, []);

  // Another page starts at its first row; the same page re-read with other
  // columns stays where it was.
  const offset = page?.offset;
  useEffect(() => {
    viewportElement.current?.scrollTo({ top: 0 });
  }, [offset, viewportElement]);
  const focusPlace = selection?.focus;
  useEffect(() => {
    if (focusPlace && viewportElement.current) scrollIntoView(viewportElement.current, focusPlace, lefts, numberWidth);
  }, [focusPlace]);

  // `shown` draws the focus ring even after a click, where the engine would
  // leave it out: a pager action takes the keys away from the control that
  // was clicked, to the grid. Else the engine decides, as for any focus.
  // (The option is newer than the type library.)
  const focusGrid = (shown = false) =>
    viewportElement.current?.focus(shown ? ({ preventScroll: true, focusVisible: true } as FocusOptions) : { preventScroll: true });

  const move = (target: number, place: CellPlace, asRow = false) => {
    if (!page) return;
    if (target === page.offset) {
      const on = placeOnPage(place, shape);
      if (on) setSelection(asRow ? { anchor: on, focus: on, kind: 'rows' } : cellSelection(on));
      return;
    }
    if (busy || !onPage(target)) return;
    placeOnArrival(place, asRow);
  };
  const pageTarget = (where: PageMove, current: RowsPage) =>
    where === 'previous' ? previousOffset(current) : where === 'next' ? nextOffset(current) : where === 'first' ? 0 : lastPageOffset(current.total);

  const copy = async (text: string) => {
    await copyText(text);
    // The copy command's helper field took the focus for a moment.
    focusGrid();
  };

  const openMenuAt = (place: CellPlace, x: number, y: number) => setMenu({ x, y, place });

  // The grid's keys work from anywhere in the panel (a pager button just
  // clicked, say) but where a text field, a menu or a dialog takes keys of
  // its own; taken from there, they bring the focus back to the grid.
  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    const viewport = viewportElement.current;
    if (!page || !viewport || event.defaultPrevented) return;
    const inGrid = event.target === viewport;
    if (!inGrid && keepsItsKeys(event.target as Element)) return;
    const result = gridKey(
      { key: event.key, ctrl: event.ctrlKey || event.metaKey, shift: event.shiftKey },
      selection,
      shape,
      { canPrevious: canPagePrevious(page, busy), canNext: canPageNext(page, busy) },
    );
    if (!result) return;
    event.preventDefault();
    if (!inGrid) focusGrid();
    if (result.kind === 'select') setSelection(result.selection);
    else if (result.kind === 'page') move(pageTarget(result.move, page), result.focus);
    else if (result.kind === 'copy') {
      if (selection) void copy(selectionText(selection, page, fields));
    } else if (result.kind === 'menu') {
      const place = selection?.focus ?? { row: 0, column: 0 };
      if (!selection) setSelection(cellSelection(place));
      const cell = viewport.querySelector(`.grid-row[data-position="${place.row}"] [data-column="${place.column}"]`);
      const box = (cell ?? viewport).getBoundingClientRect();
      openMenuAt(place, box.left + 8, box.bottom);
    }
  };

  const placeOf = (target: EventTarget): { place: CellPlace | null; rowNumber: boolean } => {
    const element = target as Element;
    const number = element.closest?.('.row-numbers [data-position]');
    if (number) return { place: { row: Number(number.getAttribute('data-position')), column: selection?.focus.column ?? 0 }, rowNumber: true };
    const row = element.closest?.('.grid-row');
    if (!row) return { place: null, rowNumber: false };
    const position = Number(row.getAttribute('data-position'));
    const cell = element.closest('[data-column]');
    if (!cell) return { place: null, rowNumber: false };
    return { place: { row: position, column: Number(cell.getAttribute('data-column')) }, rowNumber: false };
  };

  const onMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    const { place, rowNumber } = placeOf(event.target);
    if (!place) return;
    // Shift keeps the text from being selected by the engine.
    if (event.shiftKey) event.preventDefault();
    focusGrid();
    if (event.button === 2 && block && place.row >= block.top && place.row <= block.bottom && place.column >= block.left && place.column <= block.right) return;
    if (event.button !== 0 && event.button !== 2) return;
    setSelection(rowNumber ? clickRowNumber(selection, place.row, event.shiftKey) : clickCell(selection, place, event.shiftKey));
  };

  const onContextMenu = (event: MouseEvent<HTMLDivElement>) => {
    const { place, rowNumber } = placeOf(event.target);
    event.preventDefault();
    if (!place || rowNumber) return;
    openMenuAt(place, event.clientX, event.clientY);
  };

  // After a pager button or the page box the keys stay with the grid, as
  // they would not on a button that disables itself on the last page.
  const pageFromPager = (offset: number) => {
    onPage(offset);
    focusGrid(true);
  };

  const goToRow = (target: RowTarget) => {
    move(target.offset, { row: target.position, column: selection?.focus.column ?? 0 }, true);
    focusGrid(true);
  };

  const menuItems = (place: CellPlace): CellMenuItem[] => {
    if (!page) return [];
    const field = fields[place.column];
    const at = field ? page.fieldIndices.indexOf(field.index) : -1;
    const cell = at >= 0 ? page.rows[place.row]?.[at] : undefined;
    const keys = cell ? valueKeysOf(cell) : null;
    const items: CellMenuItem[] = [
      { label: TEXT.copy, run: () => void copy(selectionText(selection ?? cellSelection(place), page, fields)) },
      { label: TEXT.copyRow, run: () => void copy(rowText(place.row, page, fields)) },
      {
        label: TEXT.keepOnlyValue,
        disabled: busy || !keys,
        run: () => void onColumnFilter(field.index, keepOnly(field.index, keys!)),
      },
      {
        label: TEXT.excludeValue,
        disabled: busy || !keys,
        run: () => void onColumnFilter(field.index, leaveOut(filterOf(valueFilters, field.index), field.index, keys!)),
      },
    ];
    if (field) items.push({ label: TEXT.fieldProfile, run: () => onProfile(field.index) });
    return items;
  };

  const fitColumn = useCallback(
    (field: FieldSummary) => fit(field, page, viewportElement.current),
    [fit, page, viewportElement],
  );

  return (
    <section className="data-panel" onKeyDown={onKeyDown}>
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
          {queryStatus && sortText && (
            <span className="load-mode-badge sorted" data-full-text={sortText}>
              {sortText}
            </span>
          )}
        </div>
        <button type="button" className="secondary-button export-button" disabled={busy || !page} onClick={props.onExport}>
          <DownloadIcon size={16} />
          {EXPORT_TEXT.button}
        </button>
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
          <GridPager page={page} busy={busy} goToRowRequest={props.goToRowRequest} onPage={pageFromPager} onGoToRow={goToRow} />
        </div>
      </div>
      <div
        ref={viewportRef}
        className={loading ? 'table-viewport loading' : 'table-viewport'}
        tabIndex={0}
        aria-label={TEXT.dataTitle}
        onMouseDown={onMouseDown}
        onContextMenu={onContextMenu}
      >
        <div
          role="grid"
          aria-rowcount={rowCount + 1}
          aria-colcount={fields.length + 1}
          aria-multiselectable="true"
          className="data-grid"
          style={{
            width: numberWidth + (lefts[lefts.length - 1] ?? 0),
            height: GRID_HEADER_HEIGHT + rowCount * GRID_ROW_HEIGHT,
            ['--row-number-width' as string]: `${numberWidth}px`,
          }}
        >
          <GridHeader
            fields={headerFields}
            widths={widths}
            firstColumn={window.firstColumn}
            before={lefts[window.firstColumn] ?? 0}
            valueFilters={valueFilters}
            busy={busy}
            onColumnFilter={onColumnFilter}
            sortKeys={sortKeys}
            onSort={props.onSort}
            onProfile={onProfile}
            onResize={resize}
            onFit={fitColumn}
          />
          {page && <GridBody gridId={gridId} page={page} fields={fields} widths={widths} lefts={lefts} window={window} block={block} selection={selection} />}
        </div>
        {page && page.rows.length === 0 && !loading && <p className="no-rows">{TEXT.noRows}</p>}
        {loading && (
          <div className="table-loader">
            <span className="spinner small" aria-hidden="true" />
            {TEXT.loadingRows}
          </div>
        )}
      </div>
      {menu && page && <GridContextMenu x={menu.x} y={menu.y} items={menuItems(menu.place)} onClose={closeMenu} />}
    </section>
  );
}
