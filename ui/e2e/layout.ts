// Layout faults measured on the boxes the browser drew: controls and
// headings that overlap one another, that a box hiding its overflow cuts,
// that run out of the window, or whose text runs past their own edge.
// A text shortened with "…" passes only when the whole of it is on hover.

import type { Page } from 'playwright-core';

export const SCREEN_SIZES = [
  { width: 900, height: 600 },
  { width: 1280, height: 800 },
] as const;

// Controls and headings, and the texts that carry a hover title (or their
// whole text for one, given while they are cut) or a badge.
const CONTROLS = 'button, input, select, textarea, summary, a[href], [role="button"], h1, h2, h3, [title], [data-full-text], [class*="badge"]';

/** Every fault on the page as it stands, one line each, naming the elements by their text. */
export function layoutProblems(page: Page): Promise<string[]> {
  return page.evaluate((selector) => {
    const SLACK = 1;
    type Box = { left: number; top: number; right: number; bottom: number };
    const problems: string[] = [];
    const describe = (el: Element) => {
      const text = (el.getAttribute('aria-label') || (el as HTMLElement).innerText || (el as HTMLInputElement).placeholder || '')
        .replace(/\s+/g, ' ')
        .trim()
        .slice(0, 40);
      return `${el.tagName.toLowerCase()}${el.classList.length ? '.' + [...el.classList].join('.') : ''} "${text}"`;
    };
    const box = (r: DOMRect): Box => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
    const intersect = (a: Box, b: Box): Box => ({
      left: Math.max(a.left, b.left),
      top: Math.max(a.top, b.top),
      right: Math.min(a.right, b.right),
      bottom: Math.min(a.bottom, b.bottom),
    });
    const empty = (b: Box) => b.right - b.left <= SLACK || b.bottom - b.top <= SLACK;
    const shown = (el: Element) => {
      const style = getComputedStyle(el);
      // The body of a closed <details> is not drawn, though it keeps boxes.
      const closed = el.closest('details:not([open])');
      if (closed && !el.closest('summary')) return false;
      return style.visibility !== 'hidden' && style.display !== 'none' && (el as HTMLElement).offsetParent !== null;
    };
    // The layer an element is drawn in: its nearest fixed or absolutely placed
    // ancestor with a stacking order (menus, overlays, banners), or the page.
    const layerOf = (el: Element): Element | null => {
      for (let e: Element | null = el; e; e = e.parentElement) {
        const style = getComputedStyle(e);
        if (style.position === 'fixed' || (style.position === 'absolute' && style.zIndex !== 'auto')) return e;
      }
      return null;
    };
    const viewport: Box = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };

    // What of the element is on screen, and whether a box that hides its
    // overflow (rather than scrolls it) cut it.
    const visiblePart = (el: Element): { part: Box; cutBy: Element | 'window' | null } => {
      const own = box(el.getBoundingClientRect());
      let part = own;
      let cutBy: Element | 'window' | null = null;
      for (let e = el.parentElement; e; e = e.parentElement) {
        const style = getComputedStyle(e);
        if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
        const clip = box(e.getBoundingClientRect());
        const next = intersect(part, clip);
        const scrolls = (axis: 'x' | 'y') => {
          const o = axis === 'x' ? style.overflowX : style.overflowY;
          return o === 'auto' || o === 'scroll';
        };
        const cutX = next.left > part.left + SLACK || next.right < part.right - SLACK;
        const cutY = next.top > part.top + SLACK || next.bottom < part.bottom - SLACK;
        if (!cutBy && ((cutX && !scrolls('x')) || (cutY && !scrolls('y')))) cutBy = e;
        part = next;
        if (style.position === 'fixed') break;
      }
      const onScreen = intersect(part, viewport);
      if (!cutBy && !empty(part) && (onScreen.left > part.left + SLACK || onScreen.right < part.right - SLACK ||
        onScreen.top > part.top + SLACK || onScreen.bottom < part.bottom - SLACK)) {
        const root = document.scrollingElement;
        const pageScrolls = root !== null && (root.scrollHeight > innerHeight + SLACK || root.scrollWidth > innerWidth + SLACK);
        if (!pageScrolls) cutBy = 'window';
      }
      return { part: onScreen, cutBy };
    };

    // The text of an element runs past its edge with nothing to show it whole.
    const textCut = (el: HTMLElement): string | null => {
      if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return null;
      const candidates = [el, ...el.querySelectorAll<HTMLElement>('*')];
      for (const c of candidates) {
        if (!shown(c) || c.childElementCount > 0 && c !== el && !c.innerText) continue;
        const style = getComputedStyle(c);
        if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
        if (style.overflowX === 'auto' || style.overflowX === 'scroll') continue;
        const overX = c.scrollWidth > c.clientWidth + SLACK;
        const overY = c.scrollHeight > c.clientHeight + SLACK && style.overflowY !== 'auto' && style.overflowY !== 'scroll';
        if (!overX && !overY) continue;
        const shortened = style.textOverflow === 'ellipsis' || style.webkitLineClamp !== 'none';
        if (!shortened) return `text of ${describe(c)} runs past its box`;
        if (!c.closest('[title], [data-full-text]')) return `text of ${describe(c)} is shortened with no way to read it whole`;
      }
      return null;
    };

    // A diagram's nodes and links are drawn, panned and zoomed on purpose; they are not laid out.
    const elements = [...document.querySelectorAll(selector)].filter((el) => shown(el) && !el.closest('svg'));
    const measured: { el: Element; part: Box; layer: Element | null }[] = [];
    for (const el of elements) {
      const { part, cutBy } = visiblePart(el);
      if (empty(part)) continue; // scrolled out of its list, or under its frame
      if (cutBy) problems.push(`${describe(el)} is cut by ${cutBy === 'window' ? 'the window' : describe(cutBy)}`);
      const cut = textCut(el as HTMLElement);
      if (cut) problems.push(cut);
      measured.push({ el, part, layer: layerOf(el) });
    }
    for (let i = 0; i < measured.length; i++) {
      for (let k = i + 1; k < measured.length; k++) {
        const a = measured[i];
        const b = measured[k];
        if (a.layer !== b.layer || a.el.contains(b.el) || b.el.contains(a.el)) continue;
        if (!empty(intersect(a.part, b.part))) problems.push(`${describe(a.el)} overlaps ${describe(b.el)}`);
      }
    }
    return problems;
  }, CONTROLS);
}

/** The texts inside the elements matching `selector` that their own boxes cut, hover titles or not. */
export function cutTexts(page: Page, selector: string): Promise<string[]> {
  return page.evaluate((within) => {
    const cut: string[] = [];
    for (const scope of document.querySelectorAll<HTMLElement>(within)) {
      for (const el of [scope, ...scope.querySelectorAll<HTMLElement>('*')]) {
        const style = getComputedStyle(el);
        if (style.display === 'none' || style.overflowX === 'visible') continue;
        if (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1) cut.push(el.innerText.replace(/\s+/g, ' ').trim());
      }
    }
    return cut;
  }, selector);
}
