import { describe, expect, it } from 'vitest';
import { keepOnly, leaveOut, valueKeysOf } from './cellMenu';
import type { CellValue } from '../core/types';

describe('value keys of a cell', () => {
  it.each<[string, CellValue, string[] | null]>([
    ['NULL', { kind: 'null', display: '' }, ['null']],
    ['a text', { kind: 'text', display: 'Москва' }, ['text:Москва']],
    ['an integer', { kind: 'integer', display: '-42', numeric: -42 }, ['int:-42']],
    ['a double by its bits', { kind: 'number', display: '0.1', numeric: 0.1 }, ['float:3fb999999999999a']],
    ['infinity', { kind: 'number', display: '-inf' }, ['float:fff0000000000000']],
    ['NaN has none', { kind: 'number', display: 'NaN' }, null],
    ['a whole dual either way', { kind: 'dual', display: 'янв', numeric: 1 }, ['dual-int:1:янв', 'dual-float:3ff0000000000000:янв']],
    ['a fractional dual', { kind: 'dual', display: '1,5', numeric: 1.5 }, ['dual-float:3ff8000000000000:1,5']],
  ])('%s', (_name, cell, keys) => {
    expect(valueKeysOf(cell)).toEqual(keys);
  });
});

describe('the filter after a cell menu choice', () => {
  it('keeps only the value, whatever the field had', () => {
    expect(keepOnly(3, ['text:a'])).toEqual({ fieldIndex: 3, mode: 'include', values: ['text:a'] });
  });
  it.each([
    ['no filter', null, { fieldIndex: 3, mode: 'exclude', values: ['text:a'] }],
    ['an exclusion', { fieldIndex: 3, mode: 'exclude' as const, values: ['text:b', 'text:a'] }, { fieldIndex: 3, mode: 'exclude', values: ['text:b', 'text:a'] }],
    ['an inclusion', { fieldIndex: 3, mode: 'include' as const, values: ['text:a', 'text:b'] }, { fieldIndex: 3, mode: 'include', values: ['text:b'] }],
  ])('leaves the value out of %s', (_name, current, expected) => {
    expect(leaveOut(current, 3, ['text:a'])).toEqual(expected);
  });
});
