// The catalogue: the folder scan, the QVD inventory, producers and their
// identities, the storage folders, the server address and friendly-name
// cards. Imports core/ and the link map through its index.

export { CatalogNav } from './CatalogNav';
export { CatalogPanel } from './CatalogPanel';
export { ScanOverlay } from './ScanOverlay';
export { creatorDisplayName, type ApplicationAlias } from './appIdentity';
export { validSelection, type CatalogView } from './catalogInventory';
export { createScanRunner, type ScanRunner } from './scanFlow';
