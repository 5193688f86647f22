// The stages of opening a file by dropping it on the window, kept apart from
// React so the transitions can be checked on their own.

import type { QvdSummary } from '../core/types';
import { fileNameOf, isQvdPath } from '../core/paths';

export type DropFlow =
  | { stage: 'dragging' }
  | { stage: 'opening'; fileName: string }
  | { stage: 'ready'; metadata: QvdSummary };

/** What the flow shows while something is dragged over the window. */
export function dropFlowOnDrag(flow: DropFlow | null, type: 'enter' | 'over' | 'leave'): DropFlow | null {
  if (type === 'leave') {
    return flow?.stage === 'dragging' ? null : flow;
  }
  // A file being opened or its result stays on screen under a new drag.
  return flow && flow.stage !== 'dragging' ? flow : { stage: 'dragging' };
}

export type DropAction =
  | { kind: 'open'; path: string; fileName: string }
  | { kind: 'scan'; path: string }
  | { kind: 'none' };

/**
 * A drop opens its first QVD file; without one, the first dropped path is
 * scanned as a folder (the core says what is wrong if it is not one).
 */
export function dropAction(paths: readonly string[]): DropAction {
  const qvd = paths.find(isQvdPath);
  if (qvd !== undefined) {
    return { kind: 'open', path: qvd, fileName: fileNameOf(qvd) };
  }
  if (paths.length > 0) {
    return { kind: 'scan', path: paths[0] };
  }
  return { kind: 'none' };
}
