// The frame's side of long calls: one runner per owner of a progress bar,
// all fed by one subscription to the core's task events.

import { useCallback, useEffect, useState } from 'react';
import { cancelTask } from './commands';
import { isInsideShell, listen } from './host';
import { createProgressRouter, createTaskRunner, TASK_PROGRESS_EVENT, type ShownTask, type TaskRunner } from './tasks';

const router = createProgressRouter();
let subscribed = false;

// Subscribes once per page; a failed subscription only costs the figures,
// the bar and its cancel still work.
function subscribeOnce() {
  if (subscribed || !isInsideShell()) return;
  subscribed = true;
  listen<unknown>(TASK_PROGRESS_EVENT, (payload) => router.deliver(payload)).catch(() => {
    subscribed = false;
  });
}

export interface Tasks {
  /** The call whose bar shows, once it has run PROGRESS_DELAY_MS. */
  shown: ShownTask | null;
  run: TaskRunner['run'];
  cancel: () => void;
}

export function useTasks(): Tasks {
  const [shown, setShown] = useState<ShownTask | null>(null);
  const [runner] = useState(() => createTaskRunner({ router, cancelTask, show: setShown }));
  useEffect(subscribeOnce, []);
  const cancel = useCallback(() => runner.cancel(), [runner]);
  return { shown, run: runner.run, cancel };
}

/** Esc calls `onEscape` while the component that uses this is shown and `active`. */
export function useEscape(onEscape: () => void, active = true) {
  useEffect(() => {
    if (!active) return undefined;
    const handle = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      event.preventDefault();
      onEscape();
    };
    window.addEventListener('keydown', handle);
    return () => window.removeEventListener('keydown', handle);
  }, [onEscape, active]);
}
