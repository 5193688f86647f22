// The application's keys: which action a key press means, and the list the
// "Горячие клавиши" window shows. Letters are read by their place on the
// keyboard, so they work the same with a Russian layout.

export type ShortcutAction =
  | 'open-file'
  | 'open-folder'
  | 'save'
  | 'save-as'
  | 'close-file'
  | 'field-search'
  | 'go-to-row'
  | 'help';

export interface KeyPress {
  key: string;
  code: string;
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
}

const WITH_CTRL: Record<string, [ShortcutAction, ShortcutAction | null]> = {
  // code: [without Shift, with Shift]
  KeyO: ['open-file', 'open-folder'],
  KeyS: ['save', 'save-as'],
  KeyW: ['close-file', null],
  KeyF: ['field-search', null],
  KeyG: ['go-to-row', null],
  Slash: ['help', null],
};

export function shortcutOf(press: KeyPress): ShortcutAction | null {
  if (press.alt) return null;
  if (press.key === 'F1' && !press.ctrl && !press.shift) return 'help';
  if (!press.ctrl) return null;
  const entry = WITH_CTRL[press.code];
  if (!entry) return null;
  return press.shift ? entry[1] : entry[0];
}

export interface ShortcutGroup {
  title: string;
  keys: [string, string][];
}

export const SHORTCUT_LIST: ShortcutGroup[] = [
  {
    title: 'Файлы',
    keys: [
      ['Ctrl+O', 'Открыть QVD'],
      ['Ctrl+Shift+O', 'Открыть каталог'],
      ['Ctrl+S', 'Сохранить метаданные'],
      ['Ctrl+Shift+S', 'Сохранить метаданные как…'],
      ['Ctrl+W', 'Закрыть файл'],
      ['Ctrl+F', 'Поиск поля'],
    ],
  },
  {
    title: 'Таблица',
    keys: [
      ['Стрелки', 'Перейти по ячейкам; на краю — на соседнюю страницу'],
      ['Shift+стрелки, Shift+щелчок', 'Выделить блок ячеек'],
      ['Щелчок по номеру строки', 'Выделить строку'],
      ['Shift+Пробел / Ctrl+Пробел', 'Выделить строку / столбец'],
      ['Ctrl+A', 'Выделить страницу'],
      ['Ctrl+C', 'Копировать выделенное'],
      ['Home / End', 'Первый / последний столбец'],
      ['PgUp / PgDn', 'Предыдущая / следующая страница'],
      ['Ctrl+Home / Ctrl+End', 'Начало / конец результата'],
      ['Ctrl+G', 'Перейти к строке…'],
      ['Клавиша меню, Shift+F10', 'Меню ячейки'],
    ],
  },
  {
    title: 'Общие',
    keys: [
      ['F1, Ctrl+/', 'Горячие клавиши'],
      ['Esc', 'Закрыть меню или окно'],
    ],
  },
];
