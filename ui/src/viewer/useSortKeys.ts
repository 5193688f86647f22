// The keys the result is sorted by, as the last successful load set them.
// Read through a ref by actions that run after awaits.

import { useCallback, useRef, useState } from 'react';
import type { SortKey } from '../core/types';

export interface SortKeys {
  keys: SortKey[];
  /** The keys of this moment, for requests built after an await. */
  current: () => SortKey[];
  set: (keys: SortKey[]) => void;
}

export function useSortKeys(): SortKeys {
  const [keys, setKeys] = useState<SortKey[]>([]);
  const ref = useRef<SortKey[]>(keys);
  const current = useCallback(() => ref.current, []);
  const set = useCallback((next: SortKey[]) => {
    ref.current = next;
    setKeys(next);
  }, []);
  return { keys, current, set };
}
