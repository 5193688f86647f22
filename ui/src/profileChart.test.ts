import { describe, expect, it } from 'vitest';
import { formatCount } from './format';
import { figureText, histogramColumns, shareText, topBars } from './profileChart';
import type { FieldProfile } from './types';

describe('profile figures', () => {
  it('sizes bars by the largest and shares by the rows', () => {
    const profile: FieldProfile = {
      fieldIndex: 0,
      rows: 200,
      nullCount: 0,
      distinctCount: 2,
      topValues: [
        { key: 'text:a', label: 'a', count: 150 },
        { key: 'text:b', label: 'b', count: 3 },
      ],
    };
    expect(topBars(profile).map((b) => [b.length, b.share])).toEqual([
      [1, '75 %'],
      [0.02, '1,5 %'],
    ]);
    expect(shareText(0, 0)).toBe('0 %');
  });

  it('heights of the histogram and numbers in the grid style', () => {
    expect(histogramColumns([{ from: 0, to: 1, count: 2 }, { from: 1, to: 2, count: 4 }]).map((c) => c.height)).toEqual([0.5, 1]);
    expect(figureText(100634)).toBe(formatCount(100634));
    expect(figureText(2.345678)).toBe('2,346');
  });
});
