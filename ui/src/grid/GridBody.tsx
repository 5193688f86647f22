// The grid's rows as drawn: the visible cells of each row, the row numbers
// beside them, and the marks of the selection.

import { memo, useMemo } from 'react';
import { formatCount } from '../core/format';
import type { Block, GridSelection } from './gridSelection';
import { TEXT } from '../core/messages';
import type { CellValue, FieldSummary, RowsPage } from '../core/types';
import { cellPositions, GRID_HEADER_HEIGHT, GRID_ROW_HEIGHT, type GridWindow } from './gridWindow';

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
export const GridBody = memo(function GridBody({ gridId, page, fields, widths, lefts, window: w, block, selection }: GridBodyProps) {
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
