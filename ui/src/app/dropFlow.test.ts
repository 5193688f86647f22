import { describe, expect, it } from 'vitest';
import { dropAction, dropFlowOnDrag, type DropFlow } from './dropFlow';
import type { QvdSummary } from '../core/types';

const dragging: DropFlow = { stage: 'dragging' };
const opening: DropFlow = { stage: 'opening', fileName: 'a.qvd' };
const ready: DropFlow = { stage: 'ready', metadata: { fileName: 'a.qvd' } as QvdSummary };

describe('dropFlowOnDrag', () => {
  it.each<[DropFlow | null, 'enter' | 'over' | 'leave', DropFlow | null]>([
    [null, 'enter', dragging],
    [null, 'over', dragging],
    [dragging, 'over', dragging],
    [opening, 'enter', opening],
    [ready, 'over', ready],
    [dragging, 'leave', null],
    [opening, 'leave', opening],
    [ready, 'leave', ready],
    [null, 'leave', null],
  ])('%o + %s → %o', (flow, type, next) => {
    expect(dropFlowOnDrag(flow, type)).toEqual(next);
  });
});

describe('dropAction', () => {
  it.each([
    [['/x/readme.txt', '/x/b.QVD', '/x/c.qvd'], { kind: 'open', path: '/x/b.QVD', fileName: 'b.QVD' }],
    [['C:\\data\\my file.qvd'], { kind: 'open', path: 'C:\\data\\my file.qvd', fileName: 'my file.qvd' }],
    [['/x/folder', '/x/other'], { kind: 'scan', path: '/x/folder' }],
    [['/x/readme.txt'], { kind: 'scan', path: '/x/readme.txt' }],
    [[], { kind: 'none' }],
  ])('%o → %o', (paths, action) => {
    expect(dropAction(paths)).toEqual(action);
  });
});
