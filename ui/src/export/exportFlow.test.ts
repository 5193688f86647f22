import { describe, expect, it } from 'vitest';
import {
  DEFAULT_EXPORT_CHOICE,
  exportArgs,
  exportNotice,
  exportPath,
  exportPlanText,
  exportRefusal,
  progressPercent,
  progressText,
} from './exportFlow';

// Counts are grouped with no-break spaces; the texts below are written with plain ones.
const plain = (text: string) => text.replace(/\u00a0/g, ' ');

describe('export flow', () => {
  it('says what will be written, with the right word forms', () => {
    expect(plain(exportPlanText(100_634, 7))).toBe('Будет выгружено 100 634 строки × 7 полей');
    expect(plain(exportPlanText(1, 1))).toBe('Будет выгружено 1 строка × 1 поле');
    expect(plain(exportPlanText(25, 3))).toBe('Будет выгружено 25 строк × 3 поля');
  });

  it('tells Excel’s limits before the save dialog, and only for Excel', () => {
    const excel = { ...DEFAULT_EXPORT_CHOICE, format: 'xlsx' as const };
    expect(exportRefusal(excel, 1_048_575, 16_384)).toBeNull();
    expect(exportRefusal(excel, 1_048_576, 1)).toBe(
      'Excel вмещает не более 1 048 575 строк данных; отберите строки фильтром или выберите CSV',
    );
    expect(exportRefusal(excel, 1, 16_385)).toMatch(/16 384 полей/);
    expect(exportRefusal(DEFAULT_EXPORT_CHOICE, 5_000_000, 20_000)).toBeNull();
    expect(exportRefusal(DEFAULT_EXPORT_CHOICE, 10, 0)).toMatch(/Нет видимых полей/);
  });

  it('proposes the source’s name with the format’s extension, never the source itself', () => {
    expect(exportPath('/data/Продажи.QVD', 'csv')).toBe('/data/Продажи.csv');
    expect(exportPath('/data/sales.qvd', 'xlsx')).toBe('/data/sales.xlsx');
    expect(exportPath('/data/sales.qvd', 'qvd')).toBe('/data/sales.export.qvd');
  });

  it('sends CSV options only for CSV', () => {
    expect(exportArgs('/o.csv', { format: 'csv', separator: '\t', bom: false }, [2, 0], 't')).toEqual({
      path: '/o.csv',
      format: 'csv',
      fieldIndices: [2, 0],
      csv: { separator: '\t', bom: false },
      taskId: 't',
    });
    expect(exportArgs('/o.qvd', { format: 'qvd', separator: ';', bom: true }, [0], 't')).toEqual({
      path: '/o.qvd',
      format: 'qvd',
      fieldIndices: [0],
      taskId: 't',
    });
  });

  it('tells the result and the cells Excel cut', () => {
    const summary = { path: '/d/a.csv', format: 'csv' as const, rows: 1000, fields: 2, bytes: 10 };
    expect(plain(exportNotice(summary, 'a.csv'))).toBe('Выгружено: a.csv · 1 000 строк');
    expect(plain(exportNotice({ ...summary, format: 'xlsx', rows: 1, truncatedCells: 2 }, 'a.xlsx'))).toBe(
      'Выгружено: a.xlsx · 1 строка · 2 ячейки обрезаны до 32 767 символов',
    );
  });

  it('shows progress as a share of the rows', () => {
    expect(progressPercent(null)).toBe(0);
    expect(progressPercent({ taskId: 't', phase: 'writing', done: 50, total: 200 })).toBe(25);
    expect(progressPercent({ taskId: 't', phase: 'writing', done: 0, total: 0 })).toBe(0);
    expect(plain(progressText({ taskId: 't', phase: 'writing', done: 12_000, total: 100_634 }))).toBe('12 000 из 100 634 строки');
    // Values and records read first are bytes, not rows.
    expect(progressText({ taskId: 't', phase: 'symbols', done: 4_096, total: 60_000 })).toBe('Чтение значений полей…');
    expect(progressText({ taskId: 't', phase: 'records', done: 3_000, total: 12_000 })).toBe('Чтение строк… 25 %');
  });
});
