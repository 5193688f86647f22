import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeStorage, throwingStorage } from '../core/test-support/fakeStorage';
import {
  aliasLink,
  applicationLink,
  buildServerAppUrl,
  classifySource,
  creatorDisplayName,
  creatorMatchKey,
  extractAppId,
  findAlias,
  newAliasId,
  readStoredAliases,
  readStoredBaseUrl,
  writeStoredAliases,
  writeStoredBaseUrl,
  type ApplicationAlias,
} from './appIdentity';

const ID = '3f2a9c1e-7b4d-4e8a-9c21-0d5e6f7a8b9c';
const ID_UPPER = ID.toUpperCase();

function alias(link: string, name: string, id = `row-${link}-${name}`): ApplicationAlias {
  return { id, link, name };
}

describe('extractAppId', () => {
  it.each([
    ['a bare GUID', ID, ID],
    ['blanks around', `  ${ID}\t`, ID],
    ['braces', `{${ID}}`, ID],
    ['parentheses', `(${ID})`, ID],
    ['a brace closed by a parenthesis', `{${ID})`, ID],
    ['only an opening bracket', `{${ID}`, ID],
    ['upper case kept', `{${ID_UPPER}}`, ID_UPPER],
    ['an app link', `https://qlik.example.com/sense/app/${ID}/sheet/1/state/analysis`, ID],
    ['an app link with query and fragment', `https://qlik.example.com/sense/app/${ID}?x=1#top`, ID],
    ['an upper-case marker', `https://QLIK/SENSE/APP/${ID}`, ID],
    ['a backslash link', `\\\\server\\sense\\app\\${ID}\\x`, ID],
    ['the short marker', `https://h/app/abc?x`, 'abc'],
    ['the long marker wins over an earlier short one', `https://h/app/one/sense/app/two`, 'two'],
    ['a non-GUID after the marker', 'qdoc://x/sense/app/Sales Report', 'Sales Report'],
    ['a percent-encoded ID', 'https://h/sense/app/%7Babc%20def%7D', '{abc def}'],
    ['a malformed escape stays raw', 'https://h/sense/app/abc%E0%A4%A', 'abc%E0%A4%A'],
  ])('%s', (_, text, expected) => {
    expect(extractAppId(text)).toBe(expected);
  });

  it.each([
    ['absent', null],
    ['undefined', undefined],
    ['blank', '   '],
    ['a GUID inside other text', `x${ID}`],
    ['a GUID with a double bracket', `{{${ID}}}`],
    ['no marker', 'C:/Apps/Sales.qvf'],
    ['an empty ID after the marker', 'https://h/sense/app/'],
    ['an ID cut to nothing by a query', 'https://h/sense/app/?x=1'],
  ])('none for %s', (_, text) => {
    expect(extractAppId(text)).toBeNull();
  });
});

describe('classifySource', () => {
  it.each([
    [null, 'unknown'],
    ['  ', 'unknown'],
    [ID, 'server'],
    [`https://h/sense/app/${ID}`, 'server'],
    ['C:\\Apps\\Sales.qvf', 'desktop'],
    ['folder/report', 'desktop'],
    ['Sales.QVW', 'desktop'],
    ['Sales.qvf  ', 'desktop'],
    ['Sales Report', 'other'],
    ['Sales.qvd', 'other'],
  ] as const)('%j is %s', (creatorDoc, kind) => {
    expect(classifySource(creatorDoc)).toBe(kind);
  });
});

describe('creatorMatchKey', () => {
  it('gives one key for an app link, a bare ID and the ID in other letter case', () => {
    const keys = [`https://h/sense/app/${ID}/sheet/1`, ID_UPPER, `{${ID}}`].map(creatorMatchKey);
    expect(keys).toEqual([`app:${ID}`, `app:${ID}`, `app:${ID}`]);
  });

  it('lower-cases other texts for Russian and trims them', () => {
    expect(creatorMatchKey('  Отчёт ПРОДАЖ ')).toBe('source:отчёт продаж');
  });

  it.each([null, '', ' \t '])('gives none for %j', (text) => {
    expect(creatorMatchKey(text)).toBeNull();
  });
});

