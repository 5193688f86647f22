// @vitest-environment jsdom
import { act, createElement as h, Profiler } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CATALOG_TEXT } from './catalogText';
import { freshCatalogView, rememberCatalogView } from './catalogViewMemory';
import { catalogEntry } from '../core/test-support/catalogEntry';
import type { CatalogResult } from '../core/types';
import { CatalogPanel, type CatalogPanelProps } from './CatalogPanel';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function folder(rootPath: string, tables: string[]): CatalogResult {
  const qvds = tables.map((t) => catalogEntry({ path: `${rootPath}/${t}.qvd`, fileName: `${t}.qvd`, tableName: t }));
  return { rootPath, rootName: rootPath.split('/').pop() ?? rootPath, folders: [], qvds, issues: [] };
}

let container: HTMLDivElement;
let root: Root;
// The settings each committed frame showed, read off the page as it was drawn.
let frames: string[];

beforeEach(() => {
  // The inventory watches its frame's size; jsdom lays nothing out.
  vi.stubGlobal('ResizeObserver', class {
    observe() {}
    disconnect() {}
  });
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  frames = [];
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.unstubAllGlobals();
});

const searchBox = () => container.querySelector<HTMLInputElement>(`input[aria-label="${CATALOG_TEXT.searchPlaceholder}"]`)!;
const selects = () => [...container.querySelectorAll<HTMLSelectElement>('.catalog-selects select')];

function shownSettings(): string {
  const chip = container.querySelector('.catalog-filter-chips button[aria-pressed="true"]')?.childNodes[0]?.textContent;
  const found = container.querySelector('.catalog-summary-figure span')?.textContent;
  return [searchBox().value, chip, ...selects().map((s) => s.value), found].join(' | ');
}

function render(catalog: CatalogResult) {
  const props: CatalogPanelProps = {
    catalog,
    activeView: 'qvds',
    scanning: false,
    selectedQvdPaths: new Set(),
    onSelectionChange: () => {},
    onOpenQvd: () => {},
    onRefresh: () => {},
    onChooseFolder: () => {},
    onOpenExternal: () => {},
    onShowMap: () => {},
  };
  const onRender = () => frames.push(shownSettings());
  act(() => root.render(h(Profiler, { id: 'catalog', onRender }, h(CatalogPanel, props))));
}

// Changes a controlled input or select the way the user does.
function enter(element: HTMLInputElement | HTMLSelectElement, value: string) {
  const prototype = element instanceof HTMLInputElement ? HTMLInputElement.prototype : HTMLSelectElement.prototype;
  act(() => {
    Object.getOwnPropertyDescriptor(prototype, 'value')?.set?.call(element, value);
    element.dispatchEvent(new Event(element instanceof HTMLInputElement ? 'input' : 'change', { bubbles: true }));
  });
}

describe('CatalogPanel', () => {
  it("draws another folder with that folder's settings from its first frame, and the first folder's again on coming back", () => {
    const first = folder('/data/first', ['Orders', 'People', 'Stock']);
    const second = folder('/data/second', ['Orders', 'Orders2', 'Items']);
    rememberCatalogView(second.rootPath, { ...freshCatalogView(), search: 'orders', filter: 'stale', sort: 'size', staleDays: 365 });

    render(first);
    enter(searchBox(), 'people');
    enter(selects()[0], 'rows');
    const firstSettings = 'people | Все | rows | 90 | найдено 1';
    expect(shownSettings()).toBe(firstSettings);

    frames = [];
    render(second);
    expect(frames.length).toBeGreaterThan(0);
    expect(new Set(frames)).toEqual(new Set(['orders | Не обновлялись | size | 365 | найдено 2']));

    frames = [];
    render(first);
    expect(frames.length).toBeGreaterThan(0);
    expect(new Set(frames)).toEqual(new Set([firstSettings]));
  });
});
