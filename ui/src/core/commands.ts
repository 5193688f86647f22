// One function per core command and per dialog. Each passes the host's
// rejection (the core's message text) through unchanged.

import { invoke, isInsideShell, openDialog, saveDialog, type DialogFilter } from './host';
import { TEXT } from './messages';
import { fieldFormatsArg } from './fieldFormats';
import { metadataSavePath } from './paths';
import { unpackRows } from './packedRows';
import type { CatalogResult, FieldProfile, FieldValuesPage, QueryRequest, QueryStatus, QvdSummary, RowsPage } from './types';

/** Rows asked for by every page request; the paging buttons step by it. */
export const PAGE_SIZE = 250;

/** Values asked for by a field value listing unless the caller says otherwise. */
export const FIELD_VALUES_LIMIT = 100;

const QVD_FILTERS: DialogFilter[] = [{ name: TEXT.qvdFilterName, extensions: ['qvd'] }];

/** The summary without its raw header; getRawHeader gives it when needed. */
export function openQvd(path: string): Promise<QvdSummary> {
  return invoke<QvdSummary>('open_qvd', { path, withRawHeader: false });
}

/** The open file's header text exactly as read. */
export function getRawHeader(): Promise<string> {
  return invoke<string>('get_raw_header');
}

export async function closeQvd(): Promise<void> {
  await invoke<unknown>('close_qvd');
}

// Calls that can run long take a task id (see tasks.ts); without one they
// cannot be cancelled and report no progress.
const withTask = (args: Record<string, unknown>, taskId: string | undefined) => (taskId === undefined ? args : { ...args, taskId });

export function configureQuery(request: QueryRequest, taskId?: string): Promise<QueryStatus> {
  return invoke<QueryStatus>('configure_query', withTask({ request }, taskId));
}

export async function getRows(request: {
  offset: number;
  limit?: number;
  fieldIndices: number[];
  fieldFormats?: boolean;
  taskId?: string;
}): Promise<RowsPage> {
  const { offset, limit = PAGE_SIZE, fieldIndices, fieldFormats = false, taskId } = request;
  const page = await invoke<RowsPage>('get_rows', withTask({ offset, limit, fieldIndices, compact: true, packed: true, ...fieldFormatsArg(fieldFormats) }, taskId));
  return typeof page === 'object' && page !== null ? { ...page, rows: unpackRows(page.rows) } : page;
}

export function getFieldValues(request: {
  fieldIndex: number;
  search: string;
  limit?: number;
  withCounts?: boolean;
  fieldFormats?: boolean;
  taskId?: string;
}): Promise<FieldValuesPage> {
  const { fieldIndex, search, limit = FIELD_VALUES_LIMIT, withCounts, fieldFormats = false, taskId } = request;
  const args = { fieldIndex, search, limit, ...(withCounts ? { withCounts } : {}), ...fieldFormatsArg(fieldFormats) };
  return invoke<FieldValuesPage>('get_field_values', withTask(args, taskId));
}

export function profileField(fieldIndex: number, taskId?: string, fieldFormats = false): Promise<FieldProfile> {
  return invoke<FieldProfile>('profile_field', withTask({ fieldIndex, ...fieldFormatsArg(fieldFormats) }, taskId));
}

/** Stops the call running under `taskId`; answers at once, also when nothing runs under it. */
export async function cancelTask(taskId: string): Promise<void> {
  await invoke<unknown>('cancel_task', { taskId });
}

export function saveMetadata(rawHeader: string): Promise<QvdSummary> {
  return invoke<QvdSummary>('save_metadata', { rawHeader });
}

export function saveMetadataAs(destination: string, rawHeader: string): Promise<QvdSummary> {
  return invoke<QvdSummary>('save_metadata_as', { destination, rawHeader });
}

export function scanQvdFolder(path: string, scanId: string): Promise<CatalogResult> {
  return invoke<CatalogResult>('scan_qvd_folder', { path, scanId });
}

/** Inside the shell the core hands the link to the system; outside, a new browser window shows it. */
export async function openExternalUrl(url: string): Promise<void> {
  if (isInsideShell()) {
    await invoke<unknown>('open_external_url', { url });
    return;
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}

const startIn = (folder: string | null | undefined) => (folder ? { startFolder: folder } : {});

export function pickQvdFile(startFolder?: string | null): Promise<string | null> {
  return openDialog({ multiple: false, directory: false, filters: QVD_FILTERS, ...startIn(startFolder) });
}

export function pickQvdFolder(startFolder?: string | null): Promise<string | null> {
  return openDialog({ multiple: false, directory: true, title: TEXT.folderDialogTitle, ...startIn(startFolder) });
}

export function pickSaveAsPath(sourcePath: string): Promise<string | null> {
  return saveDialog({ defaultPath: metadataSavePath(sourcePath), filters: QVD_FILTERS });
}
