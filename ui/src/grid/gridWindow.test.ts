import { describe, expect, it } from 'vitest';
import { cellPositions, columnAt, columnLefts, gridWindow, rowNumberWidth } from './gridWindow';

describe('grid window', () => {
  const even = (count: number) => columnLefts(Array<number>(count).fill(190));
  const at = (scrollTop: number, scrollLeft: number) => ({ scrollTop, scrollLeft, height: 636, width: 980 });
  it.each([
    ['the top left corner', at(0, 0), 250, 100, { firstRow: 0, endRow: 24, firstColumn: 0, endColumn: 7 }],
    ['the middle', at(34 * 100, 190 * 50), 250, 100, { firstRow: 96, endRow: 124, firstColumn: 49, endColumn: 57 }],
    ['the far end', at(34 * 240, 190 * 95), 250, 100, { firstRow: 236, endRow: 250, firstColumn: 94, endColumn: 100 }],
    ['a small page', at(0, 0), 12, 3, { firstRow: 0, endRow: 12, firstColumn: 0, endColumn: 3 }],
    ['no rows and no fields', at(0, 0), 0, 0, { firstRow: 0, endRow: 0, firstColumn: 0, endColumn: 0 }],
  ])('at %s', (_name, viewport, rows, columns, expected) => {
    expect(gridWindow(viewport, rows, even(columns))).toEqual(expected);
  });
  it('stays put while the view moves within a block', () => {
    expect(gridWindow(at(34 * 96 + 5, 0), 250, even(100))).toEqual(gridWindow(at(34 * 97 + 20, 0), 250, even(100)));
  });
  it('covers every visible row and column wherever the view stands', () => {
    for (let top = 0; top <= 34 * 250; top += 97) {
      for (let left = 0; left <= 190 * 100; left += 331) {
        const w = gridWindow(at(top, left), 250, even(100));
        const firstVisibleRow = Math.floor(top / 34);
        const lastVisibleRow = Math.min(249, Math.floor((top + 636 - 36) / 34));
        const firstVisibleColumn = Math.floor(left / 190);
        const lastVisibleColumn = Math.min(99, Math.floor((left + 980 - 64) / 190));
        expect(w.firstRow <= firstVisibleRow && w.endRow > lastVisibleRow).toBe(firstVisibleRow <= 249);
        expect(w.firstColumn <= firstVisibleColumn && w.endColumn > lastVisibleColumn).toBe(firstVisibleColumn <= 99);
      }
    }
  });
});

describe('columns of their own widths', () => {
  const lefts = columnLefts([100, 400, 60, 190]);
  it.each([
    [0, 0],
    [99, 0],
    [100, 1],
    [559, 2],
    [750, 3],
    [5000, 3],
  ])('at %i px stands column %i', (x, column) => {
    expect(columnAt(lefts, x)).toBe(column);
  });
  it('draws a wide column from its first pixel to its last', () => {
    const w = gridWindow({ scrollTop: 0, scrollLeft: 150, height: 400, width: 64 + 300 }, 10, lefts);
    expect([w.firstColumn, w.endColumn]).toEqual([0, 4]);
  });
});

describe('the row-number column', () => {
  // The text as the grid writes it, in its face: 9.08 px a digit, 3.76 px a
  // group space, and 21 px of padding and border around them.
  const needed = (largest: number) => {
    const shown = new Intl.NumberFormat('ru-RU').format(largest);
    const digits = shown.replace(/\D/g, '').length;
    return 21 + digits * 9.08 + (shown.length - digits) * 3.76;
  };
  it.each([
    [0, 64],
    [9_999, 64],
    [10_000, 71],
    [120_000, 81],
    [2_999_999, 94],
    [4_294_967_295, 125],
  ])('for a last row of %i is %i px', (largest, width) => {
    expect(rowNumberWidth(largest)).toBe(width);
  });
  it('holds every number whole, and never narrows as the result grows', () => {
    let before = 0;
    for (let digits = 1; digits <= 15; digits += 1) {
      const largest = 10 ** digits - 1;
      const width = rowNumberWidth(largest);
      expect(width).toBeGreaterThanOrEqual(needed(largest));
      expect(width).toBeGreaterThanOrEqual(before);
      before = width;
    }
  });
});

describe('cells of a page', () => {
  it('finds each field\'s cell in the rows of a page', () => {
    const positions = cellPositions({ offset: 0, limit: 250, total: 1, fieldIndices: [3, 7, 12], rows: [] });
    expect([3, 7, 12, 4].map((f) => positions.get(f))).toEqual([0, 1, 2, undefined]);
  });
});
