import { useCallback, useEffect, useReducer, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import {
  cancelTask,
  closeQvd,
  configureQuery,
  openExternalUrl,
  getRows,
  getRawHeader,
  openQvd,
  pickQvdFile,
  pickQvdFolder,
  pickSaveAsPath,
  saveMetadata,
  saveMetadataAs,
  scanQvdFolder,
} from '../core/commands';
import { dropAction, dropFlowOnDrag } from './dropFlow';
import { isInsideShell, listen, messageOf, onDragDrop, type DragDropEvent, type Unlisten } from '../core/host';
import { TEXT } from '../core/messages';
import { showControls } from '../core/bidi';
import { fileNameOf } from '../core/paths';
import { editsFromSummary, type MetadataEdits } from '../editor';
import { applyEditsToHeader, checkEdits } from '../editor';
import { createScanRunner, type ScanRunner } from '../catalog';
import { initialShellState, inputProblem, isBusy, isDirty, QUIET_PAGE_MS, quietPageFor, shellReducer, type DocumentView, type ShellState } from './shellState';
import type { QueryRequest, QvdSummary, ScanProgress, ValueFilter } from '../core/types';
import { useWindowCloseQuestion } from './windowClose';
import { isCancelled, taskSubject } from '../core/tasks';
import { useTasks } from '../core/useTasks';
import { nextSort } from '../viewer';
import { useSortKeys } from '../viewer';
import { useFieldProfile } from '../viewer';
import { FieldProfilePanel } from '../viewer';
import { parseRowLimit, toggled, visibleFieldIndices, withFieldFilter } from '../viewer';
import { CatalogPanel } from '../catalog';
import { DataPanel } from '../grid';
import { DropOverlay } from './DropOverlay';
import { LoadSetup } from '../viewer';
import { MetadataPanel } from '../editor';
import { ScanOverlay } from '../catalog';
import { TaskProgress } from '../core/TaskProgress';
import { EmptyState } from './EmptyState';
import { ExportDialog, ExportNoticeBar } from '../export';
import { useExport } from '../export';
import { ErrorBanner } from './ErrorBanner';
import { Sidebar } from './Sidebar';
import { TopBar } from './TopBar';
import { useCutTextTitles } from './useCutTextTitles';
import { useFieldFormats } from '../viewer';
import { useWindowTitle } from './useWindowTitle';
import { useRecentPlaces } from './useRecentPlaces';
import { FieldFormatsContext } from '../core/fieldFormats';
import { usePageFields } from '../viewer';
import { ViewTabs } from './ViewTabs';
import { ShortcutsDialog } from './ShortcutsDialog';
import { useAppShortcuts } from './useAppShortcuts';
import { useNoEngineMenu } from './useNoEngineMenu';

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
  const busy = isBusy(state);
  const dirty = isDirty(state);

  // Actions run after awaits read the state of that moment, not of the
  // render that started them.
  const current = useRef<ShellState>(state);
  current.current = state;

  const setError = useCallback((message: string | null) => dispatch({ type: 'error-set', message }), []);

  // Unsaved names and comments are never dropped without asking; the native
  // box of the shell answers, and the action waits for it.
  const mayDiscardEdits = useCallback((question: string) => !isDirty(current.current) || window.confirm(question), []);
  useWindowCloseQuestion(() => mayDiscardEdits(TEXT.confirmDiscardOnClose));
  useCutTextTitles();

  // Files and folders opened before, and where the choosers start.
  const recent = useRecentPlaces();

  // Every load keeps the result's order unless it names another; an opened
  // file, the same one again too, starts unsorted.
  const sortKeys = useSortKeys();

  const openFile = useCallback(
    async (path: string): Promise<QvdSummary | null> => {
      if (!mayDiscardEdits(TEXT.confirmDiscardOnOpen)) return null;
      dispatch({ type: 'open-started' });
      try {
        const summary = await openQvd(path);
        dispatch({ type: 'open-succeeded', summary, edits: null });
        sortKeys.set([]);
        recent.fileOpened(path);
        return summary;
      } catch (reason) {
        dispatch({ type: 'open-failed', message: TEXT.fileFailed(showControls(fileNameOf(path)), messageOf(reason)) });
        // A file that no longer opens leaves the recent list; the banner says why.
        recent.forget(path);
        return null;
      }
    },
    [mayDiscardEdits, sortKeys.set],
  );

  const chooseAndOpenFile = useCallback(async () => {
    setError(null);
    let path: string | null;
    try {
      path = await pickQvdFile(recent.ref.current.lastFolder);
    } catch (reason) {
      setError(messageOf(reason));
      return;
    }
    if (path !== null) await openFile(path);
  }, [openFile, setError]);

  const scanRunner = useRef<ScanRunner | null>(null);
  scanRunner.current ??= createScanRunner({
    scan: scanQvdFolder,
    cancel: cancelTask,
    closeFile: closeQvd,
    hasOpenFile: () => current.current.summary !== null,
    dispatch,
    messageOf,
  });
  const scanFolder = useCallback(
    async (path: string) => {
      if (!mayDiscardEdits(TEXT.confirmDiscardOnScan)) return;
      recent.folderScanned(path);
      await scanRunner.current!.start(path);
    },
    [mayDiscardEdits],
  );

  const chooseAndScanFolder = useCallback(async () => {
    setError(null);
    let path: string | null;
    try {
      path = await pickQvdFolder(recent.ref.current.lastFolder);
    } catch (reason) {
      setError(messageOf(reason));
      return;
    }
    if (path !== null) await scanFolder(path);
  }, [scanFolder, setError]);

  const closeFile = useCallback(async () => {
    if (!mayDiscardEdits(TEXT.confirmDiscardOnClose)) return;
    try {
      await closeQvd();
    } catch (reason) {
      setError(messageOf(reason));
      return;
    }
    setError(null);
    dispatch({ type: 'document-reset' });
  }, [mayDiscardEdits, setError]);

  // Dates and times by their fields' formats, or as stored; another choice
  // reads the page on screen and the open profile again.
  const fieldFormats = useFieldFormats(() => {
    const { page } = current.current;
    if (page) void loadPage(page.offset, page.fieldIndices);
    profiles.refresh();
  });

  // Reading rows or filtering may read whole value tables: both run as tasks.
  const tasks = useTasks();
  const fieldsSubject = (indices: Iterable<number>) => taskSubject(current.current.summary?.fields ?? [], indices);

  // Only the latest request's page is shown: reads for other columns may
  // overtake one another.
  const pageRequest = useRef(0);
  // The read still running, 0 when none: a quiet read leaves the buttons
  // enabled, and page moves wait for it as they would for disabled ones.
  const pageInFlight = useRef(0);
  /**
   * False when the page was stopped on request, and the rows on screen stay.
   * `alongside` runs in the same render as the rows, when they come.
   */
  const loadPage = useCallback(async (offset: number, fieldIndices: number[], alongside?: () => void): Promise<boolean> => {
    const request = ++pageRequest.current;
    pageInFlight.current = request;
    const quietFor = quietPageFor(current.current) ?? undefined;
    let busyLater: number | undefined;
    if (quietFor) {
      busyLater = window.setTimeout(() => {
        if (request === pageRequest.current) dispatch({ type: 'page-started', quietFor });
      }, QUIET_PAGE_MS);
    } else {
      dispatch({ type: 'page-started' });
    }
    try {
      const page = await tasks.run('rows', fieldsSubject(fieldIndices), (taskId) =>
        getRows({ offset, fieldIndices, fieldFormats: fieldFormats.ref.current, taskId }),
      );
      // Drawn at once rather than in a later task of React's scheduler: the
      // rows are what the person waits for.
      if (request === pageRequest.current) {
        flushSync(() => {
          alongside?.();
          dispatch({ type: 'page-succeeded', page, quietFor });
        });
      }
    } catch (reason) {
      const message = messageOf(reason);
      if (request === pageRequest.current) dispatch(quietFor ? { type: 'page-failed', message, quietFor } : { type: 'command-failed', message });
      return !isCancelled(message);
    } finally {
      window.clearTimeout(busyLater);
      if (pageInFlight.current === request) pageInFlight.current = 0;
    }
    return true;
  }, []);

  const pageFields = usePageFields(
    useCallback(
      (fieldIndices: number[]) => {
        const page = current.current.page;
        if (page) void loadPage(page.offset, fieldIndices);
      },
      [loadPage],
    ),
  );
  const columnsShown = useCallback(
    (first: number, end: number) => {
      const { summary, hiddenFields } = current.current;
      if (summary) pageFields.shown(visibleFieldIndices(summary, hiddenFields), first, end);
    },
    [pageFields],
  );

  // `applied` records the settings of a query that the core took, in the
  // same render as the grid that shows it.
  const applyQuery = useCallback(
    async (asked: QueryRequest, hiddenFields: ReadonlySet<number>, applied?: () => void): Promise<boolean> => {
      const summary = current.current.summary;
      if (!summary) return false;
      const sort = asked.sort ?? sortKeys.current();
      const request: QueryRequest = sort.length > 0 ? { ...asked, sort } : { rowLimit: asked.rowLimit, valueFilters: asked.valueFilters };
      dispatch({ type: 'configure-started' });
      let queryStatus;
      try {
        const subject = [...request.valueFilters.map((f) => f.fieldIndex), ...sort.map((k) => k.fieldIndex)];
        queryStatus = await tasks.run('query', fieldsSubject(subject), (taskId) => configureQuery(request, taskId));
      } catch (reason) {
        dispatch({ type: 'command-failed', message: messageOf(reason) });
        return false;
      }
      sortKeys.set(sort);
      // The grid that replaces the setup screen waits a moment for its first
      // page: drawn once with its rows, rather than empty and then again, it
      // is on screen sooner. A slower page finds it shown busy meanwhile.
      let gridShown = false;
      const showGrid = () => {
        if (gridShown || current.current.summary?.path !== summary.path) return;
        gridShown = true;
        dispatch({ type: 'configure-succeeded', queryStatus, hiddenFields });
        applied?.();
      };
      const gridLater = current.current.loadSetupMode !== null ? window.setTimeout(showGrid, QUIET_PAGE_MS) : undefined;
      if (gridLater === undefined) showGrid();
      // A failing first page shows in the banner; the query itself stands.
      await loadPage(0, pageFields.ask(visibleFieldIndices(summary, hiddenFields)), showGrid);
      window.clearTimeout(gridLater);
      showGrid();
      return true;
    },
    [loadPage, pageFields, sortKeys],
  );

  const loadFully = useCallback(async (): Promise<boolean> => {
    const summary = current.current.summary;
    if (!summary) return false;
    dispatch({ type: 'selected-fields-set', fields: new Set(summary.fields.map((f) => f.index)) });
    return applyQuery({ rowLimit: null, valueFilters: [] }, new Set(), () => {
      dispatch({ type: 'applied-row-limit-set', limit: null });
      dispatch({ type: 'value-filters-set', filters: [] });
    });
  }, [applyQuery]);

  const applyLoadSetup = useCallback(async () => {
    const { summary, rowLimitText, selectedFields, valueFilters } = current.current;
    if (!summary) return;
    const limit = parseRowLimit(rowLimitText);
    const refused = inputProblem(current.current, 'load-setup');
    if (!limit.ok || refused !== null) {
      dispatch({ type: 'check-failed', check: 'load-setup', message: refused ?? '' });
      return;
    }
    const hidden = new Set(summary.fields.map((f) => f.index).filter((i) => !selectedFields.has(i)));
    await applyQuery({ rowLimit: limit.limit, valueFilters }, hidden, () => dispatch({ type: 'applied-row-limit-set', limit: limit.limit }));
  }, [applyQuery, setError]);

  const applyColumnFilter = useCallback(
    async (fieldIndex: number, filter: ValueFilter | null): Promise<boolean> => {
      const { appliedRowLimit, valueFilters, hiddenFields } = current.current;
      const filters = withFieldFilter(valueFilters, fieldIndex, filter);
      return applyQuery({ rowLimit: appliedRowLimit, valueFilters: filters }, hiddenFields, () => dispatch({ type: 'value-filters-set', filters }));
    },
    [applyQuery],
  );

  const sortBy = useCallback(
    (fieldIndex: number, additive: boolean) => {
      const { appliedRowLimit, valueFilters, hiddenFields } = current.current;
      const sort = nextSort(sortKeys.current(), fieldIndex, additive);
      void applyQuery({ rowLimit: appliedRowLimit, valueFilters, sort }, hiddenFields);
    },
    [applyQuery, sortKeys],
  );

  const profiles = useFieldProfile(tasks, fieldsSubject, fieldFormats.ref);

  const toggleFieldVisibility = useCallback(
    (index: number) => {
      const { summary, page, hiddenFields } = current.current;
      const next = toggled(hiddenFields, index);
      dispatch({ type: 'hidden-fields-set', hiddenFields: next });
      // The same result is read again with other columns, at the same offset;
      // a read stopped on request puts the columns back.
      if (summary && page) {
        void loadPage(page.offset, pageFields.ask(visibleFieldIndices(summary, next))).then((done) => {
          if (!done) dispatch({ type: 'hidden-fields-set', hiddenFields });
        });
      }
    },
    [loadPage, pageFields],
  );

  /** False when the move is not taken: nothing to page, or a page still on its way. */
  const showPage = useCallback(
    (offset: number): boolean => {
      const { summary, page, hiddenFields } = current.current;
      if (!summary || !page || pageInFlight.current !== 0) return false;
      void loadPage(offset, pageFields.ask(visibleFieldIndices(summary, hiddenFields)));
      return true;
    },
    [loadPage, pageFields],
  );

  const saveHeader = useCallback(
    async (asNewFile: boolean) => {
      const { summary, edits } = current.current;
      if (!summary || !edits) return;
      setError(null);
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
        setError(header.message);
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
        dispatch({ type: 'save-succeeded', summary: saved, edits: editsFromSummary({ ...saved, rawHeader: saved.rawHeader ?? header.header }), notice: TEXT.metaSavedNotice(saved.fileName) });
      } catch (reason) {
        // What was typed stays in the editor.
        dispatch({ type: 'command-failed', message: messageOf(reason) });
      }
    },
    [setError],
  );

  const showView = useCallback(
    async (view: DocumentView) => {
      dispatch({ type: 'view-set', view });
      const { summary, edits } = current.current;
      if (view !== 'metadata' || !summary || edits !== null) return;
      let rawHeader = summary.rawHeader;
      if (rawHeader === undefined) {
        try {
          rawHeader = await getRawHeader();
        } catch (reason) {
          setError(messageOf(reason));
          return;
        }
        // Another file may have been opened meanwhile.
        if (current.current.summary !== summary) return;
        dispatch({ type: 'raw-header-loaded', summary, rawHeader });
      }
      dispatch({ type: 'edits-loaded', edits: editsFromSummary({ ...summary, rawHeader }) });
    },
    [setError],
  );

  const exporter = useExport(
    useCallback(() => {
      const { summary, queryStatus, hiddenFields } = current.current;
      if (!summary || !queryStatus) return null;
      const fieldIndices = visibleFieldIndices(summary, hiddenFields);
      return { sourcePath: summary.path, rows: queryStatus.total, fieldIndices, fieldFormats: fieldFormats.ref.current };
    }, []),
    setError,
  );

  const selectPaths = useCallback((paths: ReadonlySet<string>) => dispatch({ type: 'selection-set', paths }), []);
  const showMap = useCallback(() => dispatch({ type: 'catalog-view-set', view: 'map' }), []);
  const openFromCatalog = useCallback((path: string) => void openFile(path), [openFile]);
  const openLink = useCallback(
    async (url: string) => {
      try {
        await openExternalUrl(url);
      } catch (reason) {
        setError(messageOf(reason));
      }
    },
    [setError],
  );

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
        if (progress?.scanId !== undefined && progress.scanId === scanRunner.current?.activeId()) {
          dispatch({ type: 'scan-progress', progress });
        }
      }),
    (message) => setError(TEXT.progressSubscriptionFailed(message)),
  );

  const [helpOpen, setHelpOpen] = useState(false);
  const [goToRowRequest, setGoToRowRequest] = useState(0);
  useNoEngineMenu();
  useAppShortcuts(state, {
    openFile: () => void chooseAndOpenFile(),
    openFolder: () => void chooseAndScanFolder(),
    save: (asNewFile) => void saveHeader(asNewFile),
    closeFile: () => void closeFile(),
    goToRow: () => setGoToRowRequest((n) => n + 1),
    help: () => setHelpOpen(true),
  });

  const { summary, catalog } = state;
  useWindowTitle(summary?.fileName ?? null, catalog?.rootPath ?? null);
  return (
    <FieldFormatsContext.Provider value={fieldFormats.on}>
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
        recent={recent.places}
        onOpenRecentFile={(path) => void openFile(path)}
        onOpenRecentFolder={(path) => void scanFolder(path)}
      />
      <div className="workspace">
        <Sidebar
          summary={summary}
          catalog={catalog}
          catalogView={state.catalogView}
          onCatalogViewChange={(view) => dispatch({ type: 'catalog-view-set', view })}
          fieldSearch={state.fieldSearch}
          hiddenFields={state.hiddenFields}
          onFieldSearchChange={(text) => dispatch({ type: 'field-search-set', text })}
          onToggleField={toggleFieldVisibility}
          onProfile={profiles.open}
        />
        <main className="content">
          {state.scanning && <ScanOverlay progress={state.scanProgress} onCancel={() => scanRunner.current?.cancel()} />}
          {tasks.shown && <TaskProgress task={tasks.shown} onCancel={tasks.cancel} />}
          {summary && profiles.state && (
            <FieldProfilePanel
              state={profiles.state}
              fieldName={summary.fields[profiles.state.fieldIndex]?.name ?? ''}
              onClose={profiles.close}
              onValue={(key) => {
                const fieldIndex = profiles.state?.fieldIndex;
                if (fieldIndex === undefined) return;
                profiles.close();
                void applyColumnFilter(fieldIndex, { fieldIndex, mode: 'include', values: [key] });
              }}
            />
          )}
          {state.error !== null && <ErrorBanner message={state.error} onDismiss={() => setError(null)} />}
          {summary && exporter.state.notice && (
            <ExportNoticeBar text={exporter.state.notice.text} onReveal={() => void exporter.reveal()} onDismiss={exporter.dismissNotice} />
          )}
          {summary ? (
            <>
              <ViewTabs view={state.view} dirty={dirty} onChange={showView} />
              {state.view === 'metadata' && state.edits ? (
                <MetadataPanel
                  metadata={summary}
                  draft={state.edits}
                  dirty={dirty}
                  saving={state.status === 'saving'}
                  notice={state.notice}
                  setDraft={(edits: MetadataEdits) => dispatch({ type: 'edits-set', edits })}
                  onReset={() => dispatch({ type: 'edits-reset' })}
                  onSave={() => void saveHeader(false)}
                  onSaveAs={() => void saveHeader(true)}
                />
              ) : state.loadSetupMode ? (
                <LoadSetup
                  metadata={summary}
                  mode={state.loadSetupMode}
                  busy={state.status === 'configuring' || state.status === 'loading-page'}
                  rowLimit={state.rowLimitText}
                  selectedFields={state.selectedFields}
                  valueFilters={state.valueFilters}
                  onModeChange={(mode) => dispatch({ type: 'load-setup-mode-set', mode })}
                  onRowLimitChange={(text) => dispatch({ type: 'row-limit-text-set', text })}
                  onToggleField={(index) => dispatch({ type: 'selected-fields-set', fields: toggled(state.selectedFields, index) })}
                  onSelectAllFields={(all) =>
                    dispatch({ type: 'selected-fields-set', fields: new Set(all ? summary.fields.map((f) => f.index) : []) })
                  }
                  onProfile={profiles.open}
                  onValueFilterChange={(fieldIndex, filter) =>
                    dispatch({ type: 'value-filters-set', filters: withFieldFilter(current.current.valueFilters, fieldIndex, filter) })
                  }
                  onFullLoad={() => void loadFully()}
                  onApply={() => void applyLoadSetup()}
                />
              ) : (
                <DataPanel
                  summary={summary}
                  page={state.page}
                  queryStatus={state.queryStatus}
                  hiddenFields={state.hiddenFields}
                  valueFilters={state.valueFilters}
                  busy={busy}
                  loading={state.status === 'loading-page'}
                  goToRowRequest={goToRowRequest}
                  onPage={showPage}
                  onColumnFilter={applyColumnFilter}
                  sortKeys={sortKeys.keys}
                  onSort={sortBy}
                  onProfile={profiles.open}
                  onColumnsShown={columnsShown}
                  onExport={exporter.open}
                  fieldFormats={fieldFormats.on}
                  onFieldFormatsChange={fieldFormats.set}
                />
              )}
            </>
          ) : catalog ? (
            <CatalogPanel
              catalog={catalog}
              activeView={state.catalogView}
              scanning={state.scanning}
              selectedQvdPaths={state.selectedQvdPaths}
              onSelectionChange={selectPaths}
              onOpenQvd={openFromCatalog}
              onRefresh={() => void scanFolder(catalog.rootPath)}
              onChooseFolder={() => void chooseAndScanFolder()}
              onOpenExternal={(url) => void openLink(url)}
              onShowMap={showMap}
            />
          ) : (
            <EmptyState
              busy={busy}
              recent={recent.places}
              onOpenFile={() => void chooseAndOpenFile()}
              onOpenFolder={() => void chooseAndScanFolder()}
              onOpenRecentFile={(path) => void openFile(path)}
              onOpenRecentFolder={(path) => void scanFolder(path)}
            />
          )}
        </main>
      </div>
      {summary && exporter.state.dialogOpen && (
        <ExportDialog
          state={exporter.state}
          rows={state.queryStatus?.total ?? 0}
          fields={visibleFieldIndices(summary, state.hiddenFields).length}
          onChoose={exporter.choose}
          onStart={() => void exporter.start()}
          onCancel={() => void exporter.cancel()}
          onClose={exporter.close}
        />
      )}
      {helpOpen && <ShortcutsDialog onClose={() => setHelpOpen(false)} />}
      {state.dropFlow && (
        <DropOverlay
          flow={state.dropFlow}
          busy={busy}
          onClose={() => dispatch({ type: 'drop-flow-set', flow: null })}
          onFullLoad={() => void loadFully().finally(() => dispatch({ type: 'drop-flow-set', flow: null }))}
          onConfigure={() => {
            dispatch({ type: 'load-setup-mode-set', mode: 'filters' });
            dispatch({ type: 'drop-flow-set', flow: null });
          }}
        />
      )}
    </div>
    </FieldFormatsContext.Provider>
  );
}
