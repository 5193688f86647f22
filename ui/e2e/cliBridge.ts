// Drives a real dravo-cli process: one JSON request a line in, answers and
// events a line out. Answers are matched to requests by id, since worker
// commands may answer out of order.

import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { createInterface } from 'node:readline';

export type CliAnswer = { ok: unknown } | { err: string };
export type CliEventHandler = (event: string, payload: unknown) => void;

export class CliBridge {
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly pending = new Map<number, (answer: CliAnswer) => void>();
  private readonly eventHandlers = new Set<CliEventHandler>();
  private nextId = 1;
  private stderr = '';
  private exited: Promise<number | null>;

  /** `env`: variables added to the process's own, e.g. a test seam of dravo-cli. */
  constructor(cliPath: string, env: Record<string, string> = {}) {
    this.child = spawn(cliPath, [], { stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, ...env } });
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (chunk: string) => {
      this.stderr += chunk;
    });
    this.exited = new Promise((resolve) => this.child.on('exit', (code) => resolve(code)));
    this.child.on('exit', () => {
      for (const [, settle] of this.pending) settle({ err: `dravo-cli ended before answering: ${this.stderr.trim()}` });
      this.pending.clear();
    });
    createInterface({ input: this.child.stdout }).on('line', (line) => this.receive(line));
  }

  /** Sends one command and gives its answer; never rejects. */
  call(cmd: string, args: unknown): Promise<CliAnswer> {
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.pending.set(id, resolve);
      this.child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
    });
  }

  onEvent(handler: CliEventHandler): () => void {
    this.eventHandlers.add(handler);
    return () => this.eventHandlers.delete(handler);
  }

  /** Ends input and waits for the exit; the bridge answers what is pending first. */
  async close(): Promise<number | null> {
    this.child.stdin.end();
    return this.exited;
  }

  private receive(line: string) {
    let message: { id?: number; ok?: unknown; err?: unknown; event?: string; payload?: unknown };
    try {
      message = JSON.parse(line);
    } catch {
      throw new Error(`dravo-cli wrote a line that is not JSON: ${line}`);
    }
    if (typeof message.event === 'string') {
      for (const handler of this.eventHandlers) handler(message.event, message.payload);
      return;
    }
    const settle = message.id === undefined ? undefined : this.pending.get(message.id);
    if (!settle) throw new Error(`dravo-cli answered an unknown request: ${line}`);
    this.pending.delete(message.id!);
    settle('err' in message ? { err: String(message.err) } : { ok: message.ok });
  }
}
