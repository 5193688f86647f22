import { describe, expect, it } from 'vitest';
import {
  catalogTotals,
  duplicateEntries,
  filterCounts,
  listedResult,
  newCatalogScanId,
  parseUtcTime,
  scanPercent,
  searchEntries,
  staleCutoff,
  validSelection,
  type InventoryFilter,
} from './catalogInventory';
import type { CatalogEntry, CatalogResult } from '../core/types';
import { catalogEntry } from '../core/test-support/catalogEntry';

function entry(over: Partial<CatalogEntry>): CatalogEntry {
  return catalogEntry({
    tableName: 'T',
    creatorDoc: 'C:\\Apps\\Sales.qvf',
    createUtcTime: '2024-03-01 08:15:00',
    fileSize: 10,
    headerSize: 5,
    rowCount: 1,
    fieldCount: 1,
    fieldNames: ['Id'],
    ...over,
  });
}

const NOW = Date.UTC(2024, 5, 1);
const DAY = 24 * 60 * 60 * 1000;
const iso = (ms: number) => new Date(ms).toISOString().replace('T', ' ').slice(0, 19);

describe('parseUtcTime', () => {
  it.each<[string | null, number | null]>([
    ['2024-03-01 08:15:00', Date.UTC(2024, 2, 1, 8, 15)],
    ['  2024-03-01T08:15:00Z ', Date.UTC(2024, 2, 1, 8, 15)],
    ['2024-03-01 08:15:00.250', Date.UTC(2024, 2, 1, 8, 15, 0, 250)],
    ['', null],
    ['   ', null],
    [null, null],
    ['вчера', null],
    ['2024-13-45 99:00:00', null],
  ])('%j → %j', (text, ms) => {
    expect(parseUtcTime(text)).toBe(ms);
  });
});

describe('quality filters', () => {
  const catalog = [
    entry({ fileName: 'Sales.qvd', folder: 'a', fileSize: 1024 ** 3 }),
    entry({ fileName: 'sales.QVD ', folder: 'b', fileSize: 1024 ** 3 - 1 }),
    entry({ fileName: 'Old.qvd', createUtcTime: iso(NOW - 31 * DAY), creatorDoc: '  ' }),
    entry({ fileName: 'Fresh.qvd', createUtcTime: iso(NOW - 29 * DAY), creatorDoc: null }),
    entry({ fileName: 'NoTime.qvd', createUtcTime: null }),
    entry({ fileName: ' ', createUtcTime: 'не время' }),
    entry({ fileName: '', folder: 'x' }),
  ];
  const duplicates = duplicateEntries(catalog);
  const cutoff = staleCutoff(NOW, 30);

  it('counts names that differ only by letter case and blanks as duplicates, and never blank names', () => {
    expect([...duplicates].map((e) => e.fileName)).toEqual(['Sales.qvd', 'sales.QVD ']);
  });

  it.each<[InventoryFilter, string[]]>([
    ['all', ['Sales.qvd', 'sales.QVD ', 'Old.qvd', 'Fresh.qvd', 'NoTime.qvd', ' ', '']],
    ['missingCreator', ['Old.qvd', 'Fresh.qvd']],
    ['missingCreated', ['NoTime.qvd']],
    ['large', ['Sales.qvd']],
    ['duplicateNames', ['Sales.qvd', 'sales.QVD ']],
    // Files dated March are stale too; a file without a readable time never is.
    ['stale', ['Sales.qvd', 'sales.QVD ', 'Old.qvd', '']],
  ])('%s', (filter, names) => {
    expect(listedResult(catalog, filter, 'name', duplicates, cutoff).map((e) => e.fileName).sort()).toEqual([...names].sort());
    expect(filterCounts(catalog, duplicates, cutoff)[filter]).toBe(names.length);
  });

  it('takes duplicate names from the whole catalogue, not from the search result', () => {
    const found = searchEntries(catalog, 'SALES.QVD', []).filter((e) => e.folder === 'a');
    expect(listedResult(found, 'duplicateNames', 'name', duplicates, cutoff)).toHaveLength(1);
  });
});

