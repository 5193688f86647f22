import { showControls } from './bidi';

/**
 * A name read from a file (file, folder, table, field, application), isolated
 * from the text around it, with its direction controls shown as marks.
 */
export function Name({ text }: { text: string }) {
  return <bdi>{showControls(text)}</bdi>;
}
