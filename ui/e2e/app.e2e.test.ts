import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { TEXT } from '../src/messages';
import { launchBrowser } from './browser';
import { CliBridge } from './cliBridge';
import { servePage, type PageServer } from './pageServer';
import { TestHost } from './testHost';

const UI_DIR = fileURLToPath(new URL('..', import.meta.url));
const REPO_DIR = resolve(UI_DIR, '..');
const DIST_DIR = join(UI_DIR, 'dist');
const CLI_PATH = process.env.DRAVO_CLI ?? join(REPO_DIR, 'build', 'dravo-cli');
const SAMPLES_DIR = process.env.DRAVO_SAMPLES_DIR ?? resolve(REPO_DIR, '..', 'shared', 'qvd-samples');
const ARTIFACTS_DIR = join(REPO_DIR, 'build', 'artifacts');

const OUTSIDE_SHELL = TEXT.outsideShell;
const QVD_FILTER = [{ name: 'QlikView Data', extensions: ['qvd'] }];

let browser: Browser;
let server: PageServer;
let scratch: string;
// One context with the test host serves every test inside it; each test gets
// a fresh dravo-cli and a freshly loaded page.
let shellContext: BrowserContext;
let shellPage: Page;
let host: TestHost;
let problems: string[] = [];

function watchProblems(page: Page) {
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
}

beforeAll(async () => {
  if (!existsSync(join(DIST_DIR, 'index.html'))) throw new Error(`${DIST_DIR} is not built: run "npm run build" in ui/`);
  if (!existsSync(CLI_PATH)) throw new Error(`${CLI_PATH} is missing: run "make build" first`);
  await mkdir(ARTIFACTS_DIR, { recursive: true });
  scratch = await mkdtemp(join(tmpdir(), 'dravo-ui-e2e-'));
  [browser, server] = await Promise.all([launchBrowser(), servePage(DIST_DIR)]);
  shellContext = await newContext();
  host = await TestHost.install(shellContext);
  shellPage = await shellContext.newPage();
  host.attach(shellPage);
  watchProblems(shellPage);
});

afterAll(async () => {
  await host?.disconnect();
  await browser?.close();
  await server?.close();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

afterEach(async () => {
  const exit = await host.disconnect();
  if (exit !== null) expect(exit, 'dravo-cli exit status').toBe(0);
  // A policy violation or a script error anywhere in a test fails it.
  expect(problems).toEqual([]);
  problems = [];
});

async function newContext(): Promise<BrowserContext> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'ru-RU' });
  context.setDefaultTimeout(5_000);
  return context;
}

async function load(page: Page): Promise<Page> {
  await page.goto(server.url);
  await page.locator('.app-shell').waitFor();
  return page;
}

/** The page inside the test host, in front of a fresh dravo-cli. */
async function openApp(): Promise<Page> {
  host.connect(new CliBridge(CLI_PATH));
  return load(shellPage);
}

async function screenshot(page: Page, name: string) {
  await page.screenshot({ path: join(ARTIFACTS_DIR, `ui-${name}.png`) });
}

const text = (page: Page, selector: string) => page.locator(selector).first().textContent();

async function writeMinimalQvd(name: string): Promise<string> {
  const path = join(scratch, name);
  await writeFile(path, Buffer.concat([Buffer.from('<QvdTableHeader><TableName>T</TableName></QvdTableHeader>'), Buffer.from([0])]));
  return path;
}

describe('the built page', () => {
  it('is exactly one document, one script module and one style sheet', async () => {
    expect((await readdir(DIST_DIR)).sort()).toEqual(['app.css', 'app.js', 'index.html']);
    const html = await readFile(join(DIST_DIR, 'index.html'), 'utf8');
    expect(html).toContain('<title>Dravo</title>');
    expect(html.match(/<script\b[^>]*>/g)).toEqual(['<script type="module" src="./app.js">']);
    expect(html).toMatch(/<script type="module" src="\.\/app\.js"><\/script>/); // no inline code
    expect(html.match(/<link\b[^>]*>/g)).toEqual(['<link rel="stylesheet" href="./app.css">']);
    expect(html).toMatch(/<body>\s*<div id="root"><\/div>\s*<\/body>/);
  });
});

