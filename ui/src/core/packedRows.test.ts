import { describe, expect, it } from 'vitest';
import { unpackCell, unpackRows } from './packedRows';

describe('unpackCell', () => {
  it.each([
    ['a null', [0, ''], { kind: 'null', display: '' }],
    ['an integer', [1, '7', 7], { kind: 'integer', display: '7', numeric: 7 }],
    ['a date with its stored number', [2, '02.05.2023', 45048, '45048'], { kind: 'number', display: '02.05.2023', numeric: 45048, stored: '45048' }],
    ['a number without a finite value', [2, 'NaN', null, 'NaN'], { kind: 'number', display: 'NaN', stored: 'NaN' }],
    ['a text', [3, 'Омск'], { kind: 'text', display: 'Омск' }],
    ['a dual', [4, 'Март', 3], { kind: 'dual', display: 'Март', numeric: 3 }],
    ['an unknown code', [9, 'x'], { kind: 'null', display: 'x' }],
    ['a cell as an object', { kind: 'text', display: 'a' }, { kind: 'text', display: 'a' }],
    ['no cell at all', 5, { kind: 'null', display: '' }],
  ])('unpacks %s', (_, cell, expected) => {
    expect(unpackCell(cell)).toStrictEqual(expected);
  });
});

describe('unpackRows', () => {
  it('unpacks every row and gives nothing for what is no list', () => {
    expect(unpackRows([[[1, '1', 1], [3, 'a']], 'x'])).toStrictEqual([[{ kind: 'integer', display: '1', numeric: 1 }, { kind: 'text', display: 'a' }], []]);
    expect(unpackRows(null)).toStrictEqual([]);
  });
});
