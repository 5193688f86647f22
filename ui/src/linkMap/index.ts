// The link map: the network of applications and QVD files by folder level,
// its overview and inline detail. Imports core/ and the producers' identities
// from catalog/ through its index.

export { MapView } from './MapView';
export { type FolderLevel } from './linkMap';
