import { useCallback, useEffect, useRef, useState } from 'react';
import { cancelTask } from '../core/commands';
import { exportResult, pickExportPath, showInFolder } from './exportCommands';
import {
  DEFAULT_EXPORT_CHOICE,
  exportNotice,
  exportRefusal,
  type ExportChoice,
} from './exportFlow';
import { isInsideShell, listen, messageOf } from '../core/host';
import { newTaskId, TASK_PROGRESS_EVENT, type TaskProgress } from '../core/tasks';
import { fileNameOf } from '../core/paths';

export interface ExportNotice {
  text: string;
  path: string;
}

export interface ExportState {
  dialogOpen: boolean;
  choice: ExportChoice;
  /** The running export's id; null when none runs. */
  taskId: string | null;
  progress: TaskProgress | null;
  notice: ExportNotice | null;
  /** A refusal or failure shown in the dialog. */
  problem: string | null;
}

interface ExportSource {
  /** The open file, the result's row count and the fields in grid order. */
  sourcePath: string;
  rows: number;
  fieldIndices: number[];
  /** CSV then holds dates and times as the grid shows them. */
  fieldFormats: boolean;
}

/**
 * The export dialog and the export it starts: the choice, Excel's limits
 * before the save dialog, the command with its task id, the progress of
 * that task, cancel, and the notice with "show in folder".
 */
export function useExport(source: () => ExportSource | null, onError: (message: string) => void) {
  const [state, setState] = useState<ExportState>({
    dialogOpen: false,
    choice: DEFAULT_EXPORT_CHOICE,
    taskId: null,
    progress: null,
    notice: null,
    problem: null,
  });
  const running = useRef<string | null>(null);

  useEffect(() => {
    if (!isInsideShell()) return;
    let active = true;
    let stop: (() => void) | null = null;
    listen<TaskProgress>(TASK_PROGRESS_EVENT, (progress) => {
      if (progress?.taskId !== undefined && progress.taskId === running.current) {
        setState((s) => ({ ...s, progress }));
      }
    }).then(
      (unlisten) => (active ? (stop = unlisten) : unlisten()),
      () => {},
    );
    return () => {
      active = false;
      stop?.();
    };
  }, []);

  const open = useCallback(() => setState((s) => ({ ...s, dialogOpen: true, problem: null, notice: null })), []);
  const close = useCallback(() => setState((s) => (s.taskId ? s : { ...s, dialogOpen: false, problem: null })), []);
  const choose = useCallback((choice: ExportChoice) => setState((s) => ({ ...s, choice, problem: null })), []);
  const dismissNotice = useCallback(() => setState((s) => ({ ...s, notice: null })), []);

  const start = useCallback(async () => {
    const from = source();
    if (!from || running.current) return;
    const choice = state.choice;
    const refused = exportRefusal(choice, from.rows, from.fieldIndices.length);
    if (refused !== null) {
      setState((s) => ({ ...s, problem: refused }));
      return;
    }
    let path: string | null;
    try {
      path = await pickExportPath(from.sourcePath, choice);
    } catch (reason) {
      setState((s) => ({ ...s, problem: messageOf(reason) }));
      return;
    }
    if (path === null) return;
    const taskId = newTaskId('export');
    running.current = taskId;
    setState((s) => ({ ...s, taskId, progress: null, problem: null }));
    try {
      const summary = await exportResult(path, choice, from.fieldIndices, taskId, from.fieldFormats);
      const notice = { text: exportNotice(summary, fileNameOf(summary.path)), path: summary.path };
      setState((s) => ({ ...s, dialogOpen: false, taskId: null, progress: null, notice }));
    } catch (reason) {
      setState((s) => ({ ...s, taskId: null, progress: null, problem: messageOf(reason) }));
    } finally {
      running.current = null;
    }
  }, [source, state.choice]);

  const cancel = useCallback(async () => {
    const taskId = running.current;
    if (taskId === null) return;
    try {
      await cancelTask(taskId);
    } catch (reason) {
      setState((s) => ({ ...s, problem: messageOf(reason) }));
    }
  }, []);

  const reveal = useCallback(async () => {
    if (!state.notice) return;
    try {
      await showInFolder(state.notice.path);
    } catch (reason) {
      onError(messageOf(reason));
    }
  }, [state.notice, onError]);

  return { state, open, close, choose, start, cancel, reveal, dismissNotice };
}
