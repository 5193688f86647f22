import { fieldsToAsk, holdsFields } from './viewer';

export interface PageFields {
  /** The fields to ask for, of the visible fields in grid order. */
  ask: (visible: readonly number[]) => number[];
  /** The grid drew the visible fields' columns [first, end). */
  shown: (visible: readonly number[], first: number, end: number) => void;
}

/**
 * Which fields each page request asks for: those around the grid's drawn
 * columns (all of a narrow table). When the drawn columns move beyond what
 * the last request asked for, `reload` reads the same rows again with the
 * fields now needed.
 */
export function createPageFields(reload: (fieldIndices: number[]) => void): PageFields {
  let columns = { first: 0, end: 0 };
  let asked: number[] = [];
  const ask = (visible: readonly number[]): number[] => (asked = fieldsToAsk(visible, columns.first, columns.end));
  return {
    ask,
    shown(visible, first, end) {
      columns = { first, end };
      if (!holdsFields(asked, visible.slice(first, end))) reload(ask(visible));
    },
  };
}
