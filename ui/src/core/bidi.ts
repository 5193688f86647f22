// Names come from files and may carry bidirectional control characters:
// "\u202Eexe.vqd2.qvd" would read as "dvq.2dqv.exe". Every name the page
// prints shows those characters as visible marks, and is isolated from the
// text around it (<bdi>, see components/Name.tsx).

const CONTROL_NAMES: Record<string, string> = {
  '\u202A': 'LRE',
  '\u202B': 'RLE',
  '\u202C': 'PDF',
  '\u202D': 'LRO',
  '\u202E': 'RLO',
  '\u2066': 'LRI',
  '\u2067': 'RLI',
  '\u2068': 'FSI',
  '\u2069': 'PDI',
};

const CONTROLS = /[\u202A-\u202E\u2066-\u2069]/g;

/** `text` with each embedding, override and isolate control shown as "⟨RLO⟩" and the like. */
export function showControls(text: string): string {
  return text.replace(CONTROLS, (c) => `⟨${CONTROL_NAMES[c]}⟩`);
}
