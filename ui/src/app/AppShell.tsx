// The frame: it holds the shell state and composes the features. Each flow
// it runs lives beside its owner (opening and scanning in documentFlows.ts,
// the query and its pages in queryFlow.ts, saving and the editor's view
// in editor/saveFlow.ts, the host's events in hostEvents.ts); what stays
// here wires them to the state and lays the screens out. It runs past 300
// lines for that layout: every screen of the frame in one place, and a layer
// between would only hand the same callbacks on.

import { useCallback, useEffect, useReducer, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import {
  cancelTask,
  closeQvd,
  configureQuery,
  getRawHeader,
  getRows,
  openExternalUrl,
  openQvd,
  pickQvdFile,
  pickQvdFolder,
  pickSaveAsPath,
  saveMetadata,
  saveMetadataAs,
  scanQvdFolder,
} from '../core/commands';
import { FieldFormatsContext } from '../core/useFieldFormatsOn';
import { isInsideShell, listen, messageOf, onDragDrop } from '../core/host';
import { TEXT } from '../core/messages';
import { TaskProgress } from '../core/TaskProgress';
import { taskSubject } from '../core/tasks';
import { useTasks } from '../core/useTasks';
import { CatalogPanel, createScanRunner, ScanOverlay, type ScanRunner } from '../catalog';
import { MetadataPanel, saveEdits, showDocumentView, type DocumentView, type EditorDeps, type MetadataEdits } from '../editor';
import { ExportDialog, ExportNoticeBar, useExport } from '../export';
import { DataPanel } from '../grid';
import { FieldProfilePanel, LoadSetup, toggled, useFieldFormats, useFieldProfile, useSortKeys, visibleFieldIndices, withFieldFilter } from '../viewer';
import { createDocumentFlows, type DocumentFlows } from './documentFlows';
import { DropOverlay } from './DropOverlay';
import { EmptyState } from './EmptyState';
import { ErrorBanner } from './ErrorBanner';
import { subscribeHostEvents } from './hostEvents';
import { createQueryFlow, type QueryFlow } from './queryFlow';
import { initialShellState, isBusy, isDirty, shellReducer, type ShellState } from './shellState';
import { ShortcutsDialog } from './ShortcutsDialog';
import { Sidebar } from './Sidebar';
import { TopBar } from './TopBar';
import { useAppShortcuts } from './useAppShortcuts';
import { useCutTextTitles } from './useCutTextTitles';
import { useNoEngineMenu } from './useNoEngineMenu';
import { useRecentPlaces } from './useRecentPlaces';
import { useWindowTitle } from './useWindowTitle';
import { ViewTabs } from './ViewTabs';
import { useWindowCloseQuestion } from './useWindowCloseQuestion';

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

  const scanRunner = useRef<ScanRunner | null>(null);
  scanRunner.current ??= createScanRunner({
    scan: scanQvdFolder,
    cancel: cancelTask,
    closeFile: closeQvd,
    hasOpenFile: () => current.current.summary !== null,
    dispatch,
    messageOf,
  });
  // Opening, scanning and closing read the state of their moment; made once, they stay the same functions.
  const documents = useRef<DocumentFlows | null>(null);
  documents.current ??= createDocumentFlows({
    dispatch,
    messageOf,
    mayDiscardEdits,
    openQvd,
    closeQvd,
    pickQvdFile,
    pickQvdFolder,
    scan: (path) => scanRunner.current!.start(path),
    resetSort: () => sortKeys.set([]),
    recent: { ...recent, lastFolder: () => recent.ref.current.lastFolder },
  });
  const { openFile, chooseAndOpenFile, scanFolder, chooseAndScanFolder, closeFile } = documents.current;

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
  // Its pages are drawn at once: the rows are what the person waits for.
  const query = useRef<QueryFlow | null>(null);
  query.current ??= createQueryFlow({
    current,
    dispatch,
    tasks,
    fieldsSubject,
    fieldFormats: fieldFormats.ref,
    sortKeys,
    commands: { getRows, configureQuery },
    drawNow: flushSync,
  });
  const { loadPage, columnsShown, loadFully, applyLoadSetup, applyColumnFilter, sortBy, toggleFieldVisibility, showPage } = query.current;

  const profiles = useFieldProfile(tasks, fieldsSubject, fieldFormats.ref);

  const editor = useRef<EditorDeps | null>(null);
  editor.current ??= {
    read: () => current.current,
    dispatch,
    messageOf,
    pickSaveAsPath,
    saveMetadata,
    saveMetadataAs,
    getRawHeader,
  };
  const saveHeader = useCallback((asNewFile: boolean) => saveEdits(editor.current!, asNewFile), []);
  const showView = useCallback((view: DocumentView) => showDocumentView(editor.current!, view), []);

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

  // Subscribed while the frame is mounted; the handlers read the state of their moment.
  useEffect(() => {
    if (!isInsideShell()) return;
    const deps = { current, dispatch, setError, openFile, scanFolder, activeScanId: () => scanRunner.current?.activeId() ?? null };
    return subscribeHostEvents(deps, { onDragDrop, listen });
  }, []);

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
