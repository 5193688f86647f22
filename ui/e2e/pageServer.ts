// Serves the built page over loopback HTTP with the content security policy
// the desktop shell applies, so a page that breaks the policy fails here too.

import { readFile } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';

export const CONTENT_SECURITY_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'";

const PAGE_FILES: Record<string, string> = {
  '/': 'index.html',
  '/index.html': 'index.html',
  '/app.js': 'app.js',
  '/app.css': 'app.css',
};
// The typeface's files, named as the build names them.
const FONT_FILE = /^\/([a-z0-9-]+\.woff2)$/;
const TYPES: Record<string, string> = {
  html: 'text/html; charset=utf-8',
  js: 'text/javascript; charset=utf-8',
  css: 'text/css; charset=utf-8',
  woff2: 'font/woff2',
};

export interface PageServer {
  url: string;
  /** Every path asked for, in order. */
  requests: string[];
  /**
   * Keeps `json` to be read once from the path `answer/{id}` and gives the
   * id: the test host hands large answers over this way, as the window does
   * through its scheme.
   */
  park(json: string): string;
  close(): Promise<void>;
}

export async function servePage(distDir: string): Promise<PageServer> {
  const requests: string[] = [];
  const parked = new Map<string, string>();
  let nextParked = 1;
  const server: Server = createServer((req, res) => {
    const path = new URL(req.url ?? '/', 'http://localhost').pathname;
    requests.push(path);
    if (path.startsWith('/answer/')) {
      const id = decodeURIComponent(path.slice('/answer/'.length));
      const json = parked.get(id);
      parked.delete(id);
      if (json === undefined) res.writeHead(404).end();
      else res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8', 'Cache-Control': 'no-store' }).end(json);
      return;
    }
    const file = PAGE_FILES[path] ?? FONT_FILE.exec(path)?.[1];
    if (path === '/favicon.ico') {
      // Asked for by the browser itself, not by the page.
      res.writeHead(204).end();
      return;
    }
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    readFile(join(distDir, file)).then(
      (body) => {
        res.writeHead(200, {
          'Content-Type': TYPES[file.split('.').pop()!],
          'Content-Security-Policy': CONTENT_SECURITY_POLICY,
          'Cache-Control': 'no-store',
        });
        res.end(body);
      },
      () => res.writeHead(500).end(),
    );
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/`,
    requests,
    park: (json) => {
      const id = String(nextParked++);
      parked.set(id, json);
      return id;
    },
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
