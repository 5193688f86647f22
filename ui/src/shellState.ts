// The frame's top-level state and how the open/close/scan actions move it.
// A plain reducer, so the rules can be checked without a browser.

import type { DropFlow } from './dropFlow';
import type { CatalogResult, QueryStatus, QvdSummary, RowsPage, ScanProgress, ValueFilter } from './types';

export type Status = 'idle' | 'opening' | 'ready' | 'loading-page' | 'configuring' | 'saving';
export type DocumentView = 'data' | 'metadata';
export type LoadSetupMode = 'choice' | 'filters';

export interface ShellState {
  summary: QvdSummary | null;
  page: RowsPage | null;
  view: DocumentView;
  status: Status;
  error: string | null;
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
  scanning: boolean;
  scanProgress: ScanProgress | null;
}

export const initialShellState: ShellState = {
  summary: null,
  page: null,
  view: 'data',
  status: 'idle',
  error: null,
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
  scanning: false,
  scanProgress: null,
};

export type ShellAction =
  | { type: 'open-started' }
  | { type: 'open-succeeded'; summary: QvdSummary }
  | { type: 'open-failed'; message: string }
  | { type: 'document-reset' }
  | { type: 'error-set'; message: string | null }
  | { type: 'drop-flow-set'; flow: DropFlow | null }
  | { type: 'scan-started' }
  | { type: 'scan-progress'; progress: ScanProgress }
  | { type: 'scan-succeeded'; catalog: CatalogResult }
  | { type: 'scan-failed'; message: string };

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

export function shellReducer(state: ShellState, action: ShellAction): ShellState {
  switch (action.type) {
    case 'open-started':
      return { ...state, error: null, notice: null, status: 'opening' };
    case 'open-succeeded': {
      const { summary } = action;
      // Every open starts again at the load choice of the new file.
      return {
        ...state,
        summary,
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
      return { ...state, error: null, scanning: true, scanProgress: null };
    case 'scan-progress':
      return { ...state, scanProgress: action.progress };
    case 'scan-succeeded':
      return { ...state, scanning: false, scanProgress: null, catalog: action.catalog };
    case 'scan-failed':
      return { ...state, scanning: false, scanProgress: null, error: action.message };
  }
}
