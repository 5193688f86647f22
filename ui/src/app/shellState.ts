// The frame's top-level state and how the open/close/scan actions move it.
// A plain reducer, so the rules can be checked without a browser.

import { validSelection, type CatalogView } from '../catalog';
import type { DropFlow } from './dropFlow';
import { checkEdits, editsDiffer, type DocumentView, type MetadataEdits } from '../editor';
import { isCancelled } from '../core/tasks';
import { NO_FIELDS_MESSAGE, parseRowLimit, type LoadSetupMode } from '../viewer';
import type { CatalogResult, QueryStatus, QvdSummary, RowsPage, ScanProgress, ValueFilter } from '../core/types';

export type Status = 'idle' | 'opening' | 'ready' | 'loading-page' | 'configuring' | 'saving';
export type { DocumentView };
/** A check the page makes on the user's input before it sends anything. */
export type InputCheck = 'load-setup' | 'edits';

export interface ShellState {
  summary: QvdSummary | null;
  /** The working copy of names and comments, and the copy built from the file. */
  edits: MetadataEdits | null;
  pristine: MetadataEdits | null;
  page: RowsPage | null;
  view: DocumentView;
  status: Status;
  error: string | null;
  /** The check whose refusal the error is: the error goes once the input passes it. */
  errorCheck: InputCheck | null;
  notice: string | null;
  fieldSearch: string;
  hiddenFields: ReadonlySet<number>;
  selectedFields: ReadonlySet<number>;
  rowLimitText: string;
  valueFilters: ValueFilter[];
  appliedRowLimit: number | null;
  loadSetupMode: LoadSetupMode | null;
  queryStatus: QueryStatus | null;
  dropFlow: DropFlow | null;
  catalog: CatalogResult | null;
  catalogView: CatalogView;
  scanning: boolean;
  scanProgress: ScanProgress | null;
  /** Catalogue paths picked for the link map; only paths the catalogue holds. */
  selectedQvdPaths: ReadonlySet<string>;
}

export const initialShellState: ShellState = {
  summary: null,
  edits: null,
  pristine: null,
  page: null,
  view: 'data',
  status: 'idle',
  error: null,
  errorCheck: null,
  notice: null,
  fieldSearch: '',
  hiddenFields: new Set(),
  selectedFields: new Set(),
  rowLimitText: '10000',
  valueFilters: [],
  appliedRowLimit: null,
  loadSetupMode: null,
  queryStatus: null,
  dropFlow: null,
  catalog: null,
  catalogView: 'qvds',
  scanning: false,
  scanProgress: null,
  selectedQvdPaths: new Set(),
};

export type ShellAction =
  | { type: 'open-started' }
  // The edits are read from the header when the editor is first shown: a
  // header of thousands of fields takes seconds to read.
  | { type: 'open-succeeded'; summary: QvdSummary; edits: MetadataEdits | null }
  | { type: 'edits-loaded'; edits: MetadataEdits }
  /** The raw header of `summary`, read after its open; ignored once another summary is shown. */
  | { type: 'raw-header-loaded'; summary: QvdSummary; rawHeader: string }
  | { type: 'open-failed'; message: string }
  | { type: 'document-reset' }
  | { type: 'error-set'; message: string | null }
  | { type: 'check-failed'; check: InputCheck; message: string }
  | { type: 'drop-flow-set'; flow: DropFlow | null }
  | { type: 'scan-started'; progress: ScanProgress }
  | { type: 'scan-progress'; progress: ScanProgress }
  | { type: 'scan-succeeded'; catalog: CatalogResult }
  | { type: 'scan-failed'; message: string }
  | { type: 'scan-finished' }
  | { type: 'catalog-view-set'; view: CatalogView }
  | { type: 'selection-set'; paths: ReadonlySet<string> }
  | { type: 'configure-started' }
  | { type: 'configure-succeeded'; queryStatus: QueryStatus; hiddenFields: ReadonlySet<number> }
  | { type: 'command-failed'; message: string }
  /**
   * A page read. `quietFor` marks one asked for while the grid stood idle:
   * it applies only to that document while no other command has taken it.
   */
  | { type: 'page-started'; quietFor?: QvdSummary }
  | { type: 'page-succeeded'; page: RowsPage; quietFor?: QvdSummary }
  | { type: 'page-failed'; message: string; quietFor: QvdSummary }
  | { type: 'hidden-fields-set'; hiddenFields: ReadonlySet<number> }
  | { type: 'view-set'; view: DocumentView }
  | { type: 'field-search-set'; text: string }
  | { type: 'load-setup-mode-set'; mode: LoadSetupMode | null }
  | { type: 'selected-fields-set'; fields: ReadonlySet<number> }
  | { type: 'row-limit-text-set'; text: string }
  | { type: 'value-filters-set'; filters: ValueFilter[] }
  | { type: 'applied-row-limit-set'; limit: number | null }
  | { type: 'edits-set'; edits: MetadataEdits }
  | { type: 'edits-reset' }
  | { type: 'notice-set'; notice: string | null }
  | { type: 'save-started' }
  | { type: 'save-succeeded'; summary: QvdSummary; edits: MetadataEdits; notice: string };

