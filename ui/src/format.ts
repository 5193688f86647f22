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
