import { describe, expect, it } from 'vitest';
import { showControls } from './bidi';

describe('showControls', () => {
  it.each([
    ['sales.qvd', 'sales.qvd'],
    ['\u202Eexe.vqd2.qvd', '⟨RLO⟩exe.vqd2.qvd'],
    ['a\u202A\u202B\u202C\u202Db', 'a⟨LRE⟩⟨RLE⟩⟨PDF⟩⟨LRO⟩b'],
    ['\u2066x\u2067y\u2068z\u2069', '⟨LRI⟩x⟨RLI⟩y⟨FSI⟩z⟨PDI⟩'],
    // Marks that do not reorder text, and right-to-left letters, stay as they are.
    ['\u200E\u200F\u061C שלום', '\u200E\u200F\u061C שלום'],
    ['', ''],
  ])('%j → %j', (text, shown) => {
    expect(showControls(text)).toBe(shown);
  });
});
