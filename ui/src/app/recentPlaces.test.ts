import { describe, expect, it } from 'vitest';
import {
  NO_RECENT_PLACES,
  parentFolder,
  readRecentPlaces,
  RECENT_LIMIT,
  RECENT_STORAGE_KEY,
  withOpenedFile,
  withoutPlace,
  withScannedFolder,
  writeRecentPlaces,
} from './recentPlaces';
import { fakeStorage, throwingStorage } from '../core/test-support/fakeStorage';

describe('recent places', () => {
  it.each([
    ['/data/qvd/a.qvd', '/data/qvd'],
    ['/data/qvd/', '/data'],
    ['/a.qvd', '/'],
    ['C:\\Data\\a.qvd', 'C:\\Data'],
    ['a.qvd', null],
  ])('the folder of %s is %s', (path, folder) => {
    expect(parentFolder(path)).toBe(folder);
  });

  it('keeps the newest first, each once, at most ten, and the choosers start where the last one lay', () => {
    let places = NO_RECENT_PLACES;
    for (let i = 0; i < 12; i += 1) places = withOpenedFile(places, `/d/${i}.qvd`);
    places = withOpenedFile(places, '/d/5.qvd');
    expect(places.files).toHaveLength(RECENT_LIMIT);
    expect(places.files.slice(0, 3)).toEqual(['/d/5.qvd', '/d/11.qvd', '/d/10.qvd']);
    expect(places.lastFolder).toBe('/d');
    places = withScannedFolder(places, '/srv/shared/qvd');
    expect(places.folders).toEqual(['/srv/shared/qvd']);
    expect(places.lastFolder).toBe('/srv/shared');
    places = withoutPlace(places, '/d/5.qvd');
    expect(places.files[0]).toBe('/d/11.qvd');
  });

  it('survives storage: written and read back, damaged or unreachable storage gives an empty list', () => {
    const { storage, data } = fakeStorage();
    const places = withScannedFolder(withOpenedFile(NO_RECENT_PLACES, '/d/a.qvd'), '/e');
    writeRecentPlaces(places, storage);
    expect(readRecentPlaces(storage)).toEqual(places);
    data.set(RECENT_STORAGE_KEY, '{"files":[1,"/x.qvd",""],"folders":"no","lastFolder":7}');
    expect(readRecentPlaces(storage)).toEqual({ files: ['/x.qvd'], folders: [], lastFolder: null });
    data.set(RECENT_STORAGE_KEY, 'not json');
    expect(readRecentPlaces(storage)).toEqual(NO_RECENT_PLACES);
    expect(readRecentPlaces(throwingStorage)).toEqual(NO_RECENT_PLACES);
    expect(() => writeRecentPlaces(places, throwingStorage)).not.toThrow();
  });
});
