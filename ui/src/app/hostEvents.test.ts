import { describe, expect, it } from 'vitest';
import type { DragDropEvent, Unlisten } from '../core/host';
import { TEXT } from '../core/messages';
import type { QvdSummary, ScanProgress } from '../core/types';
import { dragDropped, scanProgressed, subscribeHostEvents, type HostEventDeps } from './hostEvents';
import { initialShellState, shellReducer, type ShellAction } from './shellState';

/** The events over fakes; `log` holds the drop stages and what else reached the frame, in order. */
function host(opened: QvdSummary | null = { path: '/d/a.qvd', fileName: 'a.qvd' } as QvdSummary) {
  const log: string[] = [];
  const current = { current: initialShellState };
  const deps: HostEventDeps = {
    current,
    dispatch: (action: ShellAction) => {
      current.current = shellReducer(current.current, action);
      if (action.type === 'drop-flow-set') log.push(`drop ${action.flow?.stage ?? 'none'}`);
      else log.push(action.type);
    },
    setError: (message) => log.push(`error ${message}`),
    openFile: async (path) => (log.push(`open ${path}`), opened),
    scanFolder: async (path) => void log.push(`scan ${path}`),
    activeScanId: () => 's2',
  };
  return { deps, log, current };
}

const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('files dragged over the window and dropped', () => {
  it('shows the drop while dragging and keeps it through moves, then hides it when the drag leaves', () => {
    const h = host();
    for (const type of ['enter', 'over', 'leave'] as const) dragDropped(h.deps, { type, paths: [] } as DragDropEvent);
    expect(h.log).toEqual(['drop dragging', 'drop dragging', 'drop none']);
  });

  it.each([
    ['a QVD file opens and shows its summary', ['/d/notes.txt', '/d/a.qvd'], null, ['drop opening', 'open /d/a.qvd', 'drop ready']],
    ['a file that fails to open clears the drop', ['/d/a.qvd'], 'fails', ['drop opening', 'open /d/a.qvd', 'drop none']],
    ['a folder is scanned', ['/d/folder'], null, ['drop none', 'scan /d/folder']],
    ['nothing dropped does nothing more', [], null, ['drop none']],
  ])('%s', async (_name, paths, fails, expected) => {
    const h = host(fails ? null : undefined);
    dragDropped(h.deps, { type: 'drop', paths });
    await settled();
    expect(h.log).toEqual(expected);
  });

  it('a dropped file that opens leaves its summary on the drop', async () => {
    const h = host();
    dragDropped(h.deps, { type: 'drop', paths: ['/d/a.qvd'] });
    await settled();
    expect(h.current.current.dropFlow).toEqual({ stage: 'ready', metadata: { path: '/d/a.qvd', fileName: 'a.qvd' } });
  });
});

describe('scan progress', () => {
  it('shows only the progress of the scan on screen', () => {
    const h = host();
    for (const scanId of ['s1', 's2']) scanProgressed(h.deps, { scanId, processedQvds: 3 } as ScanProgress);
    scanProgressed(h.deps, undefined as unknown as ScanProgress);
    expect(h.log).toEqual(['scan-progress']);
    expect(h.current.current.scanProgress?.scanId).toBe('s2');
  });
});

describe('subscribing to the host', () => {
  /** A subscription that answers when the test says; `stopped` counts its unlistens. */
  function pending() {
    let answer!: (unlisten: Unlisten) => void;
    let refuse!: (reason: unknown) => void;
    const promise = new Promise<Unlisten>((resolve, reject) => ((answer = resolve), (refuse = reject)));
    const state = { stopped: 0, handler: null as ((payload: never) => void) | null };
    return { promise, state, answer: () => answer(() => void (state.stopped += 1)), refuse: (reason: unknown) => refuse(reason) };
  }

  function subscribed() {
    const h = host();
    const drops = pending();
    const progress = pending();
    const stop = subscribeHostEvents(h.deps, {
      onDragDrop: (handler) => ((drops.state.handler = handler as never), drops.promise),
      listen: (event, handler) => (h.log.push(`listen ${event}`), (progress.state.handler = handler as never), progress.promise),
    });
    return { h, drops, progress, stop };
  }

  it('routes the host\'s events to the frame and stops both subscriptions', async () => {
    const { h, drops, progress, stop } = subscribed();
    drops.answer();
    progress.answer();
    await settled();
    (drops.state.handler as unknown as (event: DragDropEvent) => void)({ type: 'enter', paths: [] });
    (progress.state.handler as unknown as (p: ScanProgress) => void)({ scanId: 's2' } as ScanProgress);
    stop();
    expect(h.log).toEqual(['listen catalog-scan-progress', 'drop dragging', 'scan-progress']);
    expect([drops.state.stopped, progress.state.stopped]).toEqual([1, 1]);
  });

  it('stops at once a subscription that arrives after the stop', async () => {
    const { drops, progress, stop } = subscribed();
    stop();
    drops.answer();
    progress.answer();
    await settled();
    expect([drops.state.stopped, progress.state.stopped]).toEqual([1, 1]);
  });

  it('shows a subscription that fails in the banner, unless already stopped', async () => {
    const first = subscribed();
    first.drops.refuse(new Error('нет окна'));
    first.progress.refuse('нет шины');
    await settled();
    expect(first.h.log.slice(1)).toEqual([`error ${TEXT.dropSubscriptionFailed('нет окна')}`, `error ${TEXT.progressSubscriptionFailed('нет шины')}`]);

    const second = subscribed();
    second.stop();
    second.drops.refuse(new Error('нет окна'));
    await settled();
    expect(second.h.log.slice(1)).toEqual([]);
  });
});
