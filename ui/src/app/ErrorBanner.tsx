import { TEXT } from '../core/messages';
import { AlertIcon, CloseIcon } from '../core/icons';

export function ErrorBanner({ message, onDismiss }: { message: string; onDismiss: () => void }) {
  return (
    <div className="error-banner" role="alert">
      <div className="error-banner-box">
        <AlertIcon size={18} className="error-banner-icon" />
        <strong className="error-banner-title">{TEXT.errorTitle}</strong>
        <span className="error-banner-message">{message}</span>
        <button type="button" className="icon-button error-banner-close" title={TEXT.dismissError} aria-label={TEXT.dismissError} onClick={onDismiss}>
          <CloseIcon size={16} />
        </button>
      </div>
    </div>
  );
}
