import { describe, expect, it } from 'vitest';
import { gridKey, placeOnPage, type KeyInput } from './gridKeys';
import { blockOf, cellSelection, clickCell, clickRowNumber, rowText, selectionText, type GridSelection } from './gridSelection';
import type { CellValue, FieldSummary, RowsPage } from '../core/types';

const field = (index: number, name: string) => ({ index, name }) as FieldSummary;
const fields = [field(0, 'Город'), field(2, 'Сумма'), field(5, 'Примечание')];
const t = (display: string): CellValue => ({ kind: 'text', display });
const n = (value: number): CellValue => ({ kind: 'integer', display: String(value), numeric: value });
const NULL: CellValue = { kind: 'null', display: '' };
// Cells in the page's own field order, which differs from the grid's.
const page: RowsPage = {
  offset: 250,
  limit: 250,
  total: 1000,
  fieldIndices: [5, 0, 2],
  rows: [
    [t('первая'), t('Москва'), n(10)],
    [NULL, t('Тверь'), n(20)],
    [t('с\tтабом и "кавычкой"'), t('Омск'), NULL],
  ],
};
const shape = { rows: 3, columns: 3 };

describe('copied text', () => {
  const sel = (kind: GridSelection['kind'], [r1, c1]: number[], [r2, c2]: number[]): GridSelection => ({
    anchor: { row: r1, column: c1 },
    focus: { row: r2, column: c2 },
    kind,
  });
  it.each([
    ['a single cell, alone', sel('cells', [1, 0], [1, 0]), 'Тверь'],
    ['a NULL cell as nothing', sel('cells', [1, 2], [1, 2]), ''],
    ['a block dragged upwards, in grid order', sel('cells', [1, 1], [0, 0]), 'Москва\t10\nТверь\t20'],
    ['whole rows, without names', sel('rows', [2, 1], [1, 1]), 'Тверь\t20\t\nОмск\t\t"с\tтабом и ""кавычкой"""'],
    ['a whole column, under its name', sel('columns', [0, 1], [0, 1]), 'Сумма\n10\n20\n'],
    ['the page, under the names', sel('page', [0, 0], [0, 0]), 'Город\tСумма\tПримечание\nМосква\t10\tпервая\nТверь\t20\t\nОмск\t\t"с\tтабом и ""кавычкой"""'],
  ])('%s', (_name, selection, expected) => {
    expect(selectionText(selection, page, fields)).toBe(expected);
  });
  it('copies a field the page was read without as empty cells', () => {
    expect(selectionText(sel('cells', [0, 0], [0, 1]), page, [field(0, 'Город'), field(9, 'Далёкое')])).toBe('Москва\t');
  });
  it('copies one row of one field as a row', () => {
    expect(rowText(0, page, fields)).toBe('Москва\t10\tпервая');
  });
});

describe('clicks', () => {
  it('Shift+click grows the block from the anchor; a row number selects rows', () => {
    const first = clickCell(null, { row: 2, column: 2 }, true);
    expect(first).toEqual(cellSelection({ row: 2, column: 2 }));
    const block = clickCell(first, { row: 0, column: 1 }, true);
    expect(blockOf(block, shape)).toEqual({ top: 0, bottom: 2, left: 1, right: 2 });
    const rows = clickRowNumber(clickRowNumber(null, 1, false), 2, true);
    expect(blockOf(rows, shape)).toEqual({ top: 1, bottom: 2, left: 0, right: 2 });
  });
});

describe('keys in the grid', () => {
  const key = (k: string, mods: Partial<KeyInput> = {}): KeyInput => ({ key: k, ctrl: false, shift: false, ...mods });
  const at = (row: number, column: number) => cellSelection({ row, column });
  const both = { canPrevious: true, canNext: true };
  const none = { canPrevious: false, canNext: false };
  it.each([
    ['an arrow with no current cell starts at the first', key('ArrowRight'), null, both, { kind: 'select', selection: at(0, 0) }],
    ['right', key('ArrowRight'), at(1, 1), both, { kind: 'select', selection: at(1, 2) }],
    ['right at the last column stays', key('ArrowRight'), at(1, 2), both, { kind: 'select', selection: at(1, 2) }],
    ['down at the last row turns the page', key('ArrowDown'), at(2, 1), both, { kind: 'page', move: 'next', focus: { row: 0, column: 1 } }],
    ['down at the last row of the last page stays', key('ArrowDown'), at(2, 1), none, { kind: 'select', selection: at(2, 1) }],
    ['up at the first row goes to the previous page', key('ArrowUp'), at(0, 2), both, { kind: 'page', move: 'previous', focus: { row: -1, column: 2 } }],
    ['Shift+down at the edge stays on the page', key('ArrowDown', { shift: true }), at(2, 1), both, { kind: 'select', selection: at(2, 1) }],
    ['Shift+left grows the block', key('ArrowLeft', { shift: true }), at(1, 1), both, { kind: 'select', selection: { anchor: { row: 1, column: 1 }, focus: { row: 1, column: 0 }, kind: 'cells' } }],
    ['Ctrl+down to the last row', key('ArrowDown', { ctrl: true }), at(0, 1), both, { kind: 'select', selection: at(2, 1) }],
    ['End', key('End'), at(1, 0), both, { kind: 'select', selection: at(1, 2) }],
    ['PgDn', key('PageDown'), at(1, 1), both, { kind: 'page', move: 'next', focus: { row: 1, column: 1 } }],
    ['PgUp on the first page', key('PageUp'), at(1, 1), none, { kind: 'select', selection: at(0, 1) }],
    ['Ctrl+Home', key('Home', { ctrl: true }), at(1, 1), none, { kind: 'page', move: 'first', focus: { row: 0, column: 0 } }],
    ['Ctrl+End', key('End', { ctrl: true }), at(1, 1), none, { kind: 'page', move: 'last', focus: { row: -1, column: 2 } }],
    ['Ctrl+A', key('a', { ctrl: true }), at(1, 1), none, { kind: 'select', selection: { anchor: { row: 1, column: 1 }, focus: { row: 1, column: 1 }, kind: 'page' } }],
    ['Ctrl+C in a Russian layout', key('с', { ctrl: true }), at(1, 1), none, { kind: 'copy' }],
    ['Ctrl+Space', key(' ', { ctrl: true }), at(1, 1), none, { kind: 'select', selection: { anchor: { row: 1, column: 1 }, focus: { row: 1, column: 1 }, kind: 'columns' } }],
    ['the menu key', key('ContextMenu'), at(1, 1), none, { kind: 'menu' }],
    ['a letter is left to the page', key('x'), at(1, 1), none, null],
  ])('%s', (_name, input, selection, paging, expected) => {
    expect(gridKey(input, selection, shape, paging)).toEqual(expected);
  });
  it('an empty page takes no keys', () => {
    expect(gridKey(key('ArrowDown'), null, { rows: 0, columns: 3 }, both)).toBeNull();
  });
  it('places the current cell on the page that arrives, -1 as its last row', () => {
    expect(placeOnPage({ row: -1, column: 5 }, { rows: 40, columns: 3 })).toEqual({ row: 39, column: 2 });
    expect(placeOnPage({ row: 100, column: 1 }, { rows: 40, columns: 3 })).toEqual({ row: 39, column: 1 });
    expect(placeOnPage({ row: 0, column: 0 }, { rows: 0, columns: 3 })).toBeNull();
  });
});
