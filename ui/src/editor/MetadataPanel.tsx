import { useEffect, useId, useMemo, useRef, useState, type ReactNode } from 'react';
import { copyText } from '../core/clipboard';
import { BYTE_UNITS, formatBytes, formatCount } from '../core/format';
import type { MetadataEdits } from './metadataEdits';
import { buildCommentScript, labelOverrideFromInput, scriptLabel, scriptRows } from './metadataHeader';
import { TEXT } from '../core/messages';
import type { QvdSummary } from '../core/types';
import { showControls } from '../core/bidi';
import { Name } from '../core/Name';
import { FieldsCard } from './FieldsCard';

interface MetadataPanelProps {
  metadata: QvdSummary;
  draft: MetadataEdits;
  dirty: boolean;
  saving: boolean;
  notice: string | null;
  setDraft: (edits: MetadataEdits) => void;
  onReset: () => void;
  onSave: () => void;
  onSaveAs: () => void;
}

// The editor's file size stops at gigabytes, as the rest of the document view does.
const FILE_SIZE_UNITS = BYTE_UNITS.slice(0, 4);
const COPIED_FOR_MS = 1600;

type CopyStatus = 'idle' | 'copied' | 'error';

export function MetadataPanel({ metadata, draft, dirty, saving, notice, setDraft, onReset, onSave, onSaveAs }: MetadataPanelProps) {
  return (
    <section className="metadata-panel">
      <header className="metadata-toolbar">
        <div className="metadata-toolbar-title">
          <h2>{TEXT.metaTitle}</h2>
          <p>{TEXT.metaSubtitle}</p>
        </div>
        <div className="metadata-toolbar-actions">
          {/* One status at a time, in a place of its own size: the heading
              keeps its height whether the file is clean, changed or just saved. */}
          <span className="metadata-status" role="status">
            {dirty ? (
              <span className="dirty-badge">{TEXT.unsavedChanges}</span>
            ) : (
              notice !== null && (
                <span className="save-notice" data-full-text={notice}>
                  {notice}
                </span>
              )
            )}
          </span>
          <button type="button" className="secondary-button" disabled={!dirty || saving} onClick={onReset}>
            {TEXT.metaReset}
          </button>
          <button type="button" className="secondary-button" disabled={saving} onClick={onSaveAs}>
            {TEXT.metaSaveAs}
          </button>
          <button type="button" className="primary-button" disabled={!dirty || saving} onClick={onSave}>
            {saving ? TEXT.metaSaving : TEXT.metaSave}
          </button>
        </div>
      </header>
      <div className="metadata-scroll">
        <FileInfoCard metadata={metadata} />
        <TableCard draft={draft} setDraft={setDraft} />
        <ScriptCard path={metadata.path} draft={draft} />
        <FieldsCard metadata={metadata} draft={draft} setDraft={setDraft} />
      </div>
    </section>
  );
}

function InfoCell({ label, value, title, className, children }: { label: string; value: string; title?: string; className?: string; children?: ReactNode }) {
  return (
    <div className={className ? `readonly-item ${className}` : 'readonly-item'}>
      <span className="readonly-label">{label}</span>
      <span className="readonly-value-row">
        <span className="readonly-value" data-full-text={title === undefined ? undefined : showControls(title)}>
          <Name text={value} />
        </span>
        {children}
      </span>
    </div>
  );
}

