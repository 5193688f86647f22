// What a key pressed in the grid does, without React: moves of the current
// cell (the page follows at its edges), block selection, page turns, copy
// and the cell's menu.

import { cellSelection, selectPage, type CellPlace, type GridSelection, type PageShape } from './gridSelection';

export interface KeyInput {
  key: string;
  ctrl: boolean;
  shift: boolean;
}

export type PageMove = 'previous' | 'next' | 'first' | 'last';

/** A row of -1 stands for the last row of the page arriving. */
export type GridKeyResult =
  | { kind: 'select'; selection: GridSelection }
  | { kind: 'page'; move: PageMove; focus: CellPlace }
  | { kind: 'copy' }
  | { kind: 'menu' };

export interface Paging {
  canPrevious: boolean;
  canNext: boolean;
}

const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(high, value));

/** The current cell on a page that just arrived, its row of -1 meaning the last. */
export function placeOnPage(place: CellPlace, shape: PageShape): CellPlace | null {
  if (shape.rows === 0 || shape.columns === 0) return null;
  const row = place.row < 0 ? shape.rows - 1 : Math.min(place.row, shape.rows - 1);
  return { row, column: clamp(place.column, 0, shape.columns - 1) };
}

/** None when the key means nothing to the grid and is left to the page. */
export function gridKey(input: KeyInput, selection: GridSelection | null, shape: PageShape, paging: Paging): GridKeyResult | null {
  const { key, ctrl, shift } = input;
  if (shape.rows === 0 || shape.columns === 0) return null;
  const focus = selection?.focus ?? { row: 0, column: 0 };
  const lastRow = shape.rows - 1;
  const lastColumn = shape.columns - 1;
  const to = (row: number, column: number): GridKeyResult => {
    const place = { row: clamp(row, 0, lastRow), column: clamp(column, 0, lastColumn) };
    if (shift && selection) return { kind: 'select', selection: { anchor: selection.anchor, focus: place, kind: 'cells' } };
    return { kind: 'select', selection: cellSelection(place) };
  };
  const lower = key.length === 1 ? key.toLowerCase() : key;
  if (ctrl && (lower === 'a' || lower === 'ф')) return { kind: 'select', selection: selectPage(selection) };
  if (ctrl && (lower === 'c' || lower === 'с' || key === 'Insert')) return { kind: 'copy' };
  if (key === 'ContextMenu' || (shift && key === 'F10')) return { kind: 'menu' };
  if (key === ' ' && (ctrl || shift) && !(ctrl && shift)) {
    return { kind: 'select', selection: { anchor: focus, focus, kind: ctrl ? 'columns' : 'rows' } };
  }
  if (ctrl && key === 'Home') return { kind: 'page', move: 'first', focus: { row: 0, column: 0 } };
  if (ctrl && key === 'End') return { kind: 'page', move: 'last', focus: { row: -1, column: lastColumn } };
  if (!selection && key.startsWith('Arrow')) return to(0, 0);
  switch (key) {
    case 'ArrowLeft':
      return to(focus.row, ctrl ? 0 : focus.column - 1);
    case 'ArrowRight':
      return to(focus.row, ctrl ? lastColumn : focus.column + 1);
    case 'ArrowUp':
      if (!ctrl && !shift && focus.row === 0 && paging.canPrevious) {
        return { kind: 'page', move: 'previous', focus: { row: -1, column: focus.column } };
      }
      return to(ctrl ? 0 : focus.row - 1, focus.column);
    case 'ArrowDown':
      if (!ctrl && !shift && focus.row === lastRow && paging.canNext) {
        return { kind: 'page', move: 'next', focus: { row: 0, column: focus.column } };
      }
      return to(ctrl ? lastRow : focus.row + 1, focus.column);
    case 'Home':
      return to(focus.row, 0);
    case 'End':
      return to(focus.row, lastColumn);
    case 'PageUp':
      return paging.canPrevious ? { kind: 'page', move: 'previous', focus } : to(0, focus.column);
    case 'PageDown':
      return paging.canNext ? { kind: 'page', move: 'next', focus } : to(lastRow, focus.column);
    default:
      return null;
  }
}
