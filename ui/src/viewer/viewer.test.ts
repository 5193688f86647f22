import { describe, expect, it } from 'vitest';
import type { FieldSummary, QueryStatus, QvdSummary, RowsPage, ValueFilter } from '../core/types';
import {
  ALL_FIELDS_UP_TO,
  canPageNext,
  canPagePrevious,
  cellPositions,
  fieldsToAsk,
  holdsFields,
  matchingFields,
  nextOffset,
  parseRowLimit,
  previousOffset,
  queryBadges,
  rangeText,
  ROW_LIMIT_MESSAGE,
  strategyNotice,
  toggled,
  visibleFieldIndices,
  withFieldFilter,
  gridWindow,
  columnLefts,
  columnAt,
  rowNumberWidth,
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

function page(offset: number, rows: number, total: number): RowsPage {
  return { offset, limit: 250, total, fieldIndices: [], rows: Array.from({ length: rows }, () => []) };
}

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

describe('page range and paging', () => {
  it.each([
    ['no page', null, '0–0 из 0', false, false],
    ['an empty result', page(0, 0, 0), '0–0 из 0', false, false],
    ['exactly one full page', page(0, 250, 250), '1–250 из 250', false, false],
    ['the first of several', page(0, 250, 1_000_000), '1–250 из 1 000 000', false, true],
    ['a middle page', page(500, 250, 1000), '501–750 из 1 000', true, true],
    ['the last, short page', page(750, 12, 762), '751–762 из 762', true, false],
    ['a filtered result of 12', page(0, 12, 12), '1–12 из 12', false, false],
  ])('%s', (_name, p, text, previous, next) => {
    // Russian digit groups use a no-break space.
    expect(rangeText(p).replace(/\u00a0/g, ' ')).toBe(text);
    expect(canPagePrevious(p, false)).toBe(previous);
    expect(canPageNext(p, false)).toBe(next);
    expect(canPagePrevious(p, true)).toBe(false);
    expect(canPageNext(p, true)).toBe(false);
  });
  it('steps by 250 and never below 0', () => {
    expect(nextOffset(page(250, 250, 1000))).toBe(500);
    expect(previousOffset(page(250, 250, 1000))).toBe(0);
    expect(previousOffset(page(100, 250, 1000))).toBe(0);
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
  it('finds each field\'s cell in the rows of a page', () => {
    const positions = cellPositions({ offset: 0, limit: 250, total: 1, fieldIndices: [3, 7, 12], rows: [] });
    expect([3, 7, 12, 4].map((f) => positions.get(f))).toEqual([0, 1, 2, undefined]);
  });
});
