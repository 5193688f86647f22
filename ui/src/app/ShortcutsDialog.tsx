// The list of the application's keys, opened with F1 or Ctrl+/.

import { useEffect, useId, useRef } from 'react';
import { TEXT } from '../core/messages';
import { SHORTCUT_LIST } from './shortcuts';
import { useEscape } from '../core/useTasks';
import { CloseIcon } from '../core/icons';

export function ShortcutsDialog({ onClose }: { onClose: () => void }) {
  const titleId = useId();
  const close = useRef<HTMLButtonElement>(null);
  useEscape(onClose);
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    close.current?.focus();
    return () => before?.focus();
  }, []);
  return (
    <div className="export-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="export-dialog shortcuts-dialog" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <div className="export-dialog-head">
          <h2 id={titleId}>{TEXT.shortcutsTitle}</h2>
          <button ref={close} type="button" className="icon-button" aria-label={TEXT.close} onClick={onClose}>
            <CloseIcon size={18} />
          </button>
        </div>
        {SHORTCUT_LIST.map((group) => (
          <section key={group.title} className="shortcut-group">
            <h3>{group.title}</h3>
            <dl>
              {group.keys.map(([keys, action]) => (
                <div key={keys} className="shortcut-row">
                  <dt>
                    <kbd>{keys}</kbd>
                  </dt>
                  <dd>{action}</dd>
                </div>
              ))}
            </dl>
          </section>
        ))}
      </div>
    </div>
  );
}
