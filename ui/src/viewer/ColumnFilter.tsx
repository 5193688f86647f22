// The value filter of one field: a small funnel in a grid column header, or a
// full-width button in the load setup's field list. Either opens the value
// menu, which lists the field's distinct values (searched by the core, never
// filtered here) and hands the resulting filter to `onApply`.
// It runs past 300 lines as one component: the search, the pages of values,
// the chosen set and the running listing change together and every part of
// the menu reads them, so split pieces would only hand the same state on.

import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { getFieldValues } from '../core/commands';
import { useFieldFormatsOn } from '../core/useFieldFormatsOn';
import { messageOf } from '../core/host';
import { TEXT } from '../core/messages';
import type { FieldValueOption, FieldValuesPage, ValueFilter } from '../core/types';
import {
  ALL_TICKED,
  NONE_TICKED,
  VALUE_MENU_LIMIT,
  createLatestRequest,
  filterOnApply,
  isTicked,
  loadButtonLabel,
  menuPosition,
  toggleKey,
  valueLabel,
  workingFromFilter,
  workingSummary,
  type MenuPosition,
  type WorkingSelection,
} from './valueMenu';
import { ChevronDownIcon, FunnelIcon, SearchIcon } from '../core/icons';
import { showControls } from '../core/bidi';
import { Name } from '../core/Name';
import { isCancelled } from '../core/tasks';
import { useTasks } from '../core/useTasks';
import { TaskProgress } from '../core/TaskProgress';
import { formatCount } from '../core/format';
import type { SortMark } from './sorting';

export type ColumnFilterVariant = 'column' | 'load';

export interface ColumnFilterProps {
  fieldIndex: number;
  name: string;
  /** The field's current filter; none while the field is unfiltered. */
  filter?: ValueFilter | null;
  disabled?: boolean;
  variant?: ColumnFilterVariant;
  /** Gets the new filter (none removes it) and tells whether it took effect. */
  onApply: (filter: ValueFilter | null) => Promise<boolean>;
  /** The column's place in the result's order, if it has one. */
  sortMark?: SortMark | null;
  /** A click on the heading's name; `additive` when Shift was held. */
  onSort?: (additive: boolean) => void;
  /** Opens the field's profile. */
  onProfile?: () => void;
}

const FOCUSABLE = 'button:not(:disabled), input:not(:disabled)';

const placeFor = (button: HTMLElement) =>
  menuPosition(button.getBoundingClientRect(), { width: window.innerWidth, height: window.innerHeight });