function FileInfoCard({ metadata }: { metadata: QvdSummary }) {
  const [creatorCopied, setCreatorCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const copyCreator = (creatorDoc: string) => {
    void copyText(creatorDoc).then((ok) => {
      if (!ok) return;
      setCreatorCopied(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCreatorCopied(false), COPIED_FOR_MS);
    });
  };

  const { creatorDoc, createUtcTime } = metadata;
  return (
    <div className="metadata-card">
      <h3>{TEXT.metaInfoTitle}</h3>
      <div className="readonly-grid metadata-info-grid">
        <InfoCell label={TEXT.metaFile} value={metadata.fileName} title={metadata.fileName} />
        <InfoCell label={TEXT.metaTable} value={metadata.tableName || TEXT.metaNone} title={metadata.tableName} />
        <InfoCell label={TEXT.metaRows} value={formatCount(metadata.rowCount)} className="numeric" />
        <InfoCell label={TEXT.metaFieldCount} value={formatCount(metadata.fieldCount)} className="numeric" />
        <InfoCell label={TEXT.metaFileSize} value={formatBytes(metadata.fileSize, FILE_SIZE_UNITS)} className="numeric" />
        <InfoCell label={TEXT.metaRecordSize} value={TEXT.metaBytes(formatCount(metadata.recordByteSize))} className="numeric" />
        <InfoCell
          label={TEXT.metaCreatorDoc}
          value={creatorDoc ?? TEXT.metaCreatorMissing}
          title={creatorDoc ?? undefined}
          className="creator-doc-cell"
        >
          {creatorDoc && (
            <button type="button" className="metadata-copy-button" onClick={() => copyCreator(creatorDoc)}>
              {creatorCopied ? TEXT.metaCopied : TEXT.metaCopy}
            </button>
          )}
        </InfoCell>
        <InfoCell
          label={TEXT.metaCreated}
          value={createUtcTime ? TEXT.metaCreatedUtc(createUtcTime) : TEXT.metaNotRecorded}
          className="created-cell numeric"
        />
        <InfoCell label={TEXT.metaBuild} value={metadata.buildNo || TEXT.metaNone} />
      </div>
    </div>
  );
}

function TableCard({ draft, setDraft }: { draft: MetadataEdits; setDraft: (edits: MetadataEdits) => void }) {
  const id = useId();
  return (
    <div className="metadata-card">
      <h3>{TEXT.metaTableCard}</h3>
      <div className="comment-editor">
        <label className="metadata-input" htmlFor={`${id}-name`}>
          <span>{TEXT.metaTableName}</span>
          <input
            id={`${id}-name`}
            type="text"
            value={draft.tableName}
            onChange={(e) => setDraft({ ...draft, tableName: e.target.value })}
          />
        </label>
        <label className="metadata-input" htmlFor={`${id}-comment`}>
          <span>{TEXT.metaComment}</span>
          <textarea
            id={`${id}-comment`}
            rows={4}
            placeholder={TEXT.metaTableCommentPlaceholder}
            value={draft.tableComment}
            onChange={(e) => setDraft({ ...draft, tableComment: e.target.value })}
          />
        </label>
      </div>
    </div>
  );
}

function ScriptCard({ path, draft }: { path: string; draft: MetadataEdits }) {
  const id = useId();

  // The override belongs to one file: a new path (another file, or the copy
  // just saved under a new name) starts from the table name again.
  const [label, setLabel] = useState({ path, override: '' });
  if (label.path !== path) setLabel({ path, override: '' });
  const override = label.path === path ? label.override : '';

  const script = useMemo(() => buildCommentScript(draft, scriptLabel(override, draft.tableName)), [draft, override]);

  // A copy result speaks for the text that was copied; any change of the
  // script puts the button back to plain "copy".
  const [copy, setCopy] = useState<{ status: CopyStatus; script: string }>({ status: 'idle', script });
  if (copy.script !== script) setCopy({ status: 'idle', script });
  const copyStatus = copy.script === script ? copy.status : 'idle';

  const copyScript = () => {
    const text = script;
    void copyText(text).then(
      (ok) => setCopy((current) => (current.script === text ? { status: ok ? 'copied' : 'error', script: text } : current)),
      () => setCopy((current) => (current.script === text ? { status: 'error', script: text } : current)),
    );
  };

  // Focusing by mouse selects everything, but the button's release would put
  // a caret there and drop the selection; the first release after focusing is
  // therefore ignored.
  const selectedOnFocus = useRef(false);

  return (
    <div className="metadata-card qlik-script-card">
      <div className="qlik-script-head">
        <div>
          <h3>{TEXT.metaScriptTitle}</h3>
          <p>{TEXT.metaScriptText}</p>
        </div>
        <button type="button" className={`secondary-button qlik-copy-button ${copyStatus}`} onClick={copyScript}>
          {copyStatus === 'copied' ? TEXT.metaCopied : copyStatus === 'error' ? TEXT.metaCopyFailed : TEXT.metaCopy}
        </button>
      </div>
      <label className="metadata-input qlik-table-label" htmlFor={`${id}-label`}>
        <span>{TEXT.metaScriptLabel}</span>
        <input
          id={`${id}-label`}
          type="text"
          placeholder="TABLE_NAME"
          value={scriptLabel(override, draft.tableName)}
          onChange={(e) => setLabel({ path, override: labelOverrideFromInput(e.target.value, draft.tableName) })}
        />
        <small>{TEXT.metaScriptLabelHint}</small>
      </label>
      <textarea
        className="qlik-script-output"
        aria-label={TEXT.metaScriptTitle}
        readOnly
        spellCheck={false}
        rows={scriptRows(script)}
        value={script}
        onFocus={(e) => {
          e.currentTarget.select();
          selectedOnFocus.current = true;
        }}
        onMouseUp={(e) => {
          if (selectedOnFocus.current) e.preventDefault();
          selectedOnFocus.current = false;
        }}
        onBlur={() => {
          selectedOnFocus.current = false;
        }}
      />
    </div>
  );
}
