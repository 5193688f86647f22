import type { DocumentView } from './shellState';
import { TEXT } from '../core/messages';

export function ViewTabs({ view, dirty, onChange }: { view: DocumentView; dirty: boolean; onChange: (view: DocumentView) => void }) {
  const tab = (value: DocumentView, label: string, dot: boolean) => (
    <button
      type="button"
      role="tab"
      aria-selected={view === value}
      className={view === value ? 'active' : undefined}
      onClick={() => onChange(value)}
    >
      {label}
      {dot && <span className="dirty-dot" aria-label={TEXT.unsavedChanges} />}
    </button>
  );
  return (
    <div className="view-tabs" role="tablist">
      {tab('data', TEXT.dataTab, false)}
      {tab('metadata', TEXT.metadataTab, dirty)}
    </div>
  );
}