describe('findAlias and creatorDisplayName', () => {
  it.each([
    ['no creator', null, 'Создавшее приложение не записано'],
    ['a blank creator', '  ', 'Создавшее приложение не записано'],
    ['a desktop path', 'C:\\Apps\\Sales Report.QVF', 'Sales Report'],
    ['a desktop file name', 'Sales.qvw', 'Sales'],
    ['a path ending in a slash', 'C:\\Apps\\', 'C:\\Apps\\'],
    ['a path to a non-Qlik file', '/srv/apps/report.txt', 'report.txt'],
    ['a server ID', ID, '3f2a9c1e…'],
    ['a server link', `https://h/sense/app/${ID}`, '3f2a9c1e…'],
    ['anything else', '  Some Report  ', 'Some Report'],
  ])('shows %s without a friendly name', (_, creatorDoc, expected) => {
    expect(creatorDisplayName(creatorDoc, [])).toBe(expected);
  });

  it('names a server app by a row with its link or its ID in any letter case', () => {
    const byLink = [alias(`https://qlik.example.com/sense/app/${ID_UPPER}/sheet/2`, '  Продажи  ')];
    expect(creatorDisplayName(ID, byLink)).toBe('Продажи');
    expect(creatorDisplayName(`{${ID_UPPER}}`, [alias(ID, 'Продажи')])).toBe('Продажи');
  });

  it('names a non-ID CreatorDoc by an exact text apart from letter case and blanks', () => {
    const aliases = [alias(' c:\\apps\\sales.qvf ', 'Витрина')];
    expect(creatorDisplayName('C:\\Apps\\Sales.qvf', aliases)).toBe('Витрина');
    expect(creatorDisplayName('C:\\Apps\\Other.qvf', aliases)).toBe('Other');
  });

  it('takes the first row with a non-blank name', () => {
    const aliases = [alias(ID, '  ', 'a'), alias(ID, 'Второе', 'b'), alias(ID, 'Третье', 'c')];
    expect(findAlias(ID, aliases)?.id).toBe('b');
    expect(creatorDisplayName(ID, aliases)).toBe('Второе');
  });

  it('finds nothing for a blank CreatorDoc or a row with a blank link', () => {
    expect(findAlias(null, [alias('', 'Пусто')])).toBeNull();
    expect(findAlias('Report', [alias('', 'Пусто')])).toBeNull();
  });
});

describe('aliasLink', () => {
  it.each([
    ['an https link, normalised', `  HTTPS://Qlik.Example.com/sense/app/${ID}  `, `https://qlik.example.com/sense/app/${ID}`],
    ['an http link', `http://qlik:8080/finance/sense/app/${ID}`, `http://qlik:8080/finance/sense/app/${ID}`],
    ['a bare ID', ID, null],
    ['a link without a scheme', `qlik.example.com/sense/app/${ID}`, null],
    ['another scheme', `ftp://qlik/sense/app/${ID}`, null],
    ['an unparsable address', `https://exa mple.com/sense/app/${ID}`, null],
  ])('%s', (_, link, expected) => {
    expect(aliasLink(ID, [alias(link, 'Продажи')])).toBe(expected);
  });

  it('gives none without a named row', () => {
    expect(aliasLink(ID, [alias(`https://h/sense/app/${ID}`, ' ')])).toBeNull();
  });
});

describe('buildServerAppUrl', () => {
  it.each([
    ['a bare host gets https', 'qlik.example.com', `https://qlik.example.com/sense/app/${ID}`],
    ['http stays', '  http://qlik.example.com  ', `http://qlik.example.com/sense/app/${ID}`],
    ['a root path', 'https://qlik.example.com/', `https://qlik.example.com/sense/app/${ID}`],
    ['the hub', 'https://qlik.example.com/hub/', `https://qlik.example.com/sense/app/${ID}`],
    ['a virtual proxy', 'https://qlik.example.com/finance', `https://qlik.example.com/finance/sense/app/${ID}`],
    ['a virtual proxy hub', 'https://qlik.example.com/Finance/HUB', `https://qlik.example.com/Finance/sense/app/${ID}`],
    ['a virtual proxy sense path', 'https://qlik.example.com/finance/sense', `https://qlik.example.com/finance/sense/app/${ID}`],
    ['a pasted app link', 'https://qlik.example.com/sense/app/other-id/sheet/1?x=1#y', `https://qlik.example.com/sense/app/${ID}`],
    ['port, query and fragment', 'https://qlik.example.com:4242/?a=b#c', `https://qlik.example.com:4242/sense/app/${ID}`],
  ])('%s', (_, base, expected) => {
    expect(buildServerAppUrl(base, ID)).toBe(expected);
  });

  it('percent-encodes the App ID', () => {
    expect(buildServerAppUrl('h', 'https://x/sense/app/a%20b%3Fc')).toBe('https://h/sense/app/a%20b%3Fc');
  });

  it.each([
    ['no base address', '  ', ID],
    ['no App ID', 'https://qlik.example.com', 'C:\\Apps\\Sales.qvf'],
    ['no CreatorDoc', 'https://qlik.example.com', null],
    ['an unparsable base', 'https://exa mple.com', ID],
    ['a base without a host', 'https://:443/hub', ID],
  ])('gives none for %s', (_, base, creatorDoc) => {
    expect(buildServerAppUrl(base, creatorDoc)).toBeNull();
  });
});

