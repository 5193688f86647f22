// The editable copy of a file's names and comments, and whether it differs
// from what the file holds.

import type { QvdSummary } from '../core/types';

export interface FieldEdit {
  name: string;
  comment: string;
}

export interface MetadataEdits {
  tableName: string;
  tableComment: string;
  fields: FieldEdit[];
}

function firstChild(parent: Element | null, localName: string): Element | null {
  if (!parent) return null;
  for (const child of Array.from(parent.children)) {
    if (child.localName === localName) return child;
  }
  return null;
}

function children(parent: Element | null, localName: string): Element[] {
  return parent ? Array.from(parent.children).filter((c) => c.localName === localName) : [];
}

/**
 * The working copy of an open file: names as the core read them, comments
 * from the header's XML (empty where the element is missing).
 */
export function editsFromSummary(summary: QvdSummary & { rawHeader: string }, parser: DOMParser = new DOMParser()): MetadataEdits {
  const root = parser.parseFromString(summary.rawHeader, 'application/xml').documentElement;
  const fieldHeaders = children(firstChild(root, 'Fields'), 'QvdFieldHeader');
  return {
    tableName: summary.tableName,
    tableComment: firstChild(root, 'Comment')?.textContent ?? '',
    fields: summary.fields.map((field, i) => ({
      name: field.name,
      comment: firstChild(fieldHeaders[i] ?? null, 'Comment')?.textContent ?? '',
    })),
  };
}

/** Compared as serialised texts, so typing a change and typing it back is clean again. */
export function editsDiffer(a: MetadataEdits, b: MetadataEdits): boolean {
  return JSON.stringify(a) !== JSON.stringify(b);
}
