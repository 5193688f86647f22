// The one door to the desktop shell. The shell injects `window.__DRAVO_HOST__`
// before any script runs; tests and other hosts provide the same object. All
// answers are normalised here, so the rest of the page can rely on: rejections
// carry the message text, dialogs give a path or null, subscriptions give a
// stop function, drag-and-drop events have a known type and a list of paths.

import { TEXT } from './messages';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  title?: string;
  /** The folder the chooser opens in; left out, the system's choice. */
  startFolder?: string;
}

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: DialogFilter[];
}

export type Unlisten = () => void;

export interface DravoHost {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: { payload: unknown }) => void): Promise<Unlisten>;
  onDragDrop(handler: (event: unknown) => void): Promise<Unlisten>;
  openDialog(options: OpenDialogOptions): Promise<unknown>;
  saveDialog(options: SaveDialogOptions): Promise<unknown>;
  /** The window asks before it closes; the handler answers at once. Hosts without a window of their own leave it out. */
  onCloseRequest?(handler: () => boolean): Promise<Unlisten>;
  /** True when the window paints without a GPU; other hosts leave it out. */
  paintsOnCpu?: unknown;
}

declare global {
  interface Window {
    __DRAVO_HOST__?: DravoHost;
  }
}

function host(): DravoHost | null {
  const found = (globalThis as { window?: Window }).window?.__DRAVO_HOST__;
  return typeof found === 'object' && found !== null ? found : null;
}

/** Whether the page runs inside the desktop shell. */
export function isInsideShell(): boolean {
  return host() !== null;
}

/**
 * Whether the window paints on the processor: there a blur behind an
 * overlay, or a rounded clip around what scrolls, is worked out afresh for
 * every frame, which slows everything drawn meanwhile, so the page leaves
 * such effects out.
 */
export function paintsOnCpu(): boolean {
  return host()?.paintsOnCpu === true;
}

/** The message text of a rejection, whatever shape the host gave it. */
export function messageOf(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (typeof reason === 'object' && reason !== null && typeof (reason as { message?: unknown }).message === 'string') {
    return (reason as { message: string }).message;
  }
  return String(reason);
}

// Runs one host operation; a missing host, a synchronous throw and a rejection
// all end as a rejection with the message text.
async function call<T>(use: (h: DravoHost) => Promise<T> | T): Promise<T> {
  const h = host();
  if (h === null) throw TEXT.outsideShell;
  try {
    return await use(h);
  } catch (reason) {
    throw messageOf(reason);
  }
}

export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return call((h) => h.invoke(command, args) as Promise<T>);
}

function asUnlisten(value: unknown): Unlisten {
  return typeof value === 'function' ? (value as Unlisten) : () => {};
}

/** Listens to a named event of the core; the handler gets the event's payload. */
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const stop = await call((h) =>
    h.listen(event, (e) => handler((typeof e === 'object' && e !== null ? e.payload : undefined) as T)),
  );
  return asUnlisten(stop);
}

function stringList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((p): p is string => typeof p === 'string') : [];
}

/** A file dragged over the window, as the page handles it. */
export type DragDropEvent =
  | { type: 'enter'; paths: string[] }
  | { type: 'over' }
  | { type: 'drop'; paths: string[] }
  | { type: 'leave' };

/** The event in the page's terms, or null for anything that is not one. */
export function normaliseDragDrop(raw: unknown): DragDropEvent | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const { type, paths } = raw as { type?: unknown; paths?: unknown };
  switch (type) {
    case 'enter':
    case 'drop':
      return { type, paths: stringList(paths) };
    case 'over':
    case 'leave':
      return { type };
    default:
      return null;
  }
}

export async function onDragDrop(handler: (event: DragDropEvent) => void): Promise<Unlisten> {
  const stop = await call((h) =>
    h.onDragDrop((raw) => {
      const event = normaliseDragDrop(raw);
      if (event) handler(event);
    }),
  );
  return asUnlisten(stop);
}

/** A dialog's answer: one non-empty path, or null for anything else. */
export function dialogPath(result: unknown): string | null {
  return typeof result === 'string' && result !== '' ? result : null;
}

export async function openDialog(options: OpenDialogOptions): Promise<string | null> {
  return dialogPath(await call((h) => h.openDialog(options)));
}

export async function saveDialog(options: SaveDialogOptions): Promise<string | null> {
  return dialogPath(await call((h) => h.saveDialog(options)));
}

/**
 * Answers the window's question whether it may close: only a plain false
 * keeps it open. A host without a window of its own never asks.
 */
export async function onCloseRequest(mayClose: () => boolean): Promise<Unlisten> {
  const stop = await call((h) => h.onCloseRequest?.(() => mayClose() !== false));
  return asUnlisten(stop);
}
