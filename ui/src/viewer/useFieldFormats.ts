import { useCallback, useRef, useState } from 'react';
import { readStoredFieldFormats, writeStoredFieldFormats } from '../core/fieldFormats';

/**
 * The "Форматы полей" switch: its state, kept in local storage, a ref for
 * actions that run after awaits, and `onChange` called after each change.
 */
export function useFieldFormats(onChange: () => void) {
  const [on, setOn] = useState(() => readStoredFieldFormats());
  const ref = useRef(on);
  const changed = useRef(onChange);
  changed.current = onChange;
  const set = useCallback((next: boolean) => {
    if (ref.current === next) return;
    ref.current = next;
    setOn(next);
    writeStoredFieldFormats(next);
    changed.current();
  }, []);
  return { on, ref, set };
}
