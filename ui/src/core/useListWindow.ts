import { useEffect, useRef, useState, type RefObject } from 'react';
import { evenPosition, listWindow, NO_TALL_ROWS, type ListWindow, type TallRows } from './listWindow';

/**
 * The rows of `list` to draw, read from `frame` (the scrolling element that
 * holds the list, perhaps below other content) at most once a frame. Only a
 * change of the window renders again, not every scroll step.
 */
export function useListWindow(
  frame: RefObject<HTMLElement | null>,
  list: RefObject<HTMLElement | null>,
  count: number,
  pitch: number,
  /** Rows opened taller than the pitch. */
  tall: TallRows = NO_TALL_ROWS,
): ListWindow {
  // The visible part of the frame in the list's coordinates. The window is
  // derived from it while rendering, so a longer list shows its rows in the
  // same frame instead of one frame later.
  const [visible, setVisible] = useState<Visible>({ top: 0, bottom: 800 });
  const sizes = useRef<Sizes>({ count, pitch, tall });
  sizes.current = { count, pitch, tall };
  const read = useRef<() => void>(() => {});
  read.current = () => {
    const frameElement = frame.current;
    const listElement = list.current;
    if (!frameElement || !listElement) return;
    const frameBox = frameElement.getBoundingClientRect();
    const listTop = listElement.getBoundingClientRect().top;
    const next = { top: frameBox.top - listTop, bottom: frameBox.bottom - listTop };
    // Scrolling within the window draws nothing new.
    setVisible((old) => (sameWindow(windowOf(old, sizes.current), windowOf(next, sizes.current)) ? old : next));
  };

  useEffect(() => {
    const frameElement = frame.current;
    if (!frameElement) return;
    let scheduled = 0;
    const schedule = () => {
      if (scheduled === 0) {
        scheduled = requestAnimationFrame(() => {
          scheduled = 0;
          read.current();
        });
      }
    };
    frameElement.addEventListener('scroll', schedule, { passive: true });
    // Content above the list can grow or shrink (a section opened, a new
    // message) and move the list without any scrolling.
    const resize = new ResizeObserver(schedule);
    resize.observe(frameElement);
    for (const child of frameElement.children) resize.observe(child);
    return () => {
      frameElement.removeEventListener('scroll', schedule);
      resize.disconnect();
      if (scheduled !== 0) cancelAnimationFrame(scheduled);
    };
  }, [frame]);

  // A new length can move the list within the frame.
  useEffect(() => read.current(), [count, pitch, tall]);
  return windowOf(visible, { count, pitch, tall });
}

interface Visible {
  top: number;
  bottom: number;
}

interface Sizes {
  count: number;
  pitch: number;
  tall: TallRows;
}

function windowOf(visible: Visible, { count, pitch, tall }: Sizes): ListWindow {
  if (tall.size === 0) return listWindow(visible.top, visible.bottom, count, pitch);
  return listWindow(evenPosition(visible.top, pitch, tall), evenPosition(visible.bottom, pitch, tall), count, pitch);
}

function sameWindow(a: ListWindow, b: ListWindow): boolean {
  return a.first === b.first && a.end === b.end;
}
