import { describe, expect, it } from 'vitest';
import { hoverTitle } from './cutText';

describe('hoverTitle', () => {
  const box = (scrollWidth: number, clientWidth: number, scrollHeight = 20, clientHeight = 20) => ({ scrollWidth, clientWidth, scrollHeight, clientHeight });
  it.each([
    ['a text that fits', box(80, 120), null],
    ['a text exactly as wide as its box', box(120, 120), null],
    ['a text cut at the right', box(180, 120), 'whole text'],
    ['a text cut below (clamped lines)', box(120, 120, 60, 40), 'whole text'],
  ])('%s', (_name, b, expected) => {
    expect(hoverTitle('whole text', b)).toBe(expected);
  });
  it('never shows an empty title', () => {
    expect(hoverTitle('', box(180, 120))).toBeNull();
  });
});