/**
 * The catalogue after an in-place save of one of its files: that entry takes
 * the saved file's header facts. A save to another path leaves it alone.
 */
export function catalogAfterSave(catalog: CatalogResult | null, previousPath: string | null, saved: QvdSummary): CatalogResult | null {
  if (!catalog || saved.path !== previousPath) return catalog;
  return {
    ...catalog,
    qvds: catalog.qvds.map((entry) =>
      entry.path !== saved.path
        ? entry
        : {
            ...entry,
            fileName: saved.fileName,
            tableName: saved.tableName,
            creatorDoc: saved.creatorDoc,
            createUtcTime: saved.createUtcTime,
            buildNo: saved.buildNo,
            fileSize: saved.fileSize,
            headerSize: saved.headerSize,
            rowCount: saved.rowCount,
            fieldCount: saved.fieldCount,
            fieldNames: saved.fields.map((f) => f.name),
          },
    ),
  };
}

/** Whether the working copy holds a change the file does not have. */
export function isDirty(state: ShellState): boolean {
  return state.summary !== null && state.edits !== null && state.pristine !== null && editsDiffer(state.edits, state.pristine);
}

/** Whether a file command or a scan is running, which disables the buttons that start another. */
export function isBusy(state: ShellState): boolean {
  return (
    state.scanning ||
    state.status === 'opening' ||
    state.status === 'configuring' ||
    state.status === 'loading-page' ||
    state.status === 'saving'
  );
}

/**
 * How long a page read from an idle grid runs before the grid shows itself
 * busy. Most pages arrive sooner: their buttons and grid then never change
 * but for the new rows, which spares the frames of showing and clearing the
 * busy state (and their flicker).
 */
export const QUIET_PAGE_MS = 100;

/**
 * The document a page read may run quietly for: the open one when the grid
 * stands idle without a message to clear, else null (the read shows itself
 * busy at once, as every other command does).
 */
export function quietPageFor(state: ShellState): QvdSummary | null {
  return state.status === 'ready' && state.error === null && !state.scanning ? state.summary : null;
}

// A quiet page read still owns the grid while its document is shown and no
// other command has started since.
function pageStillOwns(state: ShellState, summary: QvdSummary): boolean {
  return state.summary === summary && (state.status === 'ready' || state.status === 'loading-page');
}

/** Why the input refuses `check`, or null when it passes. */
export function inputProblem(state: ShellState, check: InputCheck): string | null {
  if (check === 'edits') return state.edits ? checkEdits(state.edits) : null;
  const limit = parseRowLimit(state.rowLimitText);
  if (!limit.ok) return limit.message;
  return state.selectedFields.size === 0 ? NO_FIELDS_MESSAGE : null;
}

export function shellReducer(state: ShellState, action: ShellAction): ShellState {
  let next = reduce(state, action);
  // A call stopped on request is no failure: the banner stays as it was.
  if (next.error !== null && isCancelled(next.error)) next = { ...next, error: state.error };
  if (next.error !== state.error && action.type !== 'check-failed') return next.errorCheck ? { ...next, errorCheck: null } : next;
  // A refusal of the page's own check follows the input: it changes as the
  // input does and goes when the input passes.
  if (next.errorCheck === null || next === state) return next;
  const problem = inputProblem(next, next.errorCheck);
  if (problem === null) return { ...next, error: null, errorCheck: null };
  return problem === next.error ? next : { ...next, error: problem };
}

