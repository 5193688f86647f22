// The core commands and the dialog of an export, beside the choices they carry.

import { fieldFormatsArg } from '../core/fieldFormats';
import { invoke, saveDialog } from '../core/host';
import { exportArgs, exportFilters, exportPath, type ExportChoice, type ExportSummary } from './exportFlow';

/** Writes the current result; progress arrives as task-progress events of `taskId`. */
export function exportResult(
  path: string,
  choice: ExportChoice,
  fieldIndices: number[],
  taskId: string,
  fieldFormats = false,
): Promise<ExportSummary> {
  return invoke<ExportSummary>('export_result', { ...exportArgs(path, choice, fieldIndices, taskId), ...fieldFormatsArg(fieldFormats) });
}

/** Opens the folder of a file the core has just written. */
export async function showInFolder(path: string): Promise<void> {
  await invoke<unknown>('show_in_folder', { path });
}

export function pickExportPath(sourcePath: string, choice: ExportChoice): Promise<string | null> {
  return saveDialog({ defaultPath: exportPath(sourcePath, choice.format), filters: exportFilters(choice.format) });
}
