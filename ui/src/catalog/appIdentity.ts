// Who wrote a QVD: the producing application's identity (App ID, source
// kind), its display name through the user's friendly-name table, and links
// that open it on the user's Qlik server. Pure functions, plus reading and
// writing the two settings in the web view's local storage.

import { resolveStorage } from '../core/storage';
import { APPLICATIONS_TEXT, firstCharacters } from './applicationsText';

export interface ApplicationAlias {
  id: string;
  link: string;
  name: string;
}

export type SourceKind = 'unknown' | 'server' | 'desktop' | 'other';

// A bare App ID, optionally wrapped; the two brackets are independent, so a
// brace may close with a parenthesis.
const WRAPPED_GUID = /^[{(]?([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})[})]?$/i;
// Case-insensitive searches on the text itself keep positions exact (a
// lower-cased copy can differ in length for some letters).
const SENSE_APP_MARKER = /\/sense\/app\//i;
const APP_MARKER = /\/app\//i;
const QLIK_FILE_END = /\.(qvf|qvw)$/i;
const WEB_SCHEME = /^https?:\/\//i;

function isBlank(text: string | null | undefined): text is null | undefined | '' {
  return text == null || text.trim() === '';
}

function forwardSlashes(text: string): string {
  return text.replace(/\\/g, '/');
}

export function extractAppId(text: string | null | undefined): string | null {
  if (isBlank(text)) return null;
  const trimmed = text.trim();
  const guid = WRAPPED_GUID.exec(trimmed);
  if (guid) return guid[1];

  const slashed = forwardSlashes(trimmed);
  const marker = SENSE_APP_MARKER.exec(slashed) ?? APP_MARKER.exec(slashed);
  if (!marker) return null;
  let id = slashed.slice(marker.index + marker[0].length);
  for (const stop of ['/', '?', '#']) {
    const at = id.indexOf(stop);
    if (at >= 0) id = id.slice(0, at);
  }
  if (id === '') return null;
  try {
    return decodeURIComponent(id);
  } catch {
    return id;
  }
}

export function classifySource(creatorDoc: string | null | undefined): SourceKind {
  if (isBlank(creatorDoc)) return 'unknown';
  if (extractAppId(creatorDoc) !== null) return 'server';
  // Blanks around a path are noise, not part of the file name.
  const slashed = forwardSlashes(creatorDoc.trim());
  if (slashed.includes('/') || QLIK_FILE_END.test(slashed)) return 'desktop';
  return 'other';
}

export function creatorMatchKey(text: string | null | undefined): string | null {
  if (isBlank(text)) return null;
  const appId = extractAppId(text);
  if (appId !== null) return `app:${appId.toLowerCase()}`;
  return `source:${text.trim().toLocaleLowerCase('ru-RU')}`;
}

export function findAlias(creatorDoc: string | null | undefined, aliases: readonly ApplicationAlias[]): ApplicationAlias | null {
  const key = creatorMatchKey(creatorDoc);
  if (key === null) return null;
  return aliases.find((alias) => alias.name.trim() !== '' && creatorMatchKey(alias.link) === key) ?? null;
}

export function creatorDisplayName(creatorDoc: string | null | undefined, aliases: readonly ApplicationAlias[]): string {
  if (isBlank(creatorDoc)) return APPLICATIONS_TEXT.noCreator;
  const alias = findAlias(creatorDoc, aliases);
  if (alias) return alias.name.trim();

  const trimmed = creatorDoc.trim();
  const kind = classifySource(trimmed);
  if (kind === 'desktop') {
    const last = forwardSlashes(trimmed).split('/').pop() ?? '';
    const part = last === '' ? trimmed : last;
    return QLIK_FILE_END.test(part) ? part.slice(0, -4) : part;
  }
  if (kind === 'server') {
    const appId = extractAppId(trimmed) ?? trimmed;
    return `${firstCharacters(appId, 8)}…`;
  }
  return trimmed;
}

