// The grid's current cell and selected block, without React: how keys and
// clicks move them, and the text a copy puts on the clipboard. Rows and
// columns are places within the page shown and its visible fields.

import type { CellValue, FieldSummary, RowsPage } from '../core/types';

export interface CellPlace {
  row: number;
  column: number;
}

/**
 * `cells` is the block between the anchor and the current cell; `rows`
 * spans every column of the anchor's and the current cell's rows;
 * `columns` every row of their columns; `page` the whole page.
 */
export type SelectionKind = 'cells' | 'rows' | 'columns' | 'page';

export interface GridSelection {
  anchor: CellPlace;
  focus: CellPlace;
  kind: SelectionKind;
}

export interface Block {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

export interface PageShape {
  rows: number;
  columns: number;
}

export function cellSelection(place: CellPlace): GridSelection {
  return { anchor: place, focus: place, kind: 'cells' };
}

/** The rows and columns selected, both ends included. */
export function blockOf(selection: GridSelection, shape: PageShape): Block {
  const { anchor, focus, kind } = selection;
  const wholeRows = kind === 'rows' || kind === 'page';
  const wholeColumns = kind === 'columns' || kind === 'page';
  return {
    top: wholeColumns ? 0 : Math.min(anchor.row, focus.row),
    bottom: wholeColumns ? shape.rows - 1 : Math.max(anchor.row, focus.row),
    left: wholeRows ? 0 : Math.min(anchor.column, focus.column),
    right: wholeRows ? shape.columns - 1 : Math.max(anchor.column, focus.column),
  };
}

export function inBlock(block: Block, row: number, column: number): boolean {
  return row >= block.top && row <= block.bottom && column >= block.left && column <= block.right;
}

/** A click on a cell; with Shift the block grows from the anchor to it. */
export function clickCell(selection: GridSelection | null, place: CellPlace, extend: boolean): GridSelection {
  if (extend && selection) return { anchor: selection.anchor, focus: place, kind: 'cells' };
  return cellSelection(place);
}

/** A click on a row number selects that row; with Shift, the rows from the anchor's to it. */
export function clickRowNumber(selection: GridSelection | null, row: number, extend: boolean): GridSelection {
  const column = selection?.focus.column ?? 0;
  if (extend && selection) return { anchor: selection.anchor, focus: { row, column }, kind: 'rows' };
  return { anchor: { row, column }, focus: { row, column }, kind: 'rows' };
}

export function selectPage(selection: GridSelection | null): GridSelection {
  const focus = selection?.focus ?? { row: 0, column: 0 };
  return { anchor: focus, focus, kind: 'page' };
}

function quoted(text: string): string {
  return /[\t\n\r"]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

function cellText(cell: CellValue | undefined): string {
  return !cell || cell.kind === 'null' ? '' : cell.display;
}

/**
 * The selection as spreadsheets paste it: one line a row, cells apart by
 * tabs, NULL as nothing; the field names first when whole columns or the
 * page are selected. A single cell is its text alone. A cell holding a tab,
 * a line break or a quote is quoted. Fields the page was read without copy
 * as empty cells.
 */
export function selectionText(selection: GridSelection, page: RowsPage, fields: readonly FieldSummary[]): string {
  const shape = { rows: page.rows.length, columns: fields.length };
  const block = blockOf(selection, shape);
  if (shape.rows === 0 || shape.columns === 0) return '';
  const positions = new Map(page.fieldIndices.map((index, position) => [index, position]));
  const columns = fields.slice(block.left, block.right + 1);
  const cellAt = (row: number, field: FieldSummary) => {
    const at = positions.get(field.index);
    return at === undefined ? undefined : page.rows[row]?.[at];
  };
  if (block.top === block.bottom && columns.length === 1 && selection.kind === 'cells') {
    return cellText(cellAt(block.top, columns[0]));
  }
  const lines: string[] = [];
  if (selection.kind === 'columns' || selection.kind === 'page') lines.push(columns.map((f) => quoted(f.name)).join('\t'));
  for (let row = block.top; row <= block.bottom; row += 1) {
    lines.push(columns.map((field) => quoted(cellText(cellAt(row, field)))).join('\t'));
  }
  return lines.join('\n');
}

/** The current cell's row as copied text: every visible field, no names. */
export function rowText(row: number, page: RowsPage, fields: readonly FieldSummary[]): string {
  return selectionText({ anchor: { row, column: 0 }, focus: { row, column: 0 }, kind: 'rows' }, page, fields);
}
