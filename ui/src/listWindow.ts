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
  const bottom = Math.ceil(visibleBottom / pitch);
  const first = Math.max(0, (Math.floor(top / BLOCK) - 1) * BLOCK);
  const end = Math.min(count, (Math.floor(bottom / BLOCK) + 2) * BLOCK);
  return { first: Math.min(first, end), end };
}
