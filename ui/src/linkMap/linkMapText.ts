// The link map's interface texts, shared by its components and their tests.
// Numbers in texts go through formatCount unless said otherwise.

import { APPLICATIONS, countOf, FOLDERS, formatCount, ROWS } from '../core/format';

export const MAP_TEXT = {
  // The map view around the drawing.
  toolbarTitle: 'Архитектура и потоки данных',
  toolbarText:
    'Исследуйте все связи либо сформируйте выборку на вкладке QVD. Узел или линия раскрывают конкретные файлы прямо в диаграмме.',
  toolbarNoteTitle: 'Единая сетевая карта',
  toolbarNoteText: 'Все приложения и папки · QVD раскрываются по клику',
  scopeCheck: '✓',
  scopeTitle: (count: number) => `Карта построена только по выбранным QVD: ${formatCount(count)}`,
  scopeText: 'Приложения, папки и связи вне выборки временно скрыты.',
  showWholeCatalog: 'Показать весь каталог',

  // Grouping labels.
  unknownApplication: 'Приложение не определено',
  rootFolder: 'Корневая папка',

  empty: 'В выбранной выборке нет QVD для построения карты.',

  // Controls.
  folderLevel: 'Уровень папок',
  levelTop: 'Общая структура',
  levelExact: 'Точные папки',
  applicationsCount: (count: number) => countOf(count, APPLICATIONS),
  foldersCount: (count: number) => countOf(count, FOLDERS),
  linksCount: (count: number) => countOf(count, ['связь', 'связи', 'связей']),
  entriesCount: (count: number) => `${formatCount(count)} QVD`,
  zoomOut: '−',
  zoomOutTitle: 'Уменьшить',
  zoomIn: '+',
  zoomInTitle: 'Увеличить',
  /** The zoom as a whole percentage, digits without grouping. */
  zoomPercent: (zoom: number) => `${Math.round(zoom * 100)}%`,
  zoomResetTitle: 'Показать всю схему',
  legendApplication: 'Приложение',
  legendFolder: 'Папка',
  legendHint: 'Колесо — масштаб · перетаскивание — перемещение',

  // Overview column titles.
  applicationsTitle: 'Приложения-производители',
  applicationsNote: 'Все приложения выбранного набора',
  flowsTitle: 'Потоки QVD',
  flowsNote: 'Толщина связи = количество файлов',
  topFoldersTitle: 'Разделы каталога',
  exactFoldersTitle: 'Точные папки хранения',
  foldersNote: 'Клик раскрывает конкретные QVD',

  // The drawing.
  networkLabel: 'Сетевая диаграмма связей приложений Qlik с папками QVD',
  linkTooltip: (files: number) => `${formatCount(files)} QVD`,
  nodeDetail: (files: number, size: string) => `${formatCount(files)} QVD · ${size}`,

  // Nothing selected.
  emptySelectionTitle: 'На схеме показаны все приложения, папки и агрегированные связи выбранного набора.',
  emptySelectionText:
    'Увеличьте нужную область и нажмите приложение, папку или линию — конкретные QVD откроются прямо поверх диаграммы.',

  // The detail panel.
  detailApplication: 'Приложение',
  detailFolder: 'Папка',
  detailLink: 'Конкретная связь',
  linkTitle: (application: string, folder: string) => `${application} → ${folder}`,
  closeDetail: '×',
  closeDetailTitle: 'Закрыть детализацию',
  metricFiles: 'QVD',
  metricRows: 'Строк',
  metricSize: 'Объём',
  metricFolders: 'Папок',
  fileMark: 'Q',
  fileLocation: (folder: string, table: string) => `${folder} · ${table}`,
  unnamedTable: 'Без имени таблицы',
  fileFigures: (rows: number, size: string) => `${countOf(rows, ROWS)} · ${size}`,
  fileChevron: '›',
  listed: (listed: number, total: number) => `Показано ${formatCount(listed)} из ${formatCount(total)}`,
  showMore: 'Показать ещё',
  showAll: 'Показать все',
} as const;
