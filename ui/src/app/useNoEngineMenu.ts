import { useEffect } from 'react';

/** Whether a right-click there may show the engine's menu: text fields keep their copy and paste. */
export function keepsEngineMenu(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const field = target.closest('input, textarea, [contenteditable=""], [contenteditable="true"]');
  if (!field) return false;
  if (field instanceof HTMLInputElement) return !['checkbox', 'radio', 'button', 'submit', 'range', 'file'].includes(field.type);
  return true;
}

/** The web engine's own context menu appears nowhere in the page except in text fields. */
export function useNoEngineMenu() {
  useEffect(() => {
    const handle = (event: MouseEvent) => {
      if (!keepsEngineMenu(event.target)) event.preventDefault();
    };
    document.addEventListener('contextmenu', handle);
    return () => document.removeEventListener('contextmenu', handle);
  }, []);
}
