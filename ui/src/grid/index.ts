// The grid: its window over the rows, paging and going to a row, the keys,
// cell selection and copying, the cell menu and the column widths. Imports
// core/ and what viewer/ and export/ give through their index.

export { DataPanel } from './DataPanel';
