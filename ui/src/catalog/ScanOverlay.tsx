import { scanPercent } from './catalogInventory';
import { CATALOG_TEXT } from './catalogText';
import { formatCount } from '../core/format';
import { TASK_TEXT } from '../core/tasks';
import type { ScanProgress } from '../core/types';
import { useEscape } from '../core/useTasks';

// Covers the content area while a folder is scanned, with the core's latest
// figures and the way out (Esc as well).
export function ScanOverlay({ progress, onCancel }: { progress: ScanProgress | null; onCancel: () => void }) {
  useEscape(onCancel);
  const reading = progress?.stage === 'reading';
  const discovered = formatCount(progress?.discoveredQvds ?? 0);
  const percent = progress ? scanPercent(progress) : 0;
  return (
    <div className="catalog-scan-overlay" role="status" aria-live="polite">
      <div className="catalog-scan-card card">
        <span className="spinner" aria-hidden="true" />
        <span className="catalog-scan-label">{reading ? CATALOG_TEXT.scanReading : CATALOG_TEXT.scanDiscovering}</span>
        <h2>
          {reading
            ? CATALOG_TEXT.scanProcessed(formatCount(progress?.processedQvds ?? 0), discovered)
            : CATALOG_TEXT.scanFound(discovered)}
        </h2>
        <div
          className={`catalog-scan-progress${reading ? '' : ' indeterminate'}`}
          role="progressbar"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={reading ? percent : undefined}
        >
          <span className="catalog-scan-fill" style={reading ? { width: `${percent}%` } : undefined} />
        </div>
        <div className="catalog-scan-counts">
          <span>{CATALOG_TEXT.scanFolders(progress?.foldersScanned ?? 0)}</span>
          <span>{CATALOG_TEXT.scanIssues(progress?.issueCount ?? 0)}</span>
        </div>
        <dl className="catalog-scan-where">
          <div>
            <dt>{CATALOG_TEXT.scanRoot}</dt>
            <dd data-full-text={progress?.rootPath}>{progress?.rootPath}</dd>
          </div>
          <div>
            <dt>{CATALOG_TEXT.scanNow}</dt>
            <dd data-full-text={progress?.currentDirectory}>{progress?.currentDirectory}</dd>
          </div>
        </dl>
        <button type="button" className="secondary-button catalog-scan-cancel" title={TASK_TEXT.cancelHint} onClick={onCancel}>
          {TASK_TEXT.cancel}
        </button>
      </div>
    </div>
  );
}
