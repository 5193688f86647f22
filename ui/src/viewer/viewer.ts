// What the document view shows, worked out from the records alone: which
// fields are visible, the page range, the paging limits, the load-mode badge,
// the parameter screen's checks and how a field's filter enters the list.

import { PAGE_SIZE } from '../core/commands';
import { blockRange } from '../core/listWindow';
import { countOf, FIELDS, formatCount, ROWS } from '../core/format';
import { TEXT } from '../core/messages';
import type { FieldSummary, QueryStatus, QvdSummary, RowsPage, ValueFilter } from '../core/types';

/** Indices of the fields not hidden, in field order: what every page request sends. */
export function visibleFieldIndices(summary: QvdSummary, hidden: ReadonlySet<number>): number[] {
  return summary.fields.filter((f) => !hidden.has(f.index)).map((f) => f.index);
}

/** A copy of `set` with `index` added when it was absent or removed when present. */
export function toggled(set: ReadonlySet<number>, index: number): Set<number> {
  const next = new Set(set);
  if (next.has(index)) next.delete(index);
  else next.add(index);
  return next;
}

function lowerRu(text: string): string {
  return text.toLocaleLowerCase('ru-RU');
}

/** Fields whose name contains the trimmed search, both sides lower-cased for Russian. */
export function matchingFields(fields: readonly FieldSummary[], search: string): FieldSummary[] {
  const needle = lowerRu(search.trim());
  if (needle === '') return [...fields];
  return fields.filter((f) => lowerRu(f.name).includes(needle));
}

export interface PageRange {
  first: number;
  last: number;
  total: number;
}

export function pageRange(page: RowsPage | null): PageRange {
  if (!page) return { first: 0, last: 0, total: 0 };
  const count = page.rows.length;
  return {
    first: count > 0 ? page.offset + 1 : 0,
    last: Math.min(page.offset + count, page.total),
    total: page.total,
  };
}

export function rangeText(page: RowsPage | null): string {
  const { first, last, total } = pageRange(page);
  return `${formatCount(first)}–${formatCount(last)} из ${formatCount(total)}`;
}

export function canPagePrevious(page: RowsPage | null, busy: boolean): boolean {
  return page !== null && page.offset > 0 && !busy;
}

export function canPageNext(page: RowsPage | null, busy: boolean): boolean {
  return page !== null && page.offset + page.rows.length < page.total && !busy;
}

export function previousOffset(page: RowsPage): number {
  return Math.max(0, page.offset - PAGE_SIZE);
}

export function nextOffset(page: RowsPage): number {
  return page.offset + PAGE_SIZE;
}

export interface Badge {
  className: string;
  text: string;
}

/** The badges of the data toolbar: the filtered total, then how the result was loaded. */
export function queryBadges(status: QueryStatus | null, summary: QvdSummary): Badge[] {
  if (!status) return [];
  const badges: Badge[] = [];
  if (status.filtered) badges.push({ className: 'filter-result', text: `выборка из ${formatCount(status.sourceTotal)}` });
  const lead = summary.fields[status.leadFieldIndex ?? 0]?.name ?? '';
  if (status.loadMode === 'single-field') badges.push({ className: 'load-mode-badge fast', text: `быстро по «${lead}»` });
  if (status.loadMode === 'combined') {
    badges.push({ className: 'load-mode-badge combined', text: `комбинированно · сначала «${lead}»` });
  }
  return badges;
}

export const ROW_LIMIT_MESSAGE = 'Количество строк должно быть целым положительным числом';
export const NO_FIELDS_MESSAGE = 'Выберите хотя бы одно поле для показа';

/** The row limit typed in the parameter screen: none when blank, or the page's message. */
export function parseRowLimit(text: string): { ok: true; limit: number | null } | { ok: false; message: string } {
  const trimmed = text.trim();
  if (trimmed === '') return { ok: true, limit: null };
  const value = Number(trimmed);
  if (!Number.isSafeInteger(value) || value < 1) return { ok: false, message: ROW_LIMIT_MESSAGE };
  return { ok: true, limit: value };
}

/** The filter list with the field's entry removed and the new one, if any, at the end. */
export function withFieldFilter(filters: readonly ValueFilter[], fieldIndex: number, filter: ValueFilter | null): ValueFilter[] {
  const next = filters.filter((f) => f.fieldIndex !== fieldIndex);
  if (filter) next.push(filter);
  return next;
}

export function filterOf(filters: readonly ValueFilter[], fieldIndex: number): ValueFilter | null {
  return filters.find((f) => f.fieldIndex === fieldIndex) ?? null;
}

export type StrategyNotice =
  | { kind: 'fast'; title: string; text: string }
  | { kind: 'combined'; title: string; text: string };

/** What applying the parameter screen will do, from the filters set in it. */
export function strategyNotice(filters: readonly ValueFilter[], summary: QvdSummary): StrategyNotice | null {
  if (filters.length === 0) return null;
  if (filters.length === 1) {
    const name = summary.fields[filters[0].fieldIndex]?.name ?? '';
    return {
      kind: 'fast',
      title: 'Быстрая загрузка',
      text: `При применении будет проверяться только упакованный индекс поля «${name}».`,
    };
  }
  return {
    kind: 'combined',
    title: 'Комбинированная фильтрация',
    text: 'Сначала будет проверено наиболее селективное поле, остальные условия — только для прошедших строк.',
  };
}

