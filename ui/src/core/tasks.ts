// Long calls the page can watch and stop. A call that may run long carries a
// task id the page makes up; the core sends `task-progress` events under it
// and stops the call on `cancel_task`, which then rejects with the
// cancellation message. Kept apart from React so the rules can be checked
// without a browser; `useTasks` is the frame's side of it.

/** The core's message for a call that was stopped on request: never an error to show. */
export const CANCELLED_MESSAGE = 'Операция отменена';

export const TASK_PROGRESS_EVENT = 'task-progress';

/** How long a call runs before its progress shows. */
export const PROGRESS_DELAY_MS = 400;

export type TaskPhase = 'symbols' | 'records' | 'writing';

export interface TaskProgress {
  taskId: string;
  phase: TaskPhase;
  /** Bytes for "symbols" and "records", result rows for "writing". */
  done: number;
  total: number;
}

/** What a call works on, for the words beside its bar: the fields whose values it may read. */
export interface TaskSubject {
  fieldNames: string[];
}

/** The subject of a call that may read the values of `indices`: their names, when few enough to show. */
export function taskSubject(fields: readonly { index: number; name: string }[], indices: Iterable<number>): TaskSubject {
  const wanted = new Set(indices);
  const names = fields.filter((f) => wanted.has(f.index)).map((f) => f.name);
  return { fieldNames: names.length <= 3 ? names : [] };
}

export const TASK_TEXT = {
  cancel: 'Отменить',
  cancelHint: 'Отменить (Esc)',
  starting: 'Выполняется…',
  readingValues: (names: string[]) =>
    names.length === 1
      ? `Чтение значений поля «${names[0]}»…`
      : names.length === 0
        ? 'Чтение значений полей…'
        : `Чтение значений полей ${names.map((n) => `«${n}»`).join(', ')}…`,
  passingRows: (percent: number) => `Отбор строк… ${percent} %`,
  writing: (percent: number) => `Запись результата… ${percent} %`,
};

export function isCancelled(message: string): boolean {
  return message === CANCELLED_MESSAGE;
}

let counter = 0;

/** An id no other call of this page has had. */
export function newTaskId(kind: string): string {
  counter += 1;
  return `${kind}-${Date.now().toString(36)}-${counter}`;
}

/** The event as the page reads it, or null for anything malformed. */
export function parseTaskProgress(raw: unknown): TaskProgress | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const { taskId, phase, done, total } = raw as Record<string, unknown>;
  if (typeof taskId !== 'string' || typeof done !== 'number' || typeof total !== 'number') return null;
  if (phase !== 'symbols' && phase !== 'records' && phase !== 'writing') return null;
  return { taskId, phase, done, total };
}

/** The newer figure for the same call; a figure of its phase that would go back is ignored. */
export function nextProgress(previous: TaskProgress | null, event: TaskProgress): TaskProgress {
  if (previous && previous.phase === event.phase && event.done < previous.done) return previous;
  return event;
}

/** Whole percent of the phase done, 0 to 100. */
export function taskPercent(progress: TaskProgress | null): number {
  if (!progress || progress.total <= 0) return 0;
  return Math.min(100, Math.max(0, Math.floor((progress.done / progress.total) * 100)));
}

/** The phase in words. */
export function phaseText(progress: TaskProgress | null, subject: TaskSubject): string {
  if (!progress) return TASK_TEXT.starting;
  switch (progress.phase) {
    case 'symbols':
      return TASK_TEXT.readingValues(subject.fieldNames);
    case 'records':
      return TASK_TEXT.passingRows(taskPercent(progress));
    case 'writing':
      return TASK_TEXT.writing(taskPercent(progress));
  }
}

/**
 * Hands each event to the one watcher of its task id; events of other
 * calls, and malformed ones, go nowhere. One host subscription serves
 * every watcher.
 */
export interface ProgressRouter {
  watch(taskId: string, handler: (progress: TaskProgress) => void): () => void;
  deliver(raw: unknown): void;
}

export function createProgressRouter(): ProgressRouter {
  const watchers = new Map<string, (progress: TaskProgress) => void>();
  return {
    watch(taskId, handler) {
      watchers.set(taskId, handler);
      return () => {
        if (watchers.get(taskId) === handler) watchers.delete(taskId);
      };
    },
    deliver(raw) {
      const progress = parseTaskProgress(raw);
      if (progress) watchers.get(progress.taskId)?.(progress);
    },
  };
}

/** What a task's bar shows: nothing until PROGRESS_DELAY_MS have passed. */
export interface ShownTask {
  taskId: string;
  subject: TaskSubject;
  progress: TaskProgress | null;
}

export interface TaskRunnerDeps {
  router: ProgressRouter;
  cancelTask: (taskId: string) => Promise<void>;
  /** Called whenever the shown task changes; null hides the bar. */
  show: (task: ShownTask | null) => void;
  newId?: (kind: string) => string;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
}

export interface TaskRunner {
  /** Runs `call` under a new task id; resolves or rejects as the call does. */
  run<T>(kind: string, subject: TaskSubject, call: (taskId: string) => Promise<T>): Promise<T>;
  /** Stops the latest running call, if any; its answer decides what happens. */
  cancel(): void;
}

/**
 * Runs calls as tasks, the latest one owning the bar. A cancel only asks
 * the core: a call that finished first keeps its answer, and one that was
 * stopped rejects with the cancellation message, which callers leave unshown.
 */
export function createTaskRunner(deps: TaskRunnerDeps): TaskRunner {
  const setTimer = deps.setTimer ?? ((run, ms) => setTimeout(run, ms));
  const clearTimer = deps.clearTimer ?? ((timer) => clearTimeout(timer as ReturnType<typeof setTimeout>));
  const newId = deps.newId ?? newTaskId;
  let current: { shown: ShownTask; visible: boolean } | null = null;

  return {
    async run(kind, subject, call) {
      const taskId = newId(kind);
      if (current?.visible) deps.show(null);
      const mine = { shown: { taskId, subject, progress: null as TaskProgress | null }, visible: false };
      current = mine;
      const unwatch = deps.router.watch(taskId, (event) => {
        mine.shown = { ...mine.shown, progress: nextProgress(mine.shown.progress, event) };
        if (current === mine && mine.visible) deps.show(mine.shown);
      });
      const timer = setTimer(() => {
        mine.visible = true;
        if (current === mine) deps.show(mine.shown);
      }, PROGRESS_DELAY_MS);
      try {
        return await call(taskId);
      } finally {
        clearTimer(timer);
        unwatch();
        if (current === mine) {
          current = null;
          if (mine.visible) deps.show(null);
        }
      }
    },
    cancel() {
      if (current) void deps.cancelTask(current.shown.taskId).catch(() => {});
    },
  };
}
