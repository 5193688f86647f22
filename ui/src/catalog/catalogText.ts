// The texts of the catalogue frame, its scan overlay and the inventory.

import { countOf, FOLDERS } from '../core/format';
import type { CatalogView, InventoryFilter, InventorySort } from './catalogInventory';

export const CATALOG_TEXT = {
  // Scan overlay.
  scanReading: 'Чтение заголовков',
  scanDiscovering: 'Поиск QVD',
  scanProcessed: (processed: string, discovered: string) => `Обработано ${processed} из ${discovered}`,
  scanFound: (discovered: string) => `Найдено ${discovered} QVD`,
  scanFolders: (n: number) => countOf(n, FOLDERS),
  scanIssues: (n: number) => countOf(n, ['ошибка чтения', 'ошибки чтения', 'ошибок чтения']),
  scanRoot: 'Каталог',
  scanNow: 'Сейчас',

  // Sidebar in catalogue mode.
  space: 'Пространство',
  navQvds: 'QVD',
  navApplications: 'Приложения',
  navFolders: 'Папки',
  navMap: 'Карта связей',
  statQvds: 'QVD',
  statApplications: 'Приложений',
  statFolders: 'Папок с QVD',
  statIssues: 'Ошибок',

  // Panel header.
  panelLabel: 'Каталог QVD',
  searchPlaceholder: 'QVD, таблица, поле или приложение',
  clearSearch: 'Очистить поиск',
  otherFolder: 'Другая папка',
  refresh: 'Обновить',
  refreshing: 'Сканирую…',

  // Totals.
  totalQvds: 'QVD',
  totalQvdsFound: (n: string) => `найдено ${n}`,
  totalQvdsAll: 'в выбранной папке',
  totalRows: 'Строк',
  totalRowsNote: 'по заголовкам QVD',
  totalSize: 'Объём',
  totalSizeNote: 'суммарный размер',
  totalApplications: 'Приложений',
  totalApplicationsNote: 'по CreatorDoc',
  totalFolders: 'Папок с QVD',
  totalFoldersNote: 'включая корневую',

  unreadable: (n: number) =>
    `Не удалось прочитать ${countOf(n, ['файл или папку', 'файла или папки', 'файлов или папок'])}`,

  // Inventory.
  inventoryLabel: 'Инвентаризация',
  inventoryTitle: 'QVD и контроль качества метаданных',
  sortLabel: 'Сортировка',
  staleLabel: 'Неактуальные старше',
  selectedTitle: (n: string) => `Выбрано ${n} QVD`,
  selectionTitle: 'Выборка для анализа связей',
  selectedNote: 'На карте будут показаны только отмеченные QVD.',
  selectionNote: 'Отметьте файлы галочками или выберите весь текущий результат.',
  selectResults: (n: string) => `Выбрать результаты (${n})`,
  clearSelection: 'Снять выбор',
  showSelectedOnMap: 'Показать выбранное на карте',
  showResultsOnMap: 'Показать результаты на карте',
  nothingFound: 'QVD по заданным условиям не найдены.',

  // Inventory rows.
  removeFromSelection: 'Убрать из выборки',
  addToSelection: 'Добавить в выборку для карты',
  rootFolder: 'Корневая папка',
  table: 'Таблица',
  rows: 'Строк',
  fields: 'Полей',
  fieldsTooltip: (names: readonly string[]) => `Поля: ${names.join(', ')}`,
  size: 'Размер',
  createdUtc: (time: string) => `${time} UTC`,
  createdMissing: 'Время создания не записано',
} as const;

export const FILTER_LABELS: Record<InventoryFilter, string> = {
  all: 'Все',
  missingCreator: 'Без приложения',
  missingCreated: 'Без времени',
  large: 'Крупнее 1 ГБ',
  duplicateNames: 'Дубли имени QVD',
  stale: 'Не обновлялись',
};

export const SORT_LABELS: Record<InventorySort, string> = {
  name: 'По пути',
  size: 'Самые большие',
  rows: 'Больше строк',
  created: 'Новые сверху',
};

export const STALE_LABELS: Record<number, string> = {
  30: '30 дней',
  90: '90 дней',
  180: '180 дней',
  365: '1 год',
};

export const WORKFLOW: Record<CatalogView, { stage: string; title: string; text: string }> = {
  qvds: {
    stage: '1 · Инвентаризация',
    title: 'Найдите проблемные QVD и сформируйте выборку',
    text: 'Дубли имён, неактуальные файлы, пропущенные метаданные и размеры. Зелёная галочка добавляет QVD в анализ связей.',
  },
  applications: {
    stage: '2 · Производители',
    title: 'Определите владельцев и выходы приложений',
    text: 'Для каждого CreatorDoc видны объём, последняя выгрузка и папки назначения. Поток приложения можно сразу открыть на карте.',
  },
  folders: {
    stage: '3 · Хранение',
    title: 'Проверьте структуру хранения и кто в неё пишет',
    text: 'Папки без QVD скрыты. Для каждой рабочей папки показаны приложения-производители и доступен переход к её связям.',
  },
  map: {
    stage: '4 · Анализ связей',
    title: 'Исследуйте поток «приложение → QVD → точная папка»',
    text: 'Карта показывает весь каталог либо только отмеченную выборку. Масштабируйте и раскрывайте узлы или связи.',
  },
};
