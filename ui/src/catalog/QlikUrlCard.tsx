import { useId } from 'react';
import { APPLICATIONS_TEXT as T } from './applicationsText';

interface QlikUrlCardProps {
  baseUrl: string;
  onBaseUrlChange(text: string): void;
}

/** The server address that application links are built on; kept exactly as typed. */
export function QlikUrlCard({ baseUrl, onBaseUrlChange }: QlikUrlCardProps) {
  const inputId = useId();
  return (
    <section className="qlik-url-card">
      <div className="qlik-url-copy">
        <small>{T.urlCardLabel}</small>
        <h2>{T.urlCardTitle}</h2>
        <p>
          {T.urlCardTextBefore}
          <code>{T.urlCardPath}</code>
          {T.urlCardTextAfter}
        </p>
      </div>
      <div className="qlik-url-field">
        <label htmlFor={inputId}>{T.urlInputLabel}</label>
        <input
          id={inputId}
          type="text"
          inputMode="url"
          autoComplete="off"
          spellCheck={false}
          value={baseUrl}
          placeholder={T.urlPlaceholder}
          onChange={(e) => onBaseUrlChange(e.target.value)}
        />
      </div>
    </section>
  );
}
