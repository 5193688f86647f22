import { useCallback, useMemo, useRef, useState } from 'react';
import { readRecentPlaces, withOpenedFile, withoutPlace, withScannedFolder, writeRecentPlaces, type RecentPlaces } from './recentPlaces';

/** The recent files and folders, kept in local storage as they change. */
export function useRecentPlaces() {
  const [places, setPlaces] = useState(() => readRecentPlaces());
  const ref = useRef(places);
  const update = useCallback((change: (places: RecentPlaces) => RecentPlaces) => {
    const next = change(ref.current);
    ref.current = next;
    setPlaces(next);
    writeRecentPlaces(next);
  }, []);
  const actions = useMemo(
    () => ({
      fileOpened: (path: string) => update((p) => withOpenedFile(p, path)),
      folderScanned: (path: string) => update((p) => withScannedFolder(p, path)),
      forget: (path: string) => update((p) => withoutPlace(p, path)),
    }),
    [update],
  );
  return { places, ref, ...actions };
}
