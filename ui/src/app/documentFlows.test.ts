import { describe, expect, it } from 'vitest';
import { TEXT } from '../core/messages';
import type { QvdSummary } from '../core/types';
import { createDocumentFlows, type DocumentDeps } from './documentFlows';

/** The flows over fakes; `log` holds what reached the frame and the core, in order. */
function flows(overrides: Partial<DocumentDeps> = {}, agrees = true) {
  const log: string[] = [];
  const deps: DocumentDeps = {
    dispatch: (action) => log.push('message' in action ? `${action.type}: ${action.message}` : action.type),
    messageOf: (reason) => String(reason),
    mayDiscardEdits: (question) => (log.push(`ask ${question}`), agrees),
    openQvd: async (path) => (log.push(`open ${path}`), { path, fileName: 'a.qvd' } as QvdSummary),
    closeQvd: async () => void log.push('close'),
    pickQvdFile: async (start) => (log.push(`pick file in ${start}`), '/d/a.qvd'),
    pickQvdFolder: async (start) => (log.push(`pick folder in ${start}`), '/d'),
    scan: async (path) => void log.push(`scan ${path}`),
    resetSort: () => log.push('unsorted'),
    recent: {
      lastFolder: () => '/last',
      fileOpened: (path) => log.push(`recent file ${path}`),
      folderScanned: (path) => log.push(`recent folder ${path}`),
      forget: (path) => log.push(`forget ${path}`),
    },
    ...overrides,
  };
  return { ...createDocumentFlows(deps), log };
}

describe('document flows', () => {
  it('opens a chosen file: the chooser starts in the last folder, the file opens unsorted and joins the recent list', async () => {
    const f = flows();
    await f.chooseAndOpenFile();
    expect(f.log).toEqual([
      'error-set: null',
      'pick file in /last',
      `ask ${TEXT.confirmDiscardOnOpen}`,
      'open-started',
      'open /d/a.qvd',
      'open-succeeded',
      'unsorted',
      'recent file /d/a.qvd',
    ]);
  });

  it('reports a file that no longer opens, and drops it from the recent list', async () => {
    const f = flows({ openQvd: () => Promise.reject('gone') });
    expect(await f.openFile('/d/old.qvd')).toBeNull();
    expect(f.log.slice(2)).toEqual([`open-failed: ${TEXT.fileFailed('old.qvd', 'gone')}`, 'forget /d/old.qvd']);
  });

  it('scans a chosen folder after noting it among the recent places', async () => {
    const f = flows();
    await f.chooseAndScanFolder();
    expect(f.log).toEqual(['error-set: null', 'pick folder in /last', `ask ${TEXT.confirmDiscardOnScan}`, 'recent folder /d', 'scan /d']);
  });

  it.each<[string, (f: ReturnType<typeof flows>) => Promise<unknown>]>([
    ['opening', (f) => f.openFile('/d/a.qvd')],
    ['scanning', (f) => f.scanFolder('/d')],
    ['closing', (f) => f.closeFile()],
  ])('does nothing further when %s would drop edits the person keeps', async (_, act) => {
    const f = flows({}, false);
    await act(f);
    expect(f.log).toHaveLength(1);
    expect(f.log[0]).toMatch(/^ask /);
  });

  it('stops when a chooser is cancelled, and shows a chooser that fails in the banner', async () => {
    const cancelled = flows({ pickQvdFile: async () => null });
    await cancelled.chooseAndOpenFile();
    expect(cancelled.log).toEqual(['error-set: null']);

    const failing = flows({ pickQvdFolder: () => Promise.reject('no portal') });
    await failing.chooseAndScanFolder();
    expect(failing.log).toEqual(['error-set: null', 'error-set: no portal']);
  });

  it('closes the file and resets the document, or keeps it when the core refuses', async () => {
    const f = flows();
    await f.closeFile();
    expect(f.log.slice(1)).toEqual(['close', 'error-set: null', 'document-reset']);

    const refused = flows({ closeQvd: () => Promise.reject('busy') });
    await refused.closeFile();
    expect(refused.log.slice(1)).toEqual(['error-set: busy']);
  });
});
