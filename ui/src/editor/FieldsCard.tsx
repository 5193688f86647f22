// The editor's list of fields: each row opens to edit the field's name and
// comment; closed rows are all one height, so only those in view are drawn.

import { useEffect, useId, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { flushSync } from 'react-dom';
import type { FieldEdit, MetadataEdits } from './metadataEdits';
import { duplicateFieldIndices } from './metadataHeader';
import { TEXT } from '../core/messages';
import type { QvdSummary } from '../core/types';
import { Name } from '../core/Name';
import { useListWindow } from '../core/useListWindow';
import { rowTop, type TallRows } from '../core/listWindow';

// A closed row of the field list, its bottom border included.
const FIELD_ROW_PITCH = 41;

export function FieldsCard({ metadata, draft, setDraft }: { metadata: QvdSummary; draft: MetadataEdits; setDraft: (edits: MetadataEdits) => void }) {
  const setField = (index: number, change: Partial<FieldEdit>) =>
    setDraft({ ...draft, fields: draft.fields.map((field, i) => (i === index ? { ...field, ...change } : field)) });
  const repeated = useMemo(() => duplicateFieldIndices(draft), [draft]);

  // Only the rows near the view are drawn: a header of tens of thousands of
  // fields would otherwise lay out every row, inputs included. A closed row
  // is FIELD_ROW_PITCH tall; opened rows are measured.
  const list = useRef<HTMLUListElement>(null);
  const frame = useRef<HTMLElement | null>(null);
  useLayoutEffect(() => {
    frame.current = list.current?.closest<HTMLElement>('.metadata-scroll') ?? null;
  }, []);
  const [open, setOpen] = useState<{ path: string; rows: ReadonlySet<number>; tall: TallRows }>({ path: metadata.path, rows: new Set(), tall: new Map() });
  // Another file starts with every row closed.
  if (open.path !== metadata.path) setOpen({ path: metadata.path, rows: new Set(), tall: new Map() });
  const { first, end } = useListWindow(frame, list, draft.fields.length, FIELD_ROW_PITCH, open.tall);

  const toggle = (index: number, isOpen: boolean) =>
    setOpen((o) => {
      if (o.rows.has(index) === isOpen) return o;
      const rows = new Set(o.rows);
      const tall = new Map(o.tall);
      if (isOpen) rows.add(index);
      else {
        rows.delete(index);
        tall.delete(index);
      }
      return { ...o, rows, tall };
    });
  const measured = (index: number, height: number) =>
    setOpen((o) => {
      if (!o.rows.has(index) || o.tall.get(index) === height) return o;
      return { ...o, tall: new Map(o.tall).set(index, height) };
    });

  const rows: ReactNode[] = [];
  for (let i = first; i < end; i += 1) {
    const field = draft.fields[i];
    rows.push(
      <li key={`${metadata.path}\n${i}`} style={{ top: rowTop(i, FIELD_ROW_PITCH, open.tall) }}>
        <FieldItem
          index={i}
          field={field}
          storedName={metadata.fields[i]?.name ?? field.name}
          repeated={repeated.has(i)}
          open={open.rows.has(i)}
          onToggle={(isOpen) => toggle(i, isOpen)}
          onHeight={(height) => measured(i, height)}
          onChange={(change) => setField(i, change)}
        />
      </li>,
    );
  }

  return (
    <div className="metadata-card">
      <h3 className="metadata-fields-title">
        {TEXT.metaFieldsTitle}
        <span className="metadata-count-pill">{draft.fields.length}</span>
      </h3>
      <div className="metadata-fields-head" aria-hidden="true">
        <span>{TEXT.metaFieldNumber}</span>
        <span>{TEXT.metaFieldNameHead}</span>
        <span>{TEXT.metaFieldCommentHead}</span>
      </div>
      <ul ref={list} className="metadata-fields windowed-list" style={{ height: rowTop(draft.fields.length, FIELD_ROW_PITCH, open.tall) }}>
        {rows}
      </ul>
    </div>
  );
}

interface FieldItemProps {
  index: number;
  field: FieldEdit;
  storedName: string;
  /** Another field has the same name. */
  repeated: boolean;
  open: boolean;
  onToggle: (open: boolean) => void;
  /** The opened row's height, whenever it changes. */
  onHeight: (height: number) => void;
  onChange: (change: Partial<FieldEdit>) => void;
}

function FieldItem({ index, field, storedName, repeated, open, onToggle, onHeight, onChange }: FieldItemProps) {
  const id = useId();
  const comment = field.comment.trim();
  const details = useRef<HTMLDetailsElement>(null);
  const reportHeight = useRef(onHeight);
  reportHeight.current = onHeight;
  useEffect(() => {
    const element = details.current;
    if (!open || !element) return;
    // Rendered before the browser paints, so the rows below never overlap
    // the grown row, not even for a frame.
    const observer = new ResizeObserver(() => flushSync(() => reportHeight.current(element.offsetHeight)));
    observer.observe(element);
    return () => observer.disconnect();
  }, [open]);
  return (
    <details
      ref={details}
      open={open}
      onToggle={(e) => onToggle(e.currentTarget.open)}
      className={repeated ? 'metadata-field repeated' : 'metadata-field'}
    >
      <summary>
        <span className="field-index">{index + 1}</span>
        <span className={field.name ? 'metadata-field-name' : 'metadata-field-name unnamed'} title={repeated ? TEXT.metaFieldNameRepeated : undefined}>
          {field.name ? <Name text={field.name} /> : TEXT.metaUnnamedField}
        </span>
        <span className={comment ? 'metadata-field-comment' : 'metadata-field-comment empty'} data-full-text={field.comment || undefined}>
          {comment || TEXT.metaNone}
        </span>
      </summary>
      <div className="metadata-field-body">
        <label className="metadata-input" htmlFor={`${id}-name`}>
          <span>{TEXT.metaFieldName}</span>
          <input
            id={`${id}-name`}
            type="text"
            value={field.name}
            aria-invalid={repeated || undefined}
            aria-describedby={repeated ? `${id}-repeated` : undefined}
            onChange={(e) => onChange({ name: e.target.value })}
          />
          {repeated && (
            <small id={`${id}-repeated`} className="metadata-input-problem">
              {TEXT.metaFieldNameRepeated}
            </small>
          )}
        </label>
        <label className="metadata-input" htmlFor={`${id}-comment`}>
          <span>{TEXT.metaComment}</span>
          <textarea
            id={`${id}-comment`}
            rows={3}
            placeholder={TEXT.metaFieldCommentPlaceholder(storedName)}
            value={field.comment}
            onChange={(e) => onChange({ comment: e.target.value })}
          />
        </label>
      </div>
    </details>
  );
}
