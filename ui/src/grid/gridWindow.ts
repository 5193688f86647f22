// The grid's window over a page: the rows and columns near the visible part,
// the row-number column's width, and where each field's cell stands in a row.

import { blockRange } from '../core/listWindow';
import { formatCount } from '../core/format';
import type { RowsPage } from '../core/types';

// The grid draws only the rows and columns near the visible part of the
// page: a full page of 250 rows × 100 fields is 25,000 cells, which a web
// view lays out far slower than one frame.
export const GRID_ROW_HEIGHT = 34;
export const GRID_HEADER_HEIGHT = 36;
export const GRID_COLUMN_WIDTH = 190;
/** The row-number column's least width, which numbers up to 9 999 fill. */
export const GRID_ROW_NUMBER_WIDTH = 64;
// The row numbers' text in the grid's face, Inter at 14 px with tabular
// figures: every digit is 9.08 px wide, the group space 3.76 px; measured,
// and rounded up so that another engine's rounding cuts nothing. The column
// adds its 10 px padding on either side and its 1 px border.
const ROW_NUMBER_DIGIT = 9.2;
const ROW_NUMBER_SPACE = 4;
const ROW_NUMBER_FRAME = 2 * 10 + 1;

/**
 * The row-number column's width for a result whose last row is `largest`:
 * wide enough for that number as the grid writes it, so that every row of
 * the result shows its number whole and the column keeps one width on
 * every page.
 */
export function rowNumberWidth(largest: number): number {
  const shown = formatCount(Math.max(1, largest));
  const digits = shown.replace(/\D/g, '').length;
  const spaces = shown.length - digits;
  return Math.max(GRID_ROW_NUMBER_WIDTH, Math.ceil(ROW_NUMBER_FRAME + digits * ROW_NUMBER_DIGIT + spaces * ROW_NUMBER_SPACE));
}
// The row window moves in blocks, so scrolling within a block draws nothing
// new; the margin beyond the view is at least one block on every side. The
// columns keep one column beyond the view on the left and two on the right.
const ROW_BLOCK = 4;

export interface GridViewport {
  scrollTop: number;
  scrollLeft: number;
  height: number;
  width: number;
}

/** Rows [firstRow, endRow) and columns [firstColumn, endColumn) to draw. */
export interface GridWindow {
  firstRow: number;
  endRow: number;
  firstColumn: number;
  endColumn: number;
}

/** The left edge of every column and, last, the right edge of the last one. */
export function columnLefts(widths: readonly number[]): number[] {
  const lefts = [0];
  for (const width of widths) lefts.push(lefts[lefts.length - 1] + width);
  return lefts;
}

/** The column under `x` (pixels from the first column's left edge), within 0…count-1. */
export function columnAt(lefts: readonly number[], x: number): number {
  let low = 0;
  let high = lefts.length - 2;
  if (high < 0) return 0;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (lefts[middle] <= x) low = middle;
    else high = middle - 1;
  }
  return low;
}

/** The window of a grid whose row-number column is `numberWidth` wide. */
export function gridWindow(viewport: GridViewport, rowCount: number, lefts: readonly number[], numberWidth = GRID_ROW_NUMBER_WIDTH): GridWindow {
  const top = Math.floor(viewport.scrollTop / GRID_ROW_HEIGHT);
  const rowsShown = Math.ceil(Math.max(0, viewport.height - GRID_HEADER_HEIGHT) / GRID_ROW_HEIGHT);
  const [firstRow, endRow] = blockRange(top, rowsShown, ROW_BLOCK, rowCount);
  const columnCount = lefts.length - 1;
  const left = columnAt(lefts, viewport.scrollLeft);
  const right = columnAt(lefts, viewport.scrollLeft + Math.max(0, viewport.width - numberWidth));
  const firstColumn = Math.max(0, Math.min(columnCount, left - 1));
  const endColumn = Math.max(0, Math.min(columnCount, right + 3));
  return { firstRow, endRow, firstColumn, endColumn };
}

/** Where each field's cell stands in a row of the page. */
export function cellPositions(page: RowsPage): Map<number, number> {
  return new Map(page.fieldIndices.map((index, position) => [index, position]));
}
