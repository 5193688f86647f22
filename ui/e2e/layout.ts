// Layout faults measured on the boxes the browser drew: controls and
// headings that overlap one another, texts and controls that a box hiding
// its overflow cuts, that run out of the window, or whose text runs past
// their own edge, and lists that scroll sideways with no scrollbar in sight.
// A text shortened with "…" passes only when hovering it shows the whole of
// it, in a title that is its own rather than a whole card's.

import type { Page } from 'playwright-core';

export const SCREEN_SIZES = [
  { width: 900, height: 600 },
  { width: 1280, height: 800 },
] as const;

/** The two ends and a window between them, where a layout that fits both can still break. */
export const SCREEN_SIZES_BETWEEN = [SCREEN_SIZES[0], { width: 1024, height: 680 }, SCREEN_SIZES[1]] as const;

// Controls and headings, and the texts that carry a hover title (or their
// whole text for one, given while they are cut) or a badge.
const CONTROLS = 'button, input, select, textarea, summary, a[href], [role="button"], h1, h2, h3, [title], [data-full-text], [class*="badge"]';

/** Every fault on the page as it stands, one line each, naming the elements by their text. */
export function layoutProblems(page: Page): Promise<string[]> {
  return page.evaluate((selector) => {
    const SLACK = 1;
    type Box = { left: number; top: number; right: number; bottom: number };
    const problems = new Set<string>();
    const wholeText = (el: Element) => ((el as HTMLElement).innerText ?? '').replace(/\s+/g, ' ').trim();
    const describe = (el: Element) => {
      const text = (el.getAttribute('aria-label') || wholeText(el) || (el as HTMLInputElement).placeholder || '').slice(0, 40);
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
    const scrolls = (overflow: string) => overflow === 'auto' || overflow === 'scroll';
    const hides = (overflow: string) => overflow === 'hidden' || overflow === 'clip';
    const shortened = (el: Element) => {
      const style = getComputedStyle(el);
      return style.textOverflow === 'ellipsis' || style.webkitLineClamp !== 'none';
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
    const root = document.scrollingElement;
    const pageScrolls = root !== null && (root.scrollHeight > innerHeight + SLACK || root.scrollWidth > innerWidth + SLACK);

    // What of a box is on screen, and whether a box that hides its overflow
    // (rather than scrolls it) cut it.
    const visiblePart = (el: Element, own: Box): { part: Box; cutBy: Element | 'window' | null; away: boolean } => {
      let part = own;
      let cutBy: Element | 'window' | null = null;
      let scrolledOut = false;
      for (let e = el.parentElement; e; e = e.parentElement) {
        const style = getComputedStyle(e);
        if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
        const next = intersect(part, box(e.getBoundingClientRect()));
        const cutX = next.left > part.left + SLACK || next.right < part.right - SLACK;
        const cutY = next.top > part.top + SLACK || next.bottom < part.bottom - SLACK;
        if (!cutBy && ((cutX && !scrolls(style.overflowX)) || (cutY && !scrolls(style.overflowY)))) cutBy = e;
        if ((cutX && scrolls(style.overflowX)) || (cutY && scrolls(style.overflowY))) scrolledOut = true;
        part = next;
        if (style.position === 'fixed') break;
      }
      const onScreen = intersect(part, viewport);
      if (!cutBy && !empty(part) && !pageScrolls && (onScreen.left > part.left + SLACK || onScreen.right < part.right - SLACK ||
        onScreen.top > part.top + SLACK || onScreen.bottom < part.bottom - SLACK)) cutBy = 'window';
      // Wholly beyond the window's edge, where nothing scrolls to it: a menu
      // placed for a wider window, say.
      const away = !scrolledOut && !pageScrolls && !empty(own) && empty(intersect(own, viewport));
      return { part: onScreen, cutBy, away };
    };

    // The hover title of a text, as the pointer coming onto it leaves it: a
    // title given only to a text found cut is set as the pointer enters.
    const hoverTitle = (holder: HTMLElement, target: Element): string => {
      const before = holder.getAttribute('title');
      target.dispatchEvent(new MouseEvent('mouseover', { bubbles: true, cancelable: true, view: window }));
      const title = holder.getAttribute('title') ?? '';
      target.dispatchEvent(new MouseEvent('mouseout', { bubbles: true, cancelable: true, view: window }));
      if (before === null) holder.removeAttribute('title');
      else holder.setAttribute('title', before);
      return title.replace(/\s+/g, ' ').trim();
    };

    // A text that runs past the edge of its box, which hides the rest.
    const textCut = (el: HTMLElement): string | null => {
      const style = getComputedStyle(el);
      const overX = hides(style.overflowX) && el.scrollWidth > el.clientWidth + SLACK;
      const overY = hides(style.overflowY) && el.scrollHeight > el.clientHeight + SLACK;
      if (!overX && !overY) return null;
      const whole = wholeText(el);
      if (whole === '') return null;
      if (!shortened(el)) return `text of ${describe(el)} runs past its box`;
      const holder = el.closest<HTMLElement>('[title], [data-full-text]');
      if (!holder) return `text of ${describe(el)} is shortened with no way to read it whole`;
      // Hovering a shortened text tells the whole of it, and of it alone:
      // a title over a box of several texts is no such hover.
      const title = hoverTitle(holder, el);
      if (!title.includes(whole)) return `text of ${describe(el)} is shortened, and its hover text "${title.slice(0, 60)}" is not the whole of it`;
      if (wholeText(holder) !== whole) return `text of ${describe(el)} is shortened inside ${describe(holder)}, whose hover text is for more than it`;
      return null;
    };

    // A list that scrolls sideways shows its scrollbar, or a reader never
    // learns there is more: the bar runs along its bottom edge, which must be
    // in sight. (Scrollbars that lie over the content take no room, as in the
    // test browser; they are drawn in the same strip.)
    const OVERLAY_BAR = 8;
    const hiddenSideScroll = (el: HTMLElement): string | null => {
      const style = getComputedStyle(el);
      if (el === root || !scrolls(style.overflowX) || el.scrollWidth <= el.clientWidth + SLACK) return null;
      const border = parseFloat(style.borderBottomWidth);
      const bar = Math.max(el.offsetHeight - el.clientHeight - parseFloat(style.borderTopWidth) - border, OVERLAY_BAR);
      const own = box(el.getBoundingClientRect());
      // Judged as it comes into sight from its top: scrolled past it, or not
      // reached, it shows nothing to miss.
      const seen = visiblePart(el, own).part;
      if (empty(seen) || seen.top > own.top + SLACK) return null;
      const strip = { ...own, top: own.bottom - border - bar, bottom: own.bottom - border };
      const { part } = visiblePart(el, strip);
      return part.bottom - part.top < bar - SLACK ? `${describe(el)} scrolls sideways with its scrollbar out of sight` : null;
    };

    // A diagram's nodes and links are drawn, panned and zoomed on purpose; they are not laid out.
    const all = [...document.body.querySelectorAll<HTMLElement>('*')].filter((el) => !el.closest('svg') && shown(el));
    const holdsText = (el: Element) => [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && (n.textContent ?? '').trim() !== '');
    const measured: { el: Element; part: Box; layer: Element | null }[] = [];
    for (const el of all) {
      const cut = textCut(el) ?? hiddenSideScroll(el);
      if (cut) problems.add(cut);
      const control = el.matches(selector);
      if (!control && !holdsText(el)) continue;
      const { part, cutBy, away } = visiblePart(el, box(el.getBoundingClientRect()));
      if (away) problems.add(`${describe(el)} lies outside the window`);
      if (empty(part)) continue; // scrolled out of its list, or under its frame
      // A text shortened by its own box is judged as a text, above.
      if (cutBy && !(cutBy !== 'window' && shortened(cutBy))) {
        problems.add(`${describe(el)} is cut by ${cutBy === 'window' ? 'the window' : describe(cutBy)}`);
      }
      if (control) measured.push({ el, part, layer: layerOf(el) });
    }
    for (let i = 0; i < measured.length; i++) {
      for (let k = i + 1; k < measured.length; k++) {
        const a = measured[i];
        const b = measured[k];
        if (a.layer !== b.layer || a.el.contains(b.el) || b.el.contains(a.el)) continue;
        if (!empty(intersect(a.part, b.part))) problems.add(`${describe(a.el)} overlaps ${describe(b.el)}`);
      }
    }
    return [...problems];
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
