// The figures of a field profile as the panel draws them: bars in shares of
// their largest, percentages of the rows, and axis numbers.

import { formatCount } from '../core/format';
import type { FieldProfile, HistogramBin, NumericLabels } from '../core/types';

export interface Bar {
  key: string;
  label: string;
  count: number;
  /** Length relative to the longest bar, 0 to 1. */
  length: number;
  /** The share of the result's rows, as text: "12,5 %". */
  share: string;
}

export function shareText(count: number, rows: number): string {
  if (rows <= 0) return '0 %';
  const percent = (count / rows) * 100;
  const digits = percent >= 10 || percent === 0 ? 0 : 1;
  return `${percent.toLocaleString('ru-RU', { maximumFractionDigits: digits, minimumFractionDigits: 0 })} %`;
}

export function topBars(profile: FieldProfile): Bar[] {
  const most = Math.max(1, ...profile.topValues.map((v) => v.count));
  return profile.topValues.map((v) => ({
    key: v.key,
    label: v.label,
    count: v.count,
    length: v.count / most,
    share: shareText(v.count, profile.rows),
  }));
}

export interface Column {
  count: number;
  height: number;
  /** The column's ends as shown: dates where the field's format gave them. */
  fromText: string;
  toText: string;
}

export function histogramColumns(bins: readonly HistogramBin[]): Column[] {
  const most = Math.max(1, ...bins.map((b) => b.count));
  return bins.map((b) => ({
    count: b.count,
    height: b.count / most,
    fromText: b.labels?.from ?? figureText(b.from),
    toText: b.labels?.to ?? figureText(b.to),
  }));
}

/** The numeric figures as shown: by the field's format where the core gave texts, else as numbers. */
export function numericFigureTexts(numeric: NonNullable<FieldProfile['numeric']>): NumericLabels {
  const { labels } = numeric;
  if (labels) return labels;
  return {
    min: figureText(numeric.min),
    max: figureText(numeric.max),
    mean: figureText(numeric.mean),
    p25: figureText(numeric.p25),
    p50: figureText(numeric.p50),
    p75: figureText(numeric.p75),
  };
}

/** A number of the profile, short: integers grouped, others to four significant digits. */
export function figureText(value: number): string {
  if (Number.isInteger(value) && Math.abs(value) < 1e15) return formatCount(value);
  return value.toLocaleString('ru-RU', { maximumSignificantDigits: 4 });
}
