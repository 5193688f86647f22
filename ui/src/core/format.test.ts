import { describe, expect, it } from 'vitest';
import { APPLICATIONS, countOf, FIELDS, formatBytes, formatCount, ROWS } from './format';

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

describe('countOf', () => {
  it.each([
    [0, ROWS, '0 строк'],
    [1, APPLICATIONS, '1 приложение'],
    [3, APPLICATIONS, '3 приложения'],
    [5, FIELDS, '5 полей'],
    [11, ROWS, '11 строк'],
    [12, FIELDS, '12 полей'],
    [21, ROWS, '21 строка'],
    [22, FIELDS, '22 поля'],
    [111, ROWS, '111 строк'],
    [1001, ROWS, `1${NBSP}001 строка`],
    [1.5, ROWS, '1,5 строки'],
  ])('%s %s → %s', (count, forms, text) => {
    expect(countOf(count, forms)).toBe(text);
  });
});
