import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ValueFilter } from '../core/types';
import {
  ALL_TICKED,
  NONE_TICKED,
  createLatestRequest,
  filterOnApply,
  isTicked,
  loadButtonLabel,
  menuPosition,
  toggleKey,
  valueLabel,
  workingFromFilter,
  workingSummary,
  type WorkingSelection,
} from './valueMenu';

describe('menuPosition', () => {
  const screen = { width: 1280, height: 800 };
  it.each([
    // [button top, bottom, right], window, expected
    ['below, right edges aligned', [100, 130, 700], screen, { top: 136, left: 370 }],
    ['below when exactly 440 px fit', [524, 554, 700], { width: 1280, height: 1000 }, { top: 560, left: 370 }],
    ['above when one pixel short', [525, 555, 700], { width: 1280, height: 1000 }, { top: 79, left: 370 }],
    ['above, 446 px over the button top', [700, 730, 700], screen, { top: 254, left: 370 }],
    ['above but never closer than 12 px to the top', [450, 480, 700], { width: 1280, height: 500 }, { top: 12, left: 370 }],
    ['12 px inside the right edge', [100, 130, 1275], screen, { top: 136, left: 938 }],
    ['12 px inside the left edge', [100, 130, 200], screen, { top: 136, left: 12 }],
    ['left margin wins in a window narrower than the menu', [100, 130, 300], { width: 320, height: 800 }, { top: 136, left: 12 }],
  ])('%s', (_, [top, bottom, right], windowSize, expected) => {
    expect(menuPosition({ top, bottom, right }, windowSize)).toEqual(expected);
  });
});

const exclude = (...keys: string[]): WorkingSelection => ({ mode: 'exclude', keys });
const include = (...keys: string[]): WorkingSelection => ({ mode: 'include', keys });

describe('working selection', () => {
  it.each([
    [exclude(), 'Все значения'],
    [exclude('a', 'b'), 'Все, кроме 2'],
    [include(), 'Ничего не выбрано'],
    [include('a', 'b', 'c'), 'Выбрано: 3'],
    [include(...Array.from({ length: 1234 }, (_, i) => String(i))), 'Выбрано: 1234'],
  ])('summary of %o is %s', (working, text) => {
    expect(workingSummary(working)).toBe(text);
  });

  it.each([
    [exclude('a'), 'a', false],
    [exclude('a'), 'b', true],
    [include('a'), 'a', true],
    [include('a'), 'b', false],
    [ALL_TICKED, '', true],
    [NONE_TICKED, '', false],
  ])('%o ticks %o: %s', (working, key, ticked) => {
    expect(isTicked(working, key)).toBe(ticked);
  });

  it('toggling keeps keys in the order they entered, in either mode, without touching the input', () => {
    const start = include('a');
    let working = start;
    for (const key of ['b', 'c', 'a', 'a']) working = toggleKey(working, key);
    expect(working).toEqual(include('b', 'c', 'a'));
    expect(start).toEqual(include('a'));
    expect(toggleKey(exclude('x', 'y'), 'x')).toEqual(exclude('y'));
  });

  it('a fresh opening starts from the stored filter, or with everything ticked', () => {
    const stored: ValueFilter = { fieldIndex: 2, mode: 'include', values: ['b', 'a', 'b'] };
    const working = workingFromFilter(stored);
    expect(working).toEqual(include('b', 'a'));
    expect(toggleKey(working, 'c')).toEqual(include('b', 'a', 'c'));
    expect(stored.values).toEqual(['b', 'a', 'b']);
    expect(workingFromFilter(null)).toEqual(exclude());
    expect(workingFromFilter(undefined)).toEqual(exclude());
  });

  it.each<[WorkingSelection, ValueFilter | null]>([
    [exclude(), null],
    [include(), { fieldIndex: 4, mode: 'include', values: [] }],
    [exclude('z', 'a'), { fieldIndex: 4, mode: 'exclude', values: ['z', 'a'] }],
    [include('', '2', '10'), { fieldIndex: 4, mode: 'include', values: ['', '2', '10'] }],
  ])('applying %o gives %o', (working, filter) => {
    expect(filterOnApply(4, working)).toEqual(filter);
  });
});

