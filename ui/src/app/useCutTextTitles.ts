import { useEffect } from 'react';
import { FULL_TEXT_ATTRIBUTE, hoverTitle } from '../core/cutText';
import { cellHoverTitle, STORED_ATTRIBUTE } from '../core/fieldFormats';

/**
 * Gives each element with a whole text in `data-full-text` a hover title
 * while its text is cut, and none while it fits; checked as the pointer
 * enters, so a grid of thousands of cells measures only the one under it.
 */
export function useCutTextTitles() {
  useEffect(() => {
    const onOver = (event: MouseEvent) => {
      const target = event.target instanceof Element ? event.target.closest<HTMLElement>(`[${FULL_TEXT_ATTRIBUTE}]`) : null;
      if (!target) return;
      // The text may be cut by the element or by a part of it.
      const full = target.getAttribute(FULL_TEXT_ATTRIBUTE) ?? '';
      const parts = [target, ...target.querySelectorAll<HTMLElement>('*')];
      const cut = parts.map((part) => hoverTitle(full, part)).find((t) => t !== null) ?? null;
      // A date shown by its field's format tells the number it stores.
      const title = cellHoverTitle(cut, target.getAttribute(STORED_ATTRIBUTE));
      if (title === null) target.removeAttribute('title');
      else if (target.title !== title) target.title = title;
    };
    document.addEventListener('mouseover', onOver, { capture: true, passive: true });
    return () => document.removeEventListener('mouseover', onOver, { capture: true });
  }, []);
}
