// The metadata editor: the working copy of names and comments, the header
// rewritten from it, its checks and the COMMENT script. Imports core/ only.

export { MetadataPanel } from './MetadataPanel';
export { editsDiffer, editsFromSummary, type MetadataEdits } from './metadataEdits';
export { applyEditsToHeader, checkEdits } from './metadataHeader';
export { saveEdits, showDocumentView, type DocumentView, type EditorAction, type EditorDeps } from './saveFlow';
