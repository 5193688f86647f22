// @vitest-environment jsdom
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { editsFromSummary, type MetadataEdits } from './metadataEdits';
import {
  applyEditsToHeader,
  buildCommentScript,
  checkEdits,
  labelOverrideFromInput,
  scriptLabel,
  scriptRows,
} from './metadataHeader';
import type { QvdSummary } from '../core/types';

type ReadSummary = QvdSummary & { rawHeader: string };

function edits(tableName: string, tableComment: string, fields: [string, string][]): MetadataEdits {
  return { tableName, tableComment, fields: fields.map(([name, comment]) => ({ name, comment })) };
}

const SCRIPT_HEAD = [
  '// Сгенерировано Dravo.',
  '// Вставьте после формирования таблицы и непосредственно перед STORE ... (qvd).',
];

describe('buildCommentScript', () => {
  it.each<[string, MetadataEdits, string, string[]]>([
    [
      'a table and a field comment, quotes doubled',
      edits('Sales', "Bob's table", [['Amount', 'net']]),
      'Sales',
      ['// Имя таблицы в модели: [Sales]', '', "COMMENT TABLE [Sales] WITH 'Bob''s table';", "COMMENT FIELD [Amount] WITH 'net';"],
    ],
    [
      'nothing to comment: names without comments, blank comments',
      edits('Sales', '  ', [['Amount', ''], ['Qty', ' \n ']]),
      'Sales',
      ['// Имя таблицы в модели: [Sales]', '', '// Заполните комментарий таблицы или полей в Dravo.'],
    ],
    [
      'label trimmed with "]" doubled; field names and comments used as typed',
      edits('Sales', '', [[' a]b ', ' two\nlines '], ['', 'no name'], ['c', "it's"]]),
      '  Sa]les ',
      [
        '// Имя таблицы в модели: [Sa]]les]',
        '',
        "COMMENT FIELD [ a]]b ] WITH ' two\nlines ';",
        "COMMENT FIELD [c] WITH 'it''s';",
      ],
    ],
    [
      'a repeated name is commented once, by its first field',
      edits('Sales', '', [['Key', 'first'], [' Key', 'second'], ['Other', 'x']]),
      'Sales',
      ['// Имя таблицы в модели: [Sales]', '', "COMMENT FIELD [Key] WITH 'first';", "COMMENT FIELD [Other] WITH 'x';"],
    ],
    [
      'blank label falls back to TABLE_NAME',
      edits('Sales', 'T', []),
      '   ',
      ['// Имя таблицы в модели: [TABLE_NAME]', '', "COMMENT TABLE [TABLE_NAME] WITH 'T';"],
    ],
  ])('%s', (_, working, label, rest) => {
    expect(buildCommentScript(working, label)).toBe([...SCRIPT_HEAD, ...rest].join('\n'));
  });
});

describe('script label', () => {
  it.each([
    ['', 'Sales', 'Sales'],
    ['Facts', 'Sales', 'Facts'],
    [' ', 'Sales', ' '],
  ])('override %j over table %j shows %j', (override, table, shown) => {
    expect(scriptLabel(override, table)).toBe(shown);
  });

  it.each([
    ['Facts', 'Sales', 'Facts'],
    ['Sales', 'Sales', ''], // back to following the table name
    ['', 'Sales', ''],
    ['sales', 'Sales', 'sales'],
  ])('typing %j with table %j leaves override %j', (typed, table, override) => {
    expect(labelOverrideFromInput(typed, table)).toBe(override);
  });

  it.each([
    ['one line', 7],
    [Array(6).fill('x').join('\n'), 7],
    [Array(7).fill('x').join('\n'), 8],
    [Array(13).fill('x').join('\n'), 14],
    [Array(40).fill('x').join('\n'), 14],
  ])('script box rows for %j: %i', (script, rows) => {
    expect(scriptRows(script)).toBe(rows);
  });
});

