import { describe, expect, it, vi } from 'vitest';
import {
  CANCELLED_MESSAGE,
  createProgressRouter,
  createTaskRunner,
  isCancelled,
  nextProgress,
  parseTaskProgress,
  phaseText,
  PROGRESS_DELAY_MS,
  type ShownTask,
  type TaskProgress,
} from './tasks';

const at = (phase: TaskProgress['phase'], done: number, total: number, taskId = 't'): TaskProgress => ({ taskId, phase, done, total });

describe('the words beside the bar', () => {
  it.each([
    [null, ['Город'], 'Выполняется…'],
    [at('symbols', 10, 100), ['Город'], 'Чтение значений поля «Город»…'],
    [at('symbols', 10, 100), ['Город', 'Сумма'], 'Чтение значений полей «Город», «Сумма»…'],
    [at('symbols', 10, 100), [], 'Чтение значений полей…'],
    [at('records', 45, 100), [], 'Отбор строк… 45 %'],
    [at('records', 2, 3), [], 'Отбор строк… 66 %'],
    [at('records', 5, 0), [], 'Отбор строк… 0 %'],
    [at('writing', 100, 100), [], 'Запись результата… 100 %'],
  ])('%o for %o: %s', (progress, fieldNames, words) => {
    expect(phaseText(progress, { fieldNames })).toBe(words);
  });

  it('knows the cancellation answer and nothing else', () => {
    expect(isCancelled(CANCELLED_MESSAGE)).toBe(true);
    expect(isCancelled('Операция отменена: диск')).toBe(false);
  });
});

describe('task events', () => {
  it('reads only well-formed events', () => {
    expect(parseTaskProgress({ taskId: 'a', phase: 'records', done: 1, total: 2 })).toEqual(at('records', 1, 2, 'a'));
    for (const bad of [null, 'x', { taskId: 1, phase: 'records', done: 1, total: 2 }, { taskId: 'a', phase: 'sorting', done: 1, total: 2 }, { taskId: 'a', phase: 'records', done: '1', total: 2 }]) {
      expect(parseTaskProgress(bad)).toBeNull();
    }
  });

  it('never lets the figure of a phase go back; a new phase starts afresh', () => {
    let p = nextProgress(null, at('symbols', 50, 100));
    p = nextProgress(p, at('symbols', 40, 100));
    expect(p.done).toBe(50);
    p = nextProgress(p, at('records', 0, 900));
    expect(p).toEqual(at('records', 0, 900));
  });

  it('routes each event to the watcher of its task only', () => {
    const router = createProgressRouter();
    const seen: string[] = [];
    const stop = router.watch('a', (p) => seen.push(`a:${p.done}`));
    router.watch('b', (p) => seen.push(`b:${p.done}`));
    router.deliver({ taskId: 'a', phase: 'records', done: 1, total: 9 });
    router.deliver({ taskId: 'c', phase: 'records', done: 2, total: 9 });
    router.deliver({ taskId: 'b', phase: 'records', done: 3, total: 9 });
    stop();
    router.deliver({ taskId: 'a', phase: 'records', done: 4, total: 9 });
    expect(seen).toEqual(['a:1', 'b:3']);
  });
});

describe('the task runner', () => {
  function setup() {
    vi.useFakeTimers();
    const router = createProgressRouter();
    const shown: (ShownTask | null)[] = [];
    const cancelled: string[] = [];
    let n = 0;
    const runner = createTaskRunner({
      router,
      cancelTask: async (id) => void cancelled.push(id),
      show: (task) => shown.push(task),
      newId: (kind) => `${kind}-${++n}`,
    });
    return { router, shown, cancelled, runner };
  }

  it('shows nothing for a call that answers within the delay', async () => {
    const { runner, shown } = setup();
    const call = runner.run('q', { fieldNames: [] }, async (id) => id);
    vi.advanceTimersByTime(PROGRESS_DELAY_MS - 1);
    await expect(call).resolves.toBe('q-1');
    vi.advanceTimersByTime(1000);
    expect(shown).toEqual([]);
    vi.useRealTimers();
  });

  it('shows a longer call after the delay with its figures, and hides it at the answer', async () => {
    const { runner, router, shown } = setup();
    let answer!: (value: string) => void;
    const call = runner.run('q', { fieldNames: ['Город'] }, () => new Promise<string>((resolve) => (answer = resolve)));
    router.deliver(at('symbols', 10, 100, 'q-1'));
    expect(shown).toEqual([]);
    vi.advanceTimersByTime(PROGRESS_DELAY_MS);
    router.deliver(at('records', 5, 50, 'q-1'));
    router.deliver(at('records', 6, 50, 'other'));
    answer('done');
    await expect(call).resolves.toBe('done');
    expect(shown).toEqual([
      { taskId: 'q-1', subject: { fieldNames: ['Город'] }, progress: at('symbols', 10, 100, 'q-1') },
      { taskId: 'q-1', subject: { fieldNames: ['Город'] }, progress: at('records', 5, 50, 'q-1') },
      null,
    ]);
    vi.useRealTimers();
  });

  it('cancels the running call by its id; the call\'s own answer decides the outcome', async () => {
    const { runner, cancelled } = setup();
    runner.cancel();
    expect(cancelled).toEqual([]);
    let reject!: (reason: unknown) => void;
    const call = runner.run('rows', { fieldNames: [] }, () => new Promise((_, r) => (reject = r)));
    runner.cancel();
    expect(cancelled).toEqual(['rows-1']);
    reject(CANCELLED_MESSAGE);
    await expect(call).rejects.toBe(CANCELLED_MESSAGE);
    runner.cancel();
    expect(cancelled).toEqual(['rows-1']);
    vi.useRealTimers();
  });
});