/** An absolute http(s) address in its normalised form, or null. */
function webAddress(text: string): string | null {
  if (!WEB_SCHEME.test(text)) return null;
  try {
    const url = new URL(text);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
  } catch {
    return null;
  }
}

export function aliasLink(creatorDoc: string | null | undefined, aliases: readonly ApplicationAlias[]): string | null {
  const alias = findAlias(creatorDoc, aliases);
  return alias ? webAddress(alias.link.trim()) : null;
}

export function buildServerAppUrl(baseUrl: string, creatorDoc: string | null | undefined): string | null {
  const appId = extractAppId(creatorDoc);
  let base = baseUrl.trim();
  if (appId === null || base === '') return null;
  if (!WEB_SCHEME.test(base)) base = `https://${base}`;

  let url: URL;
  try {
    url = new URL(base);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;

  // The parsed path is ASCII (the parser percent-encodes the rest), so plain
  // lower-casing keeps positions.
  let path = url.pathname.replace(/\/+$/, '');
  // An app link pasted as the base keeps only what lies before the app.
  const appAt = path.toLowerCase().indexOf('/sense/app/');
  if (appAt >= 0) path = path.slice(0, appAt);
  if (path.toLowerCase().endsWith('/hub')) path = path.slice(0, -4);
  const encodedId = encodeURIComponent(appId);
  url.pathname = path.toLowerCase().endsWith('/sense') ? `${path}/app/${encodedId}` : `${path}/sense/app/${encodedId}`;
  url.search = '';
  url.hash = '';
  return url.href;
}

/** The link that opens the application: its friendly-name link, else the server link. */
export function applicationLink(creatorDoc: string | null | undefined, aliases: readonly ApplicationAlias[], baseUrl: string): string | null {
  return aliasLink(creatorDoc, aliases) ?? buildServerAppUrl(baseUrl, creatorDoc);
}

// ---- Settings in local storage ----------------------------------------------

export const BASE_URL_STORAGE_KEY = 'dravo.qlikBaseUrl';
export const ALIASES_STORAGE_KEY = 'dravo.applicationAliases';

export function readStoredBaseUrl(storage?: Storage | null): string {
  try {
    return resolveStorage(storage)?.getItem(BASE_URL_STORAGE_KEY) ?? '';
  } catch {
    return '';
  }
}

function isAliasRecord(value: unknown): value is ApplicationAlias {
  if (typeof value !== 'object' || value === null) return false;
  const record = value as Record<string, unknown>;
  return typeof record.id === 'string' && typeof record.link === 'string' && typeof record.name === 'string';
}

export function readStoredAliases(storage?: Storage | null): ApplicationAlias[] {
  try {
    const text = resolveStorage(storage)?.getItem(ALIASES_STORAGE_KEY);
    if (text == null) return [];
    const parsed: unknown = JSON.parse(text);
    if (!Array.isArray(parsed)) return [];
    return parsed.filter(isAliasRecord).map(({ id, link, name }) => ({ id, link, name }));
  } catch {
    return [];
  }
}

export function writeStoredBaseUrl(text: string, storage?: Storage | null): void {
  try {
    resolveStorage(storage)?.setItem(BASE_URL_STORAGE_KEY, text);
  } catch {
    // Without writable storage the setting lasts only while it is on screen.
  }
}

export function writeStoredAliases(aliases: readonly ApplicationAlias[], storage?: Storage | null): void {
  try {
    const rows = aliases.map(({ id, link, name }) => ({ id, link, name }));
    resolveStorage(storage)?.setItem(ALIASES_STORAGE_KEY, JSON.stringify(rows));
  } catch {
    // As above: a failing write only loses persistence.
  }
}

/** A fresh row id: a random UUID where the engine offers one (secure contexts only). */
export function newAliasId(): string {
  try {
    const c = globalThis.crypto;
    if (typeof c?.randomUUID === 'function') return c.randomUUID();
  } catch {
    // fall back below
  }
  return `alias-${Date.now()}-${Math.random().toString(16).slice(2)}`;
}
