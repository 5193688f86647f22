import { fileNameOf } from '../core/paths';

// The window's title names what it shows: the open file, else the folder
// of the catalogue, else the application alone. The shell's window follows
// the page's document title.

export const APP_TITLE = 'Dravo';

export function windowTitle(openFileName: string | null, catalogRoot: string | null): string {
  if (openFileName) return `${openFileName} — ${APP_TITLE}`;
  if (catalogRoot) return `${fileNameOf(catalogRoot.replace(/[\\/]+$/, '') || catalogRoot)} — каталог — ${APP_TITLE}`;
  return APP_TITLE;
}
