// Export of the current result: the choices of the export dialog, what
// they will write, the limits Excel sets, and the texts around it.

import type { DialogFilter } from '../core/host';
import { TASK_TEXT, type TaskProgress } from '../core/tasks';
import { countOf, FIELDS, formatCount, pluralForm, ROWS, type NounForms } from '../core/format';

export type ExportFormat = 'csv' | 'xlsx' | 'qvd';
export type CsvSeparator = ';' | ',' | '\t';

export interface ExportChoice {
  format: ExportFormat;
  separator: CsvSeparator;
  bom: boolean;
}

/** CSV with ";" and a BOM, as Excel expects it in Russian settings. */
export const DEFAULT_EXPORT_CHOICE: ExportChoice = { format: 'csv', separator: ';', bom: true };

export interface ExportSummary {
  path: string;
  format: ExportFormat;
  rows: number;
  fields: number;
  bytes: number;
  /** Left out when no text was cut to fit an Excel cell. */
  truncatedCells?: number;
}

export const EXCEL_MAX_DATA_ROWS = 1_048_575;
export const EXCEL_MAX_FIELDS = 16_384;

const CELLS: NounForms = ['ячейка', 'ячейки', 'ячеек'];

export const EXPORT_TEXT = {
  button: 'Экспорт',
  title: 'Экспорт результата',
  format: 'Формат',
  formats: { csv: 'CSV', xlsx: 'Excel', qvd: 'QVD' } as Record<ExportFormat, string>,
  separator: 'Разделитель',
  separators: { ';': 'Точка с запятой (;)', ',': 'Запятая (,)', '\t': 'Табуляция' } as Record<CsvSeparator, string>,
  bom: 'Метка BOM (для Excel)',
  start: 'Выгрузить…',
  cancelDialog: 'Отмена',
  cancelTask: 'Отменить',
  writing: 'Выгружаю…',
  readingRows: (percent: number) => `Чтение строк… ${percent} %`,
  showInFolder: 'Показать в папке',
  dismiss: 'Закрыть',
  filterName: { csv: 'CSV', xlsx: 'Книга Excel', qvd: 'QlikView Data' } as Record<ExportFormat, string>,
  excelRows: 'Excel вмещает не более 1 048 575 строк данных; отберите строки фильтром или выберите CSV',
  excelFields: 'Excel вмещает не более 16 384 полей; скройте лишние поля',
  noFields: 'Нет видимых полей для выгрузки: покажите хотя бы одно поле',
};

/** "Будет выгружено 100 634 строки × 7 полей". */
export function exportPlanText(rows: number, fields: number): string {
  return `Будет выгружено ${countOf(rows, ROWS)} × ${countOf(fields, FIELDS)}`;
}

/** Why the choice cannot be written, told before the save dialog; null when it can. */
export function exportRefusal(choice: ExportChoice, rows: number, fields: number): string | null {
  if (fields === 0) return EXPORT_TEXT.noFields;
  if (choice.format !== 'xlsx') return null;
  if (rows > EXCEL_MAX_DATA_ROWS) return EXPORT_TEXT.excelRows;
  if (fields > EXCEL_MAX_FIELDS) return EXPORT_TEXT.excelFields;
  return null;
}

const QVD_ENDING = /\.qvd$/i;

/**
 * The file name offered by the save dialog: the source's, with the format's
 * extension; a QVD gets ".export.qvd", so it never names the source itself.
 */
export function exportPath(sourcePath: string, format: ExportFormat): string {
  const stem = QVD_ENDING.test(sourcePath) ? sourcePath.replace(QVD_ENDING, '') : sourcePath;
  return format === 'qvd' ? `${stem}.export.qvd` : `${stem}.${format}`;
}

export function exportFilters(format: ExportFormat): DialogFilter[] {
  return [{ name: EXPORT_TEXT.filterName[format], extensions: [format] }];
}

/** The arguments of export_result; csv only for CSV. */
export function exportArgs(path: string, choice: ExportChoice, fieldIndices: number[], taskId: string): Record<string, unknown> {
  const args: Record<string, unknown> = { path, format: choice.format, fieldIndices };
  if (choice.format === 'csv') args.csv = { separator: choice.separator, bom: choice.bom };
  args.taskId = taskId;
  return args;
}

/** "Выгружено: продажи.csv · 1 000 строк", and how many cells Excel made shorter. */
export function exportNotice(summary: ExportSummary, fileName: string): string {
  let text = `Выгружено: ${fileName} · ${countOf(summary.rows, ROWS)}`;
  if (summary.truncatedCells) {
    const cut = pluralForm(summary.truncatedCells, ['обрезана', 'обрезаны', 'обрезано']);
    text += ` · ${countOf(summary.truncatedCells, CELLS)} ${cut} до 32 767 символов`;
  }
  return text;
}

/** The share done as a percentage, 0 to 100; 0 while the total is unknown. */
export function progressPercent(progress: TaskProgress | null): number {
  if (!progress || progress.total <= 0) return 0;
  return Math.min(100, Math.round((progress.done / progress.total) * 100));
}

/** "12 000 из 100 634 строк"; before the rows, the fields' values that are not read yet. */
export function progressText(progress: TaskProgress | null): string {
  if (!progress) return EXPORT_TEXT.writing;
  if (progress.phase === 'symbols') return TASK_TEXT.readingValues([]);
  if (progress.phase === 'records') return EXPORT_TEXT.readingRows(progressPercent(progress));
  return `${formatCount(progress.done)} из ${countOf(progress.total, ROWS)}`;
}
