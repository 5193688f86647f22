// What the document view shows, worked out from the records alone: which
// fields are visible, the load-mode badge, the parameter screen's checks, how
// a field's filter enters the list and which fields a page asks for.

import { blockRange } from '../core/listWindow';
import { countOf, FIELDS, formatCount, ROWS } from '../core/format';
import { TEXT } from '../core/messages';
import type { FieldSummary, QueryStatus, QvdSummary, ValueFilter } from '../core/types';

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
