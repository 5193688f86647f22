// Number and size texts shown everywhere on the page, in the Russian locale.

const countFormat = new Intl.NumberFormat('ru-RU');
const wholeFormat = new Intl.NumberFormat('ru-RU', { maximumFractionDigits: 0 });
const oneDecimalFormat = new Intl.NumberFormat('ru-RU', { maximumFractionDigits: 1 });

export function formatCount(value: number): string {
  return countFormat.format(value);
}

export const BYTE_UNITS = ['Б', 'КБ', 'МБ', 'ГБ', 'ТБ'] as const;

/**
 * A byte count in the largest unit that keeps the value under 1024 (bytes
 * whole, larger units with at most one decimal). `units` lets a screen stop
 * at a smaller largest unit.
 */
export function formatBytes(bytes: number, units: readonly string[] = BYTE_UNITS): string {
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const format = unit === 0 ? wholeFormat : oneDecimalFormat;
  return `${format.format(value)} ${units[unit]}`;
}

/** The forms of a noun after a count: one (1, 21), few (2–4, 22) and many (5, 11, 0). */
export type NounForms = readonly [one: string, few: string, many: string];

const pluralRules = new Intl.PluralRules('ru');

/** The noun's form for `count`; a fraction takes the "few" form ("1,5 строки"). */
export function pluralForm(count: number, forms: NounForms): string {
  switch (pluralRules.select(count)) {
    case 'one':
      return forms[0];
    case 'many':
      return forms[2];
    default:
      return forms[1];
  }
}

/** "1 строка", "3 строки", "1 000 строк". */
export function countOf(count: number, forms: NounForms): string {
  return `${formatCount(count)} ${pluralForm(count, forms)}`;
}

export const ROWS: NounForms = ['строка', 'строки', 'строк'];
export const FIELDS: NounForms = ['поле', 'поля', 'полей'];
export const FOLDERS: NounForms = ['папка', 'папки', 'папок'];
export const APPLICATIONS: NounForms = ['приложение', 'приложения', 'приложений'];
