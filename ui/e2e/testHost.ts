// A host object for the page in Chromium, standing in for the desktop shell:
// `invoke` goes to a real dravo-cli, the core's events and drag-and-drop
// events are pushed in by the test, and dialogs are answered by the test.
// It is injected before the page's scripts run, as the shell does.

import type { BrowserContext, Page } from 'playwright-core';
import type { CliAnswer, CliBridge } from './cliBridge';
import type { PageServer } from './pageServer';

// As the window: answers from this size on are read as a response.
const PARKED_ANSWER_MIN_LENGTH = 128 * 1024;

export type DialogKind = 'open' | 'save';
export interface DialogCall {
  kind: DialogKind;
  options: unknown;
}
export interface InvokeCall {
  command: string;
  args: unknown;
  answer?: CliAnswer;
  /** How long dravo-cli took to answer, in milliseconds. */
  coreMs?: number;
}

// Runs in the page. Kept free of outside references: Playwright sends its source text.
// A page loaded with `?paints-on-cpu` gets a host that says it paints
// without a GPU, as the shell says on such a machine.
function pageSideHost() {
  type Handler = (event: unknown) => void;
  const bindings = window as unknown as {
    __dravoTestInvoke: (command: string, args: unknown) => Promise<string>;
    __dravoTestDialog: (kind: string, options: unknown) => Promise<unknown>;
  };
  const listeners = new Map<string, Set<Handler>>();
  const dropHandlers = new Set<Handler>();
  const subscribe = (set: Set<Handler>, handler: Handler) => {
    set.add(handler);
    return Promise.resolve(() => {
      set.delete(handler);
    });
  };
  Object.defineProperty(window, '__DRAVO_HOST__', {
    value: Object.freeze({
      invoke: async (command: string, args: unknown) => {
        // A text crosses the test channel far faster than the object it holds;
        // a large one is read from the page's server, named by {"parked": id},
        // as the window reads it from its scheme.
        let answer = JSON.parse(await bindings.__dravoTestInvoke(command, args ?? {})) as { ok?: unknown; err?: string; parked?: string };
        if (answer.parked !== undefined) {
          const response = await fetch(`/answer/${encodeURIComponent(answer.parked)}`);
          if (!response.ok) throw 'test host: a parked answer was lost';
          answer = await response.json();
        }
        if (answer.err !== undefined) throw answer.err;
        return answer.ok;
      },
      listen: (event: string, handler: Handler) => {
        if (!listeners.has(event)) listeners.set(event, new Set());
        return subscribe(listeners.get(event)!, handler);
      },
      onDragDrop: (handler: Handler) => subscribe(dropHandlers, handler),
      openDialog: (options: unknown) => bindings.__dravoTestDialog('open', options),
      saveDialog: (options: unknown) => bindings.__dravoTestDialog('save', options),
      ...(new URLSearchParams(location.search).has('paints-on-cpu') ? { paintsOnCpu: true } : {}),
    }),
  });
  Object.defineProperty(window, '__dravoTestDeliver', {
    value: (kind: 'event' | 'drag-drop', name: string, payload: unknown) => {
      if (kind === 'event') listeners.get(name)?.forEach((h) => h({ payload }));
      else dropHandlers.forEach((h) => h(payload));
    },
  });
}

export class TestHost {
  readonly invokes: InvokeCall[] = [];
  readonly dialogs: DialogCall[] = [];
  private readonly dialogAnswers: unknown[] = [];
  private readonly cannedAnswers = new Map<string, CliAnswer>();
  private page: Page | null = null;
  private bridge: CliBridge | null = null;
  private stopEvents: (() => void) | null = null;

  private constructor() {}

  /**
   * Installs the host on every page of the context; call before a page loads.
   * With `server`, the one the pages come from, answers of 128 KiB and more
   * are handed over through it, as the window hands them over.
   */
  static async install(context: BrowserContext, server?: PageServer): Promise<TestHost> {
    const host = new TestHost();
    await context.exposeBinding('__dravoTestInvoke', async (_source, command: string, args: unknown) => {
      const call: InvokeCall = { command, args };
      host.invokes.push(call);
      const canned = host.cannedAnswers.get(command);
      if (canned) call.answer = canned;
      else if (host.bridge) {
        const started = performance.now();
        call.answer = await host.bridge.call(command, args);
        call.coreMs = performance.now() - started;
      } else call.answer = { err: 'test host: no dravo-cli connected' };
      const text = JSON.stringify(call.answer);
      return server && text.length >= PARKED_ANSWER_MIN_LENGTH ? JSON.stringify({ parked: server.park(text) }) : text;
    });
    await context.exposeBinding('__dravoTestDialog', async (_source, kind: DialogKind, options: unknown) => {
      host.dialogs.push({ kind, options });
      return host.dialogAnswers.length > 0 ? host.dialogAnswers.shift() : null;
    });
    await context.addInitScript(pageSideHost);
    return host;
  }

  /** Forwards commands to `bridge` and its events to the page, from a clean record. */
  connect(bridge: CliBridge): void {
    this.bridge = bridge;
    this.stopEvents = bridge.onEvent((event, payload) => void this.deliver('event', event, payload));
    this.invokes.length = 0;
    this.dialogs.length = 0;
    this.dialogAnswers.length = 0;
    this.cannedAnswers.clear();
  }

  /** Answers `command` here instead of in dravo-cli, e.g. so no browser is started. */
  answerCommand(command: string, answer: CliAnswer): void {
    this.cannedAnswers.set(command, answer);
  }

  /** Ends the connected dravo-cli and gives its exit status. */
  async disconnect(): Promise<number | null> {
    const bridge = this.bridge;
    this.stopEvents?.();
    this.bridge = null;
    this.stopEvents = null;
    return bridge ? bridge.close() : null;
  }

  /** The page that receives events and drops. */
  attach(page: Page): void {
    this.page = page;
  }

  /** Answers for the next dialogs, in order; a dialog without one is cancelled (null). */
  answerDialogs(...answers: unknown[]): void {
    this.dialogAnswers.push(...answers);
  }

  /** A drag-and-drop event as the shell sends it. */
  dragDrop(event: { type: 'enter' | 'over' | 'drop' | 'leave'; paths?: string[] }): Promise<void> {
    return this.deliver('drag-drop', '', event);
  }

  /** An event of the core, as if dravo-cli had sent it. */
  emit(event: string, payload: unknown): Promise<void> {
    return this.deliver('event', event, payload);
  }

  private async deliver(kind: 'event' | 'drag-drop', name: string, payload: unknown): Promise<void> {
    if (!this.page || this.page.isClosed()) return;
    await this.page.evaluate(
      ([k, n, p]) => (window as unknown as { __dravoTestDeliver: (...a: unknown[]) => void }).__dravoTestDeliver(k, n, p),
      [kind, name, payload] as const,
    );
  }
}
