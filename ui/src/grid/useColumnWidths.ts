import { useCallback, useMemo, useState } from 'react';
import { fittedWidth, keepWidth, widthOf, widthsOf, type WidthsByField } from './columnWidths';
import type { FieldSummary, RowsPage } from '../core/types';
import { columnLefts } from './gridWindow';

let canvas: CanvasRenderingContext2D | null = null;

// Texts are measured in the font the grid draws them with, read once from
// a cell and a heading on screen.
function measurer(grid: HTMLElement | null): (text: string, heading: boolean) => number {
  canvas ??= document.createElement('canvas').getContext('2d');
  const fontOf = (selector: string) => {
    const element = grid?.querySelector(selector);
    return element ? getComputedStyle(element).font : '14px sans-serif';
  };
  const fonts = { cell: fontOf('.grid-cell'), heading: fontOf('.column-heading-name') };
  return (text, heading) => {
    if (!canvas) return text.length * 8;
    canvas.font = heading ? fonts.heading : fonts.cell;
    return canvas.measureText(text).width;
  };
}

/**
 * The widths of the visible fields' columns, the file's kept ones or the
 * default, and their left edges. `resize` sets one; `fit` sets one to the
 * widest text of the page.
 */
export function useColumnWidths(fileName: string, fields: readonly FieldSummary[]) {
  const [kept, setKept] = useState<{ fileName: string; widths: WidthsByField }>(() => ({ fileName, widths: widthsOf(fileName) }));
  const widthsByField = kept.fileName === fileName ? kept.widths : widthsOf(fileName);
  const widths = useMemo(() => fields.map((f) => widthOf(widthsByField, f.name)), [fields, widthsByField]);
  const lefts = useMemo(() => columnLefts(widths), [widths]);

  const resize = useCallback(
    (field: FieldSummary, width: number) => setKept({ fileName, widths: keepWidth(fileName, field.name, width) }),
    [fileName],
  );

  const fit = useCallback(
    (field: FieldSummary, page: RowsPage | null, grid: HTMLElement | null) => {
      const at = page ? page.fieldIndices.indexOf(field.index) : -1;
      const texts = page && at >= 0 ? page.rows.map((row) => row[at]?.display ?? '') : [];
      resize(field, fittedWidth(field.name, texts, measurer(grid)));
    },
    [resize],
  );

  return { widths, lefts, resize, fit };
}
