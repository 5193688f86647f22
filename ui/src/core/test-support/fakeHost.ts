// A stand-in for the shell's host object in unit tests: records every call
// and answers as the test says.

import { vi } from 'vitest';
import type { DravoHost } from '../host';

export interface FakeHost extends DravoHost {
  invoke: ReturnType<typeof vi.fn<DravoHost['invoke']>>;
  listen: ReturnType<typeof vi.fn<DravoHost['listen']>>;
  onDragDrop: ReturnType<typeof vi.fn<DravoHost['onDragDrop']>>;
  openDialog: ReturnType<typeof vi.fn<DravoHost['openDialog']>>;
  saveDialog: ReturnType<typeof vi.fn<DravoHost['saveDialog']>>;
}

export function fakeHost(): FakeHost {
  return {
    invoke: vi.fn<DravoHost['invoke']>(async () => null),
    listen: vi.fn<DravoHost['listen']>(async () => () => {}),
    onDragDrop: vi.fn<DravoHost['onDragDrop']>(async () => () => {}),
    openDialog: vi.fn<DravoHost['openDialog']>(async () => null),
    saveDialog: vi.fn<DravoHost['saveDialog']>(async () => null),
  };
}

/** Puts `host` (or no host at all) where the page looks for it. */
export function installWindow(host: DravoHost | null): { open: ReturnType<typeof vi.fn> } {
  const win = { open: vi.fn(), ...(host ? { __DRAVO_HOST__: host } : {}) };
  vi.stubGlobal('window', win);
  return win;
}
