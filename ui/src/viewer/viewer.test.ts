import { describe, expect, it } from 'vitest';
import type { FieldSummary, QueryStatus, QvdSummary, ValueFilter } from '../core/types';
import {
  ALL_FIELDS_UP_TO,
  fieldsToAsk,
  holdsFields,
  matchingFields,
  parseRowLimit,
  queryBadges,
  ROW_LIMIT_MESSAGE,
  strategyNotice,
  toggled,
  visibleFieldIndices,
  withFieldFilter,
} from './viewer';

function field(index: number, name: string): FieldSummary {
  return {
    index,
    name,
    bitOffset: 0,
    bitWidth: 0,
    bias: 0,
    symbolCount: 0,
    offset: 0,
    length: 0,
    numberFormat: { type: '', nDec: '', useThou: '', fmt: '', dec: '', thou: '' },
    tags: [],
  };
}

const summary = {
  fields: [field(0, 'Город'), field(1, 'Amount'), field(2, 'ГОРОДСКОЙ код')],
} as QvdSummary;

describe('visible fields and toggling', () => {
  it('keeps field order and leaves hidden ones out', () => {
    expect(visibleFieldIndices(summary, new Set([1]))).toEqual([0, 2]);
    expect(visibleFieldIndices(summary, new Set([0, 1, 2]))).toEqual([]);
  });
  it('adds an absent index and removes a present one without touching the original', () => {
    const hidden = new Set([1]);
    expect([...toggled(hidden, 2)].sort()).toEqual([1, 2]);
    expect([...toggled(hidden, 1)]).toEqual([]);
    expect([...hidden]).toEqual([1]);
  });
});

describe('field search', () => {
  it.each([
    ['', [0, 1, 2]],
    ['   ', [0, 1, 2]],
    [' город ', [0, 2]],
    ['ГОРОД', [0, 2]],
    ['amo', [1]],
    ['нет', []],
  ])('%j lists %j', (search, indices) => {
    expect(matchingFields(summary.fields, search).map((f) => f.index)).toEqual(indices);
  });
});

describe('toolbar badges', () => {
  const status = (s: Partial<QueryStatus>): QueryStatus => ({
    total: 12,
    sourceTotal: 1_000_000,
    filtered: false,
    loadMode: 'full',
    ...s,
  });
  it.each([
    ['a full load', status({}), []],
    ['a limited load', status({ filtered: true }), ['filter-result:выборка из 1 000 000']],
    [
      'one filtered field',
      status({ filtered: true, loadMode: 'single-field', leadFieldIndex: 2 }),
      ['filter-result:выборка из 1 000 000', 'load-mode-badge fast:быстро по «ГОРОДСКОЙ код»'],
    ],
    [
      'several filtered fields',
      status({ filtered: true, loadMode: 'combined', leadFieldIndex: 1 }),
      ['filter-result:выборка из 1 000 000', 'load-mode-badge combined:комбинированно · сначала «Amount»'],
    ],
    ['a lead field left out', status({ loadMode: 'single-field' }), ['load-mode-badge fast:быстро по «Город»']],
  ])('%s', (_name, s, expected) => {
    expect(queryBadges(s, summary).map((b) => `${b.className}:${b.text.replace(/\u00a0/g, ' ')}`)).toEqual(expected);
  });
});

describe('row limit', () => {
  it.each([
    ['', null],
    ['  ', null],
    ['1', 1],
    [' 250 ', 250],
    ['9007199254740991', 9007199254740991],
  ])('%j is accepted as %j', (text, limit) => {
    expect(parseRowLimit(text)).toEqual({ ok: true, limit });
  });
  it.each(['0', '-5', '2.5', 'abc', '9007199254740992', 'Infinity'])('%j is refused', (text) => {
    expect(parseRowLimit(text)).toEqual({ ok: false, message: ROW_LIMIT_MESSAGE });
  });
});

describe('filter list', () => {
  const a: ValueFilter = { fieldIndex: 0, mode: 'include', values: ['text:a'] };
  const b: ValueFilter = { fieldIndex: 1, mode: 'exclude', values: ['int:1'] };
  it('replaces a field entry by appending the new one, and removes it for none', () => {
    const changed: ValueFilter = { fieldIndex: 0, mode: 'exclude', values: [] };
    expect(withFieldFilter([a, b], 0, changed)).toEqual([b, changed]);
    expect(withFieldFilter([a, b], 1, null)).toEqual([a]);
    expect(withFieldFilter([], 2, null)).toEqual([]);
  });
  it('names the one filtered field, or announces the combined pass', () => {
    expect(strategyNotice([], summary)).toBeNull();
    expect(strategyNotice([b], summary)).toMatchObject({
      kind: 'fast',
      text: 'При применении будет проверяться только упакованный индекс поля «Amount».',
    });
    expect(strategyNotice([b, a], summary)).toMatchObject({ kind: 'combined', title: 'Комбинированная фильтрация' });
  });
});

describe('fields a page asks for', () => {
  const wide = Array.from({ length: 30_000 }, (_, i) => i * 2);
  it('asks for every field of a narrow table', () => {
    const narrow = Array.from({ length: ALL_FIELDS_UP_TO }, (_, i) => i + 5);
    expect(fieldsToAsk(narrow, 40, 47)).toEqual(narrow);
  });
  it.each([
    ['the first columns', 0, 7, 0, 64],
    ['columns in the middle', 1000, 1008, 960, 1056],
    ['the last columns', 29_994, 30_000, 29_952, 30_000],
  ])('of a wide table asks around %s, with a margin', (_name, first, end, from, to) => {
    const asked = fieldsToAsk(wide, first, end);
    expect(asked).toEqual(wide.slice(from, to));
    expect(holdsFields(asked, wide.slice(first, end))).toBe(true);
  });
  it('a page read around one place does not hold the columns of another', () => {
    expect(holdsFields(fieldsToAsk(wide, 0, 7), wide.slice(60, 67))).toBe(false);
    expect(holdsFields(fieldsToAsk(wide, 0, 7), wide.slice(50, 57))).toBe(true);
  });
});
