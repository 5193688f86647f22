import type { DropFlow } from '../dropFlow';
import { TEXT } from '../messages';
import { countsLine } from './DocumentSummary';
import { FolderIcon } from './icons';

interface DropOverlayProps {
  flow: DropFlow;
  busy: boolean;
  onClose: () => void;
}

export function DropOverlay({ flow, busy, onClose }: DropOverlayProps) {
  return (
    <div className={`drop-overlay ${flow.stage}`}>
      {flow.stage === 'dragging' && (
        <div className="drop-card compact">
          <FolderIcon size={30} />
          <strong>{TEXT.dropHere}</strong>
          <span>{TEXT.dropHint}</span>
        </div>
      )}
      {flow.stage === 'opening' && (
        <div className="drop-card compact">
          <span className="spinner" aria-hidden="true" />
          <strong>{TEXT.readingHeader}</strong>
          <span className="drop-file-name" title={flow.fileName}>
            {flow.fileName}
          </span>
        </div>
      )}
      {flow.stage === 'ready' && (
        <div className="drop-card result">
          <button type="button" className="drop-close" title={TEXT.close} aria-label={TEXT.close} disabled={busy} onClick={onClose}>
            ×
          </button>
          <span className="drop-check">✓</span>
          <small>{TEXT.openedHeading}</small>
          <h2>{flow.metadata.fileName}</h2>
          <p>{countsLine(flow.metadata)}</p>
        </div>
      )}
    </div>
  );
}
