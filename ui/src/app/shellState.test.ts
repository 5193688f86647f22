import { describe, expect, it } from 'vitest';
import type { MetadataEdits } from '../editor';
import { initialShellState, isBusy, isDirty, quietPageFor, shellReducer, type ShellAction, type ShellState, type Status } from './shellState';
import type { CatalogEntry, CatalogResult, QvdSummary } from '../core/types';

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

function edits(tableName = 'a', comment = ''): MetadataEdits {
  return { tableName, tableComment: comment, fields: [{ name: 'f0', comment: '' }] };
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
    const after = shellReducer(before, { type: 'open-succeeded', summary: summary(1234), edits: edits() });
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
    expect(shellReducer(initialShellState, { type: 'open-succeeded', summary: summary(0), edits: edits() }).rowLimitText).toBe('');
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

describe('unsaved edits', () => {
  it('are dirty only while they differ from the file, so typing a change back is clean', () => {
    let state = shellReducer(initialShellState, { type: 'open-succeeded', summary: summary(3), edits: edits() });
    expect(isDirty(state)).toBe(false);
    state = shellReducer(state, { type: 'edits-set', edits: edits('b') });
    expect(isDirty(state)).toBe(true);
    state = shellReducer(state, { type: 'edits-set', edits: edits('a') });
    expect(isDirty(state)).toBe(false);
    state = shellReducer(shellReducer(state, { type: 'edits-set', edits: edits('a', 'x') }), { type: 'document-reset' });
    expect(isDirty(state)).toBe(false);
  });

  it('read once the editor is first shown start clean, and compare against what was read', () => {
    let state = shellReducer(initialShellState, { type: 'open-succeeded', summary: summary(3), edits: null });
    expect([state.edits, isDirty(state)]).toEqual([null, false]);
    state = shellReducer(state, { type: 'edits-loaded', edits: edits('a') });
    expect(isDirty(state)).toBe(false);
    state = shellReducer(state, { type: 'edits-set', edits: edits('b') });
    expect(isDirty(state)).toBe(true);
  });

  it('take the raw header read after the open only for the file it was read for', () => {
    const shown = shellReducer(initialShellState, { type: 'open-succeeded', summary: summary(3), edits: null });
    const read = shellReducer(shown, { type: 'raw-header-loaded', summary: shown.summary!, rawHeader: '<h/>' });
    expect(read.summary).toEqual({ ...shown.summary, rawHeader: '<h/>' });
    const late = shellReducer(shown, { type: 'raw-header-loaded', summary: summary(3), rawHeader: '<old/>' });
    expect(late).toBe(shown);
  });
});

describe('loading rows', () => {
  const open = shellReducer(initialShellState, { type: 'open-succeeded', summary: summary(600), edits: edits() });
  const page = { offset: 250, limit: 250, total: 600, fieldIndices: [], rows: [] };

  it('a configured query ends the setup screen and then a page makes the document ready', () => {
    let state = shellReducer({ ...open, error: 'старое' }, { type: 'configure-started' });
    expect(state).toMatchObject({ status: 'configuring', error: null });
    const queryStatus = { total: 600, sourceTotal: 600, filtered: false, loadMode: 'full' as const };
    state = shellReducer(state, { type: 'configure-succeeded', queryStatus, hiddenFields: new Set([1]) });
    expect(state).toMatchObject({ loadSetupMode: null, queryStatus, status: 'configuring' });
    expect([...state.hiddenFields]).toEqual([1]);
    state = shellReducer(shellReducer(state, { type: 'page-started' }), { type: 'page-succeeded', page });
    expect(state).toMatchObject({ status: 'ready', page });
  });

  it('a failure keeps the setup screen and the page that were on screen', () => {
    const before = { ...open, page, status: 'loading-page' as const };
    const after = shellReducer(before, { type: 'command-failed', message: 'Файл изменился' });
    expect(after).toMatchObject({ status: 'ready', error: 'Файл изменился', page, loadSetupMode: 'choice' });
  });

  // A page read from an idle grid runs quietly: its late busy state, its
  // rows and its failure land only while the same document is shown and no
  // other command has started since.
  it.each<[string, (s: ShellState) => ShellState, boolean]>([
    ['the grid still idle', (s) => s, true],
    ['the grid shown busy by this read', (s) => ({ ...s, status: 'loading-page' }), true],
    ['a message shown meanwhile', (s) => ({ ...s, error: 'Экспорт не удался' }), true],
    ['a query being configured', (s) => ({ ...s, status: 'configuring' }), false],
    ['a save running', (s) => ({ ...s, status: 'saving' }), false],
    ['another file opening', (s) => ({ ...s, status: 'opening' }), false],
    ['another file shown', (s) => ({ ...s, summary: summary(600) }), false],
    ['the file closed', (s) => shellReducer(s, { type: 'document-reset' }), false],
  ])('a quiet page read with %s', (_name, meanwhile, lands) => {
    const idle: ShellState = { ...open, page, status: 'ready' };
    const quietFor = quietPageFor(idle)!;
    expect(quietFor).toBe(idle.summary);
    const before = meanwhile(idle);
    const next = { ...page, offset: 500 };
    const actions: ShellAction[] = [
      { type: 'page-started', quietFor },
      { type: 'page-succeeded', page: next, quietFor },
      { type: 'page-failed', message: 'Файл изменился', quietFor },
    ];
    const [busy, arrived, failed] = actions.map((action) => shellReducer(before, action));
    if (lands) {
      expect(busy).toMatchObject({ status: 'loading-page', error: before.error });
      expect(arrived).toMatchObject({ status: 'ready', page: next, error: before.error });
      expect(failed).toMatchObject({ status: 'ready', error: 'Файл изменился', page });
    } else {
      for (const after of [busy, arrived, failed]) expect(after).toBe(before);
    }
  });

  it.each<[string, Partial<ShellState>]>([
    ['busy with another command', { status: 'configuring' }],
    ['showing a message the read clears', { error: 'Файл изменился' }],
    ['scanning a folder', { scanning: true }],
    ['without a document', { summary: null }],
  ])('a page read shows itself busy at once when the grid is %s', (_name, change) => {
    expect(quietPageFor({ ...open, status: 'ready', ...change })).toBeNull();
  });

  it.each<ShellAction>([
    { type: 'command-failed', message: 'Операция отменена' },
    { type: 'page-failed', message: 'Операция отменена', quietFor: open.summary! },
    { type: 'scan-failed', message: 'Операция отменена' },
    { type: 'error-set', message: 'Операция отменена' },
  ])('a call stopped on request is never shown as an error ($type)', (action) => {
    const before = { ...open, page, status: 'loading-page' as const };
    expect(shellReducer(before, action)).toMatchObject({ error: null, page, loadSetupMode: 'choice' });
    expect(shellReducer({ ...before, error: 'Прежняя ошибка' }, action).error).toBe('Прежняя ошибка');
  });
});

describe('saving', () => {
  const entry = (path: string, tableName: string) => ({ path, tableName, fileName: path.slice(3), fieldNames: ['x'] }) as CatalogEntry;
  const catalog = { rootPath: '/d', rootName: 'd', folders: [], issues: [], qvds: [entry('/d/a.qvd', 'old'), entry('/d/b.qvd', 'b')] } as CatalogResult;
  const saved = (path: string) => ({ ...summary(3), path, tableName: 'new' });

  it.each([
    ['in place updates the catalogue entry of that file', '/d/a.qvd', ['new', 'b'], ['f0', 'f1', 'f2']],
    ['as a new file leaves the catalogue alone', '/d/c.qvd', ['old', 'b'], ['x']],
  ])('%s and shows the saved file with clean edits', (_name, path, tables, firstFieldNames) => {
    const before: ShellState = { ...initialShellState, catalog, summary: summary(3), edits: edits('z'), pristine: edits(), status: 'saving' };
    const after = shellReducer(before, { type: 'save-succeeded', summary: saved(path), edits: edits('new'), notice: 'Сохранено: x' });
    expect(after.catalog!.qvds.map((q) => q.tableName)).toEqual(tables);
    expect(after.catalog!.qvds[0].fieldNames).toEqual(firstFieldNames);
    expect(after).toMatchObject({ status: 'ready', notice: 'Сохранено: x', summary: { path } });
    expect(isDirty(after)).toBe(false);
  });

  it('a failed save keeps what was typed', () => {
    const before: ShellState = { ...initialShellState, summary: summary(3), edits: edits('z'), pristine: edits(), status: 'saving' };
    const after = shellReducer(before, { type: 'command-failed', message: 'Нет доступа' });
    expect(after).toMatchObject({ status: 'ready', error: 'Нет доступа', edits: edits('z') });
    expect(isDirty(after)).toBe(true);
  });
});

describe('scanning', () => {
  const entry = (path: string) => ({ path }) as CatalogEntry;
  const catalog = (rootPath: string, paths: string[]) => ({ rootPath, rootName: 'r', folders: [], issues: [], qvds: paths.map(entry) }) as CatalogResult;
  const progress = { scanId: 'catalog-1-a', rootPath: '/r', stage: 'discovering', discoveredQvds: 0, processedQvds: 0, foldersScanned: 0, issueCount: 0, currentDirectory: '/r' } as const;

  it.each<[string, string, string[], string[]]>([
    ['a refresh of the same folder keeps the picks that still exist', '/r', ['/r/a.qvd', '/r/c.qvd'], ['/r/a.qvd']],
    ['another folder empties the selection', '/other', ['/r/a.qvd', '/r/b.qvd'], []],
  ])('%s', (_name, rootPath, paths, kept) => {
    let state: ShellState = {
      ...initialShellState,
      catalog: catalog('/r', ['/r/a.qvd', '/r/b.qvd']),
      catalogView: 'map',
      selectedQvdPaths: new Set(['/r/a.qvd', '/r/b.qvd']),
      error: 'старое',
    };
    state = shellReducer(state, { type: 'scan-started', progress });
    expect(state).toMatchObject({ scanning: true, scanProgress: progress, error: null });
    state = shellReducer(state, { type: 'scan-succeeded', catalog: catalog(rootPath, paths) });
    expect(state).toMatchObject({ catalogView: 'qvds', scanning: true });
    expect([...state.selectedQvdPaths]).toEqual(kept);
    state = shellReducer(state, { type: 'scan-finished' });
    expect(state).toMatchObject({ scanning: false, scanProgress: null });
  });

  it('a failed scan keeps the catalogue, its view and the selection', () => {
    const before: ShellState = { ...initialShellState, catalog: catalog('/r', ['/r/a.qvd']), catalogView: 'folders', selectedQvdPaths: new Set(['/r/a.qvd']) };
    const after = shellReducer(before, { type: 'scan-failed', message: 'Папка не найдена' });
    expect(after).toMatchObject({ catalog: before.catalog, catalogView: 'folders', selectedQvdPaths: before.selectedQvdPaths, error: 'Папка не найдена' });
  });

  it('keeps only selectable paths', () => {
    const before: ShellState = { ...initialShellState, catalog: catalog('/r', ['/r/a.qvd']) };
    expect([...shellReducer(before, { type: 'selection-set', paths: new Set(['/r/a.qvd', '/x.qvd']) }).selectedQvdPaths]).toEqual(['/r/a.qvd']);
  });
});

describe("a refusal of the page's own check", () => {
  const opened = shellReducer(initialShellState, { type: 'open-succeeded', summary: summary(5), edits: edits() });

  it('goes once the load setup passes again, and follows the input until then', () => {
    let state = shellReducer(opened, { type: 'selected-fields-set', fields: new Set() });
    state = shellReducer(state, { type: 'row-limit-text-set', text: 'x' });
    state = shellReducer(state, { type: 'check-failed', check: 'load-setup', message: 'row limit' });
    state = shellReducer(state, { type: 'row-limit-text-set', text: '10' });
    expect(state.error).toBe('Выберите хотя бы одно поле для показа');
    state = shellReducer(state, { type: 'selected-fields-set', fields: new Set([0, 1, 2]) });
    expect([state.error, state.errorCheck]).toEqual([null, null]);
  });

  it('goes once the edits pass again', () => {
    let state = shellReducer(opened, { type: 'edits-set', edits: { ...edits(), fields: [{ name: ' ', comment: '' }] } });
    state = shellReducer(state, { type: 'check-failed', check: 'edits', message: 'Имена полей не могут быть пустыми' });
    state = shellReducer(state, { type: 'view-set', view: 'metadata' });
    expect(state.error).toBe('Имена полей не могут быть пустыми');
    state = shellReducer(state, { type: 'edits-set', edits: edits() });
    expect(state.error).toBeNull();
  });

  it('is not a check any more once another error replaces it', () => {
    let state = shellReducer(opened, { type: 'row-limit-text-set', text: 'x' });
    state = shellReducer(state, { type: 'check-failed', check: 'load-setup', message: 'row limit' });
    state = shellReducer(state, { type: 'command-failed', message: 'Файл изменён' });
    state = shellReducer(state, { type: 'row-limit-text-set', text: '10' });
    expect([state.error, state.errorCheck]).toEqual(['Файл изменён', null]);
  });
});