describe('searchEntries', () => {
  const catalog = [
    entry({ fileName: 'orders.qvd', fieldNames: ['Клиент', 'Сумма'], creatorDoc: 'Q' }),
    entry({ fileName: 'sales.qvd', folder: 'Продажи', creatorDoc: 'C:\\Apps\\Sales Report.qvf' }),
    entry({ fileName: 'stock.qvd', tableName: 'Остатки', creatorDoc: null }),
  ];
  it.each<[string, string[]]>([
    ['', ['orders.qvd', 'sales.qvd', 'stock.qvd']],
    ['   ', ['orders.qvd', 'sales.qvd', 'stock.qvd']],
    ['КЛИЕНТ', ['orders.qvd']],
    ['продажи/', ['sales.qvd']],
    ['остатки', ['stock.qvd']],
    // The display name of a desktop creator is the file name without .qvf.
    ['sales report', ['sales.qvd']],
    ['apps\\sales', ['sales.qvd']],
    ['nothing', []],
  ])('%j finds %j', (search, names) => {
    expect(searchEntries(catalog, search, []).map((e) => e.fileName)).toEqual(names);
  });

  it('finds a friendly name, and never a search that spans two texts', () => {
    const aliases = [{ id: '1', link: 'C:\\Apps\\Sales Report.qvf', name: 'Витрина продаж' }];
    expect(searchEntries(catalog, 'витрина', aliases).map((e) => e.fileName)).toEqual(['sales.qvd']);
    expect(searchEntries(catalog, 'qvd\u0000продажи', aliases)).toEqual([]);
  });
});

describe('listed result order', () => {
  const catalog = [
    entry({ fileName: 'b.qvd', fileSize: 5, rowCount: 9, createUtcTime: '2024-01-02 00:00:00' }),
    entry({ fileName: 'a.qvd', fileSize: 7, rowCount: 9, createUtcTime: null }),
    entry({ fileName: 'ё.qvd', fileSize: 7, rowCount: 1, createUtcTime: '2024-05-01 00:00:00' }),
    entry({ fileName: 'е.qvd', fileSize: 1, rowCount: 2, createUtcTime: '2023-05-01 00:00:00' }),
  ];
  it.each([
    // Russian collation puts Cyrillic before Latin.
    ['name', ['е.qvd', 'ё.qvd', 'a.qvd', 'b.qvd']],
    ['size', ['a.qvd', 'ё.qvd', 'b.qvd', 'е.qvd']],
    ['rows', ['b.qvd', 'a.qvd', 'е.qvd', 'ё.qvd']],
    ['created', ['ё.qvd', 'b.qvd', 'е.qvd', 'a.qvd']],
  ] as const)('%s', (sort, names) => {
    expect(listedResult(catalog, 'all', sort, new Set(), 0).map((e) => e.fileName)).toEqual(names);
  });
});

describe('catalogue figures', () => {
  it('sums rows and sizes and counts distinct creators and folders', () => {
    const totals = catalogTotals([
      entry({ folder: '', creatorDoc: 'X' }),
      entry({ folder: 'a', creatorDoc: ' X' }),
      entry({ folder: 'a', creatorDoc: '' }),
      entry({ folder: 'a/b', creatorDoc: null, rowCount: 5, fileSize: 100 }),
    ]);
    expect(totals).toEqual({ qvds: 4, rows: 8, bytes: 130, applications: 2, folders: 3 });
  });

  it.each([
    [0, 0, 0],
    [3, 1, 33],
    [8, 1, 13],
    [400, 2, 1],
    [5, 7, 100],
  ])('%i discovered, %i processed → %i %%', (discoveredQvds, processedQvds, percent) => {
    expect(scanPercent({ discoveredQvds, processedQvds })).toBe(percent);
  });

  it('makes scan ids from the time and a random fraction', () => {
    expect(newCatalogScanId(1700000000123, 0.5)).toBe('catalog-1700000000123-i');
    expect(newCatalogScanId()).toMatch(/^catalog-\d+-[0-9a-z]+$/);
  });
});

describe('validSelection', () => {
  const catalog = { qvds: [entry({ fileName: 'a.qvd' }), entry({ fileName: 'b.qvd' })] } as CatalogResult;
  it('drops paths the catalogue no longer holds', () => {
    expect([...validSelection(new Set(['/root/a.qvd', '/root/gone.qvd']), catalog)]).toEqual(['/root/a.qvd']);
  });
  it('keeps the same set when nothing had to go', () => {
    const selected = new Set(['/root/b.qvd']);
    expect(validSelection(selected, catalog)).toBe(selected);
  });
});
