import { describe, expect, it } from 'vitest';
import { evenPosition, listWindow, rowTop } from './listWindow';

describe('listWindow', () => {
  it.each([
    ['the list starts below the view: the first rows only', -2000, -1000, 100, { first: 0, end: 8 }],
    ['the top of the list in view', -300, 500, 1000, { first: 0, end: 24 }],
    ['the middle', 6200, 7000, 1000, { first: 88, end: 128 }],
    ['the end', 61000, 62000, 1000, { first: 968, end: 1000 }],
    ['scrolled past the list', 70000, 71000, 1000, { first: 1000, end: 1000 }],
    ['an empty list', 0, 800, 0, { first: 0, end: 0 }],
    ['a short list', 0, 800, 3, { first: 0, end: 3 }],
  ])('%s', (_name, top, bottom, count, window) => {
    expect(listWindow(top, bottom, count, 62)).toEqual(window);
  });

  it('covers every visible row wherever the view is', () => {
    for (let top = -500; top < 62 * 300; top += 37) {
      const { first, end } = listWindow(top, top + 700, 300, 62);
      const firstVisible = Math.max(0, Math.floor(top / 62));
      const lastVisible = Math.min(299, Math.floor((top + 700) / 62));
      if (firstVisible <= lastVisible) {
        expect(first).toBeLessThanOrEqual(firstVisible);
        expect(end).toBeGreaterThan(lastVisible);
      }
    }
  });
});

describe('a list with tall rows', () => {
  // Rows of 40 px; row 5 is opened to 200 px and row 20 to 100 px.
  const tall = new Map([
    [20, 100],
    [5, 200],
  ]);

  it.each([
    [0, 0],
    [5, 200],
    [6, 400],
    [20, 960],
    [21, 1060],
  ])('row %i starts at %i', (row, top) => {
    expect(rowTop(row, 40, tall)).toBe(top);
  });

  it('draws every row in view wherever the view is', () => {
    const heightOf = (row: number) => tall.get(row) ?? 40;
    for (let top = -300; top < 3000; top += 17) {
      const { first, end } = listWindow(evenPosition(top, 40, tall), evenPosition(top + 300, 40, tall), 60, 40);
      for (let row = 0; row < 60; row += 1) {
        const start = rowTop(row, 40, tall);
        if (start < top + 300 && start + heightOf(row) > top) {
          expect(first).toBeLessThanOrEqual(row);
          expect(end).toBeGreaterThan(row);
        }
      }
    }
  });
});