describe('checkEdits', () => {
  it.each<[string, MetadataEdits, string | null]>([
    ['valid', edits('T', '', [['a', ''], ['A', '']]), null], // case tells names apart
    ['no fields at all', edits('T', '', []), null],
    ['blank table name', edits(' \t', '', [['a', '']]), 'Название таблицы не может быть пустым'],
    ['blank field name', edits('T', '', [['a', ''], ['  ', 'c']]), 'Имена полей не могут быть пустыми'],
    ['names equal after trimming', edits('T', '', [[' a', ''], ['b', ''], ['a ', '']]), 'Имена полей должны быть уникальными, повторяются: «a»'],
    ['every repeated name, once', edits('T', '', [['b', ''], ['a', ''], ['b', ''], ['a', ''], ['b', '']]), 'Имена полей должны быть уникальными, повторяются: «b», «a»'],
    ['table name checked first', edits('', '', [['a', ''], ['a', '']]), 'Название таблицы не может быть пустым'],
    ['blank before duplicate', edits('T', '', [['a', ''], ['a', ''], ['', '']]), 'Имена полей не могут быть пустыми'],
  ])('%s', (_, working, message) => {
    expect(checkEdits(working)).toBe(message);
  });
});

describe('applyEditsToHeader on small headers', () => {
  const field = (inner: string) => `<QvdFieldHeader>${inner}</QvdFieldHeader>`;
  const header = (inner: string) => `<QvdTableHeader>${inner}</QvdTableHeader>`;
  const oneField = `<Fields>${field('<FieldName>a</FieldName><Offset>0</Offset>')}</Fields>`;

  it.each<[string, string, MetadataEdits, string]>([
    [
      'names set; no Comment created for a blank comment',
      header(`<TableName>T</TableName>${oneField}`),
      edits('T2', ' ', [['b', '']]),
      header(`<TableName>T2</TableName><Fields>${field('<FieldName>b</FieldName><Offset>0</Offset>')}</Fields>`),
    ],
    [
      'missing Comment and FieldName appended last; names and comments untrimmed',
      header(`<TableName>T</TableName><Fields>${field('<Offset>0</Offset>')}</Fields><Lineage/>`),
      edits(' T ', 'c <&> ', [[' b ', ' d']]),
      header(
        `<TableName> T </TableName><Fields>${field('<Offset>0</Offset><FieldName> b </FieldName><Comment> d</Comment>')}</Fields>` +
          '<Lineage/><Comment>c &lt;&amp;&gt; </Comment>',
      ),
    ],
    [
      'existing comments cleared keep their elements; only direct children count',
      header(
        `<TableName>T</TableName><Comment>old</Comment><Fields>${field('<FieldName>a</FieldName><Comment>x</Comment>')}</Fields>` +
          '<Lineage><Comment>deep</Comment><TableName>deep</TableName></Lineage>',
      ),
      edits('T', '', [['a', '']]),
      header(
        `<TableName>T</TableName><Comment/><Fields>${field('<FieldName>a</FieldName><Comment/>')}</Fields>` +
          '<Lineage><Comment>deep</Comment><TableName>deep</TableName></Lineage>',
      ),
    ],
    [
      'missing TableName appended last',
      header(oneField),
      edits('T', '', [['a', '']]),
      header(`${oneField}<TableName>T</TableName>`),
    ],
    [
      'elements matched by local name; new ones in the same namespace',
      '<q:QvdTableHeader xmlns:q="urn:q"><q:TableName>T</q:TableName><q:Fields><q:QvdFieldHeader><q:FieldName>a</q:FieldName></q:QvdFieldHeader></q:Fields></q:QvdTableHeader>',
      edits('U', 'c', [['b', '']]),
      '<q:QvdTableHeader xmlns:q="urn:q"><q:TableName>U</q:TableName><q:Fields><q:QvdFieldHeader><q:FieldName>b</q:FieldName></q:QvdFieldHeader></q:Fields><q:Comment>c</q:Comment></q:QvdTableHeader>',
    ],
    [
      'an XML declaration the serialiser drops is kept',
      `\uFEFF<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n ${header(`<TableName>T</TableName>${oneField}`)}\r\n`,
      edits('T', '', [['a', '']]),
      `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n ${header(`<TableName>T</TableName>${oneField}`)}`,
    ],
    [
      'a header element called parsererror is no parse error',
      header(`<TableName>T</TableName><parsererror>x</parsererror>${oneField}`),
      edits('T', '', [['a', '']]),
      header(`<TableName>T</TableName><parsererror>x</parsererror>${oneField}`),
    ],
  ])('%s', (_, raw, working, expected) => {
    expect(applyEditsToHeader(raw, working)).toEqual({ ok: true, header: expected });
  });

  it.each<[string, string, MetadataEdits, string | RegExp]>([
    ['malformed XML', header('<TableName>T</Fields>'), edits('T', '', []), /^Некорректный XML: \S/],
    ['not XML at all', 'QvdTableHeader', edits('T', '', []), /^Некорректный XML: \S/],
    ['wrong root', '<QvdHeader><Fields/></QvdHeader>', edits('T', '', []), 'Корневой элемент должен называться QvdTableHeader'],
    ['missing Fields', header('<TableName>T</TableName><Lineage><Fields/></Lineage>'), edits('T', '', []), 'В XML отсутствует раздел Fields'],
    ['fewer field headers than fields', header(oneField), edits('T', '', [['a', ''], ['b', '']]), 'Количество полей в XML не совпадает с открытым QVD'],
    ['more field headers than fields', header(oneField), edits('T', '', []), 'Количество полей в XML не совпадает с открытым QVD'],
  ])('refuses: %s', (_, raw, working, message) => {
    const result = applyEditsToHeader(raw, working);
    expect(result.ok).toBe(false);
    if (!result.ok) expect(result.message).toMatch(message);
  });

  // Parsers report errors differently; these stand in for the two shapes
  // browsers produce.
  function parserGiving(build: () => Document): DOMParser {
    return { parseFromString: build } as unknown as DOMParser;
  }

  it.each<[string, () => Document, string]>([
    [
      'Blink: report inside the partly parsed document, message in its div',
      () => {
        const doc = document.implementation.createDocument(null, 'QvdTableHeader');
        const report = doc.createElementNS('http://www.w3.org/1999/xhtml', 'parsererror');
        report.innerHTML = '<h3>This page contains the following errors:</h3><div>error on line 3 at column 9: mismatch\n</div><h3>Below</h3>';
        doc.documentElement.prepend(report);
        return doc;
      },
      'Некорректный XML: error on line 3 at column 9: mismatch',
    ],
    [
      'a report without text',
      () => document.implementation.createDocument('http://www.mozilla.org/newlayout/xml/parsererror.xml', 'parsererror'),
      'Некорректный XML: ошибка разбора',
    ],
  ])('parse error shape: %s', (_, build, message) => {
    expect(applyEditsToHeader('<x/>', edits('T', '', []), parserGiving(build))).toEqual({ ok: false, message });
  });
});

