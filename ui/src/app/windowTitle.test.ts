import { describe, expect, it } from 'vitest';
import { windowTitle } from './windowTitle';

describe('window title', () => {
  it.each([
    ['sales.qvd', '/data/qvd', 'sales.qvd — Dravo'],
    [null, '/data/qvd', 'qvd — каталог — Dravo'],
    [null, '/data/qvd/', 'qvd — каталог — Dravo'],
    [null, 'C:\\Data\\Продажи', 'Продажи — каталог — Dravo'],
    [null, '/', '/ — каталог — Dravo'],
    [null, null, 'Dravo'],
  ])('file %s, folder %s', (file, folder, title) => {
    expect(windowTitle(file, folder)).toBe(title);
  });
});
