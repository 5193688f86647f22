import { describe, expect, it } from 'vitest';
import { formatBytes, formatCount } from './format';

// ru-RU groups digits with a no-break space.
const NBSP = '\u00a0';

describe('formatCount', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1234, `1${NBSP}234`],
    [1234567, `1${NBSP}234${NBSP}567`],
    [1.5, '1,5'],
  ])('%s → %s', (value, text) => {
    expect(formatCount(value)).toBe(text);
  });
});

describe('formatBytes', () => {
  it.each([
    [0, '0 Б'],
    [1023, `1${NBSP}023 Б`],
    [1024, '1 КБ'],
    [1536, '1,5 КБ'],
    [1048576, '1 МБ'],
    [1048575, `1${NBSP}024 КБ`], // rounds after the division stopped below 1024
    [5 * 1024 ** 3 + 300 * 1024 ** 2, '5,3 ГБ'],
    [1024 ** 5, `1${NBSP}024 ТБ`], // no unit beyond the last
  ])('%s → %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it('stops at the largest unit it is given', () => {
    expect(formatBytes(2 * 1024 ** 4, ['Б', 'КБ', 'МБ', 'ГБ'])).toBe(`2${NBSP}048 ГБ`);
  });
});
