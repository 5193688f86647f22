// Reaching any row of a result: the range shown and the steps to the pages
// beside it, the page numbers, the page that holds a row, and what the page
// box and the go-to-row box accept.

import { PAGE_SIZE } from '../core/commands';
import { formatCount } from '../core/format';
import type { RowsPage } from '../core/types';

/** Pages of a result of `total` rows; an empty result still has its one page. */
export function pageCount(total: number): number {
  return Math.max(1, Math.ceil(total / PAGE_SIZE));
}

/** The 1-based number of the page starting at `offset`. */
export function pageNumberOf(offset: number): number {
  return Math.floor(offset / PAGE_SIZE) + 1;
}

/** Where page `number` starts, the number held within the result's pages. */
export function pageOffset(number: number, total: number): number {
  const page = Math.min(Math.max(1, Math.floor(number)), pageCount(total));
  return (page - 1) * PAGE_SIZE;
}

export function lastPageOffset(total: number): number {
  return pageOffset(pageCount(total), total);
}

export type Parsed = { ok: true; value: number } | { ok: false; message: string };

function wholeNumber(text: string): number | null {
  const digits = text.replace(/[\s\u00a0]/g, '');
  if (!/^\d+$/.test(digits)) return null;
  const value = Number(digits);
  return Number.isSafeInteger(value) ? value : null;
}

/** The page box's text as a page number within 1…pageCount. */
export function parsePageNumber(text: string, total: number): Parsed {
  const value = wholeNumber(text);
  const count = pageCount(total);
  if (value === null || value < 1 || value > count) {
    return { ok: false, message: `Номер страницы должен быть от 1 до ${formatCount(count)}` };
  }
  return { ok: true, value };
}

/** A row asked for by number: the page that holds it and its place there. */
export interface RowTarget {
  offset: number;
  position: number;
}

/** The go-to-row box's text as the page and place of that row (1-based, spaces allowed). */
export function parseRowTarget(text: string, total: number): { ok: true; target: RowTarget } | { ok: false; message: string } {
  const value = wholeNumber(text);
  if (total === 0) return { ok: false, message: 'В результате нет строк' };
  if (value === null || value < 1 || value > total) {
    return { ok: false, message: `Номер строки должен быть от 1 до ${formatCount(total)}` };
  }
  const offset = Math.floor((value - 1) / PAGE_SIZE) * PAGE_SIZE;
  return { ok: true, target: { offset, position: value - 1 - offset } };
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
