// Turning the metadata working copy into something outside the page can use:
// a COMMENT snippet for Qlik's data load editor, and the edited XML header
// text that the core saves. Also the page's own checks that come before a save.

import type { MetadataEdits } from './metadataEdits';
import { TEXT } from '../core/messages';

const TABLE_NAME_PLACEHOLDER = 'TABLE_NAME';

function isBlank(text: string): boolean {
  return text.trim() === '';
}

/** A name in Qlik script brackets; a "]" inside is doubled. */
function quoteName(name: string): string {
  return `[${name.replaceAll(']', ']]')}]`;
}

/** A comment as a Qlik script string; a "'" inside is doubled. */
function quoteComment(comment: string): string {
  return `'${comment.replaceAll("'", "''")}'`;
}

/** The table label the script names: the typed override, else the working table name. */
export function scriptLabel(override: string, tableName: string): string {
  return override !== '' ? override : tableName;
}

/**
 * The override after the user typed `typed` into the label input. Typing the
 * working table name itself drops the override, so the input follows later
 * renames of the table again.
 */
export function labelOverrideFromInput(typed: string, tableName: string): string {
  return typed === tableName ? '' : typed;
}

/** Height of the script box in lines: one spare line, kept between 7 and 14. */
export function scriptRows(script: string): number {
  const lines = script.split('\n').length;
  return Math.min(14, Math.max(7, lines + 1));
}

/**
 * COMMENT statements that give a freshly built Qlik table the names'
 * comments before it is stored. Field names and comments go in as typed;
 * only the table label is trimmed. Lines are joined by line feeds with none
 * at the end, so the text pastes cleanly into the editor.
 */
export function buildCommentScript(edits: MetadataEdits, label: string): string {
  const table = quoteName(label.trim() || TABLE_NAME_PLACEHOLDER);
  const statements: string[] = [];
  if (!isBlank(edits.tableComment)) {
    statements.push(`COMMENT TABLE ${table} WITH ${quoteComment(edits.tableComment)};`);
  }
  // A name typed twice is commented once, by its first field: the model
  // has one field of that name.
  const commented = new Set<string>();
  for (const field of edits.fields) {
    if (isBlank(field.name) || isBlank(field.comment) || commented.has(field.name.trim())) continue;
    commented.add(field.name.trim());
    statements.push(`COMMENT FIELD ${quoteName(field.name)} WITH ${quoteComment(field.comment)};`);
  }
  const lines = [
    TEXT.scriptHeaderGenerated,
    TEXT.scriptHeaderWhere,
    TEXT.scriptHeaderTable(table),
    '',
    ...(statements.length > 0 ? statements : [TEXT.scriptNothingToComment]),
  ];
  return lines.join('\n');
}

/**
 * The positions of fields whose name another field also has, for marking
 * them as the user types. Qlik tells field names apart by case but not by
 * surrounding blanks; blank names are another fault and are not counted.
 */
export function duplicateFieldIndices(edits: MetadataEdits): Set<number> {
  const byName = new Map<string, number[]>();
  edits.fields.forEach((field, i) => {
    const name = field.name.trim();
    if (name !== '') byName.set(name, [...(byName.get(name) ?? []), i]);
  });
  return new Set([...byName.values()].filter((at) => at.length > 1).flat());
}

/** The first page-side reason not to save the working copy, or null. */
export function checkEdits(edits: MetadataEdits): string | null {
  if (isBlank(edits.tableName)) return TEXT.tableNameBlank;
  if (edits.fields.some((field) => isBlank(field.name))) return TEXT.fieldNameBlank;
  const duplicates = duplicateFieldIndices(edits);
  if (duplicates.size > 0) {
    const names = new Set([...duplicates].map((i) => edits.fields[i].name.trim()));
    return TEXT.fieldNamesNotUnique([...names]);
  }
  return null;
}

export type HeaderEditResult = { ok: true; header: string } | { ok: false; message: string };

