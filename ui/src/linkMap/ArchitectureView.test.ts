// @vitest-environment jsdom
import { act, createElement, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FolderLevel } from './linkMap';
import { MAP_TEXT } from './linkMapText';
import type { CatalogEntry } from '../core/types';
import { catalogEntry } from '../core/test-support/catalogEntry';
import { ArchitectureView } from './ArchitectureView';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function entry(i: number, folder: string, creatorDoc: string | null = null): CatalogEntry {
  return catalogEntry({
    path: `C:/data/${folder}/t${i}.qvd`,
    fileName: `t${i}.qvd`,
    relativePath: `${folder}/t${i}.qvd`,
    folder,
    tableName: `T${i}`,
    creatorDoc,
    fileSize: 1024,
    headerSize: 10,
    rowCount: 5,
    fieldCount: 1,
  });
}

let host: HTMLDivElement;
let root: Root;
const onOpen = vi.fn();

// The folder level is the catalogue's to keep; here a wrapper keeps it.
function MapWithLevel({ items }: { items: CatalogEntry[] }) {
  const [level, setLevel] = useState<FolderLevel>('top');
  return createElement(ArchitectureView, { items, applicationAliases: [], level, onLevelChange: setLevel, onOpen });
}

function render(items: CatalogEntry[]) {
  act(() => root.render(createElement(MapWithLevel, { items })));
}

const $ = <T extends Element = HTMLElement>(selector: string) => host.querySelector<T>(selector);
const $$ = (selector: string) => [...host.querySelectorAll(selector)];
const click = (element: Element | null) => act(() => element!.dispatchEvent(new MouseEvent('click', { bubbles: true })));
const buttonByText = (text: string) => $$('button').find((b) => b.textContent === text) ?? null;
const zoomLabel = () => $('.architecture-zoom-reset')!.textContent;

beforeEach(() => {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  onOpen.mockReset();
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe('ArchitectureView', () => {
  it('shows only a note when there is nothing to draw', () => {
    render([]);
    expect(host.textContent).toBe(MAP_TEXT.empty);
    expect($('svg')).toBeNull();
  });

  it('selects a node, dims the rest, opens a listed file, and clears on a second click', () => {
    render([entry(1, 'Sales/2024'), entry(2, 'Stock')]);
    const folder = () => $$('.architecture-node.folder').find((n) => n.textContent?.startsWith('Stock'))!;
    click(folder());
    expect($('.architecture-inline-detail h3')!.textContent).toBe('Stock');
    expect($('.architecture-detail-empty')).toBeNull();
    expect($$('.architecture-node.active').length).toBe(2); // the folder and the one application writing to it
    expect($$('.architecture-node.dimmed').length).toBe(1);
    expect($$('.architecture-edge').map((e) => e.getAttribute('class'))).toEqual(['architecture-edge dimmed', 'architecture-edge active']);
    click($('.architecture-qvd-item'));
    expect(onOpen).toHaveBeenCalledWith('C:/data/Stock/t2.qvd');
    click(folder());
    expect($('.architecture-inline-detail')).toBeNull();
    expect($$('.architecture-node.dimmed, .architecture-node.active')).toEqual([]);
  });

  it.each(['Enter', ' '])('selects a link from the keyboard with %j', (key) => {
    render([entry(1, 'A', 'App'), entry(2, 'B', 'App')]);
    act(() => $$('.architecture-edge-hit')[1].dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true })));
    expect($('.architecture-inline-detail small')!.textContent).toBe(MAP_TEXT.detailLink);
    expect($('.architecture-inline-detail h3')!.textContent).toBe('App → B');
  });

  it('lists 200 files at first, grows by 300 up to the total, and starts over for a new selection', () => {
    const many = Array.from({ length: 450 }, (_, i) => entry(i, 'Big'));
    render(many);
    click($('.architecture-node.app'));
    expect($$('.architecture-qvd-item').length).toBe(200);
    expect($('.architecture-detail-actions span')!.textContent).toBe(MAP_TEXT.listed(200, 450));
    click(buttonByText(MAP_TEXT.showMore));
    expect($$('.architecture-qvd-item').length).toBe(450);
    expect($('.architecture-detail-actions')).toBeNull();
    click($('.architecture-edge-hit'));
    expect($$('.architecture-qvd-item').length).toBe(200);
    click(buttonByText(MAP_TEXT.showAll));
    expect($$('.architecture-qvd-item').length).toBe(450);
    // Drawing hundreds of list items in jsdom takes seconds on a loaded machine.
  }, 20_000);

  it('zooms by buttons and the wheel, and resets selection and view for new entries', () => {
    const items = [entry(1, 'A')];
    render(items);
    const zoomOut = () => buttonByText(MAP_TEXT.zoomOut) as HTMLButtonElement;
    expect(zoomOut().disabled).toBe(true);
    click(buttonByText(MAP_TEXT.zoomIn));
    expect(zoomLabel()).toBe('135%');
    expect($('svg')!.getAttribute('viewBox')).toMatch(/^\d+(\.\d+)? \d+(\.\d+)? 638\.5\d* 408\.8\d*$/);

    const wheel = new WheelEvent('wheel', { deltaY: -1, bubbles: true, cancelable: true });
    act(() => $('svg')!.dispatchEvent(wheel));
    expect(wheel.defaultPrevented).toBe(true);
    expect(zoomLabel()).toBe('165%');

    click($('.architecture-node.app'));
    render([...items]);
    expect(zoomLabel()).toBe('100%');
    expect($('.architecture-inline-detail')).toBeNull();
    expect($('svg')!.getAttribute('viewBox')).toBe('0 0 862 552');
  });
});
