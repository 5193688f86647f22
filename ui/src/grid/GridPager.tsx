// The data toolbar's paging: first, previous, the editable page number, next
// and last, and "Перейти к строке…" with its small form.

import { useEffect, useRef, useState, type FormEvent } from 'react';
import { formatCount } from '../core/format';
import { canPageNext, canPagePrevious, nextOffset, pageCount, pageNumberOf, pageOffset, parsePageNumber, parseRowTarget, previousOffset, rangeText, type RowTarget } from './gridPaging';
import { TEXT } from '../core/messages';
import type { RowsPage } from '../core/types';
import { ChevronLeftIcon, ChevronRightIcon, ChevronsLeftIcon, ChevronsRightIcon } from '../core/icons';

interface GridPagerProps {
  page: RowsPage | null;
  busy: boolean;
  /** Bumped by Ctrl+G: opens the go-to-row form. */
  goToRowRequest: number;
  onPage: (offset: number) => void;
  onGoToRow: (target: RowTarget) => void;
}

function PageBox({ page, busy, onPage }: { page: RowsPage; busy: boolean; onPage: (offset: number) => void }) {
  const current = String(pageNumberOf(page.offset));
  // What is typed into the box, until it is taken, left or given up; without
  // it the box shows the number of the page on screen, in the same render as
  // that page's rows.
  const [draft, setDraft] = useState<string | null>(null);
  const [problem, setProblem] = useState('');
  const text = draft ?? current;
  const reset = () => {
    setDraft(null);
    setProblem('');
  };
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const parsed = parsePageNumber(text, page.total);
    if (!parsed.ok) {
      setProblem(parsed.message);
      return;
    }
    reset();
    const offset = pageOffset(parsed.value, page.total);
    if (offset !== page.offset) onPage(offset);
  };
  return (
    <form className="page-box" onSubmit={submit}>
      <span>{TEXT.pageWord}</span>
      <input
        type="text"
        inputMode="numeric"
        aria-label={TEXT.pageNumber}
        aria-invalid={problem !== '' || undefined}
        title={problem || undefined}
        value={text}
        disabled={busy}
        size={Math.max(2, String(pageCount(page.total)).length + 1)}
        onChange={(e) => setDraft(e.target.value)}
        onBlur={reset}
        onKeyDown={(e) => {
          if (e.key === 'Escape' && (draft !== null || problem)) {
            e.preventDefault();
            reset();
          }
        }}
      />
      <span className="page-count">{TEXT.pageOf(formatCount(pageCount(page.total)))}</span>
    </form>
  );
}

function GoToRowForm({ page, onGo, onClose }: { page: RowsPage; onGo: (target: RowTarget) => void; onClose: () => void }) {
  const [text, setText] = useState('');
  const [problem, setProblem] = useState('');
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const parsed = parseRowTarget(text, page.total);
    if (!parsed.ok) {
      setProblem(parsed.message);
      return;
    }
    onClose();
    onGo(parsed.target);
  };
  return (
    <form
      className="go-to-row"
      role="dialog"
      aria-label={TEXT.goToRowTitle}
      onSubmit={submit}
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.preventDefault();
          onClose();
        }
      }}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) onClose();
      }}
    >
      <label>
        {TEXT.rowNumber}
        <input ref={input} type="text" inputMode="numeric" value={text} onChange={(e) => setText(e.target.value)} placeholder={`1–${formatCount(page.total)}`} />
      </label>
      <button type="submit" className="primary-button">
        {TEXT.goButton}
      </button>
      {problem && (
        <p className="go-to-row-problem" role="alert">
          {problem}
        </p>
      )}
    </form>
  );
}

export function GridPager({ page, busy, goToRowRequest, onPage, onGoToRow }: GridPagerProps) {
  const [goToOpen, setGoToOpen] = useState(false);
  // A Ctrl+G not yet answered opens the form in the render that sees it, so
  // the digits typed right after it land in the form's box.
  const [requestSeen, setRequestSeen] = useState(goToRowRequest);
  if (requestSeen !== goToRowRequest) {
    setRequestSeen(goToRowRequest);
    if (page && !busy) setGoToOpen(true);
  }
  const last = page ? pageOffset(pageCount(page.total), page.total) : 0;
  const canPrevious = canPagePrevious(page, busy);
  const canNext = canPageNext(page, busy);
  return (
    <div className="pager">
      <span className="page-range">{rangeText(page)}</span>
      <div className="page-buttons">
        <button type="button" title={TEXT.firstPage} aria-label={TEXT.firstPage} disabled={!canPrevious} onClick={() => onPage(0)}>
          <ChevronsLeftIcon size={16} />
        </button>
        <button type="button" title={TEXT.previousPage} aria-label={TEXT.previousPage} disabled={!canPrevious} onClick={() => page && onPage(previousOffset(page))}>
          <ChevronLeftIcon size={16} />
        </button>
      </div>
      {page && <PageBox page={page} busy={busy} onPage={onPage} />}
      <div className="page-buttons">
        <button type="button" title={TEXT.nextPage} aria-label={TEXT.nextPage} disabled={!canNext} onClick={() => page && onPage(nextOffset(page))}>
          <ChevronRightIcon size={16} />
        </button>
        <button type="button" title={TEXT.lastPage} aria-label={TEXT.lastPage} disabled={!canNext} onClick={() => onPage(last)}>
          <ChevronsRightIcon size={16} />
        </button>
      </div>
      <div className="go-to-row-anchor">
        <button type="button" className="secondary-button" disabled={busy || !page || page.total === 0} onClick={() => setGoToOpen(true)}>
          {TEXT.goToRow}
        </button>
        {goToOpen && page && <GoToRowForm page={page} onGo={onGoToRow} onClose={() => setGoToOpen(false)} />}
      </div>
    </div>
  );
}
