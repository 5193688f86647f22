// Debian's Chromium, headless and without network chatter. Playwright starts
// it with a fresh temporary profile (--user-data-dir) and removes it on close.

import { chromium, type Browser } from 'playwright-core';

export const CHROMIUM_PATH = process.env.DRAVO_CHROMIUM ?? '/usr/bin/chromium';

export function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}
