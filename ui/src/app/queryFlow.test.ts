import { afterEach, describe, expect, it, vi } from 'vitest';
import { CANCELLED_MESSAGE } from '../core/tasks';
import type { QueryRequest, QueryStatus, QvdSummary, RowsPage, SortKey } from '../core/types';
import { createQueryFlow } from './queryFlow';
import { initialShellState, QUIET_PAGE_MS, shellReducer, type ShellAction, type ShellState } from './shellState';

function summary(fieldCount: number): QvdSummary {
  return {
    path: '/d/a.qvd',
    fileName: 'a.qvd',
    tableName: 'a',
    rowCount: 1000,
    fieldCount,
    fields: Array.from({ length: fieldCount }, (_, index) => ({ index, name: `f${index}` })),
  } as QvdSummary;
}

const status = { total: 1000, sourceTotal: 1000, filtered: false, loadMode: 'full' } as QueryStatus;

function rows(offset: number, fieldIndices: number[]): RowsPage {
  return { offset, limit: 250, total: 1000, fieldIndices, rows: [] };
}

// Polled often: under fake timers each poll also moves the clock on by its interval.
const until = (check: () => void) => vi.waitFor(check, { interval: 1 });
// Lets every answer already given run its course.
const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

/** An answer the test gives when it chooses. */
function later<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => ((resolve = yes), (reject = no)));
  return { promise, resolve, reject };
}

/**
 * The flow over the frame's real reducer and fake commands. Each page read
 * waits in `reads` for the test to answer it; `log` holds the actions in
 * order, `|` marking where a draw at once began and ended.
 */
function flow(state: Partial<ShellState>, configure: (request: QueryRequest) => Promise<QueryStatus> = async () => status) {
  const log: string[] = [];
  const current = { current: { ...initialShellState, ...state } as ShellState };
  const reads: { offset: number; fieldIndices: number[]; answer: ReturnType<typeof later<RowsPage>> }[] = [];
  const configured: QueryRequest[] = [];
  let sort: SortKey[] = [];
  const query = createQueryFlow({
    current,
    dispatch: (action: ShellAction) => {
      log.push(action.type);
      current.current = shellReducer(current.current, action);
    },
    tasks: { run: (_kind, _subject, call) => call('task-1') },
    fieldsSubject: () => ({ kind: 'fields', names: [] }) as never,
    fieldFormats: { current: true },
    sortKeys: { current: () => sort, set: (keys) => void (sort = keys) },
    commands: {
      getRows: ({ offset, fieldIndices }) => {
        const answer = later<RowsPage>();
        reads.push({ offset, fieldIndices, answer });
        return answer.promise;
      },
      configureQuery: (request) => (configured.push(request), configure(request)),
    },
    drawNow: (draw) => {
      log.push('|');
      draw();
      log.push('|');
    },
  });
  const answer = async (index: number, reason?: unknown) => {
    const read = reads[index];
    if (reason === undefined) read.answer.resolve(rows(read.offset, read.fieldIndices));
    else read.answer.reject(reason);
    await until(() => expect(log.at(-1)).toMatch(/^(\||page-failed|command-failed|hidden-fields-set)$/));
  };
  return { query, log, current, reads, configured, answer, sort: () => sort };
}

const shown = { summary: summary(3), status: 'ready' as const, page: rows(0, [0, 1, 2]) };

afterEach(() => vi.useRealTimers());

describe('applying the load setup', () => {
  it('asks the core for the limit and the fields chosen, and draws the grid together with its first page', async () => {
    const f = flow({ summary: summary(3), status: 'ready', loadSetupMode: 'choice', rowLimitText: ' 500 ', selectedFields: new Set([0, 2]) });
    const applying = f.query.applyLoadSetup();
    await until(() => expect(f.reads).toHaveLength(1));
    expect(f.configured).toEqual([{ rowLimit: 500, valueFilters: [] }]);
    expect(f.reads[0].fieldIndices).toEqual([0, 2]);
    await f.answer(0);
    await applying;
    expect(f.log).toEqual(['configure-started', 'page-started', '|', 'configure-succeeded', 'applied-row-limit-set', 'page-succeeded', '|']);
    expect(f.current.current).toMatchObject({ loadSetupMode: null, appliedRowLimit: 500, queryStatus: status, status: 'ready' });
    expect([...f.current.current.hiddenFields]).toEqual([1]);
  });

  it('shows the grid busy when its first page is slow', async () => {
    vi.useFakeTimers();
    const f = flow({ summary: summary(3), status: 'ready', loadSetupMode: 'choice', rowLimitText: '', selectedFields: new Set([0, 1, 2]) });
    void f.query.applyLoadSetup();
    await until(() => expect(f.reads).toHaveLength(1));
    vi.advanceTimersByTime(QUIET_PAGE_MS);
    expect(f.log).toEqual(['configure-started', 'page-started', 'configure-succeeded', 'applied-row-limit-set']);
    expect(f.current.current).toMatchObject({ loadSetupMode: null, status: 'loading-page' });
  });

  it.each([
    ['a row limit that is no number', 'много', new Set([0])],
    ['no field chosen', '10', new Set<number>()],
  ])('refuses %s without asking the core', async (_name, rowLimitText, selectedFields) => {
    const f = flow({ summary: summary(3), status: 'ready', loadSetupMode: 'choice', rowLimitText, selectedFields });
    await f.query.applyLoadSetup();
    expect(f.log).toEqual(['check-failed']);
    expect(f.configured).toEqual([]);
    expect(f.current.current.error).not.toBeNull();
  });

  it('shows a query the core refuses in the banner, reads no page and keeps the sort', async () => {
    const f = flow({ ...shown }, async () => Promise.reject(new Error('Поле не найдено')));
    f.query.sortBy(1, false);
    await until(() => expect(f.log).toEqual(['configure-started', 'command-failed']));
    expect(f.current.current.error).toBe('Поле не найдено');
    expect(f.reads).toEqual([]);
    expect(f.sort()).toEqual([]);
    await expect(f.query.applyColumnFilter(0, { fieldIndex: 0, mode: 'include', values: ['x'] })).resolves.toBe(false);
  });
});

