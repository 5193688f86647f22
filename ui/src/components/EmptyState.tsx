import { TEXT } from '../messages';
import { FolderIcon, TableIcon } from './icons';

export function EmptyState({ busy, onOpenFile, onOpenFolder }: { busy: boolean; onOpenFile: () => void; onOpenFolder: () => void }) {
  return (
    <section className="empty-state">
      <div className="empty-state-tile">
        <TableIcon size={34} />
      </div>
      <h1>{TEXT.emptyHeading}</h1>
      <p>{TEXT.emptyText}</p>
      <div className="empty-state-actions">
        <button type="button" className="primary-button large" disabled={busy} onClick={onOpenFile}>
          <TableIcon size={18} />
          {TEXT.chooseQvd}
        </button>
        <button type="button" className="secondary-button large" disabled={busy} onClick={onOpenFolder}>
          <FolderIcon size={18} />
          {TEXT.chooseFolder}
        </button>
      </div>
      <p className="empty-state-note">{TEXT.emptyNote}</p>
    </section>
  );
}
