// Texts of the producers and storage views and of the two settings cards
// above them (server address, friendly names). Numbers marked "plain" are
// shown as bare digits; the others go through the page's count format.

import { APPLICATIONS, countOf, FIELDS, FOLDERS, formatCount, ROWS } from '../core/format';

export const APPLICATIONS_TEXT = {
  // Display names of producing applications.
  noCreator: 'Создавшее приложение не записано',

  // Server address card.
  urlCardLabel: 'Ссылки на приложения',
  urlCardTitle: 'Адрес вашего Qlik',
  urlCardTextBefore: 'Для серверных CreatorDoc приложение откроется по адресу ',
  urlCardPath: '/sense/app/<App ID>',
  urlCardTextAfter: '. Виртуальный proxy можно оставить в URL.',
  urlInputLabel: 'Qlik URL',
  urlPlaceholder: 'https://qlik.company.ru или company.eu.qlikcloud.com',

  // Friendly-name card.
  aliasCardLabel: 'Понятные названия',
  aliasCardTitle: 'Таблица соответствий приложений',
  aliasCardText: 'Вставьте ссылку на приложение или App ID и задайте название. Оно появится во всём каталоге и на карте связей.',
  addAlias: '+ Добавить соответствие',
  firstAlias: 'Добавьте первое соответствие, чтобы заменить технический App ID понятным названием',
  aliasLinkHead: 'Ссылка или App ID',
  aliasNameHead: 'Наименование',
  aliasMatchHead: 'Связь с каталогом',
  aliasLinkPlaceholder: 'https://…/sense/app/…',
  aliasNamePlaceholder: 'Продажи · витрина',
  aliasMatches: (n: number) => `${formatCount(n)} QVD`,
  aliasNoMatches: 'Нет совпадений',
  aliasAppId: (appId: string) => `App ID: ${firstCharacters(appId, 8)}…`,
  aliasExactCreatorDoc: 'По точному CreatorDoc',
  aliasFillLink: 'Заполните ссылку',
  removeAlias: 'Удалить соответствие',
  removeAliasMark: '×',

  // Application cards.
  noApplications: 'Приложения по заданному поиску не найдены.',
  kindDesktop: 'Qlik Sense Desktop',
  kindServer: 'Qlik Sense · App ID',
  kindUnknown: 'Источник не определён',
  markDesktop: 'D',
  markServer: 'A',
  markUnknown: '?',
  /** Plain number. */
  qvdCount: (n: number) => `${n} QVD`,
  copyCreatorDoc: 'Копировать CreatorDoc',
  copy: 'Копировать',
  copied: 'Готово',
  noCreatorHint: 'В заголовках этих QVD поле CreatorDoc отсутствует.',
  folderCount: (n: number) => countOf(n, FOLDERS),
  rowCount: (n: number) => countOf(n, ROWS),
  latestQvd: (date: string) => `${date} последний QVD`,
  noDate: '—',
  showApplicationFlow: 'Показать поток приложения на карте',
  showQvds: (n: number) => `Показать ${formatCount(n)} QVD`,
  rootFolder: 'Корневая папка',
  entryLine: (folder: string, rows: number) => `${folder} · ${countOf(rows, ROWS)}`,
  openInQlik: 'Открыть приложение в Qlik',
  noLinkDesktop: 'Для Desktop в QVD сохранён локальный путь к .qvf, а не серверный App ID.',
  noLinkCheckAddress: 'Проверьте адрес Qlik.',
  noLinkEnterAddress: 'Введите адрес Qlik выше, чтобы сформировать ссылку.',
  noLinkNoAppId: 'Ссылку можно построить только при наличии App ID.',

  // Folder cards.
  /** Both numbers plain. */
  folderHeadline: (qvds: number, apps: number) => `${formatCount(qvds)} QVD · ${countOf(apps, APPLICATIONS)}`,
  folderSizeLine: (rows: number, size: string) => `${countOf(rows, ROWS)} · ${size}`,
  writtenBy: 'Пишут сюда:',
  /** Plain number. */
  moreProducers: (k: number) => `+${k}`,
  showFolderLinks: 'Показать связи папки',
  showFolderQvds: (n: number) => `Показать ${formatCount(n)} QVD в этой папке`,
  qvdMark: 'Q',
  noTableName: 'Без имени таблицы',
  /** Plain number. */
  tableLine: (tableName: string, fields: number) => `${tableName} · ${countOf(fields, FIELDS)}`,
  openMark: '›',
} as const;

/** The first n characters (code points, so an ID is never cut inside a pair). */
export function firstCharacters(text: string, n: number): string {
  return Array.from(text).slice(0, n).join('');
}
