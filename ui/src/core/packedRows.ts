// Rows as the core packs them: every cell an array [kind code, display,
// numeric, stored], the last two only as far as the cell has them (a null
// number before a stored text), codes in the order of `KINDS`. A page in
// this form is a third of the size of its cells as objects, so it reaches
// the page and is parsed sooner. Unpacked here, at the edge: the rest of
// the page sees cells. A cell already in object form passes unchanged.

import type { CellKind, CellValue } from './types';

const KINDS: readonly CellKind[] = ['null', 'integer', 'number', 'text', 'dual'];

export function unpackCell(cell: unknown): CellValue {
  if (!Array.isArray(cell)) {
    return typeof cell === 'object' && cell !== null ? (cell as CellValue) : { kind: 'null', display: '' };
  }
  const [code, display, numeric, stored] = cell as unknown[];
  const unpacked: CellValue = { kind: (typeof code === 'number' && KINDS[code]) || 'null', display: typeof display === 'string' ? display : '' };
  if (typeof numeric === 'number') unpacked.numeric = numeric;
  if (typeof stored === 'string') unpacked.stored = stored;
  return unpacked;
}

export function unpackRows(rows: unknown): CellValue[][] {
  if (!Array.isArray(rows)) return [];
  return rows.map((row) => (Array.isArray(row) ? row.map(unpackCell) : []));
}
