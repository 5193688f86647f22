import { phaseText, TASK_TEXT, taskPercent, type ShownTask } from './tasks';
import { useEscape } from './useTasks';

// The bar of a long call where its result will show, with the phase in
// words and the way out; Esc does what the button does.
export function TaskProgress({ task, onCancel, inline = false }: { task: ShownTask; onCancel: () => void; inline?: boolean }) {
  useEscape(onCancel);
  const determinate = task.progress !== null;
  const percent = taskPercent(task.progress);
  return (
    <div className={inline ? 'task-progress inline' : 'task-progress'} role="status" aria-live="polite">
      <div className="task-progress-card">
        <span className="task-progress-label">{phaseText(task.progress, task.subject)}</span>
        <div
          className={determinate ? 'task-progress-bar' : 'task-progress-bar indeterminate'}
          role="progressbar"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={determinate ? percent : undefined}
        >
          <span className="task-progress-fill" style={determinate ? { width: `${percent}%` } : undefined} />
        </div>
        <button type="button" className="secondary-button task-progress-cancel" title={TASK_TEXT.cancelHint} onClick={onCancel}>
          {TASK_TEXT.cancel}
        </button>
      </div>
    </div>
  );
}
