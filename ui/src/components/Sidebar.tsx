import type { CatalogView } from '../catalogInventory';
import { formatBytes, formatCount } from '../format';
import { TEXT } from '../messages';
import type { CatalogResult, QvdSummary } from '../types';
import { matchingFields } from '../viewer';
import { CatalogNav } from './CatalogNav';
import { SearchIcon } from './icons';
import { showControls } from '../bidi';
import { Name } from './Name';

interface SidebarProps {
  summary: QvdSummary | null;
  catalog: CatalogResult | null;
  catalogView: CatalogView;
  onCatalogViewChange: (view: CatalogView) => void;
  fieldSearch: string;
  hiddenFields: ReadonlySet<number>;
  onFieldSearchChange: (text: string) => void;
  onToggleField: (index: number) => void;
}

// The open file's fields, to find them and to show or hide their columns,
// and the file's key figures below; with a catalogue and no file, the
// catalogue's views instead.
export function Sidebar(props: SidebarProps) {
  const { summary, catalog, catalogView, onCatalogViewChange } = props;
  if (catalog && !summary) {
    return (
      <aside className="sidebar">
        <CatalogNav catalog={catalog} view={catalogView} onViewChange={onCatalogViewChange} />
      </aside>
    );
  }
  return <FieldSidebar {...props} />;
}

function FieldSidebar({ summary, fieldSearch, hiddenFields, onFieldSearchChange, onToggleField }: SidebarProps) {
  const fields = summary ? matchingFields(summary.fields, fieldSearch) : [];
  return (
    <aside className="sidebar">
      <div className="section-title">
        <span>{TEXT.fieldsTitle}</span>
        {summary && <span className="pill">{formatCount(summary.fieldCount)}</span>}
      </div>
      <label className="search-box">
        <SearchIcon size={16} />
        <input
          type="search"
          placeholder={TEXT.findField}
          aria-label={TEXT.findField}
          value={fieldSearch}
          disabled={!summary}
          onChange={(e) => onFieldSearchChange(e.target.value)}
        />
      </label>
      <ul className="field-list">
        {fields.map((field) => (
          <li key={field.index}>
            <label className="field-row">
              <input type="checkbox" checked={!hiddenFields.has(field.index)} onChange={() => onToggleField(field.index)} />
              <span className="field-name" title={showControls(field.name)}>
                <Name text={field.name} />
              </span>
              <span className="field-cardinality" title={TEXT.distinctValues}>
                {formatCount(field.symbolCount)}
              </span>
            </label>
          </li>
        ))}
      </ul>
      {!summary && <p className="sidebar-hint">{TEXT.sidebarHint}</p>}
      {summary && (
        <dl className="file-stats">
          <div>
            <dt>{TEXT.statTable}</dt>
            <dd title={summary.tableName}>{summary.tableName === '' ? '—' : summary.tableName}</dd>
          </div>
          <div>
            <dt>{TEXT.statRows}</dt>
            <dd>{formatCount(summary.rowCount)}</dd>
          </div>
          <div>
            <dt>{TEXT.statHeader}</dt>
            <dd>{formatBytes(summary.headerSize)}</dd>
          </div>
          <div>
            <dt>{TEXT.statSize}</dt>
            <dd>{formatBytes(summary.fileSize)}</dd>
          </div>
        </dl>
      )}
    </aside>
  );
}
