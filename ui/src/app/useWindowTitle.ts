import { useEffect } from 'react';
import { windowTitle } from './windowTitle';

/** Keeps the document title, and so the window's, on what is shown. */
export function useWindowTitle(openFileName: string | null, catalogRoot: string | null) {
  useEffect(() => {
    document.title = windowTitle(openFileName, catalogRoot);
  }, [openFileName, catalogRoot]);
}
