import { describe, expect, it } from 'vitest';
import { formatCount } from '../core/format';
import { figureText, histogramColumns, numericFigureTexts, shareText, topBars } from './profileChart';
import type { FieldProfile } from '../core/types';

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

  it('shows dates where the core labelled the figures, numbers elsewhere', () => {
    const numeric = { count: 3, min: 45047, max: 45049, mean: 45048.5, p25: 45047, p50: 45048, p75: 45049, histogram: [{ from: 45047, to: 45049, count: 3 }] };
    expect(numericFigureTexts(numeric)).toEqual({ min: formatCount(45047), max: formatCount(45049), mean: figureText(45048.5), p25: formatCount(45047), p50: formatCount(45048), p75: formatCount(45049) });
    const labels = { min: '01.05.2023', max: '03.05.2023', mean: '02.05.2023', p25: '01.05.2023', p50: '02.05.2023', p75: '03.05.2023' };
    expect(numericFigureTexts({ ...numeric, labels })).toBe(labels);
    const [column] = histogramColumns([{ ...numeric.histogram[0], labels: { from: '01.05.2023', to: '03.05.2023' } }]);
    expect([column.fromText, column.toText]).toEqual(['01.05.2023', '03.05.2023']);
    expect(histogramColumns(numeric.histogram).map((c) => [c.fromText, c.toText])).toEqual([[formatCount(45047), formatCount(45049)]]);
  });
});
