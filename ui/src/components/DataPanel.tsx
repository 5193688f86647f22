import { memo, useMemo } from 'react';
import { formatCount } from '../format';
import { TEXT } from '../messages';
import type { CellValue, FieldSummary, QueryStatus, QvdSummary, RowsPage, ValueFilter } from '../types';
import { canPageNext, canPagePrevious, filterOf, queryBadges, rangeText } from '../viewer';
import { ColumnFilter } from './ColumnFilter';
import { ChevronLeftIcon, ChevronRightIcon, TableIcon } from './icons';

interface DataPanelProps {
  summary: QvdSummary;
  page: RowsPage | null;
  queryStatus: QueryStatus | null;
  hiddenFields: ReadonlySet<number>;
  valueFilters: ValueFilter[];
  busy: boolean;
  loading: boolean;
  onPrevious: () => void;
  onNext: () => void;
  onColumnFilter: (fieldIndex: number, filter: ValueFilter | null) => Promise<boolean>;
}

function cellClass(cell: CellValue | undefined): string | undefined {
  if (!cell) return undefined;
  if (cell.kind === 'null') return 'null-cell';
  if (cell.kind === 'integer' || cell.kind === 'number') return 'number-cell';
  return undefined;
}

// The body is the costly part (up to 250 rows × every field), so it renders
// again only when the page or the visible fields change, not on every state
// change of the frame around it.
const GridBody = memo(function GridBody({ page, fields }: { page: RowsPage; fields: FieldSummary[] }) {
  return (
    <tbody>
      {page.rows.map((row, position) => (
        <tr key={page.offset + position}>
          <th scope="row" className="row-number">
            {formatCount(page.offset + position + 1)}
          </th>
          {fields.map((field) => {
            const cell = row[field.index];
            const text = cell ? (cell.kind === 'null' ? TEXT.nullCell : cell.display) : '';
            return (
              <td key={field.index} className={cellClass(cell)} title={cell?.display}>
                {text}
              </td>
            );
          })}
        </tr>
      ))}
    </tbody>
  );
});

export function DataPanel(props: DataPanelProps) {
  const { summary, page, queryStatus, hiddenFields, valueFilters, busy, loading } = props;
  const fields = useMemo(() => summary.fields.filter((f) => !hiddenFields.has(f.index)), [summary, hiddenFields]);
  return (
    <section className="data-panel">
      <div className="data-toolbar">
        <div className="data-toolbar-info">
          <TableIcon size={18} />
          <strong>{TEXT.dataTitle}</strong>
          <span className="data-field-count">{TEXT.visibleOfFields(fields.length, summary.fieldCount)}</span>
          {queryBadges(queryStatus, summary).map((badge) => (
            <span key={badge.className} className={badge.className}>
              {badge.text}
            </span>
          ))}
        </div>
        <div className="pagination">
          <span className="page-range">{rangeText(page)}</span>
          <div className="page-buttons">
            <button
              type="button"
              title={TEXT.previousPage}
              aria-label={TEXT.previousPage}
              disabled={!canPagePrevious(page, busy)}
              onClick={props.onPrevious}
            >
              <ChevronLeftIcon size={16} />
            </button>
            <button type="button" title={TEXT.nextPage} aria-label={TEXT.nextPage} disabled={!canPageNext(page, busy)} onClick={props.onNext}>
              <ChevronRightIcon size={16} />
            </button>
          </div>
        </div>
      </div>
      <div className={loading ? 'table-viewport loading' : 'table-viewport'}>
        <table className="data-grid">
          <colgroup>
            <col className="row-number-column" />
            {fields.map((field) => (
              <col key={field.index} className="data-column" />
            ))}
          </colgroup>
          <thead>
            <tr>
              <th scope="col" className="row-number">
                #
              </th>
              {fields.map((field) => (
                <th scope="col" key={field.index}>
                  <ColumnFilter
                    fieldIndex={field.index}
                    name={field.name}
                    filter={filterOf(valueFilters, field.index)}
                    disabled={busy}
                    onApply={(filter) => props.onColumnFilter(field.index, filter)}
                  />
                </th>
              ))}
            </tr>
          </thead>
          {page && <GridBody page={page} fields={fields} />}
        </table>
        {page && page.rows.length === 0 && !loading && <p className="no-rows">{TEXT.noRows}</p>}
        {loading && (
          <div className="table-loader">
            <span className="spinner small" aria-hidden="true" />
            {TEXT.loadingRows}
          </div>
        )}
      </div>
    </section>
  );
}
