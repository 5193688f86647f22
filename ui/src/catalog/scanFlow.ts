// A folder scan from the frame's side: which scan owns the progress overlay,
// and what happens to the open file and the catalogue when it ends. Kept
// apart from React so the order of events can be checked with fakes.

import { firstScanProgress, newCatalogScanId } from './catalogInventory';
import { isCancelled } from '../core/tasks';
import type { CatalogResult, ScanProgress } from '../core/types';

/** What a scan tells the frame; the frame's own state takes each of these. */
export type ScanAction =
  | { type: 'document-reset' }
  | { type: 'scan-started'; progress: ScanProgress }
  | { type: 'scan-succeeded'; catalog: CatalogResult }
  | { type: 'scan-failed'; message: string }
  | { type: 'scan-finished' };

export interface ScanDeps {
  scan: (path: string, scanId: string) => Promise<CatalogResult>;
  /** Stops the scan under `scanId`; the scan's answer follows. */
  cancel: (scanId: string) => Promise<void>;
  closeFile: () => Promise<void>;
  hasOpenFile: () => boolean;
  dispatch: (action: ScanAction) => void;
  messageOf: (reason: unknown) => string;
  newId?: () => string;
}

export interface ScanRunner {
  /** Scans `path`; resolves when this scan has ended, whatever its outcome. */
  start: (path: string) => Promise<void>;
  /** The scan whose progress events are shown, if any. */
  activeId: () => string | null;
  /** Stops the shown scan; the catalogue and any open file stay as they were. */
  cancel: () => void;
}

export function createScanRunner(deps: ScanDeps): ScanRunner {
  let active: string | null = null;
  const newId = deps.newId ?? (() => newCatalogScanId());
  return {
    activeId: () => active,
    cancel: () => {
      if (active !== null) void deps.cancel(active).catch(() => {});
    },
    start: async (path) => {
      const scanId = newId();
      active = scanId;
      deps.dispatch({ type: 'scan-started', progress: firstScanProgress(scanId, path) });
      try {
        const catalog = await deps.scan(path, scanId);
        // The new catalogue replaces the open file; a file that cannot be
        // closed keeps everything as it was.
        if (deps.hasOpenFile()) await deps.closeFile();
        deps.dispatch({ type: 'document-reset' });
        deps.dispatch({ type: 'scan-succeeded', catalog });
      } catch (reason) {
        const message = deps.messageOf(reason);
        if (!isCancelled(message)) deps.dispatch({ type: 'scan-failed', message });
      } finally {
        // A scan started meanwhile owns the overlay; this one leaves it alone.
        if (active === scanId) {
          active = null;
          deps.dispatch({ type: 'scan-finished' });
        }
      }
    },
  };
}
