// The viewer: the setup before the first load (strategy, row limit, fields,
// value filters), the value menus and their filters, sorting, the query badges
// and the field profile. Imports core/ and nothing else; the grid, the frame
// and the drop overlay take what they need from here.

export { ColumnFilter } from './ColumnFilter';
export { FieldProfilePanel } from './FieldProfilePanel';
export { LoadSetup, type LoadSetupMode } from './LoadSetup';
export { nextSort, sortBadgeText, sortMark } from './sorting';
export { useFieldFormats } from './useFieldFormats';
export { useFieldProfile } from './useFieldProfile';
export { usePageFields } from './usePageFields';
export { useSortKeys, type SortKeys } from './useSortKeys';
export { canPageNext, canPagePrevious, cellPositions, columnLefts, countsLine, filterOf, GRID_COLUMN_WIDTH, GRID_HEADER_HEIGHT, GRID_ROW_HEIGHT, gridWindow, matchingFields, nextOffset, NO_FIELDS_MESSAGE, parseRowLimit, previousOffset, queryBadges, rangeText, rowNumberWidth, toggled, visibleFieldIndices, withFieldFilter, type GridWindow } from './viewer';
