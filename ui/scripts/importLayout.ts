// The page's folders and the one direction its imports run in. core/ holds
// what every screen needs and imports nothing but itself; each feature
// folder imports core/ and reaches another feature only through that
// feature's index.ts; app/ composes the features, and only the entry module
// (main.tsx) imports it. This reads the import lines of every module, so a
// change that breaks the layout fails the unit tests.

import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, posix } from 'node:path';

export interface SourceFile {
  /** Its path under src, with forward slashes: `grid/DataPanel.tsx`. */
  path: string;
  text: string;
}

const CORE = 'core';
const APP = 'app';
const ENTRY = '';
const RESOLVED_ENDINGS = ['', '.ts', '.tsx', '/index.ts', '/index.tsx'];

/** The folder directly under src that holds a path, or '' for a module at the top. */
function areaOf(path: string): string {
  const slash = path.indexOf('/');
  return slash < 0 ? ENTRY : path.slice(0, slash);
}

/** Every module named by an import or export line, or by import(). */
export function importedSpecifiers(text: string): string[] {
  const patterns = [
    /^\s*(?:import|export)\b[^'"`;]*?\bfrom\s*['"]([^'"]+)['"]/gm,
    /^\s*import\s*['"]([^'"]+)['"]/gm,
    /\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)/g,
  ];
  return patterns.flatMap((pattern) => [...text.matchAll(pattern)].map((match) => match[1]));
}

/** Each import of the given modules that breaks the layout, one line a fault. */
export function layoutProblems(files: readonly SourceFile[]): string[] {
  const known = new Set(files.map((f) => f.path));
  const problems: string[] = [];
  for (const file of files) {
    const from = areaOf(file.path);
    for (const specifier of importedSpecifiers(file.text)) {
      if (!specifier.startsWith('.')) continue;
      const base = posix.normalize(posix.join(posix.dirname(file.path), specifier));
      const target = RESOLVED_ENDINGS.map((ending) => base + ending).find((p) => known.has(p));
      if (target === undefined) {
        problems.push(`${file.path}: '${specifier}' names no module under src`);
        continue;
      }
      const to = areaOf(target);
      if (to === from || from === ENTRY) continue;
      if (to === APP) problems.push(`${file.path}: imports ${target}, but only main.tsx imports app/`);
      else if (from === CORE) problems.push(`${file.path}: imports ${target}, but core/ imports only core/`);
      else if (to !== CORE && !/^[^/]+\/index\.tsx?$/.test(target))
        problems.push(`${file.path}: imports ${target}, inside ${to}/; another folder reaches it through ${to}/index.ts`);
    }
  }
  return problems;
}

/** The modules and style sheets under a source folder, as layoutProblems reads them. */
export function readSources(srcDir: string): SourceFile[] {
  const files: SourceFile[] = [];
  const walk = (dir: string, prefix: string) => {
    for (const name of readdirSync(dir).sort()) {
      const full = join(dir, name);
      const path = prefix + name;
      if (statSync(full).isDirectory()) walk(full, `${path}/`);
      else if (/\.(tsx?|css)$/.test(name)) files.push({ path, text: /\.css$/.test(name) ? '' : readFileSync(full, 'utf8') });
    }
  };
  walk(srcDir, '');
  return files;
}
