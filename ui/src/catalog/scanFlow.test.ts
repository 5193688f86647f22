import { describe, expect, it } from 'vitest';
import { createScanRunner, type ScanAction } from './scanFlow';
import type { CatalogResult } from '../core/types';

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const catalog = (rootPath: string) => ({ rootPath, rootName: 'r', folders: [], qvds: [], issues: [] }) as CatalogResult;

function setUp(openFile: boolean, closeFails = false) {
  const actions: string[] = [];
  const cancelled: string[] = [];
  const scans = new Map<string, ReturnType<typeof deferred<CatalogResult>>>();
  let n = 0;
  const runner = createScanRunner({
    scan: (path) => {
      const d = deferred<CatalogResult>();
      scans.set(path, d);
      return d.promise;
    },
    closeFile: async () => {
      actions.push('close');
      if (closeFails) throw 'Файл занят';
    },
    cancel: async (scanId) => void cancelled.push(scanId),
    hasOpenFile: () => openFile,
    dispatch: (a: ScanAction) => actions.push(a.type === 'scan-failed' ? `scan-failed: ${a.message}` : a.type),
    messageOf: String,
    newId: () => `catalog-${++n}`,
  });
  return { runner, actions, scans, cancelled };
}

describe('a folder scan', () => {
  it('closes the open file, resets the document and shows the catalogue, then hands the overlay back', async () => {
    const { runner, actions, scans } = setUp(true);
    const done = runner.start('/a');
    expect(runner.activeId()).toBe('catalog-1');
    scans.get('/a')!.resolve(catalog('/a'));
    await done;
    expect(actions).toEqual(['scan-started', 'close', 'document-reset', 'scan-succeeded', 'scan-finished']);
    expect(runner.activeId()).toBeNull();
  });

  it('a cancel stops the shown scan by its id; the stopped scan leaves everything as it was, without a banner', async () => {
    const { runner, actions, scans, cancelled } = setUp(true);
    runner.cancel();
    expect(cancelled).toEqual([]);
    const done = runner.start('/a');
    runner.cancel();
    expect(cancelled).toEqual(['catalog-1']);
    scans.get('/a')!.reject('Операция отменена');
    await done;
    expect(actions).toEqual(['scan-started', 'scan-finished']);
  });

  it.each([
    ['the scan fails', false, ['scan-started', 'scan-failed: Папка не найдена', 'scan-finished']],
    ['the open file cannot be closed', true, ['scan-started', 'close', 'scan-failed: Файл занят', 'scan-finished']],
  ])('keeps the catalogue and the file when %s', async (_name, closeFails, expected) => {
    const { runner, actions, scans } = setUp(true, closeFails);
    const done = runner.start('/a');
    if (closeFails) scans.get('/a')!.resolve(catalog('/a'));
    else scans.get('/a')!.reject('Папка не найдена');
    await done;
    expect(actions).toEqual(expected);
  });

  it('an earlier scan ending after a later one started leaves the overlay to the later one', async () => {
    const { runner, actions, scans } = setUp(false);
    const first = runner.start('/a');
    const second = runner.start('/b');
    expect(runner.activeId()).toBe('catalog-2');
    scans.get('/a')!.resolve(catalog('/a'));
    await first;
    expect(actions).toEqual(['scan-started', 'scan-started', 'document-reset', 'scan-succeeded']);
    expect(runner.activeId()).toBe('catalog-2');
    scans.get('/b')!.resolve(catalog('/b'));
    await second;
    expect(actions.at(-1)).toBe('scan-finished');
    expect(runner.activeId()).toBeNull();
  });
});
