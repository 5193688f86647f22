import { describe, expect, it } from 'vitest';
import { listWindow } from './listWindow';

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
