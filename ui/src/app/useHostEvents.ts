// What the host sends the frame outside React's flow: files dragged over the
// window and dropped, and the progress of a folder scan.

import { useEffect, useRef, type RefObject } from 'react';
import { isInsideShell, listen, messageOf, onDragDrop, type DragDropEvent, type Unlisten } from '../core/host';
import { TEXT } from '../core/messages';
import type { QvdSummary, ScanProgress } from '../core/types';
import { dropAction, dropFlowOnDrag } from './dropFlow';
import type { ShellAction, ShellState } from './shellState';

export const SCAN_PROGRESS_EVENT = 'catalog-scan-progress';

// Subscribes while the frame is mounted; a subscription that only arrives
// after the frame went away is stopped at once.
function useHostSubscription(subscribe: () => Promise<Unlisten>, onFailure: (message: string) => void) {
  useEffect(() => {
    if (!isInsideShell()) return;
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
    // The callbacks read the latest state through refs, so subscribing once is enough.
  }, []);
}

export interface HostEventDeps {
  current: RefObject<ShellState>;
  dispatch: (action: ShellAction) => void;
  setError: (message: string | null) => void;
  openFile: (path: string) => Promise<QvdSummary | null>;
  scanFolder: (path: string) => Promise<void>;
  /** The scan whose progress is shown, if any. */
  activeScanId: () => string | null;
}

export function useHostEvents({ current, dispatch, setError, openFile, scanFolder, activeScanId }: HostEventDeps) {
  // Drag-and-drop events arrive outside React's flow; they read the current
  // drop stage through a ref so the subscription can stay put.
  const handleDragDrop = useRef<(event: DragDropEvent) => void>(() => {});
  handleDragDrop.current = (event) => {
    if (event.type !== 'drop') {
      dispatch({ type: 'drop-flow-set', flow: dropFlowOnDrag(current.current.dropFlow, event.type) });
      return;
    }
    const action = dropAction(event.paths);
    if (action.kind === 'open') {
      dispatch({ type: 'drop-flow-set', flow: { stage: 'opening', fileName: action.fileName } });
      void openFile(action.path).then((summary) =>
        dispatch({ type: 'drop-flow-set', flow: summary ? { stage: 'ready', metadata: summary } : null }),
      );
      return;
    }
    dispatch({ type: 'drop-flow-set', flow: null });
    if (action.kind === 'scan') void scanFolder(action.path);
  };

  useHostSubscription(
    () => onDragDrop((event) => handleDragDrop.current(event)),
    (message) => setError(TEXT.dropSubscriptionFailed(message)),
  );
  useHostSubscription(
    () =>
      listen<ScanProgress>(SCAN_PROGRESS_EVENT, (progress) => {
        if (progress?.scanId !== undefined && progress.scanId === activeScanId()) {
          dispatch({ type: 'scan-progress', progress });
        }
      }),
    (message) => setError(TEXT.progressSubscriptionFailed(message)),
  );
}
