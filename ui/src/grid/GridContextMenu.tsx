// The application's own menu of a grid cell, in place of the web engine's.

import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { TEXT } from '../core/messages';

export interface CellMenuItem {
  label: string;
  disabled?: boolean;
  run: () => void;
}

interface GridContextMenuProps {
  x: number;
  y: number;
  items: CellMenuItem[];
  onClose: () => void;
}

const MARGIN = 8;

export function GridContextMenu({ x, y, items, onClose }: GridContextMenuProps) {
  const menu = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ left: x, top: y });

  // Kept inside the window, also when the window is made smaller: moved
  // left or up when it would spill over.
  useLayoutEffect(() => {
    const keepInside = () => {
      const box = menu.current?.getBoundingClientRect();
      if (!box) return;
      setPlace({
        left: Math.max(MARGIN, Math.min(x, window.innerWidth - box.width - MARGIN)),
        top: Math.max(MARGIN, Math.min(y, window.innerHeight - box.height - MARGIN)),
      });
    };
    keepInside();
    menu.current?.querySelector<HTMLButtonElement>('button:not(:disabled)')?.focus();
    window.addEventListener('resize', keepInside);
    return () => window.removeEventListener('resize', keepInside);
  }, [x, y]);

  useEffect(() => {
    const away = (event: Event) => {
      if (!menu.current?.contains(event.target as Node)) onClose();
    };
    document.addEventListener('mousedown', away, true);
    window.addEventListener('blur', onClose);
    return () => {
      document.removeEventListener('mousedown', away, true);
      window.removeEventListener('blur', onClose);
    };
  }, [onClose]);

  const move = (step: number) => {
    const buttons = Array.from(menu.current?.querySelectorAll<HTMLButtonElement>('button:not(:disabled)') ?? []);
    if (buttons.length === 0) return;
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    buttons[(at + step + buttons.length) % buttons.length].focus();
  };

  return createPortal(
    <div
      ref={menu}
      className="cell-menu"
      role="menu"
      aria-label={TEXT.cellMenu}
      style={{ left: place.left, top: place.top }}
      onContextMenu={(e) => e.preventDefault()}
      onKeyDown={(e) => {
        if (e.key === 'Escape' || e.key === 'Tab') {
          e.preventDefault();
          e.stopPropagation();
          onClose();
        } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
          e.preventDefault();
          move(e.key === 'ArrowDown' ? 1 : -1);
        }
      }}
    >
      {items.map((item) => (
        <button
          key={item.label}
          type="button"
          role="menuitem"
          disabled={item.disabled}
          onClick={() => {
            onClose();
            item.run();
          }}
        >
          {item.label}
        </button>
      ))}
    </div>,
    document.body,
  );
}