export function ColumnFilter(props: ColumnFilterProps) {
  const { fieldIndex, name, filter, disabled = false, variant = 'column', onApply, sortMark, onSort, onProfile } = props;
  const [position, setPosition] = useState<MenuPosition | null>(null);
  const [search, setSearch] = useState('');
  const [values, setValues] = useState<FieldValueOption[]>([]);
  const [hasMore, setHasMore] = useState(false);
  const [loading, setLoading] = useState(false);
  const [applying, setApplying] = useState(false);
  const [error, setError] = useState('');
  const [working, setWorking] = useState<WorkingSelection>(ALL_TICKED);

  const buttonRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  // Bumped on every opening and closing, so an apply that answers after its
  // menu was closed (and perhaps opened again) leaves the current one alone.
  const sessionRef = useRef(0);

  // The listing may read the whole value table first: it runs as a task,
  // whose bar shows in place of the list.
  const tasks = useTasks();
  const fieldFormats = useFieldFormatsOn();
  const [listing] = useState(() =>
    createLatestRequest<FieldValuesPage>({
      onStart: () => {
        setLoading(true);
        setError('');
      },
      onResult: (page) => {
        setValues(page.values);
        setHasMore(page.hasMore);
        setLoading(false);
      },
      onError: (message) => {
        if (!isCancelled(message)) setError(message);
        setLoading(false);
      },
    }),
  );

  const open = position !== null;
  const active = Boolean(filter);

  // Once on opening and after every change of the search text; closing the
  // menu (or leaving the page) drops whatever is still waiting or running.
  useEffect(() => {
    if (!open) return undefined;
    listing.request(() =>
      tasks.run('values', { fieldNames: [name] }, (taskId) =>
        getFieldValues({ fieldIndex, search, limit: VALUE_MENU_LIMIT, withCounts: true, fieldFormats, taskId }),
      ),
    );
    return () => {
      listing.cancel();
      tasks.cancel();
    };
  }, [open, search, fieldIndex, fieldFormats, listing]);

  useEffect(() => {
    if (open) searchRef.current?.focus();
  }, [open]);

  // A window made smaller while the menu is open would leave it where the
  // old size put it, partly or wholly outside: it follows its button.
  useEffect(() => {
    if (!open) return undefined;
    const follow = () => {
      const button = buttonRef.current;
      if (button) setPosition(placeFor(button));
    };
    window.addEventListener('resize', follow);
    return () => window.removeEventListener('resize', follow);
  }, [open]);

  function openMenu() {
    const button = buttonRef.current;
    if (!button || disabled) return;
    sessionRef.current += 1;
    setWorking(workingFromFilter(filter));
    setSearch('');
    setValues([]);
    setHasMore(false);
    // The first listing is as good as started; without this the empty list
    // would show "no values" during the debounce.
    setLoading(true);
    setError('');
    setApplying(false);
    setPosition(placeFor(button));
  }

  function closeMenu() {
    sessionRef.current += 1;
    setPosition(null);
    buttonRef.current?.focus({ preventScroll: true });
  }

  async function apply(next: ValueFilter | null) {
    const session = sessionRef.current;
    setApplying(true);
    let succeeded = false;
    try {
      succeeded = await onApply(next);
    } catch (reason) {
      const message = messageOf(reason);
      if (session === sessionRef.current && !isCancelled(message)) setError(message);
    }
    if (session !== sessionRef.current) return;
    setApplying(false);
    if (succeeded) closeMenu();
  }

  function onLayerMouseDown(event: MouseEvent<HTMLDivElement>) {
    // The menu sits in a portal, but React still bubbles its events to the
    // header that owns it; the header must not take them for its own.
    event.stopPropagation();
    if (menuRef.current?.contains(event.target as Node)) return;
    event.preventDefault();
    closeMenu();
  }

  function onLayerKeyDown(event: KeyboardEvent<HTMLDivElement>) {
    event.stopPropagation();
    if (event.key === 'Escape') {
      event.preventDefault();
      closeMenu();
      return;
    }
    if (event.key !== 'Tab') return;
    // Keep Tab inside the menu: the page beneath is covered by the layer.
    const focusable = menuRef.current?.querySelectorAll<HTMLElement>(FOCUSABLE);
    if (!focusable || focusable.length === 0) return;
    const first = focusable[0];
    const last = focusable[focusable.length - 1];
    const current = document.activeElement;
    const onControl = current !== menuRef.current && Boolean(menuRef.current?.contains(current));
    if (event.shiftKey && (current === first || !onControl)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (current === last || !onControl)) {
      event.preventDefault();
      first.focus();
    }
  }

  let listMessage: ReactNode = null;
  if (loading && tasks.shown) listMessage = <TaskProgress inline task={tasks.shown} onCancel={closeMenu} />;
  else if (loading) listMessage = <div className="column-filter-message">{TEXT.valueMenuLoading}</div>;
  else if (error) listMessage = <div className="column-filter-message error">{error}</div>;
  else if (values.length === 0) listMessage = <div className="column-filter-message">{TEXT.valueMenuNoValues}</div>;

  const menu = position && (
    <div
      className="column-filter-layer"
      onMouseDown={onLayerMouseDown}
      onClick={(event) => event.stopPropagation()}
      onKeyDown={onLayerKeyDown}
    >
      <div
        ref={menuRef}
        className="column-filter-menu"
        // A press on plain text inside keeps the focus here, so Escape still closes.
        tabIndex={-1}
        role="dialog"
        aria-label={TEXT.columnFilterTitle(showControls(name))}
        style={{ top: position.top, left: position.left }}
      >
        <div className="column-filter-header">
          <div className="column-filter-heading">
            <strong data-full-text={showControls(name)}>
              <Name text={name} />
            </strong>
            <span>{workingSummary(working)}</span>
          </div>
          {onProfile && (
            <button
              type="button"
              className="column-filter-profile"
              onClick={() => {
                closeMenu();
                onProfile();
              }}
            >
              {TEXT.fieldProfile}
            </button>
          )}
          <button type="button" className="column-filter-close" title={TEXT.close} aria-label={TEXT.close} onClick={closeMenu}>
            ×
          </button>
        </div>

        <label className="search-field column-filter-search">
          <SearchIcon size={16} />
          <input
            ref={searchRef}
            type="text"
            value={search}
            placeholder={TEXT.valueMenuSearch}
            aria-label={TEXT.valueMenuSearch}
            autoComplete="off"
            spellCheck={false}
            onChange={(event) => setSearch(event.target.value)}
          />
        </label>

        <div className="column-filter-bulk">
          <button type="button" onClick={() => setWorking(ALL_TICKED)}>
            {TEXT.valueMenuSelectAll}
          </button>
          <button type="button" onClick={() => setWorking(NONE_TICKED)}>
            {TEXT.valueMenuClearAll}
          </button>
        </div>

        <div className="column-filter-values">
          {values.map((value) => {
            const label = valueLabel(value.label);
            return (
              <label key={value.key} className="column-filter-value" data-full-text={label}>
                <input
                  type="checkbox"
                  checked={isTicked(working, value.key)}
                  onChange={() => setWorking((current) => toggleKey(current, value.key))}
                />
                <span className={value.label === '' ? 'column-filter-value-label empty' : 'column-filter-value-label'}>
                  {label}
                </span>
                {value.count !== undefined && <span className="column-filter-value-count">{formatCount(value.count)}</span>}
              </label>
            );
          })}
          {listMessage}
        </div>

        {hasMore && <div className="column-filter-hint">{TEXT.valueMenuTruncated}</div>}

        <div className="column-filter-footer">
          {active && (
            <button type="button" className="column-filter-reset" disabled={applying} onClick={() => void apply(null)}>
              {TEXT.valueMenuReset}
            </button>
          )}
          {/* The menu's own actions stay whole: they move under the reset rather than shrink. */}
          <div className="column-filter-actions">
            <button type="button" className="secondary-button" disabled={applying} onClick={closeMenu}>
              {TEXT.valueMenuCancel}
            </button>
            <button
              type="button"
              className="primary-button"
              disabled={applying}
              onClick={() => void apply(filterOnApply(fieldIndex, working))}
            >
              {applying ? TEXT.valueMenuApplying : TEXT.valueMenuApply}
            </button>
          </div>
        </div>
      </div>
    </div>
  );

  const trigger =
    variant === 'load' ? (
      <div className="load-field-filter">
        <button
          ref={buttonRef}
          type="button"
          className={active ? 'load-field-filter-button active' : 'load-field-filter-button'}
          disabled={disabled}
          aria-haspopup="dialog"
          aria-expanded={open}
          onClick={openMenu}
        >
          <span className="load-field-filter-label">{loadButtonLabel(filter)}</span>
          <ChevronDownIcon size={16} />
        </button>
      </div>
    ) : (
      <div className="column-heading">
        {onSort ? (
          <button
            type="button"
            className="column-heading-sort"
            title={TEXT.sortTitle}
            disabled={disabled}
            onClick={(event) => onSort(event.shiftKey)}
          >
            <span className="column-heading-name" data-full-text={showControls(name)}>
              <Name text={name} />
            </span>
            {sortMark && (
              <span className="column-sort-mark" aria-hidden="true">
                {sortMark.arrow}
                {sortMark.number ?? ''}
              </span>
            )}
          </button>
        ) : (
          <span className="column-heading-name" data-full-text={showControls(name)}>
            <Name text={name} />
          </span>
        )}
        <button
          ref={buttonRef}
          type="button"
          className={active ? 'column-filter-button active' : 'column-filter-button'}
          title={TEXT.columnFilterTitle(showControls(name))}
          aria-label={TEXT.columnFilterTitle(showControls(name))}
          disabled={disabled}
          aria-haspopup="dialog"
          aria-expanded={open}
          onClick={openMenu}
        >
          <FunnelIcon size={14} />
        </button>
      </div>
    );

  return (
    <>
      {trigger}
      {menu && createPortal(menu, document.body)}
    </>
  );
}
