// The field profile panel's state: which field, and its figures once the
// core has counted them. The count runs as a task with its own bar.

import { useCallback, useRef, useState } from 'react';
import { profileField } from '../commands';
import { messageOf } from '../host';
import { isCancelled, type TaskSubject } from '../tasks';
import type { Tasks } from '../useTasks';
import type { FieldProfile } from '../types';

export interface ProfileState {
  fieldIndex: number;
  profile: FieldProfile | null;
  error: string | null;
}

export function useFieldProfile(tasks: Tasks, subject: (indices: number[]) => TaskSubject) {
  const [state, setState] = useState<ProfileState | null>(null);
  // Only the latest opening's answer is shown.
  const latest = useRef(0);
  const open = useCallback(
    async (fieldIndex: number) => {
      const request = ++latest.current;
      setState({ fieldIndex, profile: null, error: null });
      try {
        const profile = await tasks.run('profile', subject([fieldIndex]), (taskId) => profileField(fieldIndex, taskId));
        if (request === latest.current) setState({ fieldIndex, profile, error: null });
      } catch (reason) {
        const message = messageOf(reason);
        if (request !== latest.current) return;
        setState(isCancelled(message) ? null : { fieldIndex, profile: null, error: message });
      }
    },
    [tasks.run],
  );
  const close = useCallback(() => {
    latest.current += 1;
    setState(null);
  }, []);
  const show = useCallback((fieldIndex: number) => void open(fieldIndex), [open]);
  return { state, open: show, close };
}
