// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import type { QvdSummary } from '../core/types';
import type { MetadataEdits } from './metadataEdits';
import { saveEdits, showDocumentView, type EditorAction, type EditorDeps } from './saveFlow';

const HEADER = '<QvdTableHeader><TableName>Sales</TableName><Fields><QvdFieldHeader><FieldName>a</FieldName></QvdFieldHeader></Fields></QvdTableHeader>';

function summaryOf(path: string, rawHeader?: string): QvdSummary {
  return { path, fileName: path.split('/').pop(), tableName: 'Sales', fields: [{ index: 0, name: 'a' }], rawHeader } as QvdSummary;
}

const EDITS: MetadataEdits = { tableName: 'Sales', tableComment: 'new', fields: [{ name: 'a', comment: '' }] };

/** A frame of fakes: the actions it is told, by type, and the calls made to the core. */
function frame(summary: QvdSummary | null, edits: MetadataEdits | null, overrides: Partial<EditorDeps> = {}) {
  const actions: EditorAction[] = [];
  const calls: string[] = [];
  let shown = summary;
  const deps: EditorDeps = {
    read: () => ({ summary: shown, edits }),
    dispatch: (action) => actions.push(action),
    messageOf: (reason) => String(reason),
    pickSaveAsPath: async (path) => (calls.push(`pick ${path}`), '/out/copy.qvd'),
    saveMetadata: async (raw) => (calls.push(`save ${raw.includes('<Comment>new</Comment>')}`), summaryOf('/in/sales.qvd')),
    saveMetadataAs: async (to, raw) => (calls.push(`save as ${to} ${raw.includes('<Comment>new</Comment>')}`), summaryOf(to)),
    getRawHeader: async () => (calls.push('header'), HEADER),
    ...overrides,
  };
  return { deps, actions, calls, types: () => actions.map((a) => a.type), openOther: () => (shown = summaryOf('/in/other.qvd')) };
}

describe('saveEdits', () => {
  it.each<[string, boolean, string[], string]>([
    ['in place', false, ['save true'], 'sales.qvd'],
    ['as a new file', true, ['pick /in/sales.qvd', 'save as /out/copy.qvd true'], 'copy.qvd'],
  ])('saves %s: banners cleared, then the edited header written and the saved file shown', async (_, asNew, calls, savedName) => {
    const f = frame(summaryOf('/in/sales.qvd', HEADER), EDITS);
    await saveEdits(f.deps, asNew);
    expect(f.calls).toEqual(calls);
    expect(f.types()).toEqual(['error-set', 'notice-set', 'save-started', 'save-succeeded']);
    const done = f.actions[3] as Extract<EditorAction, { type: 'save-succeeded' }>;
    expect(done.notice).toContain(savedName);
    expect(done.edits.tableComment).toBe('new');
  });

  it('refuses edits that fail their check, and writes nothing', async () => {
    const f = frame(summaryOf('/in/sales.qvd', HEADER), { ...EDITS, tableName: ' ' });
    await saveEdits(f.deps, false);
    expect(f.calls).toEqual([]);
    expect(f.types()).toEqual(['error-set', 'notice-set', 'check-failed']);
  });

  it('stops without a word when the save-as dialog is cancelled, and reports a failed write', async () => {
    const cancelled = frame(summaryOf('/in/sales.qvd', HEADER), EDITS, { pickSaveAsPath: async () => null });
    await saveEdits(cancelled.deps, true);
    expect(cancelled.types()).toEqual(['error-set', 'notice-set']);

    const failing = frame(summaryOf('/in/sales.qvd', HEADER), EDITS, { saveMetadata: () => Promise.reject('disk full') });
    await saveEdits(failing.deps, false);
    expect(failing.actions.at(-1)).toEqual({ type: 'command-failed', message: 'disk full' });
  });
});

describe('showDocumentView', () => {
  it('reads the raw header on the editor\'s first showing, and builds the edits from it', async () => {
    const f = frame(summaryOf('/in/sales.qvd'), null);
    await showDocumentView(f.deps, 'metadata');
    expect(f.calls).toEqual(['header']);
    expect(f.types()).toEqual(['view-set', 'raw-header-loaded', 'edits-loaded']);
  });

  it.each<[string, 'data' | 'metadata', MetadataEdits | null]>([
    ['the data view', 'data', null],
    ['the editor with edits already built', 'metadata', EDITS],
  ])('only switches to %s', async (_, view, edits) => {
    const f = frame(summaryOf('/in/sales.qvd'), edits);
    await showDocumentView(f.deps, view);
    expect(f.calls).toEqual([]);
    expect(f.types()).toEqual(['view-set']);
  });

  it('drops a header that arrives after another file was opened', async () => {
    let release!: (header: string) => void;
    const f = frame(summaryOf('/in/sales.qvd'), null, { getRawHeader: () => new Promise((resolve) => (release = resolve)) });
    const shown = showDocumentView(f.deps, 'metadata');
    f.openOther();
    release(HEADER);
    await shown;
    expect(f.types()).toEqual(['view-set']);
  });
});
