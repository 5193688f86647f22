import { afterEach, describe, expect, it, vi } from 'vitest';
import { dialogPath, invoke, isInsideShell, listen, messageOf, normaliseDragDrop, onCloseRequest, onDragDrop, openDialog, paintsOnCpu } from './host';
import type { DravoHost } from './host';
import { TEXT } from './messages';
import { fakeHost, installWindow } from './test-support/fakeHost';

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('inside-shell test', () => {
  it.each([
    ['no window', undefined, false],
    ['no host object', null, false],
    ['a host object', 'host', true],
  ])('%s', (_, kind, inside) => {
    if (kind === undefined) vi.stubGlobal('window', undefined);
    else installWindow(kind === 'host' ? fakeHost() : null);
    expect(isInsideShell()).toBe(inside);
  });
});

describe('painting on the processor', () => {
  it.each<[string, unknown, boolean]>([
    ['said by the window', true, true],
    ['denied by the window', false, false],
    ['left out by the host', undefined, false],
    ['given as a text', 'true', false],
  ])('%s', (_, value, cpu) => {
    installWindow({ ...fakeHost(), ...(value === undefined ? {} : { paintsOnCpu: value }) });
    expect(paintsOnCpu()).toBe(cpu);
  });

  it('is false outside the shell', () => {
    installWindow(null);
    expect(paintsOnCpu()).toBe(false);
  });
});

describe('messageOf', () => {
  it.each([
    ['Не удалось получить сведения о файле: No such file', 'Не удалось получить сведения о файле: No such file'],
    [new Error('из Error'), 'из Error'],
    [{ message: 'из объекта' }, 'из объекта'],
    [42, '42'],
  ])('%o → %s', (reason, text) => {
    expect(messageOf(reason)).toBe(text);
  });
});

describe('invoke', () => {
  it('outside the shell rejects with the outside-shell message', async () => {
    installWindow(null);
    await expect(invoke('open_qvd', { path: '/a.qvd' })).rejects.toBe(TEXT.outsideShell);
  });

  it.each([
    ['a rejected text', (h: ReturnType<typeof fakeHost>) => h.invoke.mockRejectedValue('Ошибка ядра')],
    ['a rejected Error', (h: ReturnType<typeof fakeHost>) => h.invoke.mockRejectedValue(new Error('Ошибка ядра'))],
    [
      'a synchronous throw',
      (h: ReturnType<typeof fakeHost>) =>
        h.invoke.mockImplementation(() => {
          throw new Error('Ошибка ядра');
        }),
    ],
  ])('turns %s into the message text', async (_, arrange) => {
    const host = fakeHost();
    arrange(host);
    installWindow(host);
    await expect(invoke('open_qvd', { path: '/a.qvd' })).rejects.toBe('Ошибка ядра');
  });
});

describe('dialogPath', () => {
  it.each([
    ['/data/a.qvd', '/data/a.qvd'],
    [null, null],
    [undefined, null],
    ['', null],
    [['/data/a.qvd'], null],
    [{ path: '/data/a.qvd' }, null],
  ])('%o → %o', (answer, path) => {
    expect(dialogPath(answer)).toBe(path);
  });

  it('is applied to what the host dialog answers', async () => {
    const host = fakeHost();
    host.openDialog.mockResolvedValue(['/a.qvd', '/b.qvd']);
    installWindow(host);
    await expect(openDialog({ multiple: false })).resolves.toBeNull();
  });
});

describe('normaliseDragDrop', () => {
  it.each([
    [{ type: 'enter', paths: ['/a b/x.qvd', 7, '/y'] }, { type: 'enter', paths: ['/a b/x.qvd', '/y'] }],
    [{ type: 'drop' }, { type: 'drop', paths: [] }],
    [{ type: 'over', position: { x: 1, y: 2 } }, { type: 'over' }],
    [{ type: 'leave' }, { type: 'leave' }],
    [{ type: 'cancel' }, null],
    ['drop', null],
    [null, null],
  ])('%o → %o', (raw, event) => {
    expect(normaliseDragDrop(raw)).toEqual(event);
  });

  it('forwards only well-formed events to the handler', async () => {
    const host = fakeHost();
    installWindow(host);
    const seen: unknown[] = [];
    await onDragDrop((e) => seen.push(e));
    const deliver = host.onDragDrop.mock.calls[0][0];
    deliver({ type: 'bogus' });
    deliver({ type: 'drop', paths: ['/x.qvd'] });
    expect(seen).toEqual([{ type: 'drop', paths: ['/x.qvd'] }]);
  });
});

describe('listen', () => {
  it('hands the payload to the handler and gives back a stop function', async () => {
    const host = fakeHost();
    const stop = vi.fn();
    host.listen.mockResolvedValue(stop);
    installWindow(host);
    const payloads: unknown[] = [];
    const unlisten = await listen('catalog-scan-progress', (p) => payloads.push(p));
    host.listen.mock.calls[0][1]({ payload: { scanId: 's1' } });
    unlisten();
    expect(host.listen.mock.calls[0][0]).toBe('catalog-scan-progress');
    expect(payloads).toEqual([{ scanId: 's1' }]);
    expect(stop).toHaveBeenCalledOnce();
  });

  it('gives a harmless stop function when the host gives none', async () => {
    const host = fakeHost();
    host.listen.mockResolvedValue(undefined as never);
    installWindow(host);
    const unlisten = await listen('x', () => {});
    expect(() => unlisten()).not.toThrow();
  });
});

describe('onCloseRequest', () => {
  // Only a plain "no" keeps the window open.
  it.each([
    [true, true],
    [false, false],
    [undefined, true],
  ])('the page answers %o, the window hears %o', async (answer, heard) => {
    const onClose = vi.fn<NonNullable<DravoHost['onCloseRequest']>>(async () => () => {});
    installWindow({ ...fakeHost(), onCloseRequest: onClose });
    await onCloseRequest(() => answer as boolean);
    expect(onClose.mock.calls[0][0]()).toBe(heard);
  });

  it('is a harmless no-op on a host that never asks', async () => {
    installWindow(fakeHost());
    const stop = await onCloseRequest(() => false);
    expect(() => stop()).not.toThrow();
  });
});
