// A catalogue entry for tests: every member filled, the paths derived from
// the folder and file name unless given.

import type { CatalogEntry } from '../types';

export function catalogEntry(over: Partial<CatalogEntry> = {}): CatalogEntry {
  const folder = over.folder ?? '';
  const fileName = over.fileName ?? 'f.qvd';
  const relativePath = over.relativePath ?? (folder === '' ? fileName : `${folder}/${fileName}`);
  return {
    path: `/root/${relativePath}`,
    fileName,
    relativePath,
    folder,
    tableName: '',
    creatorDoc: null,
    createUtcTime: null,
    buildNo: null,
    fileSize: 0,
    headerSize: 0,
    rowCount: 0,
    fieldCount: 0,
    fieldNames: [],
    ...over,
  };
}
