import { describe, expect, it } from 'vitest';
import { fakeStorage, throwingStorage } from './test-support/fakeStorage';
import { cellHoverTitle, fieldFormatsArg, readStoredFieldFormats, writeStoredFieldFormats } from './fieldFormats';

describe('field formats switch', () => {
  it('is on until turned off, and keeps its state', () => {
    const { storage } = fakeStorage();
    expect(readStoredFieldFormats(storage)).toBe(true);
    writeStoredFieldFormats(false, storage);
    expect(readStoredFieldFormats(storage)).toBe(false);
    writeStoredFieldFormats(true, storage);
    expect(readStoredFieldFormats(storage)).toBe(true);
    expect(readStoredFieldFormats(null)).toBe(true);
    expect(readStoredFieldFormats(throwingStorage)).toBe(true);
  });

  it('asks the core only when on', () => {
    expect(fieldFormatsArg(true)).toEqual({ fieldFormats: true });
    expect(fieldFormatsArg(false)).toEqual({});
  });

  it.each([
    [null, null, null],
    ['2023-05-01 12:00:00', null, '2023-05-01 12:00:00'],
    [null, '45047.5', '45047.5'],
    ['2023-05-01 12:00:00', '45047.5', '2023-05-01 12:00:00\n45047.5'],
  ])('hover title of cut %s and stored %s', (cut, stored, title) => {
    expect(cellHoverTitle(cut, stored)).toBe(title);
  });
});