describe('outside the desktop shell', () => {
  it('draws the empty state and every file action fails with the outside-shell message', async () => {
    const context = await newContext();
    const page = await context.newPage();
    watchProblems(page);
    await load(page);
    expect(await page.title()).toBe('Dravo');
    expect(await text(page, '.topbar .muted')).toBe('Локальный просмотр и каталог QVD');
    expect(await text(page, '.empty-state h1')).toBe('Откройте QVD или целую папку');

    for (const button of ['Выбрать QVD', 'Выбрать папку', 'Открыть QVD', 'Открыть папку']) {
      await page.getByRole('button', { name: button }).click();
      await expect.poll(() => text(page, '.error-banner-message'), { message: button }).toBe(OUTSIDE_SHELL);
      await page.getByRole('button', { name: 'Закрыть' }).click();
      await expect.poll(() => page.locator('.error-banner').count()).toBe(0);
    }
    await page.getByRole('button', { name: 'Выбрать QVD' }).click();
    await page.locator('.error-banner').waitFor();
    await screenshot(page, 'outside-shell');
    await context.close();
    // The page asks for its own two files and nothing else.
    expect(server.requests).toEqual(expect.arrayContaining(['/', '/app.js', '/app.css']));
    expect(server.requests.filter((p) => !['/', '/app.js', '/app.css', '/favicon.ico'].includes(p))).toEqual([]);
  });
});

