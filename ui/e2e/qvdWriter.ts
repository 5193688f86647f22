// Writes small QVD tables for the end-to-end tests: an XML header, one NUL
// byte, the symbol tables back to back, then the bit-packed records.

import { writeFile } from 'node:fs/promises';

export type Symbol = { int: number } | { text: string };

export interface TestField {
  name: string;
  symbols: Symbol[];
  /** Symbol index of each row; null stores a NULL (the field gets a bias of -2). */
  index: (row: number) => number | null;
  /** The field's number format; UNKNOWN with no layout when absent. */
  numberFormat?: { type: string; fmt: string };
}

export interface TestTable {
  name: string;
  rows: number;
  fields: TestField[];
  comment?: string;
  /** False for tables of millions of rows: the cells' texts are not gathered. */
  collectCells?: boolean;
  /** The producing application and creation time; null leaves the element out. */
  creatorDoc?: string | null;
  createUtcTime?: string | null;
}

function optionalElement(name: string, value: string | null | undefined, fallback: string): string {
  const text = value === undefined ? fallback : value;
  return text === null ? '' : `\n  <${name}>${escapeXml(text)}</${name}>`;
}

function escapeXml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

/** A field's symbol table, written into one buffer: tables of millions of values. */
function symbolTable(symbols: Symbol[]): Buffer {
  let size = 0;
  for (const symbol of symbols) size += 'int' in symbol ? 5 : Buffer.byteLength(symbol.text, 'utf8') + 2;
  const bytes = Buffer.alloc(size);
  let at = 0;
  for (const symbol of symbols) {
    if ('int' in symbol) {
      bytes[at] = 1;
      bytes.writeInt32LE(symbol.int, at + 1);
      at += 5;
    } else {
      bytes[at] = 4;
      at += 1 + bytes.write(symbol.text, at + 1, 'utf8');
      bytes[at] = 0;
      at += 1;
    }
  }
  return bytes;
}

function bitsFor(count: number): number {
  let bits = 0;
  while (2 ** bits < count) bits += 1;
  return bits;
}

/** Writes the table and gives the display text of every cell, row by row (null for NULL). */
export async function writeQvd(path: string, table: TestTable): Promise<(string | null)[][]> {
  const layouts = table.fields.map((field) => {
    const nullable = Array.from({ length: table.rows }, (_, r) => field.index(r)).some((i) => i === null);
    const bias = nullable ? -2 : 0;
    return { field, bias, width: bitsFor(field.symbols.length - bias), offset: 0, symbolOffset: 0, symbolLength: 0 };
  });
  let bit = 0;
  for (const layout of layouts) {
    layout.offset = bit;
    bit += layout.width;
  }
  const recordSize = Math.max(1, Math.ceil(bit / 8));

  const symbolTables: Buffer[] = [];
  let position = 0;
  for (const layout of layouts) {
    const bytes = symbolTable(layout.field.symbols);
    layout.symbolOffset = position;
    layout.symbolLength = bytes.length;
    position += bytes.length;
    symbolTables.push(bytes);
  }

  const records = Buffer.alloc(recordSize * table.rows);
  const cells: (string | null)[][] = [];
  const collect = table.collectCells ?? true;
  for (let r = 0; r < table.rows; r += 1) {
    const row: (string | null)[] = [];
    for (const layout of layouts) {
      const index = layout.field.index(r);
      const raw = index === null ? 0 : index - layout.bias;
      const at = r * recordSize * 8 + layout.offset;
      if (layout.width <= 24) {
        // At most 31 bits once shifted: whole bytes at a time.
        let shifted = raw << (at & 7);
        for (let byte = at >> 3; shifted !== 0; byte += 1, shifted >>>= 8) records[byte] |= shifted & 0xff;
      } else {
        for (let b = 0; b < layout.width; b += 1) {
          if (Math.floor(raw / 2 ** b) % 2) records[(at + b) >> 3] |= 1 << ((at + b) & 7);
        }
      }
      if (!collect) continue;
      const symbol = index === null ? null : layout.field.symbols[index];
      row.push(symbol === null ? null : 'int' in symbol ? String(symbol.int) : symbol.text);
    }
    if (collect) cells.push(row);
  }

  const fieldsXml = layouts
    .map(
      (l) => `    <QvdFieldHeader>
      <FieldName>${escapeXml(l.field.name)}</FieldName>
      <BitOffset>${l.offset}</BitOffset>
      <BitWidth>${l.width}</BitWidth>
      <Bias>${l.bias}</Bias>
      <NumberFormat><Type>${l.field.numberFormat?.type ?? 'UNKNOWN'}</Type><nDec>0</nDec><UseThou>0</UseThou><Fmt>${escapeXml(l.field.numberFormat?.fmt ?? '')}</Fmt><Dec></Dec><Thou></Thou></NumberFormat>
      <NoOfSymbols>${l.field.symbols.length}</NoOfSymbols>
      <Offset>${l.symbolOffset}</Offset>
      <Length>${l.symbolLength}</Length>
      <Comment></Comment>
      <Tags></Tags>
    </QvdFieldHeader>`,
    )
    .join('\n');
  const header = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<QvdTableHeader>
  <QvBuildNo>50668</QvBuildNo>${optionalElement('CreatorDoc', table.creatorDoc, 'tests')}${optionalElement('CreateUtcTime', table.createUtcTime, '2026-12-16 10:00:00')}
  <TableName>${escapeXml(table.name)}</TableName>
  <Fields>
${fieldsXml}
  </Fields>
  <Compression></Compression>
  <RecordByteSize>${recordSize}</RecordByteSize>
  <NoOfRecords>${table.rows}</NoOfRecords>
  <Offset>${position}</Offset>
  <Length>${records.length}</Length>
  <Comment>${escapeXml(table.comment ?? '')}</Comment>
</QvdTableHeader>
`;
  await writeFile(path, Buffer.concat([Buffer.from(header, 'utf8'), Buffer.from([0]), ...symbolTables, records]));
  return cells;
}
