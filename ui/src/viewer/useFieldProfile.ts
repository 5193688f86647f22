// The field profile panel's state: which field, and its figures once the
// core has counted them. The count runs as a task with its own bar.

import { useCallback, useRef, useState } from 'react';
import { profileField } from '../core/commands';
import { messageOf } from '../core/host';
import { isCancelled, type TaskSubject } from '../core/tasks';
import type { Tasks } from '../core/useTasks';
import type { FieldProfile } from '../core/types';

export interface ProfileState {
  fieldIndex: number;
  profile: FieldProfile | null;
  error: string | null;
}

/** `fieldFormats` tells whether the most frequent values and the numeric figures are labelled by their field's format. */
export function useFieldProfile(tasks: Tasks, subject: (indices: number[]) => TaskSubject, fieldFormats: { readonly current: boolean }) {
  const [state, setState] = useState<ProfileState | null>(null);
  // Only the latest opening's answer is shown.
  const latest = useRef(0);
  const shownField = useRef<number | null>(null);
  const open = useCallback(
    async (fieldIndex: number) => {
      const request = ++latest.current;
      shownField.current = fieldIndex;
      setState({ fieldIndex, profile: null, error: null });
      try {
        const profile = await tasks.run('profile', subject([fieldIndex]), (taskId) =>
          profileField(fieldIndex, taskId, fieldFormats.current),
        );
        if (request === latest.current) setState({ fieldIndex, profile, error: null });
      } catch (reason) {
        const message = messageOf(reason);
        if (request !== latest.current) return;
        if (isCancelled(message)) {
          shownField.current = null;
          setState(null);
        } else {
          setState({ fieldIndex, profile: null, error: message });
        }
      }
    },
    [tasks.run],
  );
  const close = useCallback(() => {
    latest.current += 1;
    shownField.current = null;
    setState(null);
  }, []);
  const show = useCallback((fieldIndex: number) => void open(fieldIndex), [open]);
  // Counts the shown field again, as when its labels are to change.
  const refresh = useCallback(() => {
    if (shownField.current !== null) void open(shownField.current);
  }, [open]);
  return { state, open: show, close, refresh };
}
