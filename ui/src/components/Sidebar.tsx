import type { QvdSummary } from '../types';

// Holds the field list of the open file for now; the catalogue navigation
// and the field toggles take this place later.
export function Sidebar({ summary }: { summary: QvdSummary | null }) {
  return (
    <aside className="sidebar">
      {summary && (
        <ul className="sidebar-fields">
          {summary.fields.map((field) => (
            <li key={field.index} title={field.name}>
              {field.name}
            </li>
          ))}
        </ul>
      )}
    </aside>
  );
}
