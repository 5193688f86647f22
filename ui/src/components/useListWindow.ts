import { useEffect, useRef, useState, type RefObject } from 'react';
import { listWindow, type ListWindow } from '../listWindow';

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
): ListWindow {
  const [window, setWindow] = useState<ListWindow>(() => listWindow(0, 800, count, pitch));
  const read = useRef<() => void>(() => {});
  read.current = () => {
    const frameElement = frame.current;
    const listElement = list.current;
    if (!frameElement || !listElement) return;
    const frameBox = frameElement.getBoundingClientRect();
    const listTop = listElement.getBoundingClientRect().top;
    const next = listWindow(frameBox.top - listTop, frameBox.bottom - listTop, count, pitch);
    setWindow((old) => (old.first === next.first && old.end === next.end ? old : next));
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

  // A new list needs its window at once.
  useEffect(() => read.current(), [count, pitch]);
  return window;
}
