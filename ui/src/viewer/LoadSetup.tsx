import { TEXT } from '../core/messages';
import type { QvdSummary, ValueFilter } from '../core/types';
import { filterOf, strategyNotice } from './viewer';
import { ColumnFilter } from './ColumnFilter';
import { showControls } from '../core/bidi';
import { Name } from '../core/Name';
import { WindowedList } from '../core/WindowedList';

/** How the setup before the first load shows itself: the choice of a strategy, or the field filters. */
export type LoadSetupMode = 'choice' | 'filters';

// A row of the field list: its height, as the style sheet draws it.
const LOAD_FIELD_ROW_PITCH = 41;

interface LoadSetupProps {
  metadata: QvdSummary;
  /** Opens a field's profile, counted over the whole file before the first load. */
  onProfile: (fieldIndex: number) => void;
  mode: LoadSetupMode;
  busy: boolean;
  rowLimit: string;
  selectedFields: ReadonlySet<number>;
  valueFilters: ValueFilter[];
  onModeChange: (mode: LoadSetupMode) => void;
  onRowLimitChange: (text: string) => void;
  onToggleField: (index: number) => void;
  onSelectAllFields: (all: boolean) => void;
  onValueFilterChange: (fieldIndex: number, filter: ValueFilter | null) => void;
  onFullLoad: () => void;
  onApply: () => void;
}

// Nothing of the data is read until the user says how: everything, or a
// row limit, chosen columns and value filters.
export function LoadSetup(props: LoadSetupProps) {
  return props.mode === 'choice' ? <LoadChoice {...props} /> : <FilterSetup {...props} />;
}

function LoadChoice({ metadata, busy, onFullLoad, onModeChange }: LoadSetupProps) {
  return (
    <section className="load-setup load-choice">
      <div className="load-heading">
        <small>{TEXT.qvdOpened}</small>
        <h2>{TEXT.howToLoad}</h2>
        <p>{TEXT.howToLoadText}</p>
      </div>
      <div className="load-choice-cards">
        <button type="button" className="choice-card" disabled={busy} onClick={onFullLoad}>
          <strong>{TEXT.loadFully}</strong>
          <span>{TEXT.loadFullyText(metadata.rowCount)}</span>
          <em>{TEXT.continueArrow}</em>
        </button>
        <button type="button" className="choice-card accent" disabled={busy} onClick={() => onModeChange('filters')}>
          <strong>{TEXT.configureLoad}</strong>
          <span>{TEXT.configureLoadText}</span>
          <em>{TEXT.configureArrow}</em>
        </button>
      </div>
    </section>
  );
}

function FilterSetup(props: LoadSetupProps) {
  const { metadata, busy, rowLimit, selectedFields, valueFilters } = props;
  const notice = strategyNotice(valueFilters, metadata);
  return (
    <section className="load-setup filter-setup">
      <header className="filter-setup-header">
        <div>
          <small>{TEXT.setupLabel}</small>
          <h2>{TEXT.setupTitle}</h2>
          <p>{TEXT.setupText}</p>
        </div>
        <div className="filter-setup-actions">
          <button type="button" className="secondary-button" disabled={busy} onClick={() => props.onModeChange('choice')}>
            {TEXT.back}
          </button>
          <button type="button" className="primary-button" disabled={busy} onClick={props.onApply}>
            {busy ? TEXT.applying : TEXT.apply}
          </button>
        </div>
      </header>
      <div className="filter-setup-body">
        {notice && (
          <div className={`filter-strategy ${notice.kind}`}>
            <strong>{notice.title}</strong>
            <span>{notice.text}</span>
          </div>
        )}
        <div className="filter-card row-limit-card card">
          <div>
            <h3>{TEXT.rowCountTitle}</h3>
            <p>{TEXT.rowCountHint}</p>
          </div>
          <label>
            <span>{TEXT.maxRows}</span>
            <input
              type="number"
              min={1}
              max={metadata.rowCount > 0 ? metadata.rowCount : undefined}
              step={1}
              placeholder={TEXT.allRows}
              value={rowLimit}
              onChange={(e) => props.onRowLimitChange(e.target.value)}
            />
          </label>
        </div>
        <div className="filter-card card">
          <div className="filter-card-head">
            <div>
              <h3>{TEXT.resultFields}</h3>
              <p>{TEXT.selectedOf(selectedFields.size, metadata.fieldCount)}</p>
            </div>
            <div className="filter-card-buttons">
              <button type="button" className="secondary-button small" onClick={() => props.onSelectAllFields(true)}>
                {TEXT.selectAll}
              </button>
              <button type="button" className="secondary-button small" onClick={() => props.onSelectAllFields(false)}>
                {TEXT.clearAll}
              </button>
            </div>
          </div>
          <WindowedList
            className="load-field-list"
            items={metadata.fields}
            pitch={LOAD_FIELD_ROW_PITCH}
            itemKey={(field) => field.index}
            renderItem={(field) => (
              <div className="load-field-row">
                <input
                  type="checkbox"
                  title={TEXT.showField}
                  aria-label={`${TEXT.showField}: ${showControls(field.name)}`}
                  checked={selectedFields.has(field.index)}
                  onChange={() => props.onToggleField(field.index)}
                />
                <span className="load-field-name" data-full-text={showControls(field.name)}>
                  <Name text={field.name} />
                </span>
                <ColumnFilter
                  variant="load"
                  onProfile={() => props.onProfile(field.index)}
                  fieldIndex={field.index}
                  name={field.name}
                  filter={filterOf(valueFilters, field.index)}
                  disabled={busy}
                  onApply={async (filter) => {
                    props.onValueFilterChange(field.index, filter);
                    return true;
                  }}
                />
              </div>
            )}
          />
        </div>
      </div>
    </section>
  );
}
