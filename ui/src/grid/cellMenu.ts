// The cell menu's filters, without React: the value keys of a cell as the
// core names them in its value lists, and the field's filter after keeping
// only, or leaving out, the cell's value.

import type { CellValue, ValueFilter } from '../core/types';

function bitsHex(value: number): string {
  const view = new DataView(new ArrayBuffer(8));
  view.setFloat64(0, value);
  return view.getBigUint64(0).toString(16).padStart(16, '0');
}

/**
 * The keys the cell's value may have: a dual's number may be stored as an
 * integer or as a double, which a page does not tell apart, so both go
 * along when its number is whole. None for a number that is not finite and
 * not infinite (NaN), whose bits a page does not see.
 */
export function valueKeysOf(cell: CellValue): string[] | null {
  switch (cell.kind) {
    case 'null':
      return ['null'];
    case 'text':
      return [`text:${cell.display}`];
    case 'integer':
      return [`int:${cell.display}`];
    case 'number': {
      const value = cell.numeric ?? ({ inf: Infinity, '-inf': -Infinity } as Record<string, number>)[cell.display];
      return value === undefined ? null : [`float:${bitsHex(value)}`];
    }
    case 'dual': {
      if (cell.numeric === undefined) return null;
      const keys = [`dual-float:${bitsHex(cell.numeric)}:${cell.display}`];
      if (Number.isSafeInteger(cell.numeric)) keys.unshift(`dual-int:${cell.numeric}:${cell.display}`);
      return keys;
    }
  }
}

/** The field's filter keeping only the value of `keys`. */
export function keepOnly(fieldIndex: number, keys: readonly string[]): ValueFilter {
  return { fieldIndex, mode: 'include', values: [...keys] };
}

/**
 * The field's filter with the value of `keys` left out as well: added to an
 * exclusion, taken from an inclusion, or a new exclusion. An inclusion left
 * with nothing keeps nothing, as in the value menu.
 */
export function leaveOut(current: ValueFilter | null, fieldIndex: number, keys: readonly string[]): ValueFilter {
  if (current?.mode === 'include') {
    return { fieldIndex, mode: 'include', values: current.values.filter((v) => !keys.includes(v)) };
  }
  const values = [...(current?.values ?? [])];
  for (const key of keys) if (!values.includes(key)) values.push(key);
  return { fieldIndex, mode: 'exclude', values };
}
