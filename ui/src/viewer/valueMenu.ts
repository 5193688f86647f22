// The value menu of a field's filter, without React: where the menu opens,
// the working selection the user edits while it is open, the filter that
// selection becomes, and the debounced value listing that keeps only the
// answer to the latest search.

import { messageOf } from '../core/host';
import { TEXT } from '../core/messages';
import type { ValueFilter, ValueFilterMode } from '../core/types';

/** The menu's width in pixels; the stylesheet uses the same number. */
export const VALUE_MENU_WIDTH = 330;

/** Values asked for by one listing; the hint under the list names the same number. */
export const VALUE_MENU_LIMIT = 250;

/** Quiet time after the last keystroke before the listing is asked for. */
export const VALUE_MENU_DEBOUNCE_MS = 160;

/** Space kept between the menu and the button, and between the menu and the window edges. */
const BUTTON_GAP = 6;
const WINDOW_MARGIN = 12;
/** The height the menu is assumed to need when deciding whether it fits below its button. */
const PLANNED_HEIGHT = 440;

export interface ButtonRect {
  top: number;
  bottom: number;
  right: number;
}

export interface WindowSize {
  width: number;
  height: number;
}

export interface MenuPosition {
  top: number;
  left: number;
}

/**
 * Where the menu goes, in window pixels, for a button measured at opening.
 * Below the button when the planned height fits, otherwise above it; the
 * right edges line up unless that would push the menu out of the window.
 */
export function menuPosition(button: ButtonRect, windowSize: WindowSize): MenuPosition {
  const below = button.bottom + BUTTON_GAP;
  const top =
    below + PLANNED_HEIGHT <= windowSize.height
      ? below
      : Math.max(WINDOW_MARGIN, button.top - PLANNED_HEIGHT - BUTTON_GAP);
  const rightmost = windowSize.width - VALUE_MENU_WIDTH - WINDOW_MARGIN;
  const left = Math.max(WINDOW_MARGIN, Math.min(button.right - VALUE_MENU_WIDTH, rightmost));
  return { top, left };
}

/**
 * What the user edits while the menu is open. In "exclude" mode the keys are
 * the unticked values, in "include" mode the ticked ones; keys stay in the
 * order they were added.
 */
export interface WorkingSelection {
  mode: ValueFilterMode;
  keys: readonly string[];
}

/** Every value ticked: the state with no filter. */
export const ALL_TICKED: WorkingSelection = { mode: 'exclude', keys: [] };

/** No value ticked. */
export const NONE_TICKED: WorkingSelection = { mode: 'include', keys: [] };

/** The selection a fresh opening starts from: the stored filter, or everything ticked. */
export function workingFromFilter(filter: ValueFilter | null | undefined): WorkingSelection {
  if (!filter) return ALL_TICKED;
  return { mode: filter.mode, keys: [...new Set(filter.values)] };
}

export function isTicked(working: WorkingSelection, key: string): boolean {
  return working.keys.includes(key) === (working.mode === 'include');
}

/** Flips one value: the key leaves the set if it is there, else joins it at the end. */
export function toggleKey(working: WorkingSelection, key: string): WorkingSelection {
  const keys = working.keys.includes(key) ? working.keys.filter((k) => k !== key) : [...working.keys, key];
  return { mode: working.mode, keys };
}

/** The line under the field name in the menu header. */
export function workingSummary(working: WorkingSelection): string {
  const n = working.keys.length;
  if (working.mode === 'exclude') return n === 0 ? TEXT.valueMenuAllValues : TEXT.valueMenuAllExcept(n);
  return n === 0 ? TEXT.valueMenuNothingSelected : TEXT.valueMenuSelected(n);
}

/** The filter "Применить" hands on; none when the selection excludes nothing. */
export function filterOnApply(fieldIndex: number, working: WorkingSelection): ValueFilter | null {
  if (working.mode === 'exclude' && working.keys.length === 0) return null;
  return { fieldIndex, mode: working.mode, values: [...working.keys] };
}

/** The label of the full-width button in the load setup's field list. */
export function loadButtonLabel(filter: ValueFilter | null | undefined): string {
  if (!filter) return TEXT.valueMenuChooseValues;
  const n = filter.values.length;
  return filter.mode === 'include' ? TEXT.valueMenuSelected(n) : TEXT.valueMenuAllExcept(n);
}

/** A value's text in the list; an empty string would otherwise be an empty line. */
export function valueLabel(label: string): string {
  return label === '' ? TEXT.valueMenuEmptyValue : label;
}

export interface LatestRequestHandlers<T> {
  /** The wait is over and the request goes out. */
  onStart(): void;
  onResult(result: T): void;
  onError(message: string): void;
}

export interface LatestRequest<T> {
  /**
   * Asks for `fetch` to run once nothing newer has been asked for during the
   * delay. Anything asked for earlier, waiting or already running, is
   * dropped: its answer reaches no handler.
   */
  request(fetch: () => Promise<T>): void;
  /** Drops whatever is waiting or running (the menu closed). */
  cancel(): void;
}

/**
 * A debounced request where only the latest one counts. Between a request
 * and its answer nothing is cleared, so whatever the previous answer put on
 * screen stays there until the new one arrives.
 */
export function createLatestRequest<T>(
  handlers: LatestRequestHandlers<T>,
  delayMs: number = VALUE_MENU_DEBOUNCE_MS,
): LatestRequest<T> {
  let generation = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;

  function cancel(): void {
    generation += 1;
    if (timer !== null) {
      clearTimeout(timer);
      timer = null;
    }
  }

  function request(fetch: () => Promise<T>): void {
    cancel();
    const mine = generation;
    timer = setTimeout(() => {
      timer = null;
      handlers.onStart();
      let answer: Promise<T>;
      try {
        answer = fetch();
      } catch (reason) {
        answer = Promise.reject(reason);
      }
      answer.then(
        (result) => {
          if (mine === generation) handlers.onResult(result);
        },
        (reason: unknown) => {
          if (mine === generation) handlers.onError(messageOf(reason));
        },
      );
    }, delayMs);
  }

  return { request, cancel };
}
