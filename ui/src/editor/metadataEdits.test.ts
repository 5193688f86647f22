// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { editsDiffer, editsFromSummary, type MetadataEdits } from './metadataEdits';
import type { QvdSummary } from '../core/types';

type ReadSummary = QvdSummary & { rawHeader: string };

function summaryOf(rawHeader: string, tableName: string, fieldNames: string[]): ReadSummary {
  return { tableName, rawHeader, fields: fieldNames.map((name, index) => ({ index, name })) } as ReadSummary;
}

describe('editsFromSummary', () => {
  it.each<[string, ReadSummary, MetadataEdits]>([
    [
      'names from the summary, comments from direct Comment children only',
      summaryOf(
        '<QvdTableHeader><TableName> xml name </TableName><Fields>' +
          '<QvdFieldHeader><FieldName>xa</FieldName><Comment>first</Comment></QvdFieldHeader>' +
          '<QvdFieldHeader><FieldName>xb</FieldName><Tags><Comment>nested</Comment></Tags></QvdFieldHeader>' +
          '</Fields><Lineage><Comment>nested</Comment></Lineage><Comment>table &amp; more</Comment><Comment>second</Comment></QvdTableHeader>',
        'core name',
        ['a', 'b'],
      ),
      { tableName: 'core name', tableComment: 'table & more', fields: [{ name: 'a', comment: 'first' }, { name: 'b', comment: '' }] },
    ],
    [
      'more summary fields than field headers; no Comment anywhere',
      summaryOf('<QvdTableHeader><Fields><QvdFieldHeader><FieldName>a</FieldName></QvdFieldHeader></Fields></QvdTableHeader>', 'T', ['a', 'b']),
      { tableName: 'T', tableComment: '', fields: [{ name: 'a', comment: '' }, { name: 'b', comment: '' }] },
    ],
    [
      'matched by local name under a prefix',
      summaryOf(
        '<q:QvdTableHeader xmlns:q="urn:q"><q:Comment>t</q:Comment><q:Fields><q:QvdFieldHeader><q:Comment> f </q:Comment></q:QvdFieldHeader></q:Fields></q:QvdTableHeader>',
        'T',
        ['a'],
      ),
      { tableName: 'T', tableComment: 't', fields: [{ name: 'a', comment: ' f ' }] },
    ],
  ])('%s', (_, summary, expected) => {
    expect(editsFromSummary(summary)).toEqual(expected);
  });
});

describe('editsDiffer', () => {
  const base: MetadataEdits = { tableName: 'T', tableComment: '', fields: [{ name: 'a', comment: '' }] };

  it.each<[string, MetadataEdits, boolean]>([
    ['renamed back to the same text', { ...base, fields: [{ name: 'a', comment: '' }] }, false],
    ['table renamed', { ...base, tableName: 'T ' }, true],
    ['field comment typed', { ...base, fields: [{ name: 'a', comment: 'x' }] }, true],
    ['field renamed', { ...base, fields: [{ name: 'b', comment: '' }] }, true],
  ])('%s: %s', (_, other, differs) => {
    expect(editsDiffer(base, other)).toBe(differs);
  });
});
