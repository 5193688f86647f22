// Saving the edited header and showing the editor, from the frame's side:
// what each step tells the frame, in order. Kept apart from React so the
// order can be checked with fakes.

import { TEXT } from '../core/messages';
import type { QvdSummary } from '../core/types';
import { editsFromSummary, type MetadataEdits } from './metadataEdits';
import { applyEditsToHeader, checkEdits } from './metadataHeader';

/** The document's two views: the grid of data, and the editor of names and comments. */
export type DocumentView = 'data' | 'metadata';

/** What saving and the editor tell the frame; the frame's own state takes each of these. */
export type EditorAction =
  | { type: 'error-set'; message: string | null }
  | { type: 'notice-set'; notice: string | null }
  | { type: 'check-failed'; check: 'edits'; message: string }
  | { type: 'save-started' }
  | { type: 'save-succeeded'; summary: QvdSummary; edits: MetadataEdits; notice: string }
  | { type: 'command-failed'; message: string }
  | { type: 'view-set'; view: DocumentView }
  | { type: 'raw-header-loaded'; summary: QvdSummary; rawHeader: string }
  | { type: 'edits-loaded'; edits: MetadataEdits };

export interface EditorDeps {
  /** The document and its edits at the moment of asking. */
  read: () => { summary: QvdSummary | null; edits: MetadataEdits | null };
  dispatch: (action: EditorAction) => void;
  messageOf: (reason: unknown) => string;
  pickSaveAsPath: (sourcePath: string) => Promise<string | null>;
  saveMetadata: (rawHeader: string) => Promise<QvdSummary>;
  saveMetadataAs: (destination: string, rawHeader: string) => Promise<QvdSummary>;
  getRawHeader: () => Promise<string>;
}

/** Writes the edits into the file, or into a new one chosen in the dialog. */
export async function saveEdits(deps: EditorDeps, asNewFile: boolean): Promise<void> {
  const { summary, edits } = deps.read();
  if (!summary || !edits) return;
  deps.dispatch({ type: 'error-set', message: null });
  deps.dispatch({ type: 'notice-set', notice: null });
  const refused = checkEdits(edits);
  if (refused !== null) {
    deps.dispatch({ type: 'check-failed', check: 'edits', message: refused });
    return;
  }
  // Edits exist only once the header was read for them.
  if (summary.rawHeader === undefined) return;
  const header = applyEditsToHeader(summary.rawHeader, edits);
  if (!header.ok) {
    deps.dispatch({ type: 'error-set', message: header.message });
    return;
  }
  try {
    let saved: QvdSummary;
    if (asNewFile) {
      const destination = await deps.pickSaveAsPath(summary.path);
      if (destination === null) return;
      deps.dispatch({ type: 'save-started' });
      saved = await deps.saveMetadataAs(destination, header.header);
    } else {
      deps.dispatch({ type: 'save-started' });
      saved = await deps.saveMetadata(header.header);
    }
    deps.dispatch({
      type: 'save-succeeded',
      summary: saved,
      edits: editsFromSummary({ ...saved, rawHeader: saved.rawHeader ?? header.header }),
      notice: TEXT.metaSavedNotice(saved.fileName),
    });
  } catch (reason) {
    // What was typed stays in the editor.
    deps.dispatch({ type: 'command-failed', message: deps.messageOf(reason) });
  }
}

/** Shows a view; the editor's first showing reads the raw header and builds the edits from it. */
export async function showDocumentView(deps: EditorDeps, view: DocumentView): Promise<void> {
  deps.dispatch({ type: 'view-set', view });
  const { summary, edits } = deps.read();
  if (view !== 'metadata' || !summary || edits !== null) return;
  let rawHeader = summary.rawHeader;
  if (rawHeader === undefined) {
    try {
      rawHeader = await deps.getRawHeader();
    } catch (reason) {
      deps.dispatch({ type: 'error-set', message: deps.messageOf(reason) });
      return;
    }
    // Another file may have been opened meanwhile.
    if (deps.read().summary !== summary) return;
    deps.dispatch({ type: 'raw-header-loaded', summary, rawHeader });
  }
  deps.dispatch({ type: 'edits-loaded', edits: editsFromSummary({ ...summary, rawHeader }) });
}
