import { describe, expect, it } from 'vitest';
import { nextSort, sortBadgeText, sortMark } from './sorting';
import type { FieldSummary, SortKey } from '../core/types';

const asc = (fieldIndex: number): SortKey => ({ fieldIndex, descending: false });
const desc = (fieldIndex: number): SortKey => ({ fieldIndex, descending: true });

describe('heading clicks', () => {
  it.each([
    ['a click sorts ascending', [], 2, false, [asc(2)]],
    ['a second click descending', [asc(2)], 2, false, [desc(2)]],
    ['a third drops the sort', [desc(2)], 2, false, []],
    ['a click on another field replaces every key', [asc(1), desc(2)], 3, false, [asc(3)]],
    ['Shift adds the next key', [asc(1)], 2, true, [asc(1), asc(2)]],
    ['Shift on a key turns it in place', [asc(1), asc(2)], 1, true, [desc(1), asc(2)]],
    ['Shift on a descending key drops it alone', [asc(1), desc(2), asc(3)], 2, true, [asc(1), asc(3)]],
    ['no fourth key', [asc(1), asc(2), asc(3)], 4, true, [asc(1), asc(2), asc(3)]],
  ] as [string, SortKey[], number, boolean, SortKey[]][])('%s', (_, keys, field, additive, expected) => {
    expect(nextSort(keys, field, additive)).toEqual(expected);
  });
});

describe('the marks and the badge', () => {
  it('numbers keys only when there are several; aria-sort on the first alone', () => {
    expect(sortMark([desc(4)], 4)).toEqual({ arrow: '▼', number: null, ariaSort: 'descending' });
    expect(sortMark([asc(1), desc(4)], 4)).toEqual({ arrow: '▼', number: 2, ariaSort: undefined });
    expect(sortMark([asc(1), desc(4)], 1)).toEqual({ arrow: '▲', number: 1, ariaSort: 'ascending' });
    expect(sortMark([asc(1)], 2)).toBeNull();
  });

  it('names the fields in key order', () => {
    const fields = [{ name: 'Город' }, { name: 'Сумма' }] as FieldSummary[];
    expect(sortBadgeText([asc(0)], fields)).toBe('сортировка: «Город» ▲');
    expect(sortBadgeText([desc(1), asc(0)], fields)).toBe('сортировка: «Сумма» ▼, «Город» ▲');
    expect(sortBadgeText([], fields)).toBeNull();
  });
});
