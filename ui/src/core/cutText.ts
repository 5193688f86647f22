// A shortened text shows itself whole on hover, and only a shortened one:
// a tooltip that repeats what can be read already only covers the controls
// around it. Elements carry their whole text in `data-full-text`; the title
// is set when the pointer comes and the text is found cut.

export const FULL_TEXT_ATTRIBUTE = 'data-full-text';

export interface TextBox {
  scrollWidth: number;
  clientWidth: number;
  scrollHeight: number;
  clientHeight: number;
}

/** The hover title of a text drawn in `box`: the whole text when it is cut, else none. */
export function hoverTitle(full: string, box: TextBox): string | null {
  const cut = box.scrollWidth > box.clientWidth || box.scrollHeight > box.clientHeight;
  return cut && full !== '' ? full : null;
}
