import { afterEach, describe, expect, it, vi } from 'vitest';
import * as commands from './commands';
import { PAGE_SIZE } from './commands';
import { TEXT } from './messages';
import { fakeHost, installWindow } from './test-support/fakeHost';

afterEach(() => {
  vi.unstubAllGlobals();
});

const request = { rowLimit: 100, valueFilters: [{ fieldIndex: 1, mode: 'include' as const, values: ['text:A'] }] };

// Each client function, the command it calls and the arguments it sends, keys in order.
const calls: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ['openQvd', () => commands.openQvd('/d/a.qvd'), 'open_qvd', { path: '/d/a.qvd', withRawHeader: false }],
  ['getRawHeader', () => commands.getRawHeader(), 'get_raw_header', {}],
  ['closeQvd', () => commands.closeQvd(), 'close_qvd', {}],
  ['configureQuery', () => commands.configureQuery(request), 'configure_query', { request }],
  ['getRows', () => commands.getRows({ offset: 500, fieldIndices: [0, 2] }), 'get_rows', { offset: 500, limit: PAGE_SIZE, fieldIndices: [0, 2], compact: true, packed: true }],
  ['getRows with a limit', () => commands.getRows({ offset: 0, limit: 10, fieldIndices: [] }), 'get_rows', { offset: 0, limit: 10, fieldIndices: [], compact: true, packed: true }],
  ['getFieldValues', () => commands.getFieldValues({ fieldIndex: 3, search: 'мос' }), 'get_field_values', { fieldIndex: 3, search: 'мос', limit: 100 }],
  ['getFieldValues with a limit', () => commands.getFieldValues({ fieldIndex: 3, search: '', limit: 250 }), 'get_field_values', { fieldIndex: 3, search: '', limit: 250 }],
  ['configureQuery under a task', () => commands.configureQuery(request, 't-1'), 'configure_query', { request, taskId: 't-1' }],
  ['getRows under a task', () => commands.getRows({ offset: 0, fieldIndices: [1], taskId: 't-2' }), 'get_rows', { offset: 0, limit: PAGE_SIZE, fieldIndices: [1], compact: true, packed: true, taskId: 't-2' }],
  ['getFieldValues under a task', () => commands.getFieldValues({ fieldIndex: 1, search: '', taskId: 't-3' }), 'get_field_values', { fieldIndex: 1, search: '', limit: 100, taskId: 't-3' }],
  ['getFieldValues with counts', () => commands.getFieldValues({ fieldIndex: 2, search: '', withCounts: true, taskId: 't-4' }), 'get_field_values', { fieldIndex: 2, search: '', limit: 100, withCounts: true, taskId: 't-4' }],
  ['profileField', () => commands.profileField(4, 't-5'), 'profile_field', { fieldIndex: 4, taskId: 't-5' }],
  ['profileField by the field\'s format', () => commands.profileField(4, 't-6', true), 'profile_field', { fieldIndex: 4, fieldFormats: true, taskId: 't-6' }],
  [
    'getRows by the fields\' formats',
    () => commands.getRows({ offset: 0, fieldIndices: [1], fieldFormats: true, taskId: 't-4' }),
    'get_rows',
    { offset: 0, limit: PAGE_SIZE, fieldIndices: [1], compact: true, packed: true, fieldFormats: true, taskId: 't-4' },
  ],
  [
    'getFieldValues by the field\'s format',
    () => commands.getFieldValues({ fieldIndex: 1, search: '', fieldFormats: true }),
    'get_field_values',
    { fieldIndex: 1, search: '', limit: 100, fieldFormats: true },
  ],
  ['cancelTask', () => commands.cancelTask('t-1'), 'cancel_task', { taskId: 't-1' }],
  ['saveMetadata', () => commands.saveMetadata('<QvdTableHeader/>'), 'save_metadata', { rawHeader: '<QvdTableHeader/>' }],
  ['saveMetadataAs', () => commands.saveMetadataAs('/d/b.qvd', '<X/>'), 'save_metadata_as', { destination: '/d/b.qvd', rawHeader: '<X/>' }],
  ['scanQvdFolder', () => commands.scanQvdFolder('/d', 'id-1'), 'scan_qvd_folder', { path: '/d', scanId: 'id-1' }],
  ['openExternalUrl', () => commands.openExternalUrl('https://qlik.example/app'), 'open_external_url', { url: 'https://qlik.example/app' }],
];