describe('sorting and filtering', () => {
  it('sorts by a field, keeps the keys the core took, and sends them with the next filter', async () => {
    const f = flow({ ...shown, appliedRowLimit: 50 });
    f.query.sortBy(2, false);
    await until(() => expect(f.reads).toHaveLength(1));
    await f.answer(0);
    const filter = { fieldIndex: 0, mode: 'include' as const, values: ['x'] };
    const filtering = f.query.applyColumnFilter(0, filter);
    await until(() => expect(f.reads).toHaveLength(2));
    await f.answer(1);
    await expect(filtering).resolves.toBe(true);
    expect(f.configured).toEqual([
      { rowLimit: 50, valueFilters: [], sort: [{ fieldIndex: 2, descending: false }] },
      { rowLimit: 50, valueFilters: [filter], sort: [{ fieldIndex: 2, descending: false }] },
    ]);
    expect(f.current.current.valueFilters).toEqual([filter]);
  });
});

describe('pages', () => {
  it('draws a quick page without the busy state in between, and a slow one shown busy', async () => {
    vi.useFakeTimers();
    const f = flow({ ...shown });
    expect(f.query.showPage(250)).toBe(true);
    await f.answer(0);
    expect(f.log).toEqual(['|', 'page-succeeded', '|']);
    expect(f.query.showPage(500)).toBe(true);
    vi.advanceTimersByTime(QUIET_PAGE_MS);
    expect(f.log.at(-1)).toBe('page-started');
    expect(f.current.current.status).toBe('loading-page');
  });

  it('takes no page move while a page is on its way', async () => {
    const f = flow({ ...shown });
    expect(f.query.showPage(250)).toBe(true);
    expect(f.query.showPage(500)).toBe(false);
    await f.answer(0);
    expect(f.query.showPage(500)).toBe(true);
    expect(f.reads.map((r) => r.offset)).toEqual([250, 500]);
  });

  it('shows only the latest request\'s page when an earlier one answers last', async () => {
    const f = flow({ ...shown });
    void f.query.loadPage(250, [0, 1, 2]);
    void f.query.loadPage(500, [0, 1, 2]);
    await f.answer(1);
    f.reads[0].answer.resolve(rows(250, [0, 1, 2]));
    await settled();
    expect(f.current.current.page?.offset).toBe(500);
    expect(f.log.filter((a) => a === 'page-succeeded')).toHaveLength(1);
  });

  it.each([
    ['a quiet page keeps the rows on screen beside its message', shown, 'page-failed'],
    ['a page read while a message shows fails as any command does', { ...shown, error: 'старое' }, 'command-failed'],
  ])('%s', async (_name, state, failure) => {
    const f = flow(state);
    const loading = f.query.loadPage(250, [0, 1, 2]);
    await f.answer(0, new Error('Нет памяти'));
    await expect(loading).resolves.toBe(true);
    expect(f.log.at(-1)).toBe(failure);
    expect(f.current.current).toMatchObject({ error: 'Нет памяти', page: shown.page });
  });

  it('a failure of an earlier request than the latest is not shown', async () => {
    const f = flow({ ...shown });
    void f.query.loadPage(250, [0, 1, 2]);
    void f.query.loadPage(500, [0, 1, 2]);
    await f.answer(1);
    const before = [...f.log];
    f.reads[0].answer.reject(new Error('Нет памяти'));
    await settled();
    expect(f.log).toEqual(before);
    expect(f.current.current.error).toBeNull();
  });
});

describe('hiding a column', () => {
  it('reads the same page again without it', async () => {
    const f = flow({ ...shown, page: rows(250, [0, 1, 2]) });
    f.query.toggleFieldVisibility(1);
    expect([...f.current.current.hiddenFields]).toEqual([1]);
    await f.answer(0);
    expect(f.reads.map((r) => [r.offset, r.fieldIndices])).toEqual([[250, [0, 2]]]);
  });

  it('puts the column back when the read is stopped on request', async () => {
    const f = flow({ ...shown });
    f.query.toggleFieldVisibility(1);
    await f.answer(0, new Error(CANCELLED_MESSAGE));
    expect(f.current.current.hiddenFields.size).toBe(0);
    expect(f.current.current.error).toBeNull();
  });
});

describe('a wide table', () => {
  it('reads the same rows again when the drawn columns move beyond the fields asked for', async () => {
    const f = flow({ summary: summary(500), status: 'ready', page: rows(250, []) });
    f.query.toggleFieldVisibility(499);
    await f.answer(0);
    expect(f.reads[0].fieldIndices).toEqual(Array.from({ length: 64 }, (_, i) => i));
    f.query.columnsShown(10, 20);
    expect(f.reads).toHaveLength(1);
    f.query.columnsShown(300, 307);
    expect(f.reads).toHaveLength(2);
    expect(f.reads[1].offset).toBe(250);
    expect(f.reads[1].fieldIndices).toEqual(Array.from({ length: 96 }, (_, i) => i + 256));
  });
});
