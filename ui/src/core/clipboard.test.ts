import { afterEach, describe, expect, it, vi } from 'vitest';
import { copyText } from './clipboard';

afterEach(() => {
  vi.unstubAllGlobals();
});

// Just enough of a document for the text-area fallback.
function fakeDocument(copyResult: boolean) {
  const areas: { value: string; style: Record<string, string>; removed: boolean; selected: boolean }[] = [];
  const doc = {
    execCommand: vi.fn((command: string) => command === 'copy' && copyResult && areas.at(-1)?.selected === true),
    createElement: () => {
      const area = {
        value: '',
        style: {} as Record<string, string>,
        removed: false,
        selected: false,
        setAttribute: () => {},
        focus: () => {},
        select: () => {
          area.selected = true;
        },
        remove: () => {
          area.removed = true;
        },
      };
      areas.push(area);
      return area;
    },
    body: { appendChild: () => {} },
  };
  return { doc, areas };
}

describe('copyText', () => {
  it.each([
    ['the clipboard takes it', { writeText: vi.fn(async () => {}) }, true, true, false],
    ['the clipboard refuses, the copy command works', { writeText: vi.fn(async () => Promise.reject(new Error('denied'))) }, true, true, true],
    ['no clipboard, the copy command works', undefined, true, true, true],
    ['no clipboard, the copy command fails', undefined, false, false, true],
  ])('%s', async (_, clipboard, copyResult, copied, usedFallback) => {
    vi.stubGlobal('navigator', { clipboard });
    const { doc, areas } = fakeDocument(copyResult);
    vi.stubGlobal('document', doc);
    await expect(copyText('COMMENT TABLE x WITH "y";')).resolves.toBe(copied);
    expect(areas.length > 0).toBe(usedFallback);
    for (const area of areas) {
      expect(area).toMatchObject({ value: 'COMMENT TABLE x WITH "y";', removed: true });
      expect(area.style).toMatchObject({ position: 'fixed', left: '-9999px', opacity: '0' });
    }
  });
});