describe('command client', () => {
  it.each(calls)('%s calls its command with its arguments', async (_, run, command, args) => {
    const host = fakeHost();
    installWindow(host);
    await run();
    expect(host.invoke).toHaveBeenCalledOnce();
    const [sentCommand, sentArgs] = host.invoke.mock.calls[0];
    expect(sentCommand).toBe(command);
    expect(sentArgs).toEqual(args);
    expect(Object.keys(sentArgs)).toEqual(Object.keys(args));
  });

  it.each(calls)('%s passes the rejection through unchanged', async (_, run) => {
    const host = fakeHost();
    const message = 'Файл изменился после открытия: откройте его заново';
    host.invoke.mockRejectedValue(message);
    installWindow(host);
    await expect(run()).rejects.toBe(message);
  });

  it.each(calls.filter(([name]) => name !== 'openExternalUrl'))('%s fails outside the shell', async (_, run) => {
    installWindow(null);
    await expect(run()).rejects.toBe(TEXT.outsideShell);
  });

  it('answers with what the core answered, its packed cells unpacked', async () => {
    const host = fakeHost();
    host.invoke.mockResolvedValue({ offset: 0, limit: 250, total: 1, fieldIndices: [0], rows: [[[1, '1', 1]]] });
    installWindow(host);
    await expect(commands.getRows({ offset: 0, fieldIndices: [0] })).resolves.toStrictEqual({
      offset: 0,
      limit: 250,
      total: 1,
      fieldIndices: [0],
      rows: [[{ kind: 'integer', display: '1', numeric: 1 }]],
    });
  });
});

describe('openExternalUrl outside the shell', () => {
  it('opens a new window without opener or referrer', async () => {
    const win = installWindow(null);
    await commands.openExternalUrl('https://qlik.example/app');
    expect(win.open).toHaveBeenCalledWith('https://qlik.example/app', '_blank', 'noopener,noreferrer');
  });
});

describe('dialogs', () => {
  const qvdFilter = [{ name: 'QlikView Data', extensions: ['qvd'] }];

  it.each([
    ['pickQvdFile', () => commands.pickQvdFile(), 'openDialog', { multiple: false, directory: false, filters: qvdFilter }],
    ['pickQvdFolder', () => commands.pickQvdFolder(), 'openDialog', { multiple: false, directory: true, title: 'Выберите папку с QVD' }],
    ['pickSaveAsPath', () => commands.pickSaveAsPath('C:\\data\\Sales.QVD'), 'saveDialog', { defaultPath: 'C:\\data\\Sales.metadata.qvd', filters: qvdFilter }],
  ] as const)('%s asks with its options and gives the chosen path', async (_, run, dialog, options) => {
    const host = fakeHost();
    host[dialog].mockResolvedValue('/chosen.qvd');
    installWindow(host);
    await expect(run()).resolves.toBe('/chosen.qvd');
    expect(host[dialog]).toHaveBeenCalledWith(options);
  });

  it.each([
    ['pickQvdFile', () => commands.pickQvdFile()],
    ['pickQvdFolder', () => commands.pickQvdFolder()],
    ['pickSaveAsPath', () => commands.pickSaveAsPath('/a.qvd')],
  ])('%s fails outside the shell', async (_, run) => {
    installWindow(null);
    await expect(run()).rejects.toBe(TEXT.outsideShell);
  });
});
