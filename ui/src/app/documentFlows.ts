// Opening a file, scanning a folder and closing, from the frame's side: the
// question over unsaved edits, the choosers, the recent places and what the
// frame's state is told, in order. Kept apart from React so each path can be
// checked with fakes.

import { showControls } from '../core/bidi';
import { TEXT } from '../core/messages';
import { fileNameOf } from '../core/paths';
import type { QvdSummary } from '../core/types';
import type { ShellAction } from './shellState';

export interface DocumentDeps {
  dispatch: (action: ShellAction) => void;
  messageOf: (reason: unknown) => string;
  /** True when there are no unsaved edits or the person agrees to drop them. */
  mayDiscardEdits: (question: string) => boolean;
  openQvd: (path: string) => Promise<QvdSummary>;
  closeQvd: () => Promise<void>;
  pickQvdFile: (startFolder: string | null) => Promise<string | null>;
  pickQvdFolder: (startFolder: string | null) => Promise<string | null>;
  /** Runs the folder scan; resolves when it has ended, whatever its outcome. */
  scan: (path: string) => Promise<void>;
  /** An opened file starts unsorted. */
  resetSort: () => void;
  recent: {
    lastFolder: () => string | null;
    fileOpened: (path: string) => void;
    folderScanned: (path: string) => void;
    forget: (path: string) => void;
  };
}

export interface DocumentFlows {
  /** The opened file's summary, or null when it was not opened. */
  openFile: (path: string) => Promise<QvdSummary | null>;
  chooseAndOpenFile: () => Promise<void>;
  scanFolder: (path: string) => Promise<void>;
  chooseAndScanFolder: () => Promise<void>;
  closeFile: () => Promise<void>;
}

export function createDocumentFlows({
  dispatch,
  messageOf,
  mayDiscardEdits,
  openQvd,
  closeQvd,
  pickQvdFile,
  pickQvdFolder,
  scan,
  resetSort,
  recent,
}: DocumentDeps): DocumentFlows {
  const setError = (message: string | null) => dispatch({ type: 'error-set', message });

  const openFile = async (path: string): Promise<QvdSummary | null> => {
    if (!mayDiscardEdits(TEXT.confirmDiscardOnOpen)) return null;
    dispatch({ type: 'open-started' });
    try {
      const summary = await openQvd(path);
      dispatch({ type: 'open-succeeded', summary, edits: null });
      resetSort();
      recent.fileOpened(path);
      return summary;
    } catch (reason) {
      dispatch({ type: 'open-failed', message: TEXT.fileFailed(showControls(fileNameOf(path)), messageOf(reason)) });
      // A file that no longer opens leaves the recent list; the banner says why.
      recent.forget(path);
      return null;
    }
  };

  const scanFolder = async (path: string): Promise<void> => {
    if (!mayDiscardEdits(TEXT.confirmDiscardOnScan)) return;
    recent.folderScanned(path);
    await scan(path);
  };

  // The chooser starts in the folder last used; a chooser that fails says so in the banner.
  const chooseAnd = (pick: (startFolder: string | null) => Promise<string | null>, then: (path: string) => Promise<unknown>) => async () => {
    setError(null);
    let path: string | null;
    try {
      path = await pick(recent.lastFolder());
    } catch (reason) {
      setError(messageOf(reason));
      return;
    }
    if (path !== null) await then(path);
  };

  const closeFile = async (): Promise<void> => {
    if (!mayDiscardEdits(TEXT.confirmDiscardOnClose)) return;
    try {
      await closeQvd();
    } catch (reason) {
      setError(messageOf(reason));
      return;
    }
    setError(null);
    dispatch({ type: 'document-reset' });
  };

  return {
    openFile,
    chooseAndOpenFile: chooseAnd(pickQvdFile, openFile),
    scanFolder,
    chooseAndScanFolder: chooseAnd(pickQvdFolder, scanFolder),
    closeFile,
  };
}
