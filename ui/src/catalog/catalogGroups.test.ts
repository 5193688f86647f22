import { describe, expect, it } from 'vitest';
import type { ApplicationAlias } from './appIdentity';
import {
  aliasMatchCount,
  aliasMatchDetail,
  applicationIdentity,
  countMatchKeys,
  folderIndent,
  folderProducers,
  groupApplications,
  groupFigures,
  groupFolders,
  missingLinkNote,
  shownProducers,
} from './catalogGroups';
import type { CatalogEntry, CatalogFolder } from '../core/types';
import { catalogEntry } from '../core/test-support/catalogEntry';

const ID = '3f2a9c1e-7b4d-4e8a-9c21-0d5e6f7a8b9c';

let serial = 0;
function entry(fields: Partial<CatalogEntry> = {}): CatalogEntry {
  serial += 1;
  return catalogEntry({ path: `C:/root/f${serial}.qvd`, fileName: `f${serial}.qvd`, relativePath: `f${serial}.qvd`, tableName: 'T', ...fields });
}

function folder(relativePath: string): CatalogFolder {
  return { path: `C:/root/${relativePath}`, relativePath, name: relativePath.split('/').pop() || 'root' };
}

const keysOf = (groups: { key: string }[]) => groups.map((g) => g.key);

describe('groupApplications', () => {
  it('keys by the trimmed CreatorDoc: blanks around join, letter case splits, missing ones form one group', () => {
    const entries = [
      entry({ creatorDoc: 'Sales' }),
      entry({ creatorDoc: '  Sales ' }),
      entry({ creatorDoc: 'SALES' }),
      entry({ creatorDoc: null }),
      entry({ creatorDoc: '   ' }),
    ];
    const groups = groupApplications(entries, []);
    expect(keysOf(groups)).toEqual(['', 'Sales', 'SALES']);
    expect(groups[0].entries).toEqual([entries[3], entries[4]]);
    expect(groups[0]).toMatchObject({ kind: 'unknown', displayName: 'Создавшее приложение не записано' });
    expect(groups[1].entries).toEqual([entries[0], entries[1]]);
  });

  it('orders by entry count, ties by display name for Russian, friendly names included', () => {
    const entries = [
      entry({ creatorDoc: 'Яблоко' }),
      entry({ creatorDoc: ID }),
      entry({ creatorDoc: 'ёлка' }),
      entry({ creatorDoc: 'Банан' }),
      entry({ creatorDoc: 'Банан' }),
    ];
    expect(keysOf(groupApplications(entries, []))).toEqual(['Банан', ID, 'ёлка', 'Яблоко']);
    const aliases: ApplicationAlias[] = [{ id: '1', link: ID, name: 'Ящик' }];
    const named = groupApplications(entries, aliases);
    expect(keysOf(named)).toEqual(['Банан', 'ёлка', 'Яблоко', ID]);
    expect(named[3]).toMatchObject({ kind: 'server', displayName: 'Ящик' });
  });
});

describe('groupFigures', () => {
  it('counts distinct folders, sums rows and sizes and finds the latest time by character order', () => {
    const figures = groupFigures([
      entry({ folder: '', rowCount: 10, fileSize: 100, createUtcTime: '2024-03-01 08:15:00' }),
      entry({ folder: 'Sales', rowCount: 5, fileSize: 50, createUtcTime: '2024-12-31 23:59:59' }),
      entry({ folder: 'Sales', rowCount: 1, fileSize: 1, createUtcTime: '' }),
      entry({ folder: 'Sales/2024', rowCount: 0, fileSize: 0, createUtcTime: null }),
    ]);
    expect(figures).toEqual({ folderCount: 3, rowSum: 16, sizeSum: 151, latestTime: '2024-12-31 23:59:59', latestDate: '2024-12-31' });
  });

  it('shows a dash without any time', () => {
    expect(groupFigures([entry({ createUtcTime: '' }), entry()])).toMatchObject({ latestTime: null, latestDate: '—' });
  });
});

