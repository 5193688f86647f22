// @vitest-environment jsdom
import { createElement as h, type ComponentProps } from 'react';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApplicationAlias } from './appIdentity';
import type { CatalogEntry, CatalogFolder } from '../core/types';
import { catalogEntry } from '../core/test-support/catalogEntry';
import { ApplicationAliasCard } from './ApplicationAliasCard';
import { ApplicationsView } from './ApplicationsView';
import { FolderGroupsView } from './FolderGroupsView';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const ID = '3f2a9c1e-7b4d-4e8a-9c21-0d5e6f7a8b9c';

function entry(path: string, fields: Partial<CatalogEntry> = {}): CatalogEntry {
  return catalogEntry({ path, fileName: path.split('/').pop() ?? path, relativePath: path, ...fields });
}

let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function render(element: Parameters<Root['render']>[0]) {
  act(() => root.render(element));
}

const all = (selector: string) => Array.from(container.querySelectorAll<HTMLElement>(selector));
const one = (selector: string) => {
  const found = container.querySelector<HTMLElement>(selector);
  if (!found) throw new Error(`nothing matches ${selector}`);
  return found;
};

// Sets a controlled input's value the way typing does.
function typeInto(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set;
  act(() => {
    setter?.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

describe('ApplicationsView', () => {
  const entries = [
    entry('a.qvd', { creatorDoc: ID, folder: 'Sales', rowCount: 1200, createUtcTime: '2024-05-01 10:00:00' }),
    entry('b.qvd', { creatorDoc: `  ${ID}  `, folder: '', rowCount: 3 }),
    entry('c.qvd'),
  ];

  function props(overrides: Partial<ComponentProps<typeof ApplicationsView>> = {}): ComponentProps<typeof ApplicationsView> {
    return {
      entries,
      allEntries: entries,
      aliases: [],
      onAliasesChange: vi.fn(),
      baseUrl: '',
      onBaseUrlChange: vi.fn(),
      copiedKey: null,
      setCopiedKey: vi.fn(),
      onOpenQvd: vi.fn(),
      onOpenExternal: vi.fn(),
      onShowGroup: vi.fn(),
      ...overrides,
    };
  }

  it('draws one card per producer, largest first, with its figures, hint and note', () => {
    render(h(ApplicationsView, props()));
    const cards = all('.application-card');
    expect(cards.map((c) => c.querySelector('h3')?.textContent)).toEqual(['3f2a9c1e…', 'Создавшее приложение не записано']);
    expect(cards[0].querySelector('.application-mark')?.className).toBe('application-mark server');
    expect(cards[0].querySelector('.application-count')?.textContent).toBe('2 QVD');
    expect(cards[0].querySelector('.application-id-row code')?.textContent).toBe(ID);
    expect(Array.from(cards[0].querySelectorAll('.application-architecture-metrics span'), (s) => s.textContent)).toEqual([
      '2 папки',
      '1\u00a0203 строки',
      '0 Б',
      '2024-05-01 последний QVD',
    ]);
    expect(cards[0].querySelector('.application-link-note')?.textContent).toBe('Введите адрес Qlik выше, чтобы сформировать ссылку.');
    expect(cards[1].querySelector('.application-id-row')).toBeNull();
    expect(cards[1].querySelector('.application-hint')?.textContent).toBe('В заголовках этих QVD поле CreatorDoc отсутствует.');
    expect(cards[1].querySelector('.application-link-note')?.textContent).toBe('Ссылку можно построить только при наличии App ID.');
  });

  it('opens a friendly-name link without a base address, hands the group to the map and opens listed files', () => {
    const p = props({ aliases: [{ id: '1', link: `https://named.example/sense/app/${ID}`, name: 'Продажи' }] });
    render(h(ApplicationsView, p));
    const card = all('.application-card')[0];
    expect(card.querySelector('h3')?.textContent).toBe('Продажи');

    act(() => card.querySelector<HTMLElement>('.open-qlik-button')?.click());
    expect(p.onOpenExternal).toHaveBeenCalledWith(`https://named.example/sense/app/${ID}`);

    act(() => card.querySelector<HTMLElement>('.catalog-flow-action')?.click());
    expect(p.onShowGroup).toHaveBeenCalledWith(['a.qvd', 'b.qvd']);

    const details = card.querySelector('details') as HTMLDetailsElement;
    expect(details.querySelector('summary')?.textContent).toBe('Показать 2 QVD');
    act(() => {
      details.open = true;
      details.dispatchEvent(new Event('toggle'));
    });
    const files = Array.from(details.querySelectorAll<HTMLElement>('.application-qvd'));
    expect(files.map((f) => f.textContent)).toEqual(['a.qvdSales · 1\u00a0200 строк', 'b.qvdКорневая папка · 3 строки']);
    act(() => files[1].click());
    expect(p.onOpenQvd).toHaveBeenCalledWith('b.qvd');
  });

  it('marks a successful copy and clears only its own mark 1600 ms later', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(async () => {});
    vi.stubGlobal('navigator', { clipboard: { writeText } });
    let copied: string | null = null;
    const setCopiedKey = vi.fn((next: string | null | ((current: string | null) => string | null)) => {
      copied = typeof next === 'function' ? next(copied) : next;
    });
    render(h(ApplicationsView, props({ setCopiedKey })));

    await act(async () => one('.application-copy-button').click());
    expect(writeText).toHaveBeenCalledWith(ID);
    expect(copied).toBe(`app-${ID}`);

    render(h(ApplicationsView, props({ setCopiedKey, copiedKey: copied })));
    expect(one('.application-copy-button').textContent).toBe('Готово');

    act(() => vi.advanceTimersByTime(1599));
    expect(copied).toBe(`app-${ID}`);
    act(() => vi.advanceTimersByTime(1));
    expect(copied).toBeNull();

    // A later copy elsewhere keeps its own mark when this timer ends.
    await act(async () => one('.application-copy-button').click());
    copied = 'app-other';
    act(() => vi.advanceTimersByTime(1600));
    expect(copied).toBe('app-other');
  });

  it('says so when the search leaves no application', () => {
    render(h(ApplicationsView, props({ entries: [] })));
    expect(one('.catalog-empty').textContent).toBe('Приложения по заданному поиску не найдены.');
    expect(container.querySelector('.application-grid')).toBeNull();
  });
});

describe('ApplicationAliasCard', () => {
  it('adds a first row from the empty table', () => {
    const onAliasesChange = vi.fn();
    render(h(ApplicationAliasCard, { aliases: [], onAliasesChange, allEntries: [] }));
    act(() => one('.application-alias-empty').click());
    expect(onAliasesChange).toHaveBeenCalledWith([{ id: expect.any(String), link: '', name: '' }]);
  });

  it('edits and removes rows by id and counts matches over the whole catalogue', () => {
    const aliases: ApplicationAlias[] = [
      { id: 'a', link: ID.toUpperCase(), name: 'Продажи' },
      { id: 'b', link: '', name: '' },
    ];
    const onAliasesChange = vi.fn();
    const catalogue = [entry('1.qvd', { creatorDoc: ID }), entry('2.qvd', { creatorDoc: `{${ID}}` })];
    render(h(ApplicationAliasCard, { aliases, onAliasesChange, allEntries: catalogue }));

    const matches = all('.application-alias-match');
    expect(matches.map((m) => [m.className, m.textContent])).toEqual([
      ['application-alias-match matched', '2 QVDApp ID: 3F2A9C1E…'],
      ['application-alias-match', 'Нет совпадений' + 'Заполните ссылку'],
    ]);

    typeInto(all('.application-alias-row')[1].querySelector('input[aria-label="Наименование"]') as HTMLInputElement, ' Склад ');
    expect(onAliasesChange).toHaveBeenLastCalledWith([aliases[0], { id: 'b', link: '', name: ' Склад ' }]);

    act(() => all('.application-alias-remove')[0].click());
    expect(onAliasesChange).toHaveBeenLastCalledWith([aliases[1]]);
  });
});

describe('FolderGroupsView', () => {
  const folders: CatalogFolder[] = [
    { path: 'C:/r', relativePath: '', name: 'r' },
    { path: 'C:/r/a', relativePath: 'a', name: 'a' },
    { path: 'C:/r/a/b', relativePath: 'a/b', name: 'b' },
  ];

  it('hides empty folders, indents by depth and names four producers plus the rest', () => {
    const entries = ['p1', 'p2', null, 'p3', 'p4', 'p1'].map((creatorDoc, i) =>
      entry(`a/b/${i}.qvd`, { folder: 'a/b', creatorDoc, tableName: i === 0 ? 'Orders' : '', fieldCount: 7 }),
    );
    const onShowGroup = vi.fn();
    render(h(FolderGroupsView, { entries: [...entries, entry('top.qvd')], folders, aliases: [], onOpenQvd: vi.fn(), onShowGroup }));

    const cards = all('.folder-group');
    expect(cards.map((c) => c.querySelector('h3')?.textContent)).toEqual(['Корневая папка', 'a/b']);
    expect(cards.map((c) => c.style.marginLeft)).toEqual(['0px', '24px']);
    const deep = cards[1];
    expect(deep.querySelector('.folder-summary strong')?.textContent).toBe('6 QVD · 5 приложений');
    expect(Array.from(deep.querySelectorAll('.folder-app-pill'), (p) => p.textContent)).toEqual([
      'p1',
      'p2',
      'Создавшее приложение не записано',
      'p3',
    ]);
    expect(deep.querySelector('.folder-app-more')?.textContent).toBe('+1');

    act(() => deep.querySelector<HTMLElement>('.folder-links-button')?.click());
    expect(onShowGroup).toHaveBeenCalledWith(entries.map((e) => e.path));

    const details = deep.querySelector('details') as HTMLDetailsElement;
    expect(details.className).toBe('catalog-collapsible-list folder');
    act(() => {
      details.open = true;
      details.dispatchEvent(new Event('toggle'));
    });
    expect(Array.from(details.querySelectorAll('.folder-qvd-text span'), (s) => s.textContent).slice(0, 2)).toEqual([
      'Orders · 7 полей',
      'Без имени таблицы · 7 полей',
    ]);
  });
});
