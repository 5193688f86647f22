// The viewer: the setup before the first load (strategy, row limit, fields,
// value filters), the value menus and their filters, sorting, the query badges
// and the field profile. Imports core/ and nothing else; the grid, the frame
// and the drop overlay take what they need from here.

export { ColumnFilter } from './ColumnFilter';
export { FieldProfilePanel } from './FieldProfilePanel';
export { LoadSetup, type LoadSetupMode } from './LoadSetup';
export { createPageFields, type PageFields } from './pageFields';
export { nextSort, sortBadgeText, sortMark } from './sorting';
export { useFieldFormats } from './useFieldFormats';
export { useFieldProfile } from './useFieldProfile';
export { useSortKeys, type SortKeys } from './useSortKeys';
export { countsLine, filterOf, matchingFields, NO_FIELDS_MESSAGE, parseRowLimit, queryBadges, toggled, visibleFieldIndices, withFieldFilter } from './viewer';
