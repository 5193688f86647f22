import { describe, expect, it } from 'vitest';
import { freshCatalogView, recallCatalogView, rememberCatalogView } from './catalogViewMemory';

describe('catalogue view memory', () => {
  it('gives back what was left in the same catalogue, and fresh settings in another', () => {
    const left = { ...freshCatalogView(), search: 'orders', filter: 'stale' as const, sort: 'size' as const, mapLevel: 'exact' as const, scrollTops: { folders: 420 } };
    rememberCatalogView('/data/a', left);
    expect(recallCatalogView('/data/a')).toEqual(left);
    expect(recallCatalogView('/data/b')).toEqual(freshCatalogView());
  });
});
