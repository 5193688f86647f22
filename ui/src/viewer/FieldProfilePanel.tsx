// The profile of one field over the current result: its figures, the most
// frequent values as bars (a click filters the result to that value) and,
// for numbers, a histogram. Bars are laid out by the browser in shares of
// the panel's width, so they stay crisp at any size and in the window's
// colours.

import { Fragment } from 'react';
import { formatCount } from '../core/format';
import { figureText, histogramColumns, numericFigureTexts, topBars } from './profileChart';
import { showControls } from '../core/bidi';
import { useEscape } from '../core/useTasks';
import { valueLabel } from './valueMenu';
import { Name } from '../core/Name';
import type { ProfileState } from './useFieldProfile';

export const PROFILE_TEXT = {
  title: 'Профиль поля',
  rows: 'Строк',
  nulls: 'Пустых (NULL)',
  distinct: 'Различных значений',
  top: 'Частые значения',
  topHint: 'Щелчок по значению оставляет в выборке только его',
  numbers: 'Числа',
  count: 'Строк с числом',
  min: 'Минимум',
  max: 'Максимум',
  mean: 'Среднее',
  quartiles: 'Квартили (25 / 50 / 75 %)',
  histogram: 'Распределение',
  texts: 'Длина текста',
  lengths: (min: number, max: number, mean: number) =>
    `от ${formatCount(min)} до ${formatCount(max)} символов, в среднем ${figureText(mean)}`,
  counting: 'Подсчёт значений…',
  filterTo: (label: string) => `Оставить только «${label}»`,
  close: 'Закрыть',
};

interface FieldProfilePanelProps {
  state: ProfileState;
  fieldName: string;
  onClose: () => void;
  /** A bar was clicked: the value's key. */
  onValue: (key: string) => void;
}

export function FieldProfilePanel({ state, fieldName, onClose, onValue }: FieldProfilePanelProps) {
  useEscape(onClose);
  const { profile, error } = state;
  const figures = profile?.numeric ? numericFigureTexts(profile.numeric) : null;
  const quartiles = figures ? [figures.p25, figures.p50, figures.p75] : [];
  const dated = profile?.numeric?.labels !== undefined;
  return (
    <aside className="profile-panel" role="dialog" aria-label={`${PROFILE_TEXT.title}: ${showControls(fieldName)}`}>
      <header className="profile-header">
        <div>
          <span className="profile-kicker">{PROFILE_TEXT.title}</span>
          <strong data-full-text={showControls(fieldName)}>
            <Name text={fieldName} />
          </strong>
        </div>
        <button type="button" className="column-filter-close" title={PROFILE_TEXT.close} aria-label={PROFILE_TEXT.close} onClick={onClose}>
          ×
        </button>
      </header>
      {error && <p className="profile-message error">{error}</p>}
      {!profile && !error && <p className="profile-message">{PROFILE_TEXT.counting}</p>}
      {profile && (
        <div className="profile-body">
          <dl className="profile-figures">
            <Figure term={PROFILE_TEXT.rows} value={formatCount(profile.rows)} name="rows" />
            <Figure term={PROFILE_TEXT.nulls} value={formatCount(profile.nullCount)} name="nulls" />
            <Figure term={PROFILE_TEXT.distinct} value={formatCount(profile.distinctCount)} name="distinct" />
          </dl>

          <h3>{PROFILE_TEXT.top}</h3>
          <p className="profile-hint">{PROFILE_TEXT.topHint}</p>
          <ol className="profile-bars">
            {topBars(profile).map((bar) => {
              const label = valueLabel(bar.label);
              return (
                <li key={bar.key}>
                  <button type="button" className="profile-bar" title={PROFILE_TEXT.filterTo(label)} onClick={() => onValue(bar.key)}>
                    <span className="profile-bar-label" data-full-text={label}>
                      {label}
                    </span>
                    <span className="profile-bar-track">
                      <span className="profile-bar-fill" style={{ width: `${bar.length * 100}%` }} />
                    </span>
                    <span className="profile-bar-count">{formatCount(bar.count)}</span>
                    <span className="profile-bar-share">{bar.share}</span>
                  </button>
                </li>
              );
            })}
          </ol>

          {profile.numeric && figures && (
            <>
              <h3>{PROFILE_TEXT.numbers}</h3>
              <dl className="profile-figures">
                <Figure term={PROFILE_TEXT.count} value={formatCount(profile.numeric.count)} name="numbers" />
                <Figure term={PROFILE_TEXT.min} value={figures.min} name="min" />
                <Figure term={PROFILE_TEXT.max} value={figures.max} name="max" />
                <Figure term={PROFILE_TEXT.mean} value={figures.mean} name="mean" />
                {/* Dates and times stand one to a line across the panel; numbers fit on one. */}
                <Figure
                  term={PROFILE_TEXT.quartiles}
                  value={dated ? quartiles : quartiles.join(' / ')}
                  name="quartiles"
                  wide={dated}
                />
              </dl>
              <h3>{PROFILE_TEXT.histogram}</h3>
              <Histogram bins={profile.numeric.histogram} />
            </>
          )}

          {profile.textLength && (
            <>
              <h3>{PROFILE_TEXT.texts}</h3>
              <p className="profile-lengths">
                {PROFILE_TEXT.lengths(profile.textLength.min, profile.textLength.max, profile.textLength.mean)}
              </p>
            </>
          )}
        </div>
      )}
    </aside>
  );
}

function Figure({ term, value, name, wide = false }: { term: string; value: string | string[]; name: string; wide?: boolean }) {
  return (
    <div className={wide ? 'profile-figure wide' : 'profile-figure'} data-figure={name}>
      <dt>{term}</dt>
      <dd>
        {typeof value === 'string' ? (
          <Unbroken text={value} />
        ) : (
          value.map((line, i) => (
            <span key={i} className="profile-figure-line">
              <Unbroken text={line} />
            </span>
          ))
        )}
      </dd>
    </div>
  );
}

// A narrow column may wrap a figure only between its words: a date such as
// 2016-11-18 would otherwise break at a hyphen.
function Unbroken({ text }: { text: string }) {
  const words = text.split(' ');
  return words.map((word, i) => (
    <Fragment key={i}>
      {i > 0 && ' '}
      <span className="profile-word">{word}</span>
    </Fragment>
  ));
}

// Columns in a 0..100 box stretched to the panel: rectangles only, so
// nothing blurs when the box scales.
function Histogram({ bins }: { bins: { from: number; to: number; count: number }[] }) {
  const columns = histogramColumns(bins);
  const width = 100 / Math.max(1, columns.length);
  return (
    <figure className="profile-histogram">
      <svg viewBox="0 0 100 100" preserveAspectRatio="none" role="img" aria-label={PROFILE_TEXT.histogram}>
        {columns.map((c, i) => (
          <rect key={i} x={i * width + width * 0.08} width={width * 0.84} y={100 - c.height * 100} height={c.height * 100}>
            <title>{`${c.fromText} – ${c.toText}: ${formatCount(c.count)}`}</title>
          </rect>
        ))}
      </svg>
      <figcaption>
        <span>{columns[0]?.fromText ?? figureText(0)}</span>
        <span>{columns[columns.length - 1]?.toText ?? figureText(0)}</span>
      </figcaption>
    </figure>
  );
}