export function tableTitle(summary: QvdSummary): string {
  return summary.tableName === '' ? TEXT.unnamedTable : summary.tableName;
}

/** "{table} · {rows} строк · {fields} полей" (each noun in the form its count takes), the line under an opened file's name. */
export function countsLine(summary: QvdSummary): string {
  return `${tableTitle(summary)} · ${countOf(summary.rowCount, ROWS)} · ${countOf(summary.fieldCount, FIELDS)}`;
}

// The grid draws only the rows and columns near the visible part of the
// page: a full page of 250 rows × 100 fields is 25,000 cells, which a web
// view lays out far slower than one frame.
export const GRID_ROW_HEIGHT = 34;
export const GRID_HEADER_HEIGHT = 36;
export const GRID_COLUMN_WIDTH = 190;
/** The row-number column's least width, which numbers up to 9 999 fill. */
export const GRID_ROW_NUMBER_WIDTH = 64;
// The row numbers' text in the grid's face, Inter at 14 px with tabular
// figures: every digit is 9.08 px wide, the group space 3.76 px; measured,
// and rounded up so that another engine's rounding cuts nothing. The column
// adds its 10 px padding on either side and its 1 px border.
const ROW_NUMBER_DIGIT = 9.2;
const ROW_NUMBER_SPACE = 4;
const ROW_NUMBER_FRAME = 2 * 10 + 1;

/**
 * The row-number column's width for a result whose last row is `largest`:
 * wide enough for that number as the grid writes it, so that every row of
 * the result shows its number whole and the column keeps one width on
 * every page.
 */
export function rowNumberWidth(largest: number): number {
  const shown = formatCount(Math.max(1, largest));
  const digits = shown.replace(/\D/g, '').length;
  const spaces = shown.length - digits;
  return Math.max(GRID_ROW_NUMBER_WIDTH, Math.ceil(ROW_NUMBER_FRAME + digits * ROW_NUMBER_DIGIT + spaces * ROW_NUMBER_SPACE));
}
// The row window moves in blocks, so scrolling within a block draws nothing
// new; the margin beyond the view is at least one block on every side. The
// columns keep one column beyond the view on the left and two on the right.
const ROW_BLOCK = 4;

export interface GridViewport {
  scrollTop: number;
  scrollLeft: number;
  height: number;
  width: number;
}

/** Rows [firstRow, endRow) and columns [firstColumn, endColumn) to draw. */
export interface GridWindow {
  firstRow: number;
  endRow: number;
  firstColumn: number;
  endColumn: number;
}

/** The left edge of every column and, last, the right edge of the last one. */
export function columnLefts(widths: readonly number[]): number[] {
  const lefts = [0];
  for (const width of widths) lefts.push(lefts[lefts.length - 1] + width);
  return lefts;
}

/** The column under `x` (pixels from the first column's left edge), within 0…count-1. */
export function columnAt(lefts: readonly number[], x: number): number {
  let low = 0;
  let high = lefts.length - 2;
  if (high < 0) return 0;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (lefts[middle] <= x) low = middle;
    else high = middle - 1;
  }
  return low;
}

/** The window of a grid whose row-number column is `numberWidth` wide. */
export function gridWindow(viewport: GridViewport, rowCount: number, lefts: readonly number[], numberWidth = GRID_ROW_NUMBER_WIDTH): GridWindow {
  const top = Math.floor(viewport.scrollTop / GRID_ROW_HEIGHT);
  const rowsShown = Math.ceil(Math.max(0, viewport.height - GRID_HEADER_HEIGHT) / GRID_ROW_HEIGHT);
  const [firstRow, endRow] = blockRange(top, rowsShown, ROW_BLOCK, rowCount);
  const columnCount = lefts.length - 1;
  const left = columnAt(lefts, viewport.scrollLeft);
  const right = columnAt(lefts, viewport.scrollLeft + Math.max(0, viewport.width - numberWidth));
  const firstColumn = Math.max(0, Math.min(columnCount, left - 1));
  const endColumn = Math.max(0, Math.min(columnCount, right + 3));
  return { firstRow, endRow, firstColumn, endColumn };
}

// A header of thousands of fields is read only around the columns in view:
// a page of 250 rows of every field would be millions of cells. Up to this
// many visible fields every page carries all of them, so scrolling across
// never waits for the core.
export const ALL_FIELDS_UP_TO = 120;
// Beyond that, the columns asked for move in blocks of this many, with a
// block on each side of the drawn ones.
const FIELD_BLOCK = 32;

/**
 * The fields a page request asks for: every visible field of a narrow
 * table, else those of `visible` (in grid order) around the drawn columns
 * [firstColumn, endColumn).
 */
export function fieldsToAsk(visible: readonly number[], firstColumn: number, endColumn: number): number[] {
  if (visible.length <= ALL_FIELDS_UP_TO) return [...visible];
  const [start, end] = blockRange(firstColumn, Math.max(0, endColumn - firstColumn), FIELD_BLOCK, visible.length);
  return visible.slice(start, end);
}

/** Whether a page read with `asked` holds every field of `wanted`. */
export function holdsFields(asked: readonly number[], wanted: readonly number[]): boolean {
  const held = new Set(asked);
  return wanted.every((index) => held.has(index));
}

/** Where each field's cell stands in a row of the page. */
export function cellPositions(page: RowsPage): Map<number, number> {
  return new Map(page.fieldIndices.map((index, position) => [index, position]));
}
