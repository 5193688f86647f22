// The window's own close (its title bar, Alt+F4) asks the page first, so
// unsaved edits are not lost without the question the page's close asks.

import { useEffect, useRef } from 'react';
import { isInsideShell, onCloseRequest, type Unlisten } from '../core/host';

/** While mounted, the window closes only when `mayClose` says yes. */
export function useWindowCloseQuestion(mayClose: () => boolean): void {
  const latest = useRef(mayClose);
  latest.current = mayClose;
  useEffect(() => {
    if (!isInsideShell()) return;
    let active = true;
    let stop: Unlisten | null = null;
    onCloseRequest(() => latest.current()).then(
      (unlisten) => {
        if (active) stop = unlisten;
        else unlisten();
      },
      // Without the question the window closes as it always did.
      () => {},
    );
    return () => {
      active = false;
      stop?.();
    };
  }, []);
}