// The real files shipped beside the repository, read as the core reads them:
// the bytes before the first NUL are the header.
const samplesDir = resolve(dirname(fileURLToPath(import.meta.url)), '../../..', '../shared/qvd-samples');
const haveSamples = existsSync(samplesDir);
if (!haveSamples) console.warn(`Sample QVD files not found at ${samplesDir}: their tests are skipped.`);
const sampleNames = haveSamples ? readdirSync(samplesDir).filter((name) => name.endsWith('.qvd')).sort() : [];

function sampleHeader(name: string): string {
  const bytes = readFileSync(join(samplesDir, name));
  const end = bytes.indexOf(0);
  return bytes.subarray(0, end < 0 ? bytes.length : end).toString('utf8');
}

function parse(header: string): Document {
  return new DOMParser().parseFromString(header, 'application/xml');
}

function isWellFormed(header: string): boolean {
  return parse(header).getElementsByTagName('parsererror').length === 0;
}

/** The summary the core would give for a header: its names, trimmed. */
function summaryOf(rawHeader: string): ReadSummary {
  const root = parse(rawHeader).documentElement;
  const direct = (parent: Element, name: string) => Array.from(parent.children).filter((c) => c.localName === name);
  const fieldHeaders = direct(direct(root, 'Fields')[0], 'QvdFieldHeader');
  return {
    path: '/samples/x.qvd',
    tableName: direct(root, 'TableName')[0].textContent!.trim(),
    fields: fieldHeaders.map((f, index) => ({ index, name: direct(f, 'FieldName')[0].textContent!.trim() })),
    rawHeader,
  } as ReadSummary;
}

