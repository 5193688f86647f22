import { useCallback, useEffect, useReducer, useRef } from 'react';
import { closeQvd, openQvd, pickQvdFile, pickQvdFolder, scanQvdFolder } from '../commands';
import { dropAction, dropFlowOnDrag, type DragDropEvent } from '../dropFlow';
import { isInsideShell, listen, messageOf, onDragDrop, type Unlisten } from '../host';
import { newScanId } from '../ids';
import { TEXT } from '../messages';
import { initialShellState, isBusy, shellReducer } from '../shellState';
import type { QvdSummary, ScanProgress } from '../types';
import { CatalogSummary } from './CatalogSummary';
import { DocumentSummary } from './DocumentSummary';
import { DropOverlay } from './DropOverlay';
import { EmptyState } from './EmptyState';
import { ErrorBanner } from './ErrorBanner';
import { Sidebar } from './Sidebar';
import { TopBar } from './TopBar';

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

export function AppShell() {
  const [state, dispatch] = useReducer(shellReducer, initialShellState);
  const activeScanId = useRef<string | null>(null);
  const busy = isBusy(state);

  const setError = useCallback((message: string | null) => dispatch({ type: 'error-set', message }), []);

  const openFile = useCallback(async (path: string): Promise<QvdSummary | null> => {
    dispatch({ type: 'open-started' });
    try {
      const summary = await openQvd(path);
      dispatch({ type: 'open-succeeded', summary });
      return summary;
    } catch (reason) {
      dispatch({ type: 'open-failed', message: messageOf(reason) });
      return null;
    }
  }, []);

  const chooseAndOpenFile = useCallback(async () => {
    setError(null);
    let path: string | null;
    try {
      path = await pickQvdFile();
    } catch (reason) {
      setError(messageOf(reason));
      return;
    }
    if (path !== null) await openFile(path);
  }, [openFile, setError]);

  const scanFolder = useCallback(async (path: string) => {
    const scanId = newScanId();
    activeScanId.current = scanId;
    dispatch({ type: 'scan-started' });
    try {
      const catalog = await scanQvdFolder(path, scanId);
      dispatch({ type: 'scan-succeeded', catalog });
    } catch (reason) {
      dispatch({ type: 'scan-failed', message: messageOf(reason) });
    } finally {
      if (activeScanId.current === scanId) activeScanId.current = null;
    }
  }, []);

  const chooseAndScanFolder = useCallback(async () => {
    setError(null);
    let path: string | null;
    try {
      path = await pickQvdFolder();
    } catch (reason) {
      setError(messageOf(reason));
      return;
    }
    if (path !== null) await scanFolder(path);
  }, [scanFolder, setError]);

  const closeFile = useCallback(async () => {
    try {
      await closeQvd();
    } catch (reason) {
      setError(messageOf(reason));
      return;
    }
    setError(null);
    dispatch({ type: 'document-reset' });
  }, [setError]);

  // Drag-and-drop events arrive outside React's flow; they read the current
  // drop stage through a ref so the subscription can stay put.
  const dropFlowRef = useRef(state.dropFlow);
  dropFlowRef.current = state.dropFlow;
  const handleDragDrop = useRef<(event: DragDropEvent) => void>(() => {});
  handleDragDrop.current = (event) => {
    if (event.type !== 'drop') {
      dispatch({ type: 'drop-flow-set', flow: dropFlowOnDrag(dropFlowRef.current, event.type) });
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
        if (progress?.scanId !== undefined && progress.scanId === activeScanId.current) {
          dispatch({ type: 'scan-progress', progress });
        }
      }),
    (message) => setError(TEXT.progressSubscriptionFailed(message)),
  );

  const { summary, catalog } = state;
  return (
    <div className="app-shell">
      <TopBar
        summary={summary}
        catalog={catalog}
        busy={busy}
        opening={state.status === 'opening'}
        scanning={state.scanning}
        onOpenFile={() => void chooseAndOpenFile()}
        onOpenFolder={() => void chooseAndScanFolder()}
        onCloseFile={() => void closeFile()}
      />
      <div className="workspace">
        <Sidebar summary={summary} />
        <main className="content">
          {state.error !== null && <ErrorBanner message={state.error} onDismiss={() => setError(null)} />}
          {summary ? (
            <DocumentSummary summary={summary} />
          ) : catalog ? (
            <CatalogSummary catalog={catalog} />
          ) : (
            <EmptyState busy={busy} onOpenFile={() => void chooseAndOpenFile()} onOpenFolder={() => void chooseAndScanFolder()} />
          )}
        </main>
      </div>
      {state.dropFlow && (
        <DropOverlay flow={state.dropFlow} busy={busy} onClose={() => dispatch({ type: 'drop-flow-set', flow: null })} />
      )}
    </div>
  );
}
