import { useCallback, useLayoutEffect, useRef, useState } from 'react';
import { placeOnPage } from './gridKeys';
import { cellSelection, type CellPlace, type GridSelection, type PageShape } from './gridSelection';

/**
 * The grid's current cell and selection. A selection lies within the page
 * shown: another page (or other visible fields) clears it, unless a move
 * asked for a place on the page to come (`placeOnArrival`), which then
 * becomes the current cell, or the marked row when `asRow`.
 */
export function useGridSelection(offset: number | undefined, shape: PageShape, fieldsKey: unknown) {
  const [selection, setSelection] = useState<GridSelection | null>(null);
  const pending = useRef<{ place: CellPlace; asRow: boolean } | null>(null);
  const shown = useRef({ offset, fieldsKey, rows: shape.rows });

  // Before paint, so the old page's selection never shows on the new one.
  useLayoutEffect(() => {
    const before = shown.current;
    shown.current = { offset, fieldsKey, rows: shape.rows };
    const samePage = before.offset === offset && before.rows === shape.rows;
    if (samePage && before.fieldsKey === fieldsKey) return;
    const wanted = pending.current;
    if (!samePage) pending.current = null;
    const place = wanted && !samePage ? placeOnPage(wanted.place, shape) : null;
    if (!place) setSelection(null);
    else setSelection(wanted!.asRow ? { anchor: place, focus: place, kind: 'rows' } : cellSelection(place));
  }, [offset, shape.rows, shape.columns, fieldsKey]);

  const placeOnArrival = useCallback((place: CellPlace, asRow = false) => {
    pending.current = { place, asRow };
  }, []);

  return { selection, setSelection, placeOnArrival };
}
