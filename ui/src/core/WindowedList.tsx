import { useRef, type ReactNode } from 'react';
import { useListWindow } from './useListWindow';

interface WindowedListProps<T> {
  items: readonly T[];
  /** A row's height; rows are placed one under another at this pitch. */
  pitch: number;
  /** The scrolling box's class. */
  className: string;
  itemKey: (item: T) => string | number;
  renderItem: (item: T) => ReactNode;
}

// A scrolling list of equal rows that draws only the rows near its visible
// part: a header of tens of thousands of fields would otherwise lay out a
// row for every field on each change.
export function WindowedList<T>({ items, pitch, className, itemKey, renderItem }: WindowedListProps<T>) {
  const frame = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const { first, end } = useListWindow(frame, list, items.length, pitch);
  return (
    <div ref={frame} className={className}>
      <ul ref={list} className="windowed-list" style={{ height: items.length * pitch }}>
        {items.slice(first, end).map((item, i) => (
          <li key={itemKey(item)} style={{ top: (first + i) * pitch, height: pitch }}>
            {renderItem(item)}
          </li>
        ))}
      </ul>
    </div>
  );
}