describe('application card texts', () => {
  it.each([
    ['desktop', '', 'Для Desktop в QVD сохранён локальный путь к .qvf, а не серверный App ID.'],
    ['server', ' qlik ', 'Проверьте адрес Qlik.'],
    ['server', '  ', 'Введите адрес Qlik выше, чтобы сформировать ссылку.'],
    ['unknown', 'qlik', 'Ссылку можно построить только при наличии App ID.'],
    ['other', '', 'Ссылку можно построить только при наличии App ID.'],
  ] as const)('a %s app with base %j says why it has no link', (kind, base, note) => {
    expect(missingLinkNote(kind, base)).toBe(note);
  });

  it('shows the App ID where there is one, else the CreatorDoc', () => {
    expect(applicationIdentity(`https://h/sense/app/${ID}/sheet/1`)).toBe(ID);
    expect(applicationIdentity('C:\\Apps\\Sales.qvf')).toBe('C:\\Apps\\Sales.qvf');
  });
});

describe('friendly-name matches', () => {
  const catalogue = [
    entry({ creatorDoc: ID }),
    entry({ creatorDoc: `{${ID.toUpperCase()}}` }),
    entry({ creatorDoc: ' C:\\Apps\\Sales.qvf' }),
    entry({ creatorDoc: null }),
  ];
  const counts = countMatchKeys(catalogue);

  it.each([
    ['an app link', `https://qlik/sense/app/${ID}/sheet/1`, 2],
    ['the exact CreatorDoc in other letter case', 'c:\\apps\\SALES.qvf ', 1],
    ['an unknown App ID', '00000000-0000-0000-0000-000000000000', 0],
    ['a blank link', '  ', 0],
  ])('counts entries of the whole catalogue for %s', (_, link, n) => {
    expect(aliasMatchCount(link, counts)).toBe(n);
  });

  it.each([
    [`https://qlik/sense/app/${ID}`, 'App ID: 3f2a9c1e…'],
    ['Sales', 'По точному CreatorDoc'],
    [' ', 'Заполните ссылку'],
  ])('describes the link %j', (link, detail) => {
    expect(aliasMatchDetail(link)).toBe(detail);
  });
});

describe('groupFolders', () => {
  it('keeps folders with search-result entries, in Russian order of their relative path', () => {
    const folders = [folder(''), folder('Продажи'), folder('Архив'), folder('Empty'), folder('Архив/2024')];
    const entries = [
      entry({ folder: 'Продажи' }),
      entry({ folder: '' }),
      entry({ folder: 'Архив/2024' }),
      entry({ folder: 'Продажи' }),
      entry({ folder: 'Архив' }),
    ];
    const groups = groupFolders(entries, folders);
    expect(groups.map((g) => g.folder.relativePath)).toEqual(['', 'Архив', 'Архив/2024', 'Продажи']);
    expect(groups[3].entries).toEqual([entries[0], entries[3]]);
    expect(groups.map((g) => g.level)).toEqual([0, 1, 2, 1]);
  });

  it.each([
    ['', 0],
    ['Sales', 12],
    ['Sales/2024', 24],
    ['a/b/c/d/e', 60],
    ['a/b/c/d/e/f/g', 60],
  ])('indents %j by %i px', (relativePath, px) => {
    expect(folderIndent(relativePath)).toBe(px);
  });
});

describe('folder producers', () => {
  it('lists distinct trimmed producers by first appearance, all missing ones as one', () => {
    const producers = folderProducers([
      entry({ creatorDoc: 'B' }),
      entry({ creatorDoc: null }),
      entry({ creatorDoc: ' B ' }),
      entry({ creatorDoc: 'A' }),
      entry({ creatorDoc: '' }),
    ]);
    expect(producers).toEqual(['B', '', 'A']);
  });

  it.each([
    [['a', 'b', 'c', 'd'], ['a', 'b', 'c', 'd'], 0],
    [['a', 'b', 'c', 'd', 'e'], ['a', 'b', 'c', 'd'], 1],
    [['a'], ['a'], 0],
  ])('shows the first four of %j', (producers, shown, more) => {
    expect(shownProducers(producers)).toEqual({ shown, more });
  });
});
