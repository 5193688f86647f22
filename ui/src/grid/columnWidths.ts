// Column widths: the limits a drag or a fit keeps to, and the widths people
// set, kept per file name and field name while the application runs.

import { GRID_COLUMN_WIDTH } from './gridWindow';

export const MIN_COLUMN_WIDTH = 56;
export const MAX_COLUMN_WIDTH = 640;
/** Room beside a cell's text: its padding, and in a heading the filter button. */
export const CELL_PADDING = 20;
export const HEADING_EXTRA = 30;

export function clampWidth(width: number): number {
  return Math.round(Math.max(MIN_COLUMN_WIDTH, Math.min(MAX_COLUMN_WIDTH, width)));
}

/** The width that shows the widest of the texts, measured by `measure`, within the limits. */
export function fittedWidth(name: string, texts: Iterable<string>, measure: (text: string, heading: boolean) => number): number {
  let widest = measure(name, true) + HEADING_EXTRA;
  for (const text of texts) widest = Math.max(widest, measure(text, false) + CELL_PADDING);
  return clampWidth(Math.ceil(widest));
}

export type WidthsByField = ReadonlyMap<string, number>;

const byFile = new Map<string, Map<string, number>>();

/** The widths set for the file's fields, by field name. */
export function widthsOf(fileName: string): WidthsByField {
  return byFile.get(fileName) ?? new Map();
}

/** Keeps a field's width for the file; returns the file's widths, a new map. */
export function keepWidth(fileName: string, fieldName: string, width: number): WidthsByField {
  const next = new Map(byFile.get(fileName));
  next.set(fieldName, clampWidth(width));
  byFile.set(fileName, next);
  return next;
}

export function widthOf(widths: WidthsByField, fieldName: string): number {
  return widths.get(fieldName) ?? GRID_COLUMN_WIDTH;
}
