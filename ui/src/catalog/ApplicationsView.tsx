import { useMemo, useState, type Dispatch, type SetStateAction } from 'react';
import { APPLICATIONS_TEXT as T } from './applicationsText';
import { applicationLink, type ApplicationAlias, type SourceKind } from './appIdentity';
import { applicationIdentity, groupApplications, groupFigures, missingLinkNote, type ApplicationGroup } from './catalogGroups';
import { copyText } from '../core/clipboard';
import { formatBytes } from '../core/format';
import type { CatalogEntry } from '../core/types';
import { ApplicationAliasCard } from './ApplicationAliasCard';
import { CopyIcon, ExternalLinkIcon, MapIcon } from '../core/icons';
import { QlikUrlCard } from './QlikUrlCard';
import { showControls } from '../core/bidi';
import { Name } from '../core/Name';

const COPIED_FOR_MS = 1600;

interface ApplicationsViewProps {
  /** The search result, in catalogue order. */
  entries: CatalogEntry[];
  /** The whole catalogue, for the friendly-name match counts. */
  allEntries: CatalogEntry[];
  aliases: ApplicationAlias[];
  onAliasesChange(aliases: ApplicationAlias[]): void;
  baseUrl: string;
  onBaseUrlChange(text: string): void;
  copiedKey: string | null;
  setCopiedKey: Dispatch<SetStateAction<string | null>>;
  onOpenQvd(path: string): void;
  onOpenExternal(url: string): void;
  /** Makes these paths the map selection and switches to the map. */
  onShowGroup(paths: string[]): void;
}

/** The catalogue by producing application, under the two link settings cards. */
export function ApplicationsView({
  entries,
  allEntries,
  aliases,
  onAliasesChange,
  baseUrl,
  onBaseUrlChange,
  ...cardProps
}: ApplicationsViewProps) {
  const groups = useMemo(() => groupApplications(entries, aliases), [entries, aliases]);
  return (
    <section className="applications-view">
      <QlikUrlCard baseUrl={baseUrl} onBaseUrlChange={onBaseUrlChange} />
      <ApplicationAliasCard aliases={aliases} onAliasesChange={onAliasesChange} allEntries={allEntries} />
      {groups.length === 0 ? (
        <p className="catalog-empty">{T.noApplications}</p>
      ) : (
        <div className="application-grid">
          {groups.map((group) => (
            <ApplicationCard key={group.key} group={group} aliases={aliases} baseUrl={baseUrl} {...cardProps} />
          ))}
        </div>
      )}
    </section>
  );
}

const KIND_LABEL: Record<SourceKind, string> = {
  desktop: T.kindDesktop,
  server: T.kindServer,
  unknown: T.kindUnknown,
  other: T.kindUnknown,
};

const KIND_MARK: Record<SourceKind, string> = {
  desktop: T.markDesktop,
  server: T.markServer,
  unknown: T.markUnknown,
  other: T.markUnknown,
};

type ApplicationCardProps = Pick<
  ApplicationsViewProps,
  'aliases' | 'baseUrl' | 'copiedKey' | 'setCopiedKey' | 'onOpenQvd' | 'onOpenExternal' | 'onShowGroup'
> & { group: ApplicationGroup };

function ApplicationCard({ group, aliases, baseUrl, copiedKey, setCopiedKey, onOpenQvd, onOpenExternal, onShowGroup }: ApplicationCardProps) {
  const { key, kind, displayName, entries } = group;
  const figures = useMemo(() => groupFigures(entries), [entries]);
  const link = applicationLink(key, aliases, baseUrl);
  const copyKey = `app-${key}`;

  const copyCreatorDoc = () => {
    void copyText(key).then((ok) => {
      if (!ok) return;
      setCopiedKey(copyKey);
      // Another copy since then owns the mark; leave it alone.
      setTimeout(() => setCopiedKey((current) => (current === copyKey ? null : current)), COPIED_FOR_MS);
    });
  };

  return (
    <article className="application-card card">
      <header className="application-card-head">
        <span className={`application-mark ${kind}`} aria-hidden="true">
          {KIND_MARK[kind]}
        </span>
        <div className="application-title">
          <small>{KIND_LABEL[kind]}</small>
          <h3 data-full-text={showControls(displayName)}>
            <Name text={displayName} />
          </h3>
        </div>
        <span className="application-count">{T.qvdCount(entries.length)}</span>
      </header>

      {key !== '' ? (
        <div className="application-id-row">
          <code title={key}>{applicationIdentity(key)}</code>
          <button
            type="button"
            className={copiedKey === copyKey ? 'application-copy-button copied' : 'application-copy-button'}
            title={T.copyCreatorDoc}
            onClick={copyCreatorDoc}
          >
            <CopyIcon size={14} />
            {copiedKey === copyKey ? T.copied : T.copy}
          </button>
        </div>
      ) : (
        <p className="application-hint">{T.noCreatorHint}</p>
      )}

      <div className="application-architecture-metrics">
        <span>{T.folderCount(figures.folderCount)}</span>
        <span>{T.rowCount(figures.rowSum)}</span>
        <span>{formatBytes(figures.sizeSum)}</span>
        <span title={figures.latestTime ?? undefined}>{T.latestQvd(figures.latestDate)}</span>
      </div>

      <button type="button" className="catalog-flow-action" onClick={() => onShowGroup(entries.map((e) => e.path))}>
        <MapIcon size={16} />
        {T.showApplicationFlow}
      </button>

      <CollapsibleEntries entries={entries} onOpenQvd={onOpenQvd} />

      <footer className="application-card-foot">
        {link !== null ? (
          <button type="button" className="open-qlik-button" onClick={() => onOpenExternal(link)}>
            <ExternalLinkIcon size={16} />
            {T.openInQlik}
          </button>
        ) : (
          <p className="application-link-note">{missingLinkNote(kind, baseUrl)}</p>
        )}
      </footer>
    </article>
  );
}

// A big application can own thousands of files: its list is only built while open.
function CollapsibleEntries({ entries, onOpenQvd }: { entries: CatalogEntry[]; onOpenQvd(path: string): void }) {
  const [open, setOpen] = useState(false);
  return (
    <details className="catalog-collapsible-list" onToggle={(e) => setOpen(e.currentTarget.open)}>
      <summary>{T.showQvds(entries.length)}</summary>
      {open && (
        <div className="application-qvd-list">
          {entries.map((entry) => (
            <button key={entry.path} type="button" className="application-qvd" title={showControls(entry.path)} onClick={() => onOpenQvd(entry.path)}>
              <strong>
                <Name text={entry.fileName} />
              </strong>
              <span>
                <Name text={T.entryLine(entry.folder || T.rootFolder, entry.rowCount)} />
              </span>
            </button>
          ))}
        </div>
      )}
    </details>
  );
}
