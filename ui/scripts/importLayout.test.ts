import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { importedSpecifiers, layoutProblems, readSources, type SourceFile } from './importLayout';

const SRC_DIR = fileURLToPath(new URL('../src', import.meta.url));

// A small tree of the real shape: the entry, the frame, core and two features.
const TREE = ['main.tsx', 'app/Shell.tsx', 'core/host.ts', 'core/Name.tsx', 'grid/index.ts', 'grid/Grid.tsx', 'catalog/index.ts', 'catalog/scan.ts'];

function tree(path: string, importLines: string): SourceFile[] {
  return TREE.map((p) => ({ path: p, text: p === path ? importLines : '' }));
}

describe('importedSpecifiers', () => {
  it('reads imports over several lines, re-exports, style sheets and import(), and no string that only looks like one', () => {
    const text = [
      "import {",
      "  a,",
      "  type B,",
      "} from '../core/host';",
      "import type { C } from './c';",
      "export { D } from './d';",
      "import './grid.css';",
      "const lazy = import('./lazy');",
      "// the saved copy ends in '.metadata.qvd'",
      "export const PATH = 'from.ts';",
      "const text = `import { x } from './not-here'`;",
    ].join('\n');
    expect(importedSpecifiers(text).sort()).toEqual(['../core/host', './c', './d', './grid.css', './lazy']);
  });
});

describe('layoutProblems', () => {
  it.each([
    ['a feature imports core', 'grid/Grid.tsx', "import { invoke } from '../core/host';", 0],
    ['a feature imports another through its index', 'grid/Grid.tsx', "import { scan } from '../catalog';", 0],
    ['the frame composes a feature through its index', 'app/Shell.tsx', "import { Grid } from '../grid/index';", 0],
    ['the entry imports the frame', 'main.tsx', "import { Shell } from './app/Shell';", 0],
    ['a module imports its own folder', 'catalog/scan.ts', "import { x } from './index';", 0],
    ['a feature reaches into another', 'grid/Grid.tsx', "import type { Scan } from '../catalog/scan';", 1],
    ['the frame reaches into a feature', 'app/Shell.tsx', "import { Grid } from '../grid/Grid';", 1],
    ['a feature imports the frame', 'catalog/scan.ts', "import { Shell } from '../app/Shell';", 1],
    ['core imports a feature, even through its index', 'core/Name.tsx', "import { Grid } from '../grid';", 1],
    ['an import names no module', 'grid/Grid.tsx', "import { gone } from './Gone';", 1],
  ])('%s', (_, path, line, faults) => {
    expect(layoutProblems(tree(path, line))).toHaveLength(faults);
  });

  it('holds for the page as it is', () => {
    expect(layoutProblems(readSources(SRC_DIR))).toEqual([]);
  });
});
