import { describe, expect, it } from 'vitest';
import type { RowsPage } from '../core/types';
import { canPageNext, canPagePrevious, lastPageOffset, nextOffset, pageCount, pageNumberOf, pageOffset, parsePageNumber, parseRowTarget, previousOffset, rangeText } from './gridPaging';

function page(offset: number, rows: number, total: number): RowsPage {
  return { offset, limit: 250, total, fieldIndices: [], rows: Array.from({ length: rows }, () => []) };
}

describe('pages of a result', () => {
  it.each([
    [0, 1, 0],
    [1, 1, 0],
    [250, 1, 0],
    [251, 2, 250],
    [5_000_000, 20_000, 4_999_750],
  ])('%i rows make %i pages, the last starting at %i', (total, pages, last) => {
    expect(pageCount(total)).toBe(pages);
    expect(lastPageOffset(total)).toBe(last);
    expect(pageNumberOf(last)).toBe(pages);
  });
  it('holds a page number within the pages', () => {
    expect(pageOffset(0, 1000)).toBe(0);
    expect(pageOffset(3, 1000)).toBe(500);
    expect(pageOffset(99, 1000)).toBe(750);
  });
});

describe('the page and row boxes', () => {
  it.each([
    ['12', 5_000_000, { ok: true, value: 12 }],
    ['20 000', 5_000_000, { ok: true, value: 20_000 }],
    ['20001', 5_000_000, { ok: false, message: 'Номер страницы должен быть от 1 до 20\u00a0000' }],
    ['0', 1000, { ok: false, message: 'Номер страницы должен быть от 1 до 4' }],
    ['2,5', 1000, { ok: false, message: 'Номер страницы должен быть от 1 до 4' }],
  ])('page %j of %i rows', (text, total, expected) => {
    expect(parsePageNumber(text, total)).toEqual(expected);
  });
  it.each([
    ['1', 1000, { offset: 0, position: 0 }],
    ['250', 1000, { offset: 0, position: 249 }],
    ['251', 1000, { offset: 250, position: 0 }],
    [' 4 999 999 ', 5_000_000, { offset: 4_999_750, position: 248 }],
  ])('row %j of %i rows', (text, total, target) => {
    expect(parseRowTarget(text, total)).toEqual({ ok: true, target });
  });
  it.each([
    ['1001', 1000, 'Номер строки должен быть от 1 до 1\u00a0000'],
    ['-3', 1000, 'Номер строки должен быть от 1 до 1\u00a0000'],
    ['', 1000, 'Номер строки должен быть от 1 до 1\u00a0000'],
    ['1', 0, 'В результате нет строк'],
  ])('refuses row %j of %i rows', (text, total, message) => {
    expect(parseRowTarget(text, total)).toEqual({ ok: false, message });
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
