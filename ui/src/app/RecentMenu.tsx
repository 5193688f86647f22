import { useEffect, useRef, useState } from 'react';
import { TEXT } from '../core/messages';
import type { RecentPlaces } from './recentPlaces';
import { ChevronDownIcon } from '../core/icons';
import { RecentPlacesLists } from './RecentPlacesLists';

interface RecentMenuProps {
  recent: RecentPlaces;
  busy: boolean;
  onOpenFile: (path: string) => void;
  onOpenFolder: (path: string) => void;
}

/** The recent files and folders under the open buttons; closes on a choice, Esc or a click elsewhere. */
export function RecentMenu({ recent, busy, onOpenFile, onOpenFolder }: RecentMenuProps) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const empty = recent.files.length === 0 && recent.folders.length === 0;
  useEffect(() => {
    if (!open) return undefined;
    const onDown = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);
  const chosen = (open: (path: string) => void) => (path: string) => {
    setOpen(false);
    open(path);
  };
  return (
    <div className="recent-menu" ref={box}>
      <button
        type="button"
        className="icon-button"
        title={TEXT.recentMenu}
        aria-label={TEXT.recentMenu}
        aria-expanded={open}
        disabled={busy || empty}
        onClick={() => setOpen((o) => !o)}
      >
        <ChevronDownIcon size={16} />
      </button>
      {open && !empty && (
        <div className="recent-menu-popup" role="menu">
          <RecentPlacesLists recent={recent} busy={busy} onOpenFile={chosen(onOpenFile)} onOpenFolder={chosen(onOpenFolder)} />
        </div>
      )}
    </div>
  );
}
