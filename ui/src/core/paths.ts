// Path texts as the page handles them: it never touches files, it only picks
// names out of paths that the host gave it. Paths may use "\" or "/".

const QVD_ENDING = /\.qvd$/i;

export function isQvdPath(path: string): boolean {
  return QVD_ENDING.test(path);
}

/** The text after the last "\" or "/", or the whole path when that is empty. */
export function fileNameOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
  const name = path.slice(cut + 1);
  return name === '' ? path : name;
}

/** The path offered by "save as": a trailing ".qvd" becomes ".metadata.qvd". */
export function metadataSavePath(sourcePath: string): string {
  return sourcePath.replace(QVD_ENDING, '.metadata.qvd');
}
