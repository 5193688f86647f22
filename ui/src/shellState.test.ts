import { describe, expect, it } from 'vitest';
import { initialShellState, isBusy, shellReducer, type ShellState, type Status } from './shellState';
import type { QvdSummary } from './types';

function summary(rowCount: number, fieldCount = 3): QvdSummary {
  return {
    path: '/d/a.qvd',
    fileName: 'a.qvd',
    tableName: 'a',
    rowCount,
    fieldCount,
    fields: Array.from({ length: fieldCount }, (_, index) => ({ index, name: `f${index}` })),
  } as QvdSummary;
}

describe('opening a file', () => {
  it('starts at the load choice of the new file with everything of the old one cleared', () => {
    const before: ShellState = {
      ...initialShellState,
      summary: summary(7, 1),
      status: 'opening',
      view: 'metadata',
      fieldSearch: 'x',
      hiddenFields: new Set([0]),
      valueFilters: [{ fieldIndex: 0, mode: 'exclude', values: ['null'] }],
      appliedRowLimit: 5,
    };
    const after = shellReducer(before, { type: 'open-succeeded', summary: summary(1234) });
    expect(after).toMatchObject({
      status: 'ready',
      view: 'data',
      loadSetupMode: 'choice',
      rowLimitText: '1234',
      fieldSearch: '',
      valueFilters: [],
      appliedRowLimit: null,
      page: null,
      queryStatus: null,
    });
    expect([...after.selectedFields]).toEqual([0, 1, 2]);
    expect(after.hiddenFields.size).toBe(0);
  });

  it('leaves the row limit empty for a file without rows', () => {
    expect(shellReducer(initialShellState, { type: 'open-succeeded', summary: summary(0) }).rowLimitText).toBe('');
  });

  it.each<[string, QvdSummary | null, Status]>([
    ['with a file open keeps it and is ready', summary(5), 'ready'],
    ['with nothing open goes back to idle', null, 'idle'],
  ])('a failure %s', (_, previous, status) => {
    let state: ShellState = { ...initialShellState, summary: previous, error: 'старое' };
    state = shellReducer(state, { type: 'open-started' });
    expect(state.error).toBeNull();
    state = shellReducer(state, { type: 'open-failed', message: 'Файл не найден' });
    expect(state).toMatchObject({ status, summary: previous, error: 'Файл не найден' });
  });
});

describe('isBusy', () => {
  it.each<[Status, boolean, boolean]>([
    ['idle', false, false],
    ['ready', false, false],
    ['opening', false, true],
    ['configuring', false, true],
    ['loading-page', false, true],
    ['saving', false, true],
    ['ready', true, true],
  ])('status %s, scanning %s → %s', (status, scanning, busy) => {
    expect(isBusy({ ...initialShellState, status, scanning })).toBe(busy);
  });
});
