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
  const { read, dispatch, messageOf, pickSaveAsPath, saveMetadata, saveMetadataAs } = deps;
  const { summary, edits } = read();
  if (!summary || !edits) return;
  dispatch({ type: 'error-set', message: null });
  dispatch({ type: 'notice-set', notice: null });
  const refused = checkEdits(edits);
  if (refused !== null) {
    dispatch({ type: 'check-failed', check: 'edits', message: refused });
    return;
  }
  // Edits exist only once the header was read for them.
  if (summary.rawHeader === undefined) return;
  const header = applyEditsToHeader(summary.rawHeader, edits);
  if (!header.ok) {
    dispatch({ type: 'error-set', message: header.message });
    return;
  }
  try {
    let saved: QvdSummary;
    if (asNewFile) {
      const destination = await pickSaveAsPath(summary.path);
      if (destination === null) return;
      dispatch({ type: 'save-started' });
      saved = await saveMetadataAs(destination, header.header);
    } else {
      dispatch({ type: 'save-started' });
      saved = await saveMetadata(header.header);
    }
    dispatch({
      type: 'save-succeeded',
      summary: saved,
      edits: editsFromSummary({ ...saved, rawHeader: saved.rawHeader ?? header.header }),
      notice: TEXT.metaSavedNotice(saved.fileName),
    });
  } catch (reason) {
    // What was typed stays in the editor.
    dispatch({ type: 'command-failed', message: messageOf(reason) });
  }
}

/** Shows a view; the editor's first showing reads the raw header and builds the edits from it. */
export async function showDocumentView({ read, dispatch, messageOf, getRawHeader }: EditorDeps, view: DocumentView): Promise<void> {
  dispatch({ type: 'view-set', view });
  const { summary, edits } = read();
  if (view !== 'metadata' || !summary || edits !== null) return;
  let rawHeader = summary.rawHeader;
  if (rawHeader === undefined) {
    try {
      rawHeader = await getRawHeader();
    } catch (reason) {
      dispatch({ type: 'error-set', message: messageOf(reason) });
      return;
    }
    // Another file may have been opened meanwhile.
    if (read().summary !== summary) return;
    dispatch({ type: 'raw-header-loaded', summary, rawHeader });
  }
  dispatch({ type: 'edits-loaded', edits: editsFromSummary({ ...summary, rawHeader }) });
}
