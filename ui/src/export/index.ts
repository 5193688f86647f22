// Export: the choice of format, its refusals and notice, the dialog and the
// long task that writes the file. Imports core/ only.

export { ExportDialog, ExportNoticeBar } from './ExportDialog';
export { EXPORT_TEXT } from './exportFlow';
export { useExport } from './useExport';
