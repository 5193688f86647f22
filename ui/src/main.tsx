import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppShell } from './components/AppShell';
import { paintsOnCpu } from './host';
// The typeface ships with the page (one variable file a script), so every
// machine draws the same widths.
import '@fontsource-variable/inter/wght.css';
import './app.css';
import './styles/catalog.css';
import './styles/applications.css';
import './styles/linkMap.css';
import './styles/tasks.css';
import './styles/export.css';
import './styles/profile.css';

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
