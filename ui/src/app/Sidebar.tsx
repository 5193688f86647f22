import type { CatalogView } from '../catalog';
import { formatBytes, formatCount } from '../core/format';
import { TEXT } from '../core/messages';
import type { CatalogResult, QvdSummary } from '../core/types';
import { matchingFields } from '../viewer';
import { CatalogNav } from '../catalog';
import { BarsIcon, SearchIcon } from '../core/icons';
import { showControls } from '../core/bidi';
import { Name } from '../core/Name';
import { WindowedList } from '../core/WindowedList';

// A row of the field list: its height, as the style sheet draws it.
const FIELD_ROW_PITCH = 34;

interface SidebarProps {
  summary: QvdSummary | null;
  catalog: CatalogResult | null;
  catalogView: CatalogView;
  onCatalogViewChange: (view: CatalogView) => void;
  fieldSearch: string;
  hiddenFields: ReadonlySet<number>;
  onFieldSearchChange: (text: string) => void;
  onToggleField: (index: number) => void;
  /** Opens a field's profile. */
  onProfile: (index: number) => void;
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

function FieldSidebar({ summary, fieldSearch, hiddenFields, onFieldSearchChange, onToggleField, onProfile }: SidebarProps) {
  const fields = summary ? matchingFields(summary.fields, fieldSearch) : [];
  return (
    <aside className="sidebar">
      <div className="section-title">
        <span>{TEXT.fieldsTitle}</span>
        {summary && <span className="pill">{formatCount(summary.fieldCount)}</span>}
      </div>
      <label className="search-field search-box">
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
      <WindowedList
        className="field-list"
        items={fields}
        pitch={FIELD_ROW_PITCH}
        itemKey={(field) => field.index}
        renderItem={(field) => (
          <label className="field-row">
            <input type="checkbox" checked={!hiddenFields.has(field.index)} onChange={() => onToggleField(field.index)} />
            <span className="field-name" data-full-text={showControls(field.name)}>
              <Name text={field.name} />
            </span>
            <span className="field-cardinality" title={TEXT.distinctValues}>
              {formatCount(field.symbolCount)}
            </span>
            <button
              type="button"
              className="field-profile-button"
              title={TEXT.fieldProfile}
              aria-label={`${TEXT.fieldProfile}: ${showControls(field.name)}`}
              onClick={(event) => {
                // Inside the row's label: the click must not tick the box.
                event.preventDefault();
                onProfile(field.index);
              }}
            >
              <BarsIcon size={14} />
            </button>
          </label>
        )}
      />
      {!summary && <p className="sidebar-hint">{TEXT.sidebarHint}</p>}
      {summary && (
        <dl className="file-stats">
          <div>
            <dt>{TEXT.statTable}</dt>
            <dd data-full-text={summary.tableName}>{summary.tableName === '' ? '—' : summary.tableName}</dd>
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
