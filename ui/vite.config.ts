import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';

// Same-origin files need no CORS mode; under a custom scheme a CORS-mode
// stylesheet request can be refused, so the attribute goes.
function noCrossOriginAttributes(): Plugin {
  return {
    name: 'dravo-no-crossorigin',
    enforce: 'post',
    transformIndexHtml: (html) => html.replace(/ crossorigin(?=[ >])/g, ''),
  };
}

// The desktop shell embeds every file of dist and serves it under its own
// name: one module, one style sheet and the typeface's font files, so the
// build must not hash or split anything.
export default defineConfig({
  base: './',
  publicDir: false,
  plugins: [react(), noCrossOriginAttributes()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: '',
    sourcemap: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: false,
    rolldownOptions: {
      output: {
        entryFileNames: 'app.js',
        chunkFileNames: 'app-[name].js',
        assetFileNames: (asset) => (asset.names.some((n) => n.endsWith('.css')) ? 'app.css' : '[name][extname]'),
        codeSplitting: false,
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts', 'scripts/**/*.test.ts'],
    environment: 'node',
  },
});