describe('applicationLink', () => {
  it('prefers a usable friendly-name link, even without a base address', () => {
    const aliases = [alias(`https://named/sense/app/${ID}`, 'Продажи')];
    expect(applicationLink(ID, aliases, '')).toBe(`https://named/sense/app/${ID}`);
    expect(applicationLink(ID, [alias(ID, 'Продажи')], 'base')).toBe(`https://base/sense/app/${ID}`);
  });
});

describe('stored settings', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it('keeps the base address exactly as typed', () => {
    const { storage, data } = fakeStorage();
    writeStoredBaseUrl('  qlik.example.com/ ', storage);
    expect(data.get('dravo.qlikBaseUrl')).toBe('  qlik.example.com/ ');
    expect(readStoredBaseUrl(storage)).toBe('  qlik.example.com/ ');
  });

  it('writes the friendly names as a JSON array in table order and reads them back', () => {
    const { storage, data } = fakeStorage();
    const rows = [alias(ID, 'Продажи', '1'), alias('', '', '2')];
    writeStoredAliases(rows, storage);
    expect(JSON.parse(data.get('dravo.applicationAliases') ?? '')).toEqual(rows);
    expect(readStoredAliases(storage)).toEqual(rows);
  });

  it.each([
    ['nothing stored', undefined, []],
    ['broken JSON', '[{', []],
    ['not an array', '{"id":"1","link":"a","name":"b"}', []],
    [
      'rows missing or mistyping a member, and non-objects',
      '[{"id":"1","link":"a","name":"b","extra":1},{"id":"2","link":"a"},{"id":3,"link":"a","name":"b"},null,"x",[1],{"id":"4","link":"","name":""}]',
      [
        { id: '1', link: 'a', name: 'b' },
        { id: '4', link: '', name: '' },
      ],
    ],
  ])('reads the friendly names with %s', (_, stored, expected) => {
    const { storage } = fakeStorage(stored === undefined ? {} : { 'dravo.applicationAliases': stored });
    expect(readStoredAliases(storage)).toEqual(expected);
  });

  it('gives the defaults when storage is missing or cannot be read, and ignores failing writes', () => {
    for (const storage of [null, throwingStorage]) {
      expect(readStoredBaseUrl(storage)).toBe('');
      expect(readStoredAliases(storage)).toEqual([]);
      expect(() => writeStoredBaseUrl('x', storage)).not.toThrow();
      expect(() => writeStoredAliases([alias(ID, 'x')], storage)).not.toThrow();
    }
    const { storage } = fakeStorage({}, true);
    expect(() => writeStoredAliases([], storage)).not.toThrow();
  });

  it('uses the page storage by default and survives its absence', () => {
    const { storage, data } = fakeStorage();
    vi.stubGlobal('localStorage', storage);
    writeStoredBaseUrl('qlik');
    expect(data.get('dravo.qlikBaseUrl')).toBe('qlik');
    expect(readStoredBaseUrl()).toBe('qlik');

    vi.stubGlobal('localStorage', undefined);
    expect(readStoredBaseUrl()).toBe('');
    expect(readStoredAliases()).toEqual([]);
  });
});

describe('newAliasId', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it('is a random UUID where one is offered', () => {
    const a = newAliasId();
    expect(a).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(newAliasId()).not.toBe(a);
  });

  it('falls back to the time and a random fraction in hexadecimal', () => {
    vi.stubGlobal('crypto', {});
    vi.spyOn(Date, 'now').mockReturnValue(1700000000000);
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    expect(newAliasId()).toBe('alias-1700000000000-8');
  });
});
