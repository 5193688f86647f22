import { formatCount } from '../format';
import { TEXT } from '../messages';
import type { CatalogResult } from '../types';

// A short card about the scanned folder until the catalogue screens take its place.
export function CatalogSummary({ catalog }: { catalog: CatalogResult }) {
  return (
    <section className="catalog-summary card">
      <h2>{catalog.rootName}</h2>
      <p>{TEXT.catalogCounts(formatCount(catalog.qvds.length), formatCount(catalog.folders.length), formatCount(catalog.issues.length))}</p>
    </section>
  );
}
