import { describe, expect, it } from 'vitest';
import { fittedWidth, keepWidth, MAX_COLUMN_WIDTH, MIN_COLUMN_WIDTH, widthOf, widthsOf } from './columnWidths';

describe('column widths', () => {
  const measure = (text: string) => text.length * 7;
  it.each([
    ['the widest cell', 'Id', ['a', 'абвгдежзик'], 90],
    ['the heading when it is wider', 'Длинное имя поля', ['1'], 142],
    ['no narrower than the least width', 'x', [''], MIN_COLUMN_WIDTH],
    ['no wider than the greatest width', 'x', ['x'.repeat(500)], MAX_COLUMN_WIDTH],
  ])('fit to %s', (_name, name, texts, width) => {
    expect(fittedWidth(name, texts, measure)).toBe(width);
  });
  it('keeps widths per file name, each field by its name', () => {
    keepWidth('a.qvd', 'Город', 300);
    keepWidth('a.qvd', 'Сумма', 10);
    expect(widthOf(widthsOf('a.qvd'), 'Город')).toBe(300);
    expect(widthOf(widthsOf('a.qvd'), 'Сумма')).toBe(MIN_COLUMN_WIDTH);
    expect(widthOf(widthsOf('b.qvd'), 'Город')).toBe(190);
  });
});
