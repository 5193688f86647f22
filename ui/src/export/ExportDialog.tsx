import { useId } from 'react';
import {
  EXPORT_TEXT,
  exportPlanText,
  progressPercent,
  progressText,
  type CsvSeparator,
  type ExportChoice,
  type ExportFormat,
} from './exportFlow';
import type { ExportState } from './useExport';
import { useEscape } from '../core/useTasks';
import { CloseIcon, FolderIcon } from '../core/icons';

interface ExportDialogProps {
  state: ExportState;
  rows: number;
  fields: number;
  onChoose: (choice: ExportChoice) => void;
  onStart: () => void;
  onCancel: () => void;
  onClose: () => void;
}

const FORMATS: ExportFormat[] = ['csv', 'xlsx', 'qvd'];
const SEPARATORS: CsvSeparator[] = [';', ',', '\t'];

/** The small dialog of the data toolbar's "Экспорт": format, CSV options, what will be written, progress. */
export function ExportDialog({ state, rows, fields, onChoose, onStart, onCancel, onClose }: ExportDialogProps) {
  const titleId = useId();
  const { choice } = state;
  const running = state.taskId !== null;
  // Esc closes the dialog while nothing runs; a running export keeps it.
  useEscape(onClose, !running);
  return (
    <div className="export-backdrop">
      <div className="export-dialog" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <div className="export-dialog-head">
          <h2 id={titleId}>{EXPORT_TEXT.title}</h2>
          <button type="button" className="icon-button" aria-label={EXPORT_TEXT.cancelDialog} disabled={running} onClick={onClose}>
            <CloseIcon size={16} />
          </button>
        </div>
        <fieldset className="export-formats" disabled={running}>
          <legend>{EXPORT_TEXT.format}</legend>
          {FORMATS.map((format) => (
            <label key={format} className={choice.format === format ? 'export-format selected' : 'export-format'}>
              <input type="radio" name="export-format" checked={choice.format === format} onChange={() => onChoose({ ...choice, format })} />
              {EXPORT_TEXT.formats[format]}
            </label>
          ))}
        </fieldset>
        {choice.format === 'csv' && (
          <fieldset className="export-csv" disabled={running}>
            <label>
              {EXPORT_TEXT.separator}
              <select value={choice.separator} onChange={(e) => onChoose({ ...choice, separator: e.target.value as CsvSeparator })}>
                {SEPARATORS.map((s) => (
                  <option key={s} value={s}>
                    {EXPORT_TEXT.separators[s]}
                  </option>
                ))}
              </select>
            </label>
            <label className="export-bom">
              <input type="checkbox" checked={choice.bom} onChange={(e) => onChoose({ ...choice, bom: e.target.checked })} />
              {EXPORT_TEXT.bom}
            </label>
          </fieldset>
        )}
        <p className="export-plan">{exportPlanText(rows, fields)}</p>
        {state.problem !== null && (
          <p className="export-problem" role="alert">
            {state.problem}
          </p>
        )}
        {running ? (
          <div className="export-progress">
            <div className="export-progress-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={progressPercent(state.progress)}>
              <span style={{ width: `${progressPercent(state.progress)}%` }} />
            </div>
            <span className="export-progress-text">{progressText(state.progress)}</span>
            <button type="button" className="secondary-button" onClick={onCancel}>
              {EXPORT_TEXT.cancelTask}
            </button>
          </div>
        ) : (
          <div className="export-actions">
            <button type="button" className="secondary-button" onClick={onClose}>
              {EXPORT_TEXT.cancelDialog}
            </button>
            <button type="button" className="primary-button" onClick={onStart}>
              {EXPORT_TEXT.start}
            </button>
          </div>
        )}
      </div>
    </div>
  );
}

/** "Выгружено: …" with "Показать в папке", until dismissed. */
export function ExportNoticeBar({ text, onReveal, onDismiss }: { text: string; onReveal: () => void; onDismiss: () => void }) {
  return (
    <div className="export-notice" role="status">
      <span className="export-notice-text" title={text}>
        {text}
      </span>
      <button type="button" className="secondary-button" onClick={onReveal}>
        <FolderIcon size={16} />
        {EXPORT_TEXT.showInFolder}
      </button>
      <button type="button" className="icon-button" aria-label={EXPORT_TEXT.dismiss} onClick={onDismiss}>
        <CloseIcon size={16} />
      </button>
    </div>
  );
}
