// Which rows of a long list of equal rows to draw: those near the visible
// part of the scrolling frame that holds the list. A catalogue of thousands
// of files would otherwise lay out every row on each change.

/** Rows [first, end) to draw. */
export interface ListWindow {
  first: number;
  end: number;
}

// The window moves in blocks of rows, so scrolling within a block draws
// nothing new; a block beyond each edge is drawn too.
const BLOCK = 8;

/**
 * `visibleTop` and `visibleBottom` are the visible part of the frame in the
 * list's own coordinates (0 is the list's top edge); `pitch` is a row's
 * height plus the gap below it.
 */
export function listWindow(visibleTop: number, visibleBottom: number, count: number, pitch: number): ListWindow {
  if (count <= 0 || visibleBottom <= 0) return { first: 0, end: Math.min(count, BLOCK) };
  const top = Math.max(0, Math.floor(visibleTop / pitch));
  const [first, end] = blockRange(top, Math.ceil(visibleBottom / pitch) - top, BLOCK, count);
  return { first, end };
}

/**
 * Items [start, end) of `count` around the `shown` items from `first`: whole
 * blocks of `block` items, one block more before and beyond. Lists, the
 * grid's rows and the fields a page asks for all move this way.
 */
export function blockRange(first: number, shown: number, block: number, count: number): [number, number] {
  const start = Math.floor(first / block) * block - block;
  const end = (Math.floor((first + shown) / block) + 2) * block;
  return [Math.max(0, Math.min(count, start)), Math.max(0, Math.min(count, end))];
}

/**
 * Rows taller than the pitch, by index, with their heights: rows opened to
 * show more. A list has few of them, so they are walked, not indexed.
 */
export type TallRows = ReadonlyMap<number, number>;

export const NO_TALL_ROWS: TallRows = new Map();

/** Where row `index` starts, below the rows above it. */
export function rowTop(index: number, pitch: number, tall: TallRows): number {
  let top = index * pitch;
  for (const [row, height] of tall) if (row < index) top += height - pitch;
  return top;
}

/**
 * A position `y` in a list with tall rows, moved to where it would be were
 * every row as tall as the pitch; a position inside a tall row goes to that
 * row's top. listWindow of moved positions draws the right rows.
 */
export function evenPosition(y: number, pitch: number, tall: TallRows): number {
  let extra = 0;
  for (const [row, height] of [...tall].sort((a, b) => a[0] - b[0])) {
    const start = row * pitch + extra;
    if (y < start) break;
    if (y < start + height) return row * pitch;
    extra += height - pitch;
  }
  return y - extra;
}
