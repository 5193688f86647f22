import { useMemo, type ReactNode } from 'react';
import { countCreators, countFolders, type CatalogView } from './catalogInventory';
import { CATALOG_TEXT } from './catalogText';
import { formatCount } from '../core/format';
import type { CatalogResult } from '../core/types';
import { AppsIcon, FolderIcon, MapIcon, TableIcon } from '../core/icons';

interface CatalogNavProps {
  catalog: CatalogResult;
  view: CatalogView;
  onViewChange: (view: CatalogView) => void;
}

// The sidebar while a catalogue is on screen: its four views and key figures.
export function CatalogNav({ catalog, view, onViewChange }: CatalogNavProps) {
  const { qvds, applications, folders } = useMemo(
    () => ({
      qvds: catalog.qvds.length,
      applications: countCreators(catalog.qvds),
      folders: countFolders(catalog.qvds),
    }),
    [catalog],
  );
  const items: { view: CatalogView; icon: ReactNode; label: string; count: number | null }[] = [
    { view: 'qvds', icon: <TableIcon size={17} />, label: CATALOG_TEXT.navQvds, count: qvds },
    { view: 'applications', icon: <AppsIcon size={17} />, label: CATALOG_TEXT.navApplications, count: applications },
    { view: 'folders', icon: <FolderIcon size={17} />, label: CATALOG_TEXT.navFolders, count: folders },
    { view: 'map', icon: <MapIcon size={17} />, label: CATALOG_TEXT.navMap, count: null },
  ];
  return (
    <>
      <div className="section-title">
        <span>{CATALOG_TEXT.space}</span>
        <span className="pill">{qvds}</span>
      </div>
      <nav className="catalog-nav">
        {items.map((item) => (
          <button
            key={item.view}
            type="button"
            className={item.view === view ? 'active' : undefined}
            aria-current={item.view === view ? 'page' : undefined}
            onClick={() => onViewChange(item.view)}
          >
            {item.icon}
            <span className="catalog-nav-label">{item.label}</span>
            {item.count !== null && <span className="catalog-nav-count">{item.count}</span>}
          </button>
        ))}
      </nav>
      <dl className="file-stats">
        <div>
          <dt>{CATALOG_TEXT.statQvds}</dt>
          <dd>{formatCount(qvds)}</dd>
        </div>
        <div>
          <dt>{CATALOG_TEXT.statApplications}</dt>
          <dd>{formatCount(applications)}</dd>
        </div>
        <div>
          <dt>{CATALOG_TEXT.statFolders}</dt>
          <dd>{formatCount(folders)}</dd>
        </div>
        <div>
          <dt>{CATALOG_TEXT.statIssues}</dt>
          <dd>{formatCount(catalog.issues.length)}</dd>
        </div>
      </dl>
    </>
  );
}
