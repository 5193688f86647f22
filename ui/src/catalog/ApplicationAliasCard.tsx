import { useMemo } from 'react';
import { APPLICATIONS_TEXT as T } from './applicationsText';
import { newAliasId, type ApplicationAlias } from './appIdentity';
import { aliasMatchCount, aliasMatchDetail, countMatchKeys } from './catalogGroups';
import type { CatalogEntry } from '../core/types';

interface ApplicationAliasCardProps {
  aliases: ApplicationAlias[];
  onAliasesChange(aliases: ApplicationAlias[]): void;
  /** The whole catalogue: a row's matches do not depend on the search. */
  allEntries: CatalogEntry[];
}

/** The user's table of friendly names for producing applications, edited in place. */
export function ApplicationAliasCard({ aliases, onAliasesChange, allEntries }: ApplicationAliasCardProps) {
  const matchKeyCounts = useMemo(() => countMatchKeys(allEntries), [allEntries]);

  const addRow = () => onAliasesChange([...aliases, { id: newAliasId(), link: '', name: '' }]);
  const editRow = (id: string, change: Partial<Pick<ApplicationAlias, 'link' | 'name'>>) =>
    onAliasesChange(aliases.map((alias) => (alias.id === id ? { ...alias, ...change } : alias)));
  const removeRow = (id: string) => onAliasesChange(aliases.filter((alias) => alias.id !== id));

  return (
    <section className="application-alias-card card">
      <header className="application-alias-head">
        <div>
          <small>{T.aliasCardLabel}</small>
          <h2>{T.aliasCardTitle}</h2>
          <p>{T.aliasCardText}</p>
        </div>
        <button type="button" className="secondary-button" onClick={addRow}>
          {T.addAlias}
        </button>
      </header>
      {aliases.length === 0 ? (
        <button type="button" className="application-alias-empty" onClick={addRow}>
          {T.firstAlias}
        </button>
      ) : (
        <div className="application-alias-scroll">
          <table className="application-alias-table">
            <thead>
              <tr>
                <th scope="col">{T.aliasLinkHead}</th>
                <th scope="col">{T.aliasNameHead}</th>
                <th scope="col">{T.aliasMatchHead}</th>
                <th scope="col" />
              </tr>
            </thead>
            <tbody>
              {aliases.map((alias) => {
                const matches = aliasMatchCount(alias.link, matchKeyCounts);
                return (
                  <tr key={alias.id} className="application-alias-row">
                    <td>
                      <input
                        type="text"
                        aria-label={T.aliasLinkHead}
                        autoComplete="off"
                        spellCheck={false}
                        value={alias.link}
                        placeholder={T.aliasLinkPlaceholder}
                        onChange={(e) => editRow(alias.id, { link: e.target.value })}
                      />
                    </td>
                    <td>
                      <input
                        type="text"
                        aria-label={T.aliasNameHead}
                        autoComplete="off"
                        value={alias.name}
                        placeholder={T.aliasNamePlaceholder}
                        onChange={(e) => editRow(alias.id, { name: e.target.value })}
                      />
                    </td>
                    <td className={matches > 0 ? 'application-alias-match matched' : 'application-alias-match'}>
                      <strong>{matches > 0 ? T.aliasMatches(matches) : T.aliasNoMatches}</strong>
                      <span>{aliasMatchDetail(alias.link)}</span>
                    </td>
                    <td>
                      <button
                        type="button"
                        className="icon-button application-alias-remove"
                        aria-label={T.removeAlias}
                        title={T.removeAlias}
                        onClick={() => removeRow(alias.id)}
                      >
                        {T.removeAliasMark}
                      </button>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}