/** Every leaf element's text in document order, except the ones the editor writes. */
function untouchedTexts(header: string): string[] {
  const edited = new Set(['TableName', 'FieldName', 'Comment']);
  return Array.from(parse(header).getElementsByTagName('*'))
    .filter((el) => el.children.length === 0 && !edited.has(el.localName))
    .map((el) => `${el.localName}=${el.textContent}`);
}

describe.skipIf(!haveSamples)(`applyEditsToHeader on the sample files (needs ${samplesDir})`, () => {
  const wellFormed = sampleNames.filter((name) => isWellFormed(sampleHeader(name)));
  const broken = sampleNames.filter((name) => !wellFormed.includes(name));

  it('finds samples of both kinds', () => {
    expect(wellFormed.length).toBeGreaterThan(0);
    expect(broken).toContain('damaged.qvd');
  });

  it.each(wellFormed)('%s: unchanged edits keep every name, comment and number', (name) => {
    const raw = sampleHeader(name);
    const summary = summaryOf(raw);
    const unchanged = editsFromSummary(summary);
    const result = applyEditsToHeader(raw, unchanged);
    if (!result.ok) throw new Error(result.message);
    expect(result.header.startsWith('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>')).toBe(true);
    expect(result.header.trimEnd().endsWith('</QvdTableHeader>')).toBe(true);
    expect(editsFromSummary(summaryOf(result.header))).toEqual(unchanged);
    expect(untouchedTexts(result.header)).toEqual(untouchedTexts(raw));
  });

  it.each(wellFormed)('%s: a renamed table and field and a new comment read back', (name) => {
    const raw = sampleHeader(name);
    const summary = summaryOf(raw);
    const before = editsFromSummary(summary);
    const last = before.fields.length - 1;
    const changed: MetadataEdits = {
      tableName: 'Продажи ]',
      tableComment: "Bob's <table>",
      fields: before.fields.map((f, i) => (i === last ? { name: `${f.name} new`, comment: 'нетто & брутто' } : f)),
    };
    const result = applyEditsToHeader(raw, changed);
    if (!result.ok) throw new Error(result.message);
    const saved = summaryOf(result.header);
    expect(saved.tableName).toBe('Продажи ]');
    expect(saved.fields.map((f) => f.name)).toEqual(changed.fields.map((f) => f.name));
    expect(editsFromSummary(saved)).toEqual(changed);
    expect(untouchedTexts(result.header)).toEqual(untouchedTexts(raw));
  });

  it.each(wellFormed)('%s: a field count off by one is refused', (name) => {
    const raw = sampleHeader(name);
    const working = editsFromSummary(summaryOf(raw));
    working.fields.pop();
    expect(applyEditsToHeader(raw, working)).toEqual({
      ok: false,
      message: 'Количество полей в XML не совпадает с открытым QVD',
    });
  });

  it.each(broken)('%s: refused as malformed XML', (name) => {
    const result = applyEditsToHeader(sampleHeader(name), edits('T', '', []));
    expect(result).toMatchObject({ ok: false, message: expect.stringMatching(/^Некорректный XML: \S/) });
  });
});