describe('labels', () => {
  it.each<[ValueFilter | null | undefined, string]>([
    [undefined, 'Выбрать значения'],
    [null, 'Выбрать значения'],
    [{ fieldIndex: 0, mode: 'include', values: ['a', 'b'] }, 'Выбрано: 2'],
    [{ fieldIndex: 0, mode: 'include', values: [] }, 'Выбрано: 0'],
    [{ fieldIndex: 0, mode: 'exclude', values: Array.from({ length: 1500 }, (_, i) => String(i)) }, 'Все, кроме 1500'],
  ])('load button for %o reads %s', (filter, text) => {
    expect(loadButtonLabel(filter)).toBe(text);
  });

  it.each([
    ['', '(пустая строка)'],
    [' ', ' '],
    ['Москва', 'Москва'],
  ])('value %o shows as %o', (label, shown) => {
    expect(valueLabel(label)).toBe(shown);
  });
});

describe('createLatestRequest', () => {
  interface Deferred {
    resolve(value: string): void;
    reject(reason: unknown): void;
  }

  let pending: Map<string, Deferred>;
  let fetches: string[];
  let events: string[];
  let listing: ReturnType<typeof createLatestRequest<string>>;

  // What the component does on every change of the search text.
  const search = (text: string) =>
    listing.request(() => {
      fetches.push(text);
      return new Promise<string>((resolve, reject) => pending.set(text, { resolve, reject }));
    });

  beforeEach(() => {
    vi.useFakeTimers();
    pending = new Map();
    fetches = [];
    events = [];
    listing = createLatestRequest<string>({
      onStart: () => events.push('start'),
      onResult: (result) => events.push(`result ${result}`),
      onError: (message) => events.push(`error ${message}`),
    });
  });

  afterEach(() => {
    vi.useRealTimers();
  });

  it('waits 160 ms of quiet before asking, and asks only for the latest text', async () => {
    search('');
    await vi.advanceTimersByTimeAsync(159);
    expect(fetches).toEqual([]);
    search('М');
    await vi.advanceTimersByTimeAsync(100);
    search('Мо');
    await vi.advanceTimersByTimeAsync(159);
    expect(fetches).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(fetches).toEqual(['Мо']);
    expect(events).toEqual(['start']);
    pending.get('Мо')!.resolve('list Мо');
    await vi.advanceTimersByTimeAsync(0);
    expect(events).toEqual(['start', 'result list Мо']);
  });

  it('ignores an answer whose search was superseded, even when it arrives last', async () => {
    search('a');
    await vi.advanceTimersByTimeAsync(160);
    search('ab');
    pending.get('a')!.resolve('list a');
    await vi.advanceTimersByTimeAsync(160);
    pending.get('a')!.reject(new Error('late'));
    pending.get('ab')!.resolve('list ab');
    await vi.advanceTimersByTimeAsync(0);
    expect(fetches).toEqual(['a', 'ab']);
    expect(events).toEqual(['start', 'start', 'result list ab']);

    search('abc');
    await vi.advanceTimersByTimeAsync(160);
    search('ab');
    await vi.advanceTimersByTimeAsync(160);
    pending.get('ab')!.resolve('list ab again');
    pending.get('abc')!.reject(new Error('too late'));
    await vi.advanceTimersByTimeAsync(0);
    expect(events.slice(3)).toEqual(['start', 'start', 'result list ab again']);
  });

  it('after cancelling (menu closed) nothing is asked for and no answer is delivered', async () => {
    search('x');
    await vi.advanceTimersByTimeAsync(160);
    search('y');
    listing.cancel();
    pending.get('x')!.resolve('list x');
    await vi.advanceTimersByTimeAsync(1000);
    expect(fetches).toEqual(['x']);
    expect(events).toEqual(['start']);

    search('z');
    await vi.advanceTimersByTimeAsync(160);
    listing.cancel();
    pending.get('z')!.reject('Поле не найдено');
    await vi.advanceTimersByTimeAsync(0);
    expect(events).toEqual(['start', 'start']);
  });

  it.each([
    ['a rejected promise', () => Promise.reject(new Error('Файл закрыт'))],
    ['a host rejection with a plain text', () => Promise.reject('Файл закрыт')],
    [
      'a call that throws before giving a promise',
      () => {
        throw new Error('Файл закрыт');
      },
    ],
  ])('reports the message of %s', async (_, fetch: () => Promise<string>) => {
    listing.request(fetch);
    await vi.advanceTimersByTimeAsync(160);
    expect(events).toEqual(['start', 'error Файл закрыт']);
  });
});
