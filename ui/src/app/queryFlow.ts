// Reading the result: the page on screen, the query the core holds, and the
// moves between them (load setup, value filters, sorting, hidden columns,
// paging). Only the latest request's page is shown, and a page that arrives
// quickly is drawn without the busy state in between. Kept apart from React
// so each path can be checked with fakes.

import type { configureQuery, getRows } from '../core/commands';
import { messageOf } from '../core/host';
import { isCancelled, type TaskRunner, type TaskSubject } from '../core/tasks';
import type { QueryRequest, ValueFilter } from '../core/types';
import { createPageFields, nextSort, parseRowLimit, toggled, visibleFieldIndices, withFieldFilter, type SortKeys } from '../viewer';
import { inputProblem, QUIET_PAGE_MS, quietPageFor, type ShellAction, type ShellState } from './shellState';

export interface QueryFlowDeps {
  /** The frame's state of this moment, for steps that run after awaits. */
  current: { readonly current: ShellState };
  dispatch: (action: ShellAction) => void;
  tasks: { run: TaskRunner['run'] };
  fieldsSubject: (indices: Iterable<number>) => TaskSubject;
  fieldFormats: { readonly current: boolean };
  sortKeys: Pick<SortKeys, 'current' | 'set'>;
  commands: { getRows: typeof getRows; configureQuery: typeof configureQuery };
  /** Runs `draw` and paints what it dispatched before returning. */
  drawNow: (draw: () => void) => void;
}

export interface QueryFlow {
  /**
   * False when the page was stopped on request, and the rows on screen stay.
   * `alongside` runs in the same render as the rows, when they come.
   */
  loadPage: (offset: number, fieldIndices: number[], alongside?: () => void) => Promise<boolean>;
  /** The grid drew the visible columns [first, end). */
  columnsShown: (first: number, end: number) => void;
  loadFully: () => Promise<boolean>;
  applyLoadSetup: () => Promise<void>;
  applyColumnFilter: (fieldIndex: number, filter: ValueFilter | null) => Promise<boolean>;
  sortBy: (fieldIndex: number, additive: boolean) => void;
  toggleFieldVisibility: (index: number) => void;
  /** False when the move is not taken: nothing to page, or a page still on its way. */
  showPage: (offset: number) => boolean;
}

export function createQueryFlow({ current, dispatch, tasks, fieldsSubject, fieldFormats, sortKeys, commands, drawNow }: QueryFlowDeps): QueryFlow {
  // Only the latest request's page is shown: reads for other columns may
  // overtake one another.
  let pageRequest = 0;
  // The read still running, 0 when none: a quiet read leaves the buttons
  // enabled, and page moves wait for it as they would for disabled ones.
  let pageInFlight = 0;

  const loadPage = async (offset: number, fieldIndices: number[], alongside?: () => void): Promise<boolean> => {
    const request = ++pageRequest;
    pageInFlight = request;
    const quietFor = quietPageFor(current.current) ?? undefined;
    let busyLater: ReturnType<typeof setTimeout> | undefined;
    if (quietFor) {
      busyLater = setTimeout(() => {
        if (request === pageRequest) dispatch({ type: 'page-started', quietFor });
      }, QUIET_PAGE_MS);
    } else {
      dispatch({ type: 'page-started' });
    }
    try {
      const page = await tasks.run('rows', fieldsSubject(fieldIndices), (taskId) =>
        commands.getRows({ offset, fieldIndices, fieldFormats: fieldFormats.current, taskId }),
      );
      // Drawn at once rather than in a later task of React's scheduler: the
      // rows are what the person waits for.
      if (request === pageRequest) {
        drawNow(() => {
          alongside?.();
          dispatch({ type: 'page-succeeded', page, quietFor });
        });
      }
    } catch (reason) {
      const message = messageOf(reason);
      if (request === pageRequest) dispatch(quietFor ? { type: 'page-failed', message, quietFor } : { type: 'command-failed', message });
      return !isCancelled(message);
    } finally {
      clearTimeout(busyLater);
      if (pageInFlight === request) pageInFlight = 0;
    }
    return true;
  };

  const pageFields = createPageFields((fieldIndices) => {
    const page = current.current.page;
    if (page) void loadPage(page.offset, fieldIndices);
  });

  // `applied` records the settings of a query that the core took, in the
  // same render as the grid that shows it.
  const applyQuery = async (asked: QueryRequest, hiddenFields: ReadonlySet<number>, applied?: () => void): Promise<boolean> => {
    const summary = current.current.summary;
    if (!summary) return false;
    const sort = asked.sort ?? sortKeys.current();
    const request: QueryRequest = sort.length > 0 ? { ...asked, sort } : { rowLimit: asked.rowLimit, valueFilters: asked.valueFilters };
    dispatch({ type: 'configure-started' });
    let queryStatus;
    try {
      const subject = [...request.valueFilters.map((f) => f.fieldIndex), ...sort.map((k) => k.fieldIndex)];
      queryStatus = await tasks.run('query', fieldsSubject(subject), (taskId) => commands.configureQuery(request, taskId));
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
    const gridLater = current.current.loadSetupMode !== null ? setTimeout(showGrid, QUIET_PAGE_MS) : undefined;
    if (gridLater === undefined) showGrid();
    // A failing first page shows in the banner; the query itself stands.
    await loadPage(0, pageFields.ask(visibleFieldIndices(summary, hiddenFields)), showGrid);
    clearTimeout(gridLater);
    showGrid();
    return true;
  };

  return {
    loadPage,

    columnsShown(first, end) {
      const { summary, hiddenFields } = current.current;
      if (summary) pageFields.shown(visibleFieldIndices(summary, hiddenFields), first, end);
    },

    async loadFully() {
      const summary = current.current.summary;
      if (!summary) return false;
      dispatch({ type: 'selected-fields-set', fields: new Set(summary.fields.map((f) => f.index)) });
      return applyQuery({ rowLimit: null, valueFilters: [] }, new Set(), () => {
        dispatch({ type: 'applied-row-limit-set', limit: null });
        dispatch({ type: 'value-filters-set', filters: [] });
      });
    },

    async applyLoadSetup() {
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
    },

    async applyColumnFilter(fieldIndex, filter) {
      const { appliedRowLimit, valueFilters, hiddenFields } = current.current;
      const filters = withFieldFilter(valueFilters, fieldIndex, filter);
      return applyQuery({ rowLimit: appliedRowLimit, valueFilters: filters }, hiddenFields, () => dispatch({ type: 'value-filters-set', filters }));
    },

    sortBy(fieldIndex, additive) {
      const { appliedRowLimit, valueFilters, hiddenFields } = current.current;
      const sort = nextSort(sortKeys.current(), fieldIndex, additive);
      void applyQuery({ rowLimit: appliedRowLimit, valueFilters, sort }, hiddenFields);
    },

    toggleFieldVisibility(index) {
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

    showPage(offset) {
      const { summary, page, hiddenFields } = current.current;
      if (!summary || !page || pageInFlight !== 0) return false;
      void loadPage(offset, pageFields.ask(visibleFieldIndices(summary, hiddenFields)));
      return true;
    },
  };
}
