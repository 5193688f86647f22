import type { DropFlow } from './dropFlow';
import { TEXT } from '../core/messages';
import { useEscape } from '../core/useTasks';
import { countsLine } from '../viewer';
import { FolderIcon } from '../core/icons';
import { showControls } from '../core/bidi';
import { Name } from '../core/Name';

interface DropOverlayProps {
  flow: DropFlow;
  busy: boolean;
  onClose: () => void;
  onFullLoad: () => void;
  onConfigure: () => void;
}

export function DropOverlay({ flow, busy, onClose, onFullLoad, onConfigure }: DropOverlayProps) {
  // Esc closes the load choice as its close button does.
  const closable = flow.stage === 'ready' && !busy;
  useEscape(onClose, closable);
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
          <span className="drop-file-name" data-full-text={showControls(flow.fileName)}>
            <Name text={flow.fileName} />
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
          <h2>
            <Name text={flow.metadata.fileName} />
          </h2>
          <p>
            <Name text={countsLine(flow.metadata)} />
          </p>
          <div className="drop-actions">
            <button type="button" className="choice-card" disabled={busy} onClick={onFullLoad}>
              <strong>{TEXT.loadFully}</strong>
              <span>{TEXT.dropFullLoadText}</span>
              <em>{TEXT.continueArrow}</em>
            </button>
            <button type="button" className="choice-card accent" disabled={busy} onClick={onConfigure}>
              <strong>{TEXT.configureLoad}</strong>
              <span>{TEXT.dropConfigureText}</span>
              <em>{TEXT.configureArrow}</em>
            </button>
          </div>
          {busy && (
            <p className="drop-busy">
              <span className="spinner small" aria-hidden="true" />
              {TEXT.preparingData}
            </p>
          )}
        </div>
      )}
    </div>
  );
}
