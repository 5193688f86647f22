import { TEXT } from '../core/messages';
import { isBusy, isDirty, type ShellState } from './shellState';
import { useShortcuts } from './useShortcuts';

export interface AppActions {
  openFile: () => void;
  openFolder: () => void;
  save: (asNewFile: boolean) => void;
  closeFile: () => void;
  goToRow: () => void;
  help: () => void;
}

/**
 * The application's keys, each active only where its button would be:
 * nothing opens or closes while work runs, saving needs the editor's edits, going to a
 * row needs the grid on screen.
 */
export function useAppShortcuts(state: ShellState, actions: AppActions) {
  const busy = isBusy(state);
  const grid = state.summary !== null && state.view === 'data' && !state.loadSetupMode && state.page !== null;
  const editing = state.summary !== null && state.edits !== null;
  useShortcuts({
    'open-file': busy ? undefined : actions.openFile,
    'open-folder': busy ? undefined : actions.openFolder,
    save: !busy && editing && isDirty(state) ? () => actions.save(false) : undefined,
    'save-as': !busy && editing ? () => actions.save(true) : undefined,
    'close-file': !busy && state.summary ? actions.closeFile : undefined,
    'field-search': state.summary
      ? () => document.querySelector<HTMLInputElement>(`input[aria-label="${TEXT.findField}"]`)?.focus()
      : undefined,
    'go-to-row': grid && !busy ? actions.goToRow : undefined,
    help: actions.help,
  });
}
