import { describe, expect, it } from 'vitest';
import { fileNameOf, isQvdPath, metadataSavePath } from './paths';

describe('metadataSavePath', () => {
  it.each([
    ['C:\\data\\Sales.QVD', 'C:\\data\\Sales.metadata.qvd'],
    ['/srv/qvd/orders.qvd', '/srv/qvd/orders.metadata.qvd'],
    ['/srv/qvd/orders.Qvd', '/srv/qvd/orders.metadata.qvd'],
    ['/srv/qvd.qvd/orders.qvd', '/srv/qvd.qvd/orders.metadata.qvd'], // only the ending
    ['/srv/qvd/orders.txt', '/srv/qvd/orders.txt'],
    ['/srv/qvd/orders.qvd.bak', '/srv/qvd/orders.qvd.bak'],
    ['/srv/qvd/orders', '/srv/qvd/orders'],
  ])('%s → %s', (source, offered) => {
    expect(metadataSavePath(source)).toBe(offered);
  });
});

describe('fileNameOf', () => {
  it.each([
    ['C:\\data\\Sales.qvd', 'Sales.qvd'],
    ['/srv/a b/orders.qvd', 'orders.qvd'],
    ['C:\\data/mixed\\x.qvd', 'x.qvd'],
    ['orders.qvd', 'orders.qvd'],
    ['/srv/folder/', '/srv/folder/'], // nothing after the separator: the whole path
  ])('%s → %s', (path, name) => {
    expect(fileNameOf(path)).toBe(name);
  });
});

describe('isQvdPath', () => {
  it.each([
    ['a.qvd', true],
    ['A.QVD', true],
    ['a.qvd/', false],
    ['aqvd', false],
    ['a.qvds', false],
  ])('%s → %s', (path, yes) => {
    expect(isQvdPath(path)).toBe(yes);
  });
});
