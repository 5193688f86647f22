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

function symbolBytes(symbol: Symbol): Buffer {
  if ('int' in symbol) {
    const b = Buffer.alloc(5);
    b[0] = 1;
    b.writeInt32LE(symbol.int, 1);
    return b;
  }
  return Buffer.concat([Buffer.from([4]), Buffer.from(symbol.text, 'utf8'), Buffer.from([0])]);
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
    const bytes = Buffer.concat(layout.field.symbols.map(symbolBytes));
    layout.symbolOffset = position;
    layout.symbolLength = bytes.length;
    position += bytes.length;
    symbolTables.push(bytes);
  }

  const records = Buffer.alloc(recordSize * table.rows);
  const cells: (string | null)[][] = [];
  for (let r = 0; r < table.rows; r += 1) {
    const row: (string | null)[] = [];
    for (const layout of layouts) {
      const index = layout.field.index(r);
      const raw = index === null ? 0 : index - layout.bias;
      for (let b = 0; b < layout.width; b += 1) {
        if ((raw >> b) & 1) {
          const at = r * recordSize * 8 + layout.offset + b;
          records[at >> 3] |= 1 << (at & 7);
        }
      }
      const symbol = index === null ? null : layout.field.symbols[index];
      row.push(symbol === null ? null : 'int' in symbol ? String(symbol.int) : symbol.text);
    }
    cells.push(row);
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
