import { useCallback, useEffect, useId, useMemo, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { keepOnly, leaveOut, valueKeysOf } from './cellMenu';
import { copyText } from '../core/clipboard';
import { gridKey, placeOnPage, type PageMove } from './gridKeys';
import { canPageNext, canPagePrevious, lastPageOffset, nextOffset, previousOffset, type RowTarget } from './gridPaging';
import { blockOf, cellSelection, clickCell, clickRowNumber, rowText, selectionText, type CellPlace } from './gridSelection';
import { TEXT } from '../core/messages';
import type { FieldSummary, QueryStatus, QvdSummary, RowsPage, SortKey, ValueFilter } from '../core/types';
import { sortBadgeText } from '../viewer';
import { filterOf } from '../viewer';
import { GRID_HEADER_HEIGHT, GRID_ROW_HEIGHT, rowNumberWidth } from './gridWindow';
import { GridContextMenu, type CellMenuItem } from './GridContextMenu';
import { DataToolbar } from './DataToolbar';
import { useColumnWidths } from './useColumnWidths';
import { useGridSelection } from './useGridSelection';
import { GridBody } from './GridBody';
import { GridHeader } from './GridHeader';
import { useGridWindow } from './useGridWindow';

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
      <DataToolbar
        summary={summary}
        queryStatus={queryStatus}
        fieldCount={fields.length}
        sortText={sortText}
        page={page}
        busy={busy}
        goToRowRequest={props.goToRowRequest}
        onPage={pageFromPager}
        onGoToRow={goToRow}
        onExport={props.onExport}
        fieldFormats={props.fieldFormats}
        onFieldFormatsChange={props.onFieldFormatsChange}
      />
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
