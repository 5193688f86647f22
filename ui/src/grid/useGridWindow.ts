// The part of the grid in view, measured from its scrolling viewport.

import { useCallback, useEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { gridWindow, type GridWindow } from './gridWindow';

// Nothing is drawn before the viewport is measured, which happens before the
// first paint: a guessed size would draw cells only to take them away again,
// and lay them out in the layout that the measuring forces.
const UNMEASURED: GridWindow = { firstRow: 0, endRow: 0, firstColumn: 0, endColumn: 0 };

/**
 * The part of the grid to draw, read from the viewport at most once a frame.
 * Only a change of the window renders again, not every scroll step.
 */
export function useGridWindow(
  rowCount: number,
  lefts: readonly number[],
  numberWidth: number,
): [React.RefCallback<HTMLDivElement>, GridWindow, React.RefObject<HTMLDivElement | null>] {
  const [window, setWindow] = useState<GridWindow>(UNMEASURED);
  const counts = useRef({ rowCount, lefts, numberWidth });
  counts.current = { rowCount, lefts, numberWidth };
  const cleanup = useRef<(() => void) | null>(null);
  const elementRef = useRef<HTMLDivElement | null>(null);
  const read = useRef<(inFrame?: boolean) => void>(() => {});
  const ref = useCallback((element: HTMLDivElement | null) => {
    cleanup.current?.();
    cleanup.current = null;
    elementRef.current = element;
    if (!element) return;
    let frame = 0;
    read.current = (inFrame = false) => {
      frame = 0;
      const viewport = { scrollTop: element.scrollTop, scrollLeft: element.scrollLeft, height: element.clientHeight, width: element.clientWidth };
      const next = gridWindow(viewport, counts.current.rowCount, counts.current.lefts, counts.current.numberWidth);
      const update = () =>
        setWindow((old) =>
          old.firstRow === next.firstRow && old.endRow === next.endRow && old.firstColumn === next.firstColumn && old.endColumn === next.endColumn
            ? old
            : next,
        );
      // Inside an animation frame the new rows are drawn before that frame
      // paints; left to React's own scheduling they would land a frame late
      // and push that frame over its time.
      if (inFrame) flushSync(update);
      else update();
    };
    const schedule = () => {
      if (frame === 0) frame = requestAnimationFrame(() => read.current(true));
    };
    read.current();
    element.addEventListener('scroll', schedule, { passive: true });
    const resize = new ResizeObserver(schedule);
    resize.observe(element);
    cleanup.current = () => {
      element.removeEventListener('scroll', schedule);
      resize.disconnect();
      if (frame !== 0) cancelAnimationFrame(frame);
    };
  }, []);
  // New counts or widths (another page, fields hidden or shown, a column
  // resized, a longer result's row numbers) need a new window at once.
  useEffect(() => read.current(), [rowCount, lefts, numberWidth]);
  return [ref, window, elementRef];
}