function reduce(state: ShellState, action: ShellAction): ShellState {
  switch (action.type) {
    case 'check-failed':
      return { ...state, error: action.message, errorCheck: action.check };
    case 'open-started':
      return { ...state, error: null, notice: null, status: 'opening' };
    case 'open-succeeded': {
      const { summary, edits } = action;
      // Every open starts again at the load choice of the new file.
      return {
        ...state,
        summary,
        edits,
        pristine: edits,
        page: null,
        hiddenFields: new Set(),
        selectedFields: new Set(summary.fields.map((f) => f.index)),
        rowLimitText: summary.rowCount === 0 ? '' : String(summary.rowCount),
        valueFilters: [],
        appliedRowLimit: null,
        fieldSearch: '',
        view: 'data',
        queryStatus: null,
        loadSetupMode: 'choice',
        status: 'ready',
      };
    }
    case 'open-failed':
      // The file that was open before stays on screen as it was.
      return { ...state, status: state.summary ? 'ready' : 'idle', error: action.message };
    case 'document-reset':
      return {
        ...state,
        summary: null,
        edits: null,
        pristine: null,
        page: null,
        notice: null,
        loadSetupMode: null,
        queryStatus: null,
        appliedRowLimit: null,
        dropFlow: null,
        valueFilters: [],
        fieldSearch: '',
        status: 'idle',
      };
    case 'error-set':
      return { ...state, error: action.message };
    case 'drop-flow-set':
      return { ...state, dropFlow: action.flow };
    case 'scan-started':
      return { ...state, error: null, scanning: true, scanProgress: action.progress };
    case 'scan-progress':
      return { ...state, scanProgress: action.progress };
    case 'scan-succeeded': {
      // A refresh of the same folder keeps the picks that still exist; another folder starts afresh.
      const sameRoot = state.catalog !== null && state.catalog.rootPath === action.catalog.rootPath;
      return {
        ...state,
        catalog: action.catalog,
        catalogView: 'qvds',
        selectedQvdPaths: sameRoot ? validSelection(state.selectedQvdPaths, action.catalog) : new Set(),
      };
    }
    case 'scan-failed':
      // The catalogue and any open file stay as they were.
      return { ...state, error: action.message };
    case 'scan-finished':
      return { ...state, scanning: false, scanProgress: null };
    case 'catalog-view-set':
      return { ...state, catalogView: action.view };
    case 'selection-set':
      return { ...state, selectedQvdPaths: validSelection(action.paths, state.catalog) };
    case 'configure-started':
      return { ...state, status: 'configuring', error: null };
    case 'configure-succeeded':
      // The grid replaces the setup screen; its first page is asked for next.
      return { ...state, queryStatus: action.queryStatus, hiddenFields: action.hiddenFields, loadSetupMode: null };
    case 'command-failed':
      // What was on screen stays, and the buttons work again.
      return { ...state, status: 'ready', error: action.message };
    case 'page-started':
      if (!action.quietFor) return { ...state, status: 'loading-page', error: null };
      // Shown late, it leaves alone a message that came meanwhile.
      return pageStillOwns(state, action.quietFor) ? { ...state, status: 'loading-page' } : state;
    case 'page-succeeded':
      if (action.quietFor && !pageStillOwns(state, action.quietFor)) return state;
      return { ...state, page: action.page, status: 'ready' };
    case 'page-failed':
      if (!pageStillOwns(state, action.quietFor)) return state;
      return { ...state, status: 'ready', error: action.message };
    case 'hidden-fields-set':
      return { ...state, hiddenFields: action.hiddenFields };
    case 'view-set':
      return { ...state, view: action.view };
    case 'field-search-set':
      return { ...state, fieldSearch: action.text };
    case 'load-setup-mode-set':
      return { ...state, loadSetupMode: action.mode };
    case 'selected-fields-set':
      return { ...state, selectedFields: action.fields };
    case 'row-limit-text-set':
      return { ...state, rowLimitText: action.text };
    case 'value-filters-set':
      return { ...state, valueFilters: action.filters };
    case 'applied-row-limit-set':
      return { ...state, appliedRowLimit: action.limit };
    case 'edits-loaded':
      return { ...state, edits: action.edits, pristine: action.edits };
    case 'raw-header-loaded':
      if (state.summary !== action.summary) return state;
      return { ...state, summary: { ...state.summary, rawHeader: action.rawHeader } };
    case 'edits-set':
      return { ...state, edits: action.edits };
    case 'edits-reset':
      return { ...state, edits: state.pristine, error: null, notice: null };
    case 'notice-set':
      return { ...state, notice: action.notice };
    case 'save-started':
      return { ...state, status: 'saving' };
    case 'save-succeeded':
      // The rows and the query on screen stay as they were.
      return {
        ...state,
        catalog: catalogAfterSave(state.catalog, state.summary?.path ?? null, action.summary),
        // The entry keeps its path, so the selection stays valid.
        summary: action.summary,
        edits: action.edits,
        pristine: action.edits,
        notice: action.notice,
        status: 'ready',
      };
  }
}
