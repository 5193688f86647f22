import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppShell } from './app/AppShell';
import { paintsOnCpu } from './core/host';
// The typeface ships with the page (one variable file a script), so every
// machine draws the same widths.
import '@fontsource-variable/inter/wght.css';
import './core/components.css';
import './app/app.css';
import './grid/grid.css';
import './viewer/viewer.css';
import './editor/editor.css';
import './catalog/catalog.css';
import './catalog/applications.css';
import './linkMap/linkMap.css';
import './core/tasks.css';
import './export/export.css';
import './viewer/profile.css';

// Styles that cost a software painter dearly have plainer forms under this class.
document.documentElement.classList.toggle('paints-on-cpu', paintsOnCpu());

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <AppShell />
    </StrictMode>,
  );
}