describe('inside the test host', () => {
  it.for([
    ['a sample file', 'orders.qvd', 'orders · 5 строк · 5 полей', 'sample'],
    ['a file written here', 'мини файл.qvd', 'T · 0 строк · 0 полей', 'minimal'],
  ] as const)('opens %s chosen in the dialog', async ([, fileName, counts, shot], ctx) => {
    let path: string;
    if (shot === 'sample') {
      path = join(SAMPLES_DIR, fileName);
      if (!existsSync(path)) ctx.skip(`no QVD samples at ${SAMPLES_DIR}`);
    } else {
      path = await writeMinimalQvd(fileName);
    }
    const page = await openApp();
    host.answerDialogs(path);
    await page.getByRole('button', { name: 'Выбрать QVD' }).click();

    await expect.poll(() => text(page, '.topbar .file-name')).toBe(fileName);
    expect(await text(page, '.topbar .file-path')).toBe(path);
    expect(await page.locator('.topbar .file-path').getAttribute('title')).toBe(path);
    expect(await text(page, '.document-counts')).toBe(counts);
    expect(host.dialogs).toEqual([{ kind: 'open', options: { multiple: false, directory: false, filters: QVD_FILTER } }]);
    expect(host.invokes.map(({ command, args }) => ({ command, args }))).toEqual([{ command: 'open_qvd', args: { path } }]);
    await screenshot(page, `open-${shot}`);

    await page.getByRole('button', { name: 'Закрыть файл' }).click();
    await page.locator('.empty-state').waitFor();
    expect(host.invokes.at(-1)).toMatchObject({ command: 'close_qvd', answer: { ok: null } });
  });

  it("shows the core's message when an open fails and keeps what was on screen", async () => {
    const page = await openApp();
    const missing = join(scratch, 'нет такого.qvd');
    const good = await writeMinimalQvd('good.qvd');
    const bannerMessage = () => text(page, '.error-banner-message');
    // The core's own answer to the last command, once it has come.
    const lastError = async () => {
      await expect.poll(() => host.invokes.at(-1)?.answer).toBeDefined();
      const answer = host.invokes.at(-1)!.answer!;
      return 'err' in answer ? answer.err : `no error answer: ${JSON.stringify(answer)}`;
    };

    // Nothing open: the empty state stays under the banner.
    host.answerDialogs(missing);
    await page.getByRole('button', { name: 'Выбрать QVD' }).click();
    const message = await lastError();
    expect(message).toMatch(/.: ./); // a message with its cause, as the core words it
    await expect.poll(bannerMessage).toBe(message);
    expect(await text(page, '.error-banner-title')).toBe('Не удалось выполнить операцию.');
    expect(await page.locator('.empty-state').count()).toBe(1);
    expect(await page.getByRole('button', { name: 'Выбрать QVD' }).isEnabled()).toBe(true);
    await screenshot(page, 'open-failed');

    // A new action clears the banner; a later failure keeps the open file.
    host.answerDialogs(good, missing);
    await page.getByRole('button', { name: 'Открыть QVD' }).click();
    await expect.poll(() => text(page, '.topbar .file-name')).toBe('good.qvd');
    expect(await page.locator('.error-banner').count()).toBe(0);
    await page.getByRole('button', { name: 'Открыть QVD' }).click();
    await expect.poll(() => host.invokes.length).toBe(3);
    await expect.poll(bannerMessage).toBe(await lastError());
    expect(await text(page, '.topbar .file-name')).toBe('good.qvd');
    expect(await text(page, '.document-counts')).toBe('T · 0 строк · 0 полей');

    await page.getByRole('button', { name: 'Закрыть', exact: true }).click();
    await expect.poll(() => page.locator('.error-banner').count()).toBe(0);
  });

  it('a cancelled dialog changes nothing and calls no command', async () => {
    const page = await openApp();
    await page.getByRole('button', { name: 'Выбрать QVD' }).click();
    await page.getByRole('button', { name: 'Выбрать папку' }).click();
    await expect.poll(() => host.dialogs.length).toBe(2);
    expect(host.dialogs[1]).toEqual({ kind: 'open', options: { multiple: false, directory: true, title: 'Выберите папку с QVD' } });
    expect(host.invokes).toEqual([]);
    expect(await page.locator('.error-banner').count()).toBe(0);
    expect(await page.locator('.empty-state').count()).toBe(1);
  });

  it('a chosen folder is scanned, with the scan id its progress events must carry', async () => {
    const page = await openApp();
    const folder = join(scratch, 'нет такой папки');
    host.answerDialogs(folder);
    await page.getByRole('button', { name: 'Выбрать папку' }).click();
    await expect.poll(() => host.invokes.at(-1)?.answer !== undefined).toBe(true);
    const scan = host.invokes.at(-1)!;
    expect(scan).toMatchObject({ command: 'scan_qvd_folder', args: { path: folder, scanId: expect.stringMatching(/^[0-9a-f-]{36}$/) } });
    expect(scan.answer).toHaveProperty('err');
    await expect.poll(() => text(page, '.error-banner-message')).toBe((scan.answer as { err: string }).err);
  });

  it('a drop shows the overlay and opens the first QVD file among the dropped paths', async () => {
    const page = await openApp();
    const file = await writeMinimalQvd('dropped file.QVD');

    await host.dragDrop({ type: 'enter', paths: [scratch, file] });
    await page.locator('.drop-overlay.dragging').waitFor();
    expect(await text(page, '.drop-card strong')).toBe('Отпустите QVD-файл');
    await screenshot(page, 'drop-dragging');
    await host.dragDrop({ type: 'leave' });
    await expect.poll(() => page.locator('.drop-overlay').count()).toBe(0);

    await host.dragDrop({ type: 'enter', paths: [scratch, file] });
    await host.dragDrop({ type: 'drop', paths: [scratch, file] });
    await page.locator('.drop-overlay.ready').waitFor();
    expect(await text(page, '.drop-card.result h2')).toBe('dropped file.QVD');
    expect(await text(page, '.drop-card.result p')).toBe('T · 0 строк · 0 полей');
    expect(host.invokes.map((c) => c.command)).toEqual(['open_qvd']);
    await screenshot(page, 'drop-ready');

    await page.getByRole('button', { name: 'Закрыть', exact: true }).click();
    await expect.poll(() => page.locator('.drop-overlay').count()).toBe(0);
    expect(await text(page, '.topbar .file-name')).toBe('dropped file.QVD');
  });
});
