// The records that cross the command boundary, with the core's JSON keys.
// Integers arrive as JSON numbers; 64-bit counts beyond 2^53 are not expected
// from real files and would lose precision here.

export interface FieldNumberFormat {
  type: string;
  nDec: string;
  useThou: string;
  fmt: string;
  dec: string;
  thou: string;
}

export interface FieldSummary {
  index: number;
  name: string;
  bitOffset: number;
  bitWidth: number;
  bias: number;
  symbolCount: number;
  offset: number;
  length: number;
  numberFormat: FieldNumberFormat;
  tags: string[];
}

export interface QvdSummary {
  path: string;
  fileName: string;
  tableName: string;
  creatorDoc: string | null;
  createUtcTime: string | null;
  buildNo: string | null;
  fileSize: number;
  headerSize: number;
  recordByteSize: number;
  rowCount: number;
  rowBlockOffset: number;
  rowBlockLength: number;
  fieldCount: number;
  fields: FieldSummary[];
  /**
   * The header text exactly as read. An open leaves it out (a header of tens
   * of thousands of fields is megabytes); the metadata editor asks for it.
   */
  rawHeader?: string;
}

export type CellKind = 'null' | 'integer' | 'number' | 'text' | 'dual';

export interface CellValue {
  kind: CellKind;
  display: string;
  /** Left out when the value has no finite number. */
  numeric?: number;
  /** The number as stored, when `display` shows it by the field's date or time format. */
  stored?: string;
}

export interface RowsPage {
  offset: number;
  limit: number;
  total: number;
  /** The fields of the cells of every row, in this order. */
  fieldIndices: number[];
  rows: CellValue[][];
}

export interface FieldValueOption {
  key: string;
  label: string;
  /** Rows of the result that hold the value; only when counts were asked for. */
  count?: number;
}

export interface FieldValuesPage {
  values: FieldValueOption[];
  hasMore: boolean;
}

export type ValueFilterMode = 'include' | 'exclude';

export interface ValueFilter {
  fieldIndex: number;
  mode: ValueFilterMode;
  values: string[];
}

export interface SortKey {
  fieldIndex: number;
  descending: boolean;
}

export interface QueryRequest {
  rowLimit: number | null;
  valueFilters: ValueFilter[];
  /** Up to three keys, the first deciding; left out for file order. */
  sort?: SortKey[];
}

export interface ValueCount {
  key: string;
  label: string;
  count: number;
}

export interface HistogramBin {
  from: number;
  to: number;
  count: number;
  /** The ends as the field's date or time format shows them; left out otherwise. */
  labels?: { from: string; to: string };
}

/** A numeric profile's figures as the field's date or time format shows them. */
export interface NumericLabels {
  min: string;
  max: string;
  mean: string;
  p25: string;
  p50: string;
  p75: string;
}

export interface FieldProfile {
  fieldIndex: number;
  rows: number;
  nullCount: number;
  distinctCount: number;
  topValues: ValueCount[];
  /** Left out when no row holds a finite number. */
  numeric?: {
    count: number;
    min: number;
    max: number;
    mean: number;
    p25: number;
    p50: number;
    p75: number;
    histogram: HistogramBin[];
    /** Left out unless asked for by the field formats and the field has a date or time format. */
    labels?: NumericLabels;
  };
  /** Left out when no row holds a text; in characters. */
  textLength?: { min: number; max: number; mean: number };
}

export type LoadMode = 'full' | 'single-field' | 'combined';

export interface QueryStatus {
  total: number;
  sourceTotal: number;
  filtered: boolean;
  loadMode: LoadMode;
  /** Left out when no value filter was given. */
  leadFieldIndex?: number;
}

export interface CatalogFolder {
  path: string;
  relativePath: string;
  name: string;
}

export interface CatalogEntry {
  path: string;
  fileName: string;
  relativePath: string;
  folder: string;
  tableName: string;
  creatorDoc: string | null;
  createUtcTime: string | null;
  buildNo: string | null;
  fileSize: number;
  headerSize: number;
  rowCount: number;
  fieldCount: number;
  fieldNames: string[];
}

export interface CatalogIssue {
  path: string;
  message: string;
}

export interface CatalogResult {
  rootPath: string;
  rootName: string;
  folders: CatalogFolder[];
  qvds: CatalogEntry[];
  issues: CatalogIssue[];
}

export type ScanStage = 'discovering' | 'reading' | 'done';

export interface ScanProgress {
  scanId: string;
  rootPath: string;
  stage: ScanStage;
  discoveredQvds: number;
  processedQvds: number;
  foldersScanned: number;
  issueCount: number;
  currentDirectory: string;
}