// Where parsers put their error report: Blink, WebKit and happy-dom use an
// XHTML element, Gecko and jsdom their own namespace. Limiting the search to
// these keeps a header element that happens to be called "parsererror" from
// counting as a failure.
const PARSER_ERROR_NAMESPACES = new Set(['http://www.w3.org/1999/xhtml', 'http://www.mozilla.org/newlayout/xml/parsererror.xml']);

/** The parser's error report as one line, or null when the document parsed. */
function parserErrorText(doc: Document): string | null {
  const report = Array.from(doc.getElementsByTagNameNS('*', 'parsererror')).find((el) =>
    PARSER_ERROR_NAMESPACES.has(el.namespaceURI ?? ''),
  );
  if (!report) return null;
  // Blink and WebKit wrap the message between two headings in a <div>.
  const detail = report.getElementsByTagNameNS('*', 'div')[0] ?? report;
  return (detail.textContent ?? '').replace(/\s+/g, ' ').trim();
}

function firstChild(parent: Element, localName: string): Element | null {
  for (const child of Array.from(parent.children)) {
    if (child.localName === localName) return child;
  }
  return null;
}

/** A new element in the parent's namespace, appended as its last child. */
function appendChildElement(parent: Element, localName: string, text: string): void {
  const element = parent.ownerDocument.createElementNS(parent.namespaceURI, localName);
  element.textContent = text;
  parent.appendChild(element);
}

/** Sets the text of the first child named `localName`, creating it when missing. */
function setChildText(parent: Element, localName: string, text: string): void {
  const existing = firstChild(parent, localName);
  if (existing) existing.textContent = text;
  else appendChildElement(parent, localName, text);
}

/**
 * An existing Comment always takes the text, so clearing a comment leaves an
 * empty element; a missing one is only added for a comment worth writing.
 */
function setComment(parent: Element, comment: string): void {
  const existing = firstChild(parent, 'Comment');
  if (existing) existing.textContent = comment;
  else if (!isBlank(comment)) appendChildElement(parent, 'Comment', comment);
}

const XML_DECLARATION = /^\uFEFF*\s*(<\?xml\s[\s\S]*?\?>)(\s*)/;

/**
 * Browser serialisers drop the XML declaration the file was written with;
 * Qlik writes one, so it is put back as it was.
 */
function keepDeclaration(rawHeader: string, serialised: string): string {
  if (serialised.startsWith('<?xml')) return serialised;
  const match = XML_DECLARATION.exec(rawHeader);
  return match ? `${match[1]}${match[2]}${serialised}` : serialised;
}

/**
 * The header text with the working copy's names and comments written in.
 * Nothing structural is touched: the core refuses a header whose layout
 * numbers changed, and the field count must match before anything is sent.
 */
export function applyEditsToHeader(
  rawHeader: string,
  edits: MetadataEdits,
  parser: DOMParser = new DOMParser(),
  serializer: XMLSerializer = new XMLSerializer(),
): HeaderEditResult {
  const doc = parser.parseFromString(rawHeader, 'application/xml');
  const parseError = parserErrorText(doc);
  if (parseError !== null) return { ok: false, message: TEXT.invalidXml(parseError || TEXT.parseErrorFallback) };

  const root = doc.documentElement;
  if (!root || root.localName !== 'QvdTableHeader') return { ok: false, message: TEXT.wrongRootElement };

  setChildText(root, 'TableName', edits.tableName);
  setComment(root, edits.tableComment);

  const fields = firstChild(root, 'Fields');
  if (!fields) return { ok: false, message: TEXT.fieldsSectionMissing };
  const fieldHeaders = Array.from(fields.children).filter((child) => child.localName === 'QvdFieldHeader');
  if (fieldHeaders.length !== edits.fields.length) return { ok: false, message: TEXT.fieldCountMismatch };

  fieldHeaders.forEach((fieldHeader, i) => {
    setChildText(fieldHeader, 'FieldName', edits.fields[i].name);
    setComment(fieldHeader, edits.fields[i].comment);
  });

  return { ok: true, header: keepDeclaration(rawHeader, serializer.serializeToString(doc)) };
}
