import { describe, expect, it } from 'vitest';
import { shortcutOf, type KeyPress } from './shortcuts';

const press = (code: string, mods: Partial<KeyPress> = {}): KeyPress => ({ key: '', code, ctrl: false, shift: false, alt: false, ...mods });

describe('application keys', () => {
  it.each([
    [press('KeyO', { ctrl: true, key: 'щ' }), 'open-file'],
    [press('KeyO', { ctrl: true, shift: true }), 'open-folder'],
    [press('KeyS', { ctrl: true }), 'save'],
    [press('KeyS', { ctrl: true, shift: true }), 'save-as'],
    [press('KeyW', { ctrl: true }), 'close-file'],
    [press('KeyF', { ctrl: true }), 'field-search'],
    [press('KeyG', { ctrl: true }), 'go-to-row'],
    [press('Slash', { ctrl: true }), 'help'],
    [press('F1', { key: 'F1' }), 'help'],
    [press('KeyO'), null],
    [press('KeyO', { ctrl: true, alt: true }), null],
    [press('KeyW', { ctrl: true, shift: true }), null],
  ])('%j means %s', (input, action) => {
    expect(shortcutOf(input)).toBe(action);
  });
});
