import { useCallback, useMemo, useRef } from 'react';
import { fieldsToAsk, holdsFields } from './viewer';

/**
 * Which fields each page request asks for: those around the grid's drawn
 * columns (all of a narrow table). When the drawn columns move beyond what
 * the last request asked for, `reload` reads the same rows again with the
 * fields now needed.
 */
export function usePageFields(reload: (fieldIndices: number[]) => void) {
  const columns = useRef({ first: 0, end: 0 });
  const asked = useRef<number[]>([]);

  /** The fields to ask for, of the visible fields in grid order. */
  const ask = useCallback((visible: readonly number[]): number[] => {
    asked.current = fieldsToAsk(visible, columns.current.first, columns.current.end);
    return asked.current;
  }, []);

  /** The grid drew the visible fields' columns [first, end). */
  const shown = useCallback(
    (visible: readonly number[], first: number, end: number) => {
      columns.current = { first, end };
      if (!holdsFields(asked.current, visible.slice(first, end))) reload(ask(visible));
    },
    [reload, ask],
  );
  return useMemo(() => ({ ask, shown }), [ask, shown]);
}
