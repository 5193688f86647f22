// What the host sends the frame outside React's flow: files dragged over the
// window and dropped, and the progress of a folder scan. Kept apart from
// React so each path can be checked with fakes.

import { messageOf, type DragDropEvent, type listen, type onDragDrop, type Unlisten } from '../core/host';
import { TEXT } from '../core/messages';
import type { QvdSummary, ScanProgress } from '../core/types';
import { dropAction, dropFlowOnDrag } from './dropFlow';
import type { ShellAction, ShellState } from './shellState';

export const SCAN_PROGRESS_EVENT = 'catalog-scan-progress';

export interface HostEventDeps {
  /** The frame's state of this moment. */
  current: { readonly current: ShellState };
  dispatch: (action: ShellAction) => void;
  setError: (message: string | null) => void;
  openFile: (path: string) => Promise<QvdSummary | null>;
  scanFolder: (path: string) => Promise<void>;
  /** The scan whose progress is shown, if any. */
  activeScanId: () => string | null;
}

/** The host's two subscriptions. */
export interface HostEvents {
  onDragDrop: typeof onDragDrop;
  listen: typeof listen;
}

/** A drag over the window moves the drop stage; a drop opens a file or scans a folder. */
export function dragDropped({ current, dispatch, openFile, scanFolder }: HostEventDeps, event: DragDropEvent): void {
  if (event.type !== 'drop') {
    dispatch({ type: 'drop-flow-set', flow: dropFlowOnDrag(current.current.dropFlow, event.type) });
    return;
  }
  const action = dropAction(event.paths);
  if (action.kind === 'open') {
    dispatch({ type: 'drop-flow-set', flow: { stage: 'opening', fileName: action.fileName } });
    void openFile(action.path).then((summary) => dispatch({ type: 'drop-flow-set', flow: summary ? { stage: 'ready', metadata: summary } : null }));
    return;
  }
  dispatch({ type: 'drop-flow-set', flow: null });
  if (action.kind === 'scan') void scanFolder(action.path);
}

/** A scan's progress shows only while that scan is the one on screen. */
export function scanProgressed({ dispatch, activeScanId }: HostEventDeps, progress: ScanProgress): void {
  if (progress?.scanId !== undefined && progress.scanId === activeScanId()) dispatch({ type: 'scan-progress', progress });
}

// A subscription that only arrives after its stop was called is stopped at once.
function whileSubscribed(subscribe: () => Promise<Unlisten>, onFailure: (message: string) => void): () => void {
  let active = true;
  let stop: Unlisten | null = null;
  subscribe().then(
    (unlisten) => {
      if (active) stop = unlisten;
      else unlisten();
    },
    (reason: unknown) => {
      if (active) onFailure(messageOf(reason));
    },
  );
  return () => {
    active = false;
    stop?.();
  };
}

/** Subscribes to drops and scan progress; the returned function ends both. */
export function subscribeHostEvents(deps: HostEventDeps, host: HostEvents): () => void {
  const stopDrops = whileSubscribed(
    () => host.onDragDrop((event) => dragDropped(deps, event)),
    (message) => deps.setError(TEXT.dropSubscriptionFailed(message)),
  );
  const stopProgress = whileSubscribed(
    () => host.listen<ScanProgress>(SCAN_PROGRESS_EVENT, (progress) => scanProgressed(deps, progress)),
    (message) => deps.setError(TEXT.progressSubscriptionFailed(message)),
  );
  return () => {
    stopDrops();
    stopProgress();
  };
}
