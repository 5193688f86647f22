import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { TEXT } from '../src/core/messages';
import { launchBrowser } from './browser';
import { cutTexts, layoutProblems, SCREEN_SIZES, SCREEN_SIZES_BETWEEN } from './layout';
import { CliBridge } from './cliBridge';
import { servePage, type PageServer } from './pageServer';
import { writeQvd, type TestTable } from './qvdWriter';
import { fileNameOf } from '../src/core/paths';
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
  host = await TestHost.install(shellContext, server);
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
  // Each test starts without recent files, so choosers start where the system says.
  await shellPage.evaluate(() => localStorage.removeItem('dravo.recentPlaces')).catch(() => undefined);
});

async function newContext(): Promise<BrowserContext> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'ru-RU' });
  context.setDefaultTimeout(5_000);
  return context;
}

async function load(page: Page, paintsOnCpu = false): Promise<Page> {
  await page.goto(paintsOnCpu ? `${server.url}?paints-on-cpu` : server.url);
  await page.locator('.app-shell').waitFor();
  return page;
}

/** The page inside the test host, in front of a fresh dravo-cli. */
async function openApp(): Promise<Page> {
  host.connect(new CliBridge(CLI_PATH));
  return load(shellPage);
}

/**
 * The page as the window shows it on a machine without a GPU, for the
 * timings. Chromium runs here with --disable-gpu and so composites in
 * software, as such a window does; there a blur behind an overlay costs a
 * whole frame's work on every frame, which the window never pays because
 * the page leaves the blur out when its host paints on the processor.
 */
async function openAppPaintingOnCpu(): Promise<Page> {
  host.connect(new CliBridge(CLI_PATH));
  const page = await load(shellPage, true);
  expect(await page.evaluate(() => document.documentElement.classList.contains('paints-on-cpu'))).toBe(true);
  return page;
}

/**
 * The screen as it stands, at the smallest window and at a common one (or
 * at the sizes given): a screenshot of each, and a check that no control
 * overlaps another and none is cut. The page goes back to the size it had.
 */
async function screenshot(page: Page, name: string, sizes: readonly { width: number; height: number }[] = SCREEN_SIZES) {
  const original = page.viewportSize();
  for (const size of sizes) {
    await page.setViewportSize(size);
    await page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))));
    await page.screenshot({ path: join(ARTIFACTS_DIR, `ui-${name}-${size.width}x${size.height}.png`) });
    expect.soft(await layoutProblems(page), `layout of ${name} at ${size.width}×${size.height}`).toEqual([]);
  }
  if (original) await page.setViewportSize(original);
}

const text = (page: Page, selector: string) => page.locator(selector).first().textContent();

async function writeMinimalQvd(name: string): Promise<string> {
  const path = join(scratch, name);
  await writeFile(path, Buffer.concat([Buffer.from('<QvdTableHeader><TableName>T</TableName></QvdTableHeader>'), Buffer.from([0])]));
  return path;
}

describe('the built page', () => {
  it('is exactly one document, one script module, one style sheet and the typeface', async () => {
    const files = (await readdir(DIST_DIR)).sort();
    expect(files.filter((f) => !/^inter-[a-z-]+-wght-normal\.woff2$/.test(f))).toEqual(['app.css', 'app.js', 'index.html']);
    expect(files).toEqual(expect.arrayContaining(['inter-latin-wght-normal.woff2', 'inter-cyrillic-wght-normal.woff2']));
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
    await page.locator('.error-banner-box').waitFor();
    await screenshot(page, 'outside-shell');
    await context.close();
    // The page asks for its own files and nothing else: its module, its
    // style sheet and the typeface for the scripts it shows.
    expect(server.requests).toEqual(
      expect.arrayContaining(['/', '/app.js', '/app.css', '/inter-latin-wght-normal.woff2', '/inter-cyrillic-wght-normal.woff2']),
    );
    expect(server.requests.filter((p) => !['/', '/app.js', '/app.css', '/favicon.ico'].includes(p) && !/^\/inter-[a-z-]+\.woff2$/.test(p))).toEqual([]);
  });
});

describe('inside the test host', () => {
  it.for([
    ['a sample file', 'orders.qvd', ['orders', '5'], 'sample'],
    ['a file written here', 'мини файл.qvd', ['T', '0'], 'minimal'],
  ] as const)('opens %s chosen in the dialog', async ([, fileName, tableAndRows, shot], ctx) => {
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
    expect((await page.locator('.file-stats dd').allTextContents()).slice(0, 2)).toEqual(tableAndRows);
    expect(await text(page, '.load-choice h2')).toBe('Как загрузить данные?');
    expect(host.dialogs).toEqual([{ kind: 'open', options: { multiple: false, directory: false, filters: QVD_FILTER } }]);
    expect(host.invokes.map(({ command, args }) => ({ command, args }))).toEqual([{ command: 'open_qvd', args: { path, withRawHeader: false } }]);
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
    await expect.poll(bannerMessage).toBe(`«нет такого.qvd»: ${message}`); // named, since the core's message does not
    // The banner lies over the page: nothing moves and the window gets no scroll bar.
    expect(await page.evaluate(() => document.scrollingElement!.scrollHeight <= window.innerHeight)).toBe(true);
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
    await expect.poll(bannerMessage).toBe(`«нет такого.qvd»: ${await lastError()}`);
    expect(await text(page, '.topbar .file-name')).toBe('good.qvd');
    expect(await text(page, '.load-choice h2')).toBe('Как загрузить данные?');

    await page.getByRole('button', { name: 'Закрыть', exact: true }).click();
    await expect.poll(() => page.locator('.error-banner').count()).toBe(0);
  });

  it('lists recent files on the empty screen, opens one, drops one that no longer opens, and starts the chooser where the last lay', async () => {
    const kept = await writeMinimalQvd('недавний.qvd');
    const gone = await writeMinimalQvd('исчезнет.qvd');
    const page = await openApp();
    for (const path of [kept, gone]) {
      host.answerDialogs(path);
      await page.getByRole('button', { name: 'Выбрать QVD' }).click();
      await expect.poll(() => text(page, '.topbar .file-name')).toBe(fileNameOf(path));
      await page.getByRole('button', { name: 'Закрыть файл' }).click();
      await page.locator('.empty-state').waitFor();
    }
    expect(host.dialogs.map((d) => (d.options as { startFolder?: string }).startFolder)).toEqual([undefined, scratch]);
    await rm(gone);

    // The list outlives a reload, newest first.
    await load(page);
    const recentFiles = () => page.locator('.recent-list').first().locator('.recent-place-name').allTextContents();
    expect(await recentFiles()).toEqual(['исчезнет.qvd', 'недавний.qvd']);
    await screenshot(page, 'empty-recent');
    await page.locator('.recent-place', { hasText: 'исчезнет.qvd' }).click();
    await expect.poll(() => text(page, '.error-banner-message')).toContain('«исчезнет.qvd»');
    await expect.poll(recentFiles).toEqual(['недавний.qvd']);
    await page.locator('.recent-place', { hasText: 'недавний.qvd' }).click();
    await expect.poll(() => text(page, '.topbar .file-name')).toBe('недавний.qvd');
    expect(await page.evaluate(() => document.title)).toBe('недавний.qvd — Dravo');

    // Under the open buttons too; Esc closes the list.
    await page.getByRole('button', { name: 'Недавние файлы и папки' }).click();
    const menu = page.locator('.recent-menu-popup');
    expect(await menu.locator('.recent-place-name').allTextContents()).toEqual(['недавний.qvd']);
    await screenshot(page, 'recent-menu');
    await page.keyboard.press('Escape');
    await expect.poll(() => menu.count()).toBe(0);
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
    expect(scan).toMatchObject({ command: 'scan_qvd_folder', args: { path: folder, scanId: expect.stringMatching(/^catalog-\d+-[0-9a-z]+$/) } });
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

// A table of 1,000 rows whose every cell is known: four pages of 250, a
// text field, a number field and a field with NULLs.
const CITIES = ['Москва', 'Казань', 'Омск', 'Тверь'];
const VIEWER_TABLE: TestTable = {
  name: 'Продажи',
  rows: 1000,
  fields: [
    { name: 'Id', symbols: Array.from({ length: 1000 }, (_, i) => ({ int: i + 1 })), index: (r) => r },
    { name: 'Город', symbols: CITIES.map((text) => ({ text })), index: (r) => r % 4 },
    { name: 'Сумма', symbols: [10, 20, 30].map((int) => ({ int })), index: (r) => r % 3 },
    { name: 'Примечание', symbols: [{ text: 'a' }, { text: 'b' }], index: (r) => (r % 5 === 0 ? null : r % 2) },
  ],
};

describe('the viewer', () => {
  let tablePath: string;
  let cells: (string | null)[][];

  beforeAll(async () => {
    tablePath = join(scratch, 'продажи.qvd');
    cells = await writeQvd(tablePath, VIEWER_TABLE);
  });

  const grid = (page: Page) => page.locator('.data-grid');
  const range = (page: Page) => text(page, '.page-range').then((t) => t?.replace(/\u00a0/g, ' '));
  const headers = (page: Page) => grid(page).locator('.grid-head-cell .column-heading-name').allTextContents();

  /**
   * The grid's body as text, NULL cells as null, row numbers first. The grid
   * draws only the rows near the view, so this scrolls through the page and
   * gathers every row it drew, then returns to the top.
   */
  async function shownRows(page: Page): Promise<(string | null)[][]> {
    return page.locator('.table-viewport').evaluate(async (viewport) => {
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const rows = new Map<string, (string | null)[]>();
      for (let top = 0; ; top += Math.max(34, viewport.clientHeight / 2)) {
        viewport.scrollTop = top;
        await frame();
        for (const row of viewport.querySelectorAll('.grid-row')) {
          const number = row.getAttribute('aria-rowindex')!;
          const cells = Array.from(row.querySelectorAll('.grid-cell')).map((cell) => (cell.classList.contains('null-cell') ? null : (cell.textContent ?? '')));
          const shownNumber = viewport.querySelector(`.row-numbers [data-row="${number}"]`)?.textContent ?? '';
          rows.set(number, [shownNumber, ...cells]);
        }
        if (top + viewport.clientHeight >= viewport.scrollHeight) break;
      }
      viewport.scrollTop = 0;
      await frame();
      return [...rows.values()].sort((a, b) => Number(a[0]!.replace(/\D/g, '')) - Number(b[0]!.replace(/\D/g, '')));
    });
  }

  function expectedRows(rowNumbers: number[], fields: number[]): (string | null)[][] {
    return rowNumbers.map((r) => [String(r + 1).replace(/\B(?=(\d{3})+(?!\d))/g, '\u00a0'), ...fields.map((f) => cells[r][f])]);
  }

  async function openTable(): Promise<Page> {
    const page = await openApp();
    host.answerDialogs(tablePath);
    await page.getByRole('button', { name: 'Выбрать QVD' }).click();
    await page.locator('.load-choice').waitFor();
    return page;
  }

  async function waitIdle(page: Page) {
    await expect.poll(() => page.locator('.table-viewport.loading').count()).toBe(0);
    await expect.poll(() => page.locator('.topbar .primary-button').isEnabled()).toBe(true);
  }

  const sequence = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => from + i);

  it('loads fully, pages to the last page and back, and hides a field on the third page', async () => {
    const page = await openTable();
    await screenshot(page, 'viewer-load-choice');
    await page.getByRole('button', { name: /Загрузить полностью/ }).click();
    await expect.poll(() => range(page)).toBe('1–250 из 1 000');
    expect(await headers(page)).toEqual(['Id', 'Город', 'Сумма', 'Примечание']);
    expect(await shownRows(page)).toEqual(expectedRows(sequence(0, 250), [0, 1, 2, 3]));
    expect(await text(page, '.data-field-count')).toBe('4 из 4 полей');
    expect(await page.locator('.filter-result, .load-mode-badge').count()).toBe(0);
    await screenshot(page, 'viewer-grid');

    // A hover title only where a text is cut: a cell that fits has none, the
    // same cell made narrow shows its whole text.
    const cell = page.locator('.grid-row[aria-rowindex="1"] .grid-cell').nth(1);
    await cell.hover();
    expect(await cell.getAttribute('title')).toBeNull();
    await cell.evaluate((e) => ((e as HTMLElement).style.maxWidth = '24px'));
    await page.mouse.move(0, 0);
    await cell.hover();
    expect(await cell.getAttribute('title')).toBe(cells[0][1]);
    await cell.evaluate((e) => ((e as HTMLElement).style.maxWidth = ''));

    const previous = page.getByRole('button', { name: 'Предыдущая страница' });
    const next = page.getByRole('button', { name: 'Следующая страница' });
    expect(await previous.isDisabled()).toBe(true);
    for (const expected of ['251–500 из 1 000', '501–750 из 1 000', '751–1 000 из 1 000']) {
      await next.click();
      await expect.poll(() => range(page)).toBe(expected);
    }
    await waitIdle(page);
    expect(await next.isDisabled()).toBe(true);
    expect(await shownRows(page)).toEqual(expectedRows(sequence(750, 1000), [0, 1, 2, 3]));
    await previous.click();
    await expect.poll(() => range(page)).toBe('501–750 из 1 000');

    // Hiding a column re-reads the same page with the remaining fields.
    await page.locator('.field-row', { hasText: 'Город' }).locator('input').uncheck();
    await expect.poll(() => headers(page)).toEqual(['Id', 'Сумма', 'Примечание']);
    await waitIdle(page);
    expect(host.invokes.at(-1)).toMatchObject({ command: 'get_rows', args: { offset: 500, limit: 250, fieldIndices: [0, 2, 3], compact: true } });
    expect(await range(page)).toBe('501–750 из 1 000');
    expect(await shownRows(page)).toEqual(expectedRows(sequence(500, 750), [0, 2, 3]));
    expect(await text(page, '.data-field-count')).toBe('3 из 4 полей');

    // The field search is case-blind in Cyrillic too.
    await page.getByPlaceholder('Найти поле').fill('  ГОР ');
    expect(await page.locator('.field-row .field-name').allTextContents()).toEqual(['Город']);
  });

  it('shows a DATE field as dates, by its stored keys in the value menu, and as stored with the switch off', async () => {
    const datesPath = join(scratch, 'даты.qvd');
    await writeQvd(datesPath, {
      name: 'Даты',
      rows: 3,
      fields: [
        { name: 'День', symbols: [{ int: 45047 }, { int: 45048 }], index: (r) => r % 2, numberFormat: { type: 'DATE', fmt: 'DD.MM.YYYY' } },
        { name: 'Код', symbols: [{ int: 45047 }], index: () => 0 },
        { name: 'Имя', symbols: [{ text: 'a' }], index: () => 0 },
      ],
    });
    const page = await openApp();
    host.answerDialogs(datesPath);
    await page.getByRole('button', { name: 'Выбрать QVD' }).click();
    await page.getByRole('button', { name: /Загрузить полностью/ }).click();
    await expect.poll(() => range(page)).toBe('1–3 из 3');
    expect(await page.evaluate(() => document.title)).toBe('даты.qvd — Dravo');
    expect(await shownRows(page)).toEqual([
      ['1', '01.05.2023', '45047', 'a'],
      ['2', '02.05.2023', '45047', 'a'],
      ['3', '01.05.2023', '45047', 'a'],
    ]);
    // Numbers line up on the right, texts on the left; a date tells its stored number on hover.
    const firstRow = page.locator('.grid-row[aria-rowindex="1"] .grid-cell');
    expect(await firstRow.evaluateAll((cells) => cells.map((c) => getComputedStyle(c).textAlign))).toEqual(['right', 'right', 'start']);
    await firstRow.nth(0).hover();
    expect(await firstRow.nth(0).getAttribute('title')).toBe('45047');
    await screenshot(page, 'viewer-dates');

    // The value menu shows the dates and filters by the stored values.
    const menu = page.locator('.column-filter-menu');
    await page.locator('.grid-head-cell', { hasText: 'День' }).locator('.column-filter-button').click();
    await expect.poll(() => menu.locator('.column-filter-value-label').allTextContents()).toEqual(['01.05.2023', '02.05.2023']);
    await menu.locator('.column-filter-value', { hasText: '01.05.2023' }).locator('input').uncheck();
    await menu.getByRole('button', { name: 'Применить' }).click();
    await expect.poll(() => range(page)).toBe('1–1 из 1');
    const query = host.invokes.filter((c) => c.command === 'configure_query').at(-1);
    expect(query?.args).toMatchObject({ request: { valueFilters: [{ fieldIndex: 0, mode: 'exclude', values: ['int:45047'] }] } });

    // The profile's most frequent values read as the grid's.
    const panel = page.locator('.profile-panel');
    const bars = () => panel.locator('.profile-bar-label').allTextContents();
    await page.locator('.field-row', { hasText: 'День' }).hover();
    await page.getByRole('button', { name: 'Профиль поля: День' }).click();
    await expect.poll(bars).toEqual(['02.05.2023']);
    const figure = (name: string) => panel.locator(`[data-figure="${name}"] dd`).textContent();
    expect([await figure('min'), await figure('max')]).toEqual(['02.05.2023', '02.05.2023']);
    // Dates stand one to a line, never broken inside.
    expect(await panel.locator('[data-figure="quartiles"] .profile-figure-line').allTextContents()).toEqual(['02.05.2023', '02.05.2023', '02.05.2023']);
    await screenshot(page, 'viewer-field-profile-dates');

    // Off, values show exactly as stored, also after a reload; on again for the tests after.
    const formats = page.getByLabel('Форматы полей');
    await formats.uncheck();
    await expect.poll(() => shownRows(page)).toEqual([['1', '45048', '45047', 'a']]);
    await expect.poll(bars).toEqual(['45048']);
    expect((await figure('min'))?.replace(/\u00a0/g, ' ')).toBe('45 048');
    expect(host.invokes.filter((c) => c.command === 'get_rows').at(-1)?.args).not.toHaveProperty('fieldFormats');
    await load(page);
    expect(await page.evaluate(() => localStorage.getItem('dravo.fieldFormats'))).toBe('off');
    expect(await page.evaluate(() => document.title)).toBe('Dravo');
    await page.evaluate(() => localStorage.removeItem('dravo.fieldFormats'));
  });

  it('applies a row limit and filters from the parameter screen, and include-nothing finds no rows', async () => {
    const page = await openTable();
    await page.getByRole('button', { name: /Настроить загрузку/ }).click();
    await page.locator('.filter-setup').waitFor();

    // City: only Казань; Сумма: everything except 30.
    const row = (name: string) => page.locator('.load-field-row', { hasText: name });
    await row('Город').locator('.load-field-filter-button').click();
    const menu = page.locator('.column-filter-menu');
    await menu.locator('.column-filter-value', { hasText: 'Казань' }).waitFor();
    await menu.getByRole('button', { name: 'Снять все' }).click();
    await menu.locator('.column-filter-value', { hasText: 'Казань' }).locator('input').check();
    await menu.getByRole('button', { name: 'Применить' }).click();
    await expect.poll(() => menu.count()).toBe(0);
    expect(await text(page, '.filter-strategy')).toContain('«Город»');

    await row('Сумма').locator('.load-field-filter-button').click();
    await menu.locator('.column-filter-value', { hasText: '30' }).locator('input').uncheck();
    await screenshot(page, 'viewer-value-menu', SCREEN_SIZES_BETWEEN);
    await menu.getByRole('button', { name: 'Применить' }).click();
    await expect.poll(() => menu.count()).toBe(0);
    expect(await page.locator('.filter-strategy.combined').count()).toBe(1);
    expect(await row('Город').locator('.load-field-filter-button').textContent()).toBe('Выбрано: 1');
    expect(await row('Сумма').locator('.load-field-filter-button').textContent()).toBe('Все, кроме 1');

    // Page-side checks first.
    const limit = page.getByPlaceholder('Все строки');
    await limit.fill('0');
    await page.getByRole('button', { name: 'Применить' }).click();
    await expect.poll(() => text(page, '.error-banner-message')).toBe('Количество строк должно быть целым положительным числом');
    await limit.fill('40');
    await row('Примечание').locator('input[type=checkbox]').uncheck();
    await screenshot(page, 'viewer-filter-setup');
    await page.getByRole('button', { name: 'Применить' }).click();

    await expect.poll(() => range(page)).toBe('1–40 из 40');
    const matching = sequence(0, 1000).filter((r) => r % 4 === 1 && r % 3 !== 2).slice(0, 40);
    const shown = await shownRows(page);
    expect(shown.map((cellsOfRow) => cellsOfRow.slice(1))).toEqual(matching.map((r) => [0, 1, 2].map((f) => cells[r][f])));
    const badges = (await page.locator('.filter-result, .load-mode-badge').allTextContents()).map((t) => t.replace(/\u00a0/g, ' '));
    expect(badges[0]).toBe('выборка из 1 000');
    expect(badges[1]).toMatch(/^комбинированно · сначала «(Город|Сумма)»$/);
    expect(await headers(page)).toEqual(['Id', 'Город', 'Сумма']);
    expect(await page.locator('.column-filter-button.active').count()).toBe(2);

    // A column filter that ticks nothing leaves no rows.
    await page.locator('.grid-head-cell', { hasText: 'Город' }).locator('.column-filter-button').click();
    await menu.getByRole('button', { name: 'Снять все' }).click();
    expect(await text(page, '.column-filter-menu')).toContain('Ничего не выбрано');
    await menu.getByRole('button', { name: 'Применить' }).click();
    await expect.poll(() => text(page, '.no-rows')).toBe('По заданным условиям строки не найдены.');
    expect(await range(page)).toBe('0–0 из 0');
    expect(await page.getByRole('button', { name: 'Следующая страница' }).isDisabled()).toBe(true);
    expect(host.invokes.filter((c) => c.command === 'configure_query').at(-1)?.args).toEqual({
      request: {
        rowLimit: 40,
        valueFilters: [
          { fieldIndex: 2, mode: 'exclude', values: ['int:30'] },
          { fieldIndex: 1, mode: 'include', values: [] },
        ],
      },
      taskId: expect.any(String),
    });
    await screenshot(page, 'viewer-no-rows');
  });

  it('sorts by heading clicks, counts values in the menu, and filters from a bar of the field profile', async () => {
    const page = await openTable();
    await page.getByRole('button', { name: /Загрузить полностью/ }).click();
    await expect.poll(() => range(page)).toBe('1–250 из 1 000');
    const heading = (name: string) => page.locator('.grid-head-cell', { hasText: name });
    const sortBy = async (name: string, shift = false) => {
      await heading(name).locator('.column-heading-sort').click({ modifiers: shift ? ['Shift'] : [] });
      await waitIdle(page);
    };
    const body = async () => (await shownRows(page)).map((row) => row.slice(1));
    const of = (rows: number[]) => rows.map((r) => [0, 1, 2, 3].map((f) => cells[r][f]));

    // Сумма: ascending, then descending; the sort runs over all 1 000 rows.
    await sortBy('Сумма');
    expect(await heading('Сумма').getAttribute('aria-sort')).toBe('ascending');
    await sortBy('Сумма');
    expect(await heading('Сумма').getAttribute('aria-sort')).toBe('descending');
    expect(await body()).toEqual(of(sequence(0, 1000).filter((r) => r % 3 === 2).slice(0, 250)));

    // Shift+click twice adds Id as the second key, descending.
    await sortBy('Id', true);
    await sortBy('Id', true);
    expect(await heading('Сумма').locator('.column-sort-mark').textContent()).toBe('▼1');
    expect(await heading('Id').locator('.column-sort-mark').textContent()).toBe('▼2');
    expect(await heading('Id').getAttribute('aria-sort')).toBeNull();
    expect(await body()).toEqual(of(sequence(0, 1000).filter((r) => r % 3 === 2).reverse().slice(0, 250)));
    expect(await text(page, '.load-mode-badge.sorted')).toBe('сортировка: «Сумма» ▼, «Id» ▼');
    const sorted = [
      { fieldIndex: 2, descending: true },
      { fieldIndex: 0, descending: true },
    ];
    expect(host.invokes.filter((c) => c.command === 'configure_query').at(-1)?.args).toMatchObject({ request: { sort: sorted } });
    await screenshot(page, 'viewer-sorted');

    // The value menu counts the rows of each value.
    await heading('Город').locator('.column-filter-button').click();
    const menu = page.locator('.column-filter-menu');
    const kazan = menu.locator('.column-filter-value', { hasText: 'Казань' });
    await kazan.waitFor();
    expect(await kazan.locator('.column-filter-value-count').textContent()).toBe('250');
    await screenshot(page, 'viewer-value-counts');

    // Its profile: figures, one bar a city, and a bar that filters.
    await menu.getByRole('button', { name: 'Профиль поля' }).click();
    const panel = page.locator('.profile-panel');
    await panel.locator('.profile-bar').first().waitFor();
    const figure = (name: string) => panel.locator(`[data-figure="${name}"] dd`).textContent().then((t) => t?.replace(/\u00a0/g, ' '));
    expect(await figure('rows')).toBe('1 000');
    expect(await figure('distinct')).toBe('4');
    expect(await figure('nulls')).toBe('0');
    expect(await panel.locator('.profile-bar').count()).toBe(4);
    expect(await panel.locator('.profile-bar', { hasText: 'Казань' }).locator('.profile-bar-share').textContent()).toBe('25 %');
    await screenshot(page, 'viewer-field-profile');
    await panel.locator('.profile-bar', { hasText: 'Казань' }).click();
    await expect.poll(() => range(page)).toBe('1–250 из 250');
    await waitIdle(page);
    expect(await panel.count()).toBe(0);
    expect(host.invokes.filter((c) => c.command === 'configure_query').at(-1)?.args).toMatchObject({
      request: { valueFilters: [{ fieldIndex: 1, mode: 'include', values: ['text:Казань'] }], sort: sorted },
    });
    expect(await body()).toEqual(of(sequence(0, 1000).filter((r) => r % 4 === 1).sort((a, b) => (b % 3) - (a % 3) || b - a)));

    // A number field's profile from the field list, over the filtered rows.
    await page.locator('.field-row', { hasText: 'Сумма' }).hover();
    await page.getByRole('button', { name: 'Профиль поля: Сумма' }).click();
    await panel.locator('.profile-histogram rect').first().waitFor();
    expect(await figure('rows')).toBe('250');
    expect(await figure('numbers')).toBe('250');
    expect([await figure('min'), await figure('max')]).toEqual(['10', '30']);
    expect(await panel.locator('.profile-histogram rect').count()).toBe(20);
    await screenshot(page, 'viewer-field-profile-numbers');
    await page.keyboard.press('Escape');
    await expect.poll(() => panel.count()).toBe(0);
  }, 60_000);

  it('exports a filtered view with the visible fields in grid order, and shows the file in its folder', async () => {
    const page = await openTable();
    await page.getByRole('button', { name: /Загрузить полностью/ }).click();
    await expect.poll(() => range(page)).toBe('1–250 из 1 000');
    const menu = page.locator('.column-filter-menu');
    await page.locator('.grid-head-cell', { hasText: 'Город' }).locator('.column-filter-button').click();
    await menu.locator('.column-filter-value', { hasText: 'Казань' }).waitFor();
    await menu.getByRole('button', { name: 'Снять все' }).click();
    await menu.locator('.column-filter-value', { hasText: 'Казань' }).locator('input').check();
    await menu.getByRole('button', { name: 'Применить' }).click();
    await expect.poll(() => range(page)).toBe('1–250 из 250');
    await page.locator('.field-row', { hasText: 'Сумма' }).locator('input').uncheck();
    await expect.poll(() => headers(page)).toEqual(['Id', 'Город', 'Примечание']);
    await waitIdle(page);

    await page.getByRole('button', { name: 'Экспорт' }).click();
    const dialog = page.getByRole('dialog', { name: 'Экспорт результата' });
    expect((await dialog.locator('.export-plan').textContent())?.replace(/\u00a0/g, ' ')).toBe('Будет выгружено 250 строк × 3 поля');
    await dialog.getByLabel('Разделитель').selectOption(',');
    await screenshot(page, 'export-dialog');

    const destination = join(await mkdtemp(join(scratch, 'export-')), 'казань.csv');
    host.answerDialogs(destination);
    await dialog.getByRole('button', { name: 'Выгрузить…' }).click();
    await expect.poll(() => text(page, '.export-notice-text').then((t) => t?.replace(/\u00a0/g, ' '))).toBe('Выгружено: казань.csv · 250 строк');
    expect(host.dialogs.at(-1)).toEqual({
      kind: 'save',
      options: { defaultPath: tablePath.replace(/\.qvd$/, '.csv'), filters: [{ name: 'CSV', extensions: ['csv'] }] },
    });
    expect(host.invokes.find((c) => c.command === 'export_result')?.args).toMatchObject({
      path: destination,
      format: 'csv',
      fieldIndices: [0, 1, 3],
      csv: { separator: ',', bom: true },
    });

    const written = await readFile(destination, 'utf8');
    expect(written.startsWith('\ufeff')).toBe(true);
    const lines = written.slice(1).split('\r\n');
    expect(lines.at(-1)).toBe('');
    expect(lines[0]).toBe('Id,Город,Примечание');
    const kazan = sequence(0, 1000).filter((r) => r % 4 === 1);
    expect(lines.slice(1, -1)).toEqual(kazan.map((r) => [0, 1, 3].map((f) => cells[r][f] ?? '').join(',')));
    await screenshot(page, 'export-notice');

    host.answerCommand('show_in_folder', { ok: null });
    await page.getByRole('button', { name: 'Показать в папке' }).click();
    await expect.poll(() => host.invokes.at(-1)).toMatchObject({ command: 'show_in_folder', args: { path: destination } });
  });

  it('a failing page request shows the banner and keeps the page on screen', async () => {
    const page = await openTable();
    await page.getByRole('button', { name: /Загрузить полностью/ }).click();
    await expect.poll(() => range(page)).toBe('1–250 из 1 000');
    const before = await shownRows(page);
    // The file changes behind the open document: the core refuses to read on.
    await writeQvd(tablePath, { ...VIEWER_TABLE, rows: 999 });
    try {
      await page.getByRole('button', { name: 'Следующая страница' }).click();
      await expect.poll(() => host.invokes.at(-1)?.answer).toBeDefined();
      const answer = host.invokes.at(-1)!.answer!;
      expect(answer).toHaveProperty('err');
      await expect.poll(() => text(page, '.error-banner-message')).toBe((answer as { err: string }).err);
      await waitIdle(page);
      expect(await range(page)).toBe('1–250 из 1 000');
      expect(await shownRows(page)).toEqual(before);
      expect(await page.getByRole('button', { name: 'Следующая страница' }).isEnabled()).toBe(true);
    } finally {
      cells = await writeQvd(tablePath, VIEWER_TABLE);
    }
  });

  it('a drop of several files opens the first QVD and offers the full load', async () => {
    const page = await openApp();
    const other = join(scratch, 'второй.qvd');
    await writeQvd(other, { ...VIEWER_TABLE, rows: 3 });
    await host.dragDrop({ type: 'drop', paths: [join(scratch, 'notes.txt'), tablePath, other] });
    await page.locator('.drop-overlay.ready').waitFor();
    expect(await text(page, '.drop-card.result h2')).toBe('продажи.qvd');
    expect((await text(page, '.drop-card.result p'))?.replace(/\u00a0/g, ' ')).toBe('Продажи · 1 000 строк · 4 поля');
    await screenshot(page, 'viewer-drop-ready');
    // The grid comes with its first page: it is never drawn empty before a
    // moment (100 ms) has passed without the page.
    await page.evaluate(() => {
      const seen = window as unknown as { __gridDrawn?: { afterMs: number; rows: number } };
      let clicked = 0;
      document.addEventListener('click', () => (clicked = performance.now()), { capture: true, once: true });
      const observer = new MutationObserver(() => {
        if (!clicked || !document.querySelector('.data-panel')) return;
        observer.disconnect();
        seen.__gridDrawn = { afterMs: performance.now() - clicked, rows: document.querySelectorAll('.grid-row').length };
      });
      observer.observe(document.body, { childList: true, subtree: true });
    });
    await page.locator('.drop-card.result').getByRole('button', { name: /Загрузить полностью/ }).click();
    await expect.poll(() => page.locator('.drop-overlay').count()).toBe(0);
    await expect.poll(() => range(page)).toBe('1–250 из 1 000');
    const drawn = await page.evaluate(() => (window as unknown as { __gridDrawn: { afterMs: number; rows: number } }).__gridDrawn);
    expect(drawn.rows > 0 || drawn.afterMs >= 100, JSON.stringify(drawn)).toBe(true);
    expect(host.invokes.map((c) => c.command)).toEqual(['open_qvd', 'configure_query', 'get_rows']);
  });

  // Reads of this one file wait in dravo-cli, as on a slow share: the
  // filter pass runs long enough to watch and to stop.
  it('a slow filter shows its progress and stops on Отменить; a slow scan stops on Esc; nothing else changes', async () => {
    const slowDir = join(scratch, 'медленная папка');
    await mkdir(slowDir, { recursive: true });
    const slowPath = join(slowDir, 'slow.qvd');
    const rows = 1_200_000;
    // Ten thousand ids: the tables and the first records lie past what the
    // header's read brings along, so the first page still reads slowly.
    await writeQvd(slowPath, {
      name: 'Медленно',
      rows,
      fields: [
        { name: 'Id', symbols: Array.from({ length: 10_000 }, (_, i) => ({ int: i })), index: (r) => r % 10_000 },
        { name: 'Город', symbols: CITIES.map((t) => ({ text: t })), index: (r) => r % 4 },
      ],
    });
    host.connect(new CliBridge(CLI_PATH, { DRAVO_TEST_SLOW_READ: 'slow.qvd:800' }));
    const page = await load(shellPage);
    host.answerDialogs(slowPath);
    await page.getByRole('button', { name: 'Выбрать QVD' }).click();
    await page.locator('.load-choice').waitFor({ timeout: 10_000 });
    await page.getByRole('button', { name: /Загрузить полностью/ }).click();
    // The first page takes slow reads: the grid shows itself busy meanwhile.
    await page.locator('.data-panel .table-viewport.loading').waitFor({ timeout: 5_000 });
    expect(await page.locator('.grid-row').count()).toBe(0);
    await expect.poll(() => range(page), { timeout: 10_000 }).toBe('1–250 из 1 200 000');
    await waitIdle(page);
    const before = await shownRows(page);

    // Only Казань: the pass over 2.4 MB of records takes eleven slow reads.
    await page.locator('.grid-head-cell', { hasText: 'Город' }).locator('.column-filter-button').click();
    const menu = page.locator('.column-filter-menu');
    await menu.locator('.column-filter-value', { hasText: 'Казань' }).waitFor({ timeout: 10_000 });
    await menu.getByRole('button', { name: 'Снять все' }).click();
    await menu.locator('.column-filter-value', { hasText: 'Казань' }).locator('input').check();
    await menu.getByRole('button', { name: 'Применить' }).click();
    const bar = page.locator('.task-progress').first();
    await bar.waitFor();
    await expect.poll(() => text(page, '.task-progress-label'), { timeout: 5_000 }).toMatch(/^Отбор строк… \d+ %$/);
    await screenshot(page, 'task-progress');
    await bar.getByRole('button', { name: 'Отменить' }).click();

    await expect.poll(() => host.invokes.filter((c) => c.command === 'configure_query').at(-1)?.answer).toEqual({ err: 'Операция отменена' });
    const cancelled = host.invokes.filter((c) => c.command === 'configure_query').at(-1)!;
    const taskId = (cancelled.args as { taskId: string }).taskId;
    expect(host.invokes.some((c) => c.command === 'cancel_task' && (c.args as { taskId: string }).taskId === taskId)).toBe(true);
    await expect.poll(() => page.locator('.task-progress').count()).toBe(0);
    expect(await page.locator('.error-banner').count()).toBe(0);
    // The menu stays as it was left; closing it keeps the file unfiltered.
    await menu.locator('input').first().focus();
    await page.keyboard.press('Escape');
    await expect.poll(() => menu.count()).toBe(0);
    expect(await range(page)).toBe('1–250 из 1 200 000');
    expect(await page.locator('.column-filter-button.active').count()).toBe(0);
    expect(await shownRows(page)).toEqual(before);

    // A page that takes longer than a moment shows the grid busy once the
    // moment has passed; a second click meanwhile takes no second page.
    const readsBefore = host.invokes.length;
    const quietAtFirst = await page.evaluate(() => {
      const next = document.querySelector<HTMLButtonElement>('button[aria-label="Следующая страница"]')!;
      next.click();
      next.click();
      return !next.disabled && document.querySelector('.table-viewport.loading') === null;
    });
    expect(quietAtFirst).toBe(true);
    await expect.poll(() => page.locator('.table-viewport.loading').count(), { timeout: 5_000 }).toBe(1);
    expect(await page.getByRole('button', { name: 'Следующая страница' }).isDisabled()).toBe(true);
    await expect.poll(() => range(page), { timeout: 10_000 }).toBe('251–500 из 1 200 000');
    await waitIdle(page);
    const reads = host.invokes.slice(readsBefore).filter((c) => c.command === 'get_rows');
    expect(reads.map((c) => (c.args as { offset: number }).offset)).toEqual([250]);

    // A scan of the folder reads the slow header; Esc stops it, and the open
    // file stays on screen without a banner.
    host.answerDialogs(slowDir);
    await page.getByRole('button', { name: 'Открыть папку' }).click();
    await page.locator('.catalog-scan-overlay').waitFor();
    await page.keyboard.press('Escape');
    await expect.poll(() => host.invokes.find((c) => c.command === 'scan_qvd_folder')?.answer).toEqual({ err: 'Операция отменена' });
    await expect.poll(() => page.locator('.catalog-scan-overlay').count()).toBe(0);
    expect(await page.locator('.error-banner').count()).toBe(0);
    expect(await range(page)).toBe('251–500 из 1 200 000');
  }, 60_000);

  const cellAt = (page: Page, rowNumber: number, column: number) =>
    page.locator(`.grid-row[aria-rowindex="${rowNumber}"] .grid-cell[data-column="${column}"]`);
  const clipboard = (page: Page) => page.evaluate(() => navigator.clipboard.readText());
  const tsv = (rows: number[], fields: number[]) => rows.map((r) => fields.map((f) => cells[r][f] ?? '').join('\t')).join('\n');
  async function loadTable(): Promise<Page> {
    const page = await openTable();
    await shellContext.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(server.url).origin });
    await page.getByRole('button', { name: /Загрузить полностью/ }).click();
    await expect.poll(() => range(page)).toBe('1–250 из 1 000');
    await waitIdle(page);
    return page;
  }

  it('selects and copies with the keyboard, and the current cell carries the page at its edges', async () => {
    const page = await loadTable();
    await cellAt(page, 2, 1).click();
    await page.keyboard.press('Shift+ArrowDown');
    await page.keyboard.press('Shift+ArrowDown');
    await page.keyboard.press('Shift+ArrowRight');
    expect(await page.locator('.grid-cell.selected').count()).toBe(6);
    await page.keyboard.press('Control+c');
    await expect.poll(() => clipboard(page)).toBe(tsv([1, 2, 3], [1, 2]));

    // The page goes under the field names; NULL copies as nothing.
    await page.keyboard.press('Control+a');
    await page.keyboard.press('Control+c');
    await expect.poll(() => clipboard(page).then((t) => t.split('\n').length)).toBe(251);
    expect((await clipboard(page)).split('\n').slice(0, 2)).toEqual(['Id\tГород\tСумма\tПримечание', tsv([0], [0, 1, 2, 3])]);
    await screenshot(page, 'viewer-selection');

    // One cell copies its text alone; a click on a row number takes the row.
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Control+c');
    await expect.poll(() => clipboard(page)).toBe(cells[4][2]);
    await page.locator('.row-numbers [data-row="6"]').click();
    await page.locator('.row-numbers [data-row="7"]').click({ modifiers: ['Shift'] });
    await page.keyboard.press('Control+c');
    await expect.poll(() => clipboard(page)).toBe(tsv([5, 6], [0, 1, 2, 3]));

    const current = () => page.locator('.grid-cell.current').evaluate((e) => [e.closest('.grid-row')!.getAttribute('aria-rowindex'), e.getAttribute('data-column')]);
    await page.keyboard.press('Control+End');
    await expect.poll(() => range(page)).toBe('751–1 000 из 1 000');
    await expect.poll(current).toEqual(['1000', '3']);
    await expect.poll(() => page.locator('.grid-cell.current').isVisible()).toBe(true);
    expect(await page.locator('.grid-cell.selected').count()).toBe(1);
    await page.keyboard.press('Control+Home');
    await expect.poll(() => range(page)).toBe('1–250 из 1 000');
    await expect.poll(current).toEqual(['1', '0']);
    await page.keyboard.press('PageDown');
    await expect.poll(() => range(page)).toBe('251–500 из 1 000');
    await waitIdle(page);
    // Up from the first row shows the previous page's last row.
    await page.keyboard.press('ArrowUp');
    await expect.poll(() => range(page)).toBe('1–250 из 1 000');
    await expect.poll(current).toEqual(['250', '0']);
    await waitIdle(page);
    await page.keyboard.press('ArrowDown');
    await expect.poll(() => range(page)).toBe('251–500 из 1 000');
    await expect.poll(current).toEqual(['251', '0']);
    await waitIdle(page);

    // A pager button, though it disables itself on the last page, leaves the
    // keys with the grid; they work from the panel's other buttons too, and
    // bring the focus back, but a text field keeps its own.
    const gridFocused = () => page.evaluate(() => document.activeElement?.classList.contains('table-viewport'));
    await page.getByRole('button', { name: 'Последняя страница' }).click();
    await expect.poll(() => range(page)).toBe('751–1 000 из 1 000');
    expect(await page.locator('.table-viewport').evaluate((e) => e === document.activeElement && e.matches(':focus-visible'))).toBe(true);
    await waitIdle(page);
    await page.keyboard.press('Control+Home');
    await expect.poll(() => range(page)).toBe('1–250 из 1 000');
    await waitIdle(page);
    await page.getByRole('button', { name: 'Экспорт' }).focus();
    await page.keyboard.press('PageDown');
    await expect.poll(() => range(page)).toBe('251–500 из 1 000');
    expect(await gridFocused()).toBe(true);
    await waitIdle(page);
    await page.evaluate(() => window.addEventListener('keydown', (e) => ((window as unknown as { __taken: boolean }).__taken = e.defaultPrevented)));
    await page.getByLabel('Номер страницы').press('PageDown');
    expect(await page.evaluate(() => (window as unknown as { __taken: boolean }).__taken)).toBe(false);
    expect(await gridFocused()).toBe(false);
    expect(await range(page)).toBe('251–500 из 1 000');
  });

  it('ties each row number to its row in the accessibility tree, on every page', async () => {
    const page = await loadTable();
    // Each row of the tree as its children's roles and names: the row header first.
    const treeRows = async () => {
      const cdp = await page.context().newCDPSession(page);
      try {
        const { nodes } = await cdp.send('Accessibility.getFullAXTree');
        const byId = new Map(nodes.map((n) => [n.nodeId, n]));
        const said = (id: string) => {
          const node = byId.get(id);
          return `${node?.role?.value} ${String(node?.name?.value ?? '').replace(/\u00a0/g, ' ')}`;
        };
        const strays = nodes.filter((n) => n.role?.value === 'rowheader' && byId.get(n.parentId ?? '')?.role?.value !== 'row');
        const rows = nodes.filter((n) => n.role?.value === 'row').map((n) => (n.childIds ?? []).map(said));
        return { strays: strays.length, rows: rows.filter((children) => !children[0]?.startsWith('columnheader')).map((children) => children.slice(0, 3)) };
      } finally {
        await cdp.detach();
      }
    };
    const expected = (from: number, count: number) => ({
      strays: 0,
      rows: sequence(from, from + count).map((r) => [`rowheader ${String(r + 1).replace(/\B(?=(\d{3})+(?!\d))/g, ' ')}`, `gridcell ${cells[r][0]}`, `gridcell ${cells[r][1]}`]),
    });
    const drawn = await page.locator('.grid-row').count();
    expect(drawn).toBeGreaterThan(10);
    expect(await treeRows()).toEqual(expected(0, drawn));
    await page.getByRole('button', { name: 'Последняя страница' }).click();
    await expect.poll(() => range(page)).toBe('751–1 000 из 1 000');
    await expect.poll(treeRows).toEqual(expected(750, drawn));
  });

  it("offers the grid's own cell menu, whose filters go through the value filters", async () => {
    const page = await loadTable();
    // The engine's menu is kept only in text fields.
    const engineMenuKept = (selector: string) =>
      page.locator(selector).first().evaluate((element) => {
        const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
        element.dispatchEvent(event);
        return !event.defaultPrevented;
      });
    expect(await engineMenuKept('.data-toolbar')).toBe(false);
    expect(await engineMenuKept('.sidebar')).toBe(false);
    expect(await engineMenuKept(`input[aria-label="${TEXT.findField}"]`)).toBe(true);

    const menu = page.getByRole('menu', { name: 'Меню ячейки' });
    await cellAt(page, 3, 1).click({ button: 'right' });
    await menu.waitFor();
    await screenshot(page, 'viewer-cell-menu', SCREEN_SIZES_BETWEEN);
    await menu.getByRole('menuitem', { name: 'Копировать строку' }).click();
    await expect.poll(() => clipboard(page)).toBe(tsv([2], [0, 1, 2, 3]));
    expect(await menu.count()).toBe(0);

    await cellAt(page, 1, 1).click({ button: 'right' });
    await menu.getByRole('menuitem', { name: 'Оставить только это значение' }).click();
    await expect.poll(() => range(page)).toBe('1–250 из 250');
    await waitIdle(page);
    // With the menu key on the current cell: Сумма 10 of the first row.
    await cellAt(page, 1, 2).click();
    await page.keyboard.press('ContextMenu');
    await menu.waitFor();
    await page.keyboard.press('Escape');
    expect(await menu.count()).toBe(0);
    await page.keyboard.press('Shift+F10');
    await menu.getByRole('menuitem', { name: 'Исключить это значение' }).click();
    await expect.poll(() => range(page)).toBe('1–166 из 166');
    expect(host.invokes.filter((c) => c.command === 'configure_query').at(-1)?.args).toMatchObject({
      request: {
        valueFilters: [
          { fieldIndex: 1, mode: 'include', values: ['text:Москва'] },
          { fieldIndex: 2, mode: 'exclude', values: ['int:10'] },
        ],
      },
    });
    // The value menu shows the same filter.
    expect(await page.locator('.column-filter-button.active').count()).toBe(2);
  });

  it('resizes a column by its heading edge and keeps the width on other pages and for the file', async () => {
    let page = await loadTable();
    const heading = () => page.locator('.grid-head-cell', { hasText: 'Город' });
    const width = (locator: ReturnType<Page['locator']>) => locator.evaluate((e) => e.getBoundingClientRect().width);
    expect(await page.locator('.grid-header').evaluate((e) => getComputedStyle(e).textTransform)).toBe('none');
    expect(await width(heading())).toBe(190);
    const handle = await heading().locator('.column-resizer').boundingBox();
    await page.mouse.move(handle!.x + 4, handle!.y + 10);
    await page.mouse.down();
    await page.mouse.move(handle!.x + 64, handle!.y + 10, { steps: 4 });
    await page.mouse.move(handle!.x + 114, handle!.y + 10, { steps: 4 });
    await page.mouse.up();
    expect(await width(heading())).toBe(300);
    expect(await width(cellAt(page, 1, 1))).toBe(300);
    await page.getByRole('button', { name: 'Следующая страница' }).click();
    await expect.poll(() => range(page)).toBe('251–500 из 1 000');
    expect(await width(cellAt(page, 251, 1))).toBe(300);
    await screenshot(page, 'viewer-resized-column');

    // A double-click fits the column to its widest text; arrows on the focused edge step it.
    await heading().locator('.column-resizer').dblclick();
    const fitted = await width(heading());
    expect(fitted).toBeGreaterThan(60);
    expect(fitted).toBeLessThan(160);
    await heading().locator('.column-resizer').focus();
    await page.keyboard.press('ArrowRight');
    expect(await width(heading())).toBe(fitted + 10);

    // Closed with Ctrl+W and opened again, the file keeps its widths.
    await page.locator('.table-viewport').focus();
    await page.keyboard.press('Control+w');
    await page.getByRole('button', { name: 'Выбрать QVD' }).waitFor();
    host.answerDialogs(tablePath);
    await page.keyboard.press('Control+o');
    await page.getByRole('button', { name: /Загрузить полностью/ }).click();
    await expect.poll(() => range(page)).toBe('1–250 из 1 000');
    expect(await width(heading())).toBe(fitted + 10);
  });

  it('opens the file on screen again unsorted', async () => {
    const page = await loadTable();
    await page.locator('.grid-head-cell', { hasText: 'Сумма' }).locator('.column-heading-sort').click();
    await expect.poll(() => page.locator('.load-mode-badge.sorted').count()).toBe(1);
    await waitIdle(page);
    host.answerDialogs(tablePath);
    await page.keyboard.press('Control+o');
    await page.getByRole('button', { name: /Загрузить полностью/ }).click();
    await expect.poll(() => range(page)).toBe('1–250 из 1 000');
    await waitIdle(page);
    expect(host.invokes.filter((c) => c.command === 'configure_query').at(-1)?.args).toEqual({ request: { rowLimit: null, valueFilters: [] }, taskId: expect.anything() });
    expect(await page.locator('.load-mode-badge.sorted').count()).toBe(0);
    expect(await page.locator('.grid-head-cell[aria-sort]').count()).toBe(0);
  });

  it('lists the keys with F1, focuses the field search with Ctrl+F, and closes the list with Esc', async () => {
    const page = await loadTable();
    await page.keyboard.press('F1');
    const dialog = page.getByRole('dialog', { name: 'Горячие клавиши' });
    await dialog.waitFor();
    expect(await dialog.textContent()).toContain('Ctrl+Shift+O');
    await screenshot(page, 'viewer-shortcuts');
    await page.keyboard.press('Escape');
    expect(await dialog.count()).toBe(0);
    await page.keyboard.press('Control+/');
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    await page.keyboard.press('Control+f');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe(TEXT.findField);
  });

  it('looks right at 960 × 700', async () => {
    const page = await openTable();
    await page.setViewportSize({ width: 960, height: 700 });
    try {
      await screenshot(page, 'viewer-load-choice-960');
      await page.getByRole('button', { name: /Настроить загрузку/ }).click();
      await screenshot(page, 'viewer-filter-setup-960');
      await page.getByRole('button', { name: /Назад/ }).click();
      await page.getByRole('button', { name: /Загрузить полностью/ }).click();
      await expect.poll(() => range(page)).toBe('1–250 из 1 000');
      await screenshot(page, 'viewer-grid-960');
      // Sidebar and columns keep their sizes; the page itself never scrolls.
      expect(await page.locator('.sidebar').evaluate((e) => e.getBoundingClientRect().width)).toBe(220);
      expect(await page.evaluate(() => document.scrollingElement!.scrollHeight <= window.innerHeight)).toBe(true);
    } finally {
      await page.setViewportSize({ width: 1280, height: 800 });
    }
  });
});

// Not a pass/fail timing: it writes how smoothly a wide page scrolls to the
// artefacts, for the release notes and for spotting regressions by eye.
describe('grid smoothness', () => {
  it('measures frames while a page of 250 rows × 100 fields scrolls', async () => {
    const path = join(scratch, 'wide.qvd');
    await writeQvd(path, {
      name: 'wide',
      rows: 250,
      fields: Array.from({ length: 100 }, (_, f) => ({
        name: `Поле ${f + 1}`,
        symbols: Array.from({ length: 50 }, (_, i) => (f % 2 ? { int: i * 1000 + f } : { text: `значение ${i} поля ${f}` })),
        index: (r: number) => (r * 7 + f) % 50,
      })),
    });
    const page = await openAppPaintingOnCpu();
    host.answerDialogs(path);
    await page.getByRole('button', { name: 'Выбрать QVD' }).click();
    const started = Date.now();
    await page.getByRole('button', { name: /Загрузить полностью/ }).click();
    await page.locator('.grid-row').first().waitFor({ timeout: 30_000 });
    const firstPageMs = Date.now() - started;

    // Two ways of scrolling, one frame each step: a quick wheel scroll down
    // and across (20 and 30 pixels a frame), and a fling that jumps 40 and
    // 90 pixels a frame, so the drawn window changes almost every frame.
    const scroll = async (viewport: HTMLElement, [down, across]: number[]) => {
      const deltas: number[] = [];
      let last = performance.now();
      for (let i = 0; i < 180; i += 1) {
        viewport.scrollTop = (i * down) % Math.max(1, viewport.scrollHeight - viewport.clientHeight);
        viewport.scrollLeft = (i * across) % Math.max(1, viewport.scrollWidth - viewport.clientWidth);
        await new Promise(requestAnimationFrame);
        const now = performance.now();
        deltas.push(now - last);
        last = now;
      }
      return deltas.sort((a, b) => a - b);
    };
    const summary = (frames: number[]) => ({
      medianFrameMs: Number(frames[frames.length >> 1].toFixed(1)),
      p95FrameMs: Number(frames[Math.floor(frames.length * 0.95)].toFixed(1)),
      longFrames: frames.filter((d) => d > 1000 / 60 + 4).length,
    });
    const wheel = await page.locator('.table-viewport').evaluate(scroll, [20, 30]);
    const fling = await page.locator('.table-viewport').evaluate(scroll, [40, 90]);
    // The floor of this browser on this machine: a plain, static table of the
    // size that is visible, scrolled the same way in a box of the same size.
    const plain = await page.locator('.table-viewport').evaluate(async (viewport, source) => {
      const box = document.createElement('div');
      const rect = viewport.getBoundingClientRect();
      Object.assign(box.style, { position: 'fixed', left: `${rect.left}px`, top: `${rect.top}px`, width: `${rect.width}px`, height: `${rect.height}px`, overflow: 'auto', background: '#fff', zIndex: '1000' });
      const cells = Array.from({ length: 8 }, (_, c) => `<td style="width:190px;height:34px">значение ${c}</td>`).join('');
      box.innerHTML = `<div style="width:19064px;height:8536px"><table style="position:sticky;top:0;left:0">${`<tr>${cells}</tr>`.repeat(20)}</table></div>`;
      document.body.append(box);
      const measure = new Function(`return (${source})`)() as (v: HTMLElement, step: number[]) => Promise<number[]>;
      const result = await measure(box, [20, 30]);
      box.remove();
      return result;
    }, scroll.toString());
    const report = { firstPageMs, wheel: summary(wheel), fling: summary(fling), plainTable: summary(plain) };
    await writeFile(join(ARTIFACTS_DIR, 'grid-scroll.json'), JSON.stringify(report, null, 2));
    console.log(`grid 250 × 100 scroll: ${JSON.stringify(report)}`);
    expect(wheel.length).toBe(180);
  }, 60_000);
});

// A result of many pages: any row is reached by number, and the time from
// a click on "next page" to the painted rows is set beside the core's own.
describe('a result of many pages', () => {
  const ROWS = 120_000;

  it('goes to a row on the last page, to a page by number and to the ends; times the next page against the core', async () => {
    const path = join(scratch, 'many-pages.qvd');
    await writeQvd(path, {
      name: 'pages',
      rows: ROWS,
      fields: Array.from({ length: 20 }, (_, f) => ({
        name: `Поле ${f + 1}`,
        symbols: f === 0 ? Array.from({ length: ROWS }, (_, i) => ({ int: i + 1 })) : Array.from({ length: 50 }, (_, i) => (f % 2 ? { int: i * 7 + f } : { text: `значение ${i}·${f}` })),
        index: (r: number) => (f === 0 ? r : (r * 3 + f) % 50),
      })),
    });
    const page = await openAppPaintingOnCpu();
    host.answerDialogs(path);
    await page.getByRole('button', { name: 'Выбрать QVD' }).click();
    const range = () => text(page, '.page-range').then((t) => t?.replace(/\u00a0/g, ' '));
    // Paging on a busy machine may take seconds; the figures are watched, not judged.
    const slow = { timeout: 30_000 };
    const coreMs = (calls: typeof host.invokes) => Math.round(calls.reduce((sum, c) => sum + (c.coreMs ?? 0), 0));

    // Timed in the page, from the click's event to the frame that paints the
    // first rows: the driver's own wait before it clicks is no part of it.
    const firstPainted = page.evaluate(
      () =>
        new Promise<number>((resolve) => {
          let clicked = 0;
          document.addEventListener('click', () => { clicked = performance.now(); }, { capture: true, once: true });
          const observer = new MutationObserver(() => {
            if (!clicked || !document.querySelector('.grid-row')) return;
            observer.disconnect();
            requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - clicked), 0));
          });
          observer.observe(document.body, { childList: true, subtree: true });
        }),
    );
    await page.getByRole('button', { name: /Загрузить полностью/ }).click();
    const firstPage = { pageMs: Math.round(await firstPainted), coreMs: coreMs(host.invokes.filter((c) => c.command === 'configure_query' || c.command === 'get_rows')) };
    await expect.poll(range, slow).toBe('1–250 из 120 000');

    // From the click to the frame that paints the new rows, in the page's own
    // clock; the host's round trip (core and carriage) is timed apart.
    await page.evaluate(() => {
      const w = window as unknown as { __dravoTestInvoke: (...a: unknown[]) => Promise<unknown>; __lastInvoke: number[] };
      const invoke = w.__dravoTestInvoke;
      w.__dravoTestInvoke = async (...a: unknown[]) => {
        const started = performance.now();
        const answer = await invoke(...a);
        w.__lastInvoke = [started, performance.now()];
        return answer;
      };
    });
    const nextPages: { pageMs: number; hostMs: number; answerToDomMs: number; coreMs: number }[] = [];
    for (let i = 0; i < 8; i += 1) {
      const [pageMs, hostMs, domMs] = await page.evaluate(async () => {
        const button = document.querySelector<HTMLButtonElement>('button[aria-label="Следующая страница"]')!;
        const firstNumber = () => document.querySelector('.grid-row[aria-rowindex]')?.getAttribute('aria-rowindex');
        const before = firstNumber();
        const clicked = performance.now();
        button.click();
        await new Promise<void>((resolve) => {
          const observer = new MutationObserver(() => {
            if (firstNumber() !== before) {
              observer.disconnect();
              resolve();
            }
          });
          observer.observe(document.querySelector('.data-grid')!, { childList: true, subtree: true, characterData: true });
        });
        const drawn = performance.now();
        await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
        const [asked, answered] = (window as unknown as { __lastInvoke: number[] }).__lastInvoke;
        return [performance.now() - clicked, answered - asked, drawn - answered];
      });
      nextPages.push({ pageMs: Math.round(pageMs), hostMs: Math.round(hostMs), answerToDomMs: Math.round(domMs), coreMs: coreMs([host.invokes.filter((c) => c.command === 'get_rows').at(-1)!]) });
      await expect.poll(() => page.locator('.topbar .primary-button').isEnabled(), slow).toBe(true);
    }
    await expect.poll(range, slow).toBe('2 001–2 250 из 120 000');
    const median = (values: number[]) => [...values].sort((a, b) => a - b)[values.length >> 1];
    const report = {
      firstPageAfterFullLoad: firstPage,
      nextPage: { medianPageMs: median(nextPages.map((p) => p.pageMs)), medianHostMs: median(nextPages.map((p) => p.hostMs)), medianAnswerToDomMs: median(nextPages.map((p) => p.answerToDomMs)), medianCoreMs: median(nextPages.map((p) => p.coreMs)), each: nextPages },
    };
    await writeFile(join(ARTIFACTS_DIR, 'next-page.json'), JSON.stringify(report, null, 2));
    console.log(`next page, 250 rows × 20 fields (goal: core + 50 ms): ${JSON.stringify(report)}`);

    // The page box changes in the render that shows the new rows: no frame
    // shows the range of one page beside the number of another.
    await page.evaluate(() => {
      const range = document.querySelector('.page-range')!;
      const box = document.querySelector<HTMLInputElement>('.page-box input')!;
      const lag: string[] = [];
      (window as unknown as { __pageBoxLag: string[] }).__pageBoxLag = lag;
      new MutationObserver(() => {
        const first = Number(range.textContent!.split('–')[0].replace(/\D/g, ''));
        const number = String(Math.floor((first - 1) / 250) + 1);
        if (box.value !== number) lag.push(`${range.textContent} beside page ${box.value}`);
      }).observe(range, { childList: true, characterData: true, subtree: true });
    });

    // Ctrl+G and a row of the last page: that page opens with the row marked
    // and in view. The digits typed straight after Ctrl+G land in the form.
    await page.keyboard.press('Control+g');
    await page.keyboard.type('120001');
    const goTo = page.getByRole('dialog', { name: 'Перейти к строке' });
    expect(await goTo.locator('input').inputValue()).toBe('120001');
    await goTo.getByRole('button', { name: 'Перейти' }).click();
    expect(await goTo.getByRole('alert').textContent()).toBe('Номер строки должен быть от 1 до 120\u00a0000');
    await screenshot(page, 'viewer-go-to-row');
    await goTo.locator('input').fill('119 990');
    await page.keyboard.press('Enter');
    await expect.poll(range, slow).toBe('119 751–120 000 из 120 000');
    await expect.poll(() => page.locator('.row-numbers [data-row="119990"].selected').isVisible(), slow).toBe(true);
    expect(await page.locator('.grid-row[aria-rowindex="119990"] .grid-cell').first().textContent()).toBe('119990');
    // The row numbers' column is as wide as the result's largest number needs.
    const marked = page.locator('.row-numbers [data-row="119990"]');
    expect(await marked.evaluate((e) => [e.textContent, e.scrollWidth <= e.clientWidth])).toEqual(['119\u00a0990', true]);
    const box = page.getByLabel('Номер страницы');
    await expect.poll(() => box.inputValue()).toBe('480');
    expect(await page.getByRole('button', { name: 'Следующая страница' }).isDisabled()).toBe(true);

    // The page box: a number within the pages, anything else refused in
    // place; a page taken leaves the keys with the grid.
    await box.fill('3');
    await box.press('Enter');
    await expect.poll(range, slow).toBe('501–750 из 120 000');
    expect(await page.evaluate(() => document.activeElement?.classList.contains('table-viewport'))).toBe(true);
    await box.fill('481');
    await box.press('Enter');
    expect(await box.getAttribute('title')).toBe('Номер страницы должен быть от 1 до 480');
    expect(await range()).toBe('501–750 из 120 000');
    await page.getByRole('button', { name: 'Последняя страница' }).click();
    await expect.poll(range, slow).toBe('119 751–120 000 из 120 000');
    await screenshot(page, 'viewer-last-page');
    await page.getByRole('button', { name: 'Первая страница' }).click();
    await expect.poll(range, slow).toBe('1–250 из 120 000');
    await expect.poll(() => box.inputValue()).toBe('1');
    expect(await page.evaluate(() => (window as unknown as { __pageBoxLag: string[] }).__pageBoxLag)).toEqual([]);
  }, 120_000);
});

// A header of tens of thousands of fields: the page draws and asks the core
// for only what is near the view. The times go to the artefacts beside the
// core's own; they are figures to watch, not pass/fail, since the test host
// carries the header's answer (some 20 MB) through Playwright.
describe('a header of 30 000 fields', () => {
  const FIELDS = 30_000;

  it('offers the load choice and draws a page of the grid quickly, asking only for the fields near the view', async () => {
    const path = join(scratch, 'fields-30000.qvd');
    await writeQvd(path, {
      name: 'wide',
      rows: 250,
      fields: Array.from({ length: FIELDS }, (_, f) => ({
        name: `Поле ${f + 1}`,
        symbols: [{ int: f }, { text: `v${f}` }],
        index: (r: number) => (r + f) % 2,
      })),
    });
    const page = await openApp();
    host.answerDialogs(path);
    let started = Date.now();
    await page.getByRole('button', { name: 'Выбрать QVD' }).click();
    await page.locator('.load-choice').waitFor({ timeout: 120_000 });
    const loadChoiceMs = Date.now() - started;

    started = Date.now();
    await page.getByRole('button', { name: /Загрузить полностью/ }).click();
    const firstCell = page.locator('.grid-row').first().locator('.grid-cell').first();
    await expect.poll(() => firstCell.textContent(), { timeout: 60_000 }).toBe('0');
    const gridMs = Date.now() - started;

    const coreMs = (command: string) => Math.round(host.invokes.filter((c) => c.command === command).reduce((sum, c) => sum + (c.coreMs ?? 0), 0));
    const asked = host.invokes.filter((c) => c.command === 'get_rows').map((c) => (c.args as { fieldIndices: number[] }).fieldIndices);
    const drawn = {
      sidebarRows: await page.locator('.field-row').count(),
      headerCells: await page.locator('.grid-head-cell').count(),
      cells: await page.locator('.grid-cell').count(),
    };
    const report = {
      loadChoiceMs,
      coreOpenMs: coreMs('open_qvd'),
      gridPageMs: gridMs,
      coreConfigureAndRowsMs: coreMs('configure_query') + coreMs('get_rows'),
      fieldsAsked: asked.map((a) => a.length),
      drawn,
    };
    await writeFile(join(ARTIFACTS_DIR, 'fields-30000.json'), JSON.stringify(report, null, 2));
    console.log(`30 000 fields (goal: 1 000 ms each): ${JSON.stringify(report)}`);

    expect(asked).toEqual([Array.from({ length: 64 }, (_, i) => i)]);
    expect(drawn.sidebarRows).toBeLessThan(60);
    expect(drawn.headerCells).toBeLessThan(20);

    // Far to the right the page is read again with the fields there.
    await page.locator('.table-viewport').evaluate((v) => {
      v.scrollLeft = 190 * 20_000;
    });
    await expect.poll(() => page.locator('.grid-head-cell .column-heading-name').allTextContents()).toContain('Поле 20001');
    await expect.poll(() => page.locator('.grid-row[aria-rowindex="1"] .grid-cell').allTextContents()).toContain('20000');
    const later = host.invokes.filter((c) => c.command === 'get_rows').slice(asked.length);
    expect(later.length).toBeGreaterThan(0);
    for (const call of later) expect((call.args as { fieldIndices: number[] }).fieldIndices.length).toBeLessThanOrEqual(128);

    // The editor reads the raw header only when it is shown, and draws only
    // the field rows near the view, here and far down the list.
    expect(host.invokes.filter((c) => c.command === 'get_raw_header')).toHaveLength(0);
    await page.getByRole('tab', { name: 'Метаданные' }).click();
    await page.locator('.metadata-field').first().waitFor({ timeout: 60_000 });
    expect(await page.locator('.metadata-field').count()).toBeLessThan(60);
    await page.locator('.metadata-scroll').evaluate((s) => {
      s.scrollTop = 41 * 25_000;
    });
    await expect.poll(() => page.locator('.metadata-field-name').allTextContents()).toContain('Поле 25001');
    expect(await page.locator('.metadata-field').count()).toBeLessThan(60);
  }, 300_000);
});

describe('the metadata editor', () => {
  // A real sample where the samples are present, and always a file written here.
  const sources = [
    ['the sample orders.qvd', 'orders.qvd'],
    ['a file written here', null],
  ] as const;

  async function sourceCopy(sample: string | null, ctx: { skip: (note: string) => never }): Promise<string> {
    const copy = join(await mkdtemp(join(scratch, 'edit-')), 'таблица.qvd');
    if (sample === null) {
      await writeQvd(copy, VIEWER_TABLE);
    } else {
      const path = join(SAMPLES_DIR, sample);
      if (!existsSync(path)) ctx.skip(`no QVD samples at ${SAMPLES_DIR}`);
      await writeFile(copy, await readFile(path));
    }
    return copy;
  }

  async function openEditor(path: string): Promise<Page> {
    const page = await openApp();
    host.answerDialogs(path);
    await page.getByRole('button', { name: 'Выбрать QVD' }).click();
    await page.locator('.load-choice').waitFor();
    await page.getByRole('tab', { name: 'Метаданные' }).click();
    await page.locator('.metadata-panel').waitFor();
    return page;
  }

  const fieldItem = (page: Page, position: number) => page.locator('.metadata-field').nth(position);

  async function editField(page: Page, position: number, edit: { name?: string; comment?: string }) {
    const item = fieldItem(page, position);
    if (!(await item.evaluate((d) => (d as HTMLDetailsElement).open))) await item.locator('summary').click();
    if (edit.name !== undefined) await item.getByLabel('Название поля').fill(edit.name);
    if (edit.comment !== undefined) await item.getByLabel('Комментарий').fill(edit.comment);
  }

  const saveButton = (page: Page) => page.locator('.metadata-toolbar').getByRole('button', { name: 'Сохранить', exact: true });

  it.for(sources)('saves a table name and two field comments in place, and a reopened file shows them (%s)', async ([, sample], ctx) => {
    const path = await sourceCopy(sample, ctx);
    const page = await openEditor(path);
    await screenshot(page, `editor-${sample ? 'sample' : 'written'}`, SCREEN_SIZES_BETWEEN);
    expect(await saveButton(page).isDisabled()).toBe(true);
    // The heading keeps its height whether the file is clean, changed or saved.
    const headingHeight = () => page.locator('.metadata-toolbar').evaluate((e) => e.getBoundingClientRect().height);
    const cleanHeight = await headingHeight();

    await page.getByLabel('Название таблицы').fill('Заказы 2026');
    await editField(page, 0, { comment: "Ключ 'заказа'" });
    await editField(page, 1, { comment: 'Вторая колонка\nв две строки' });
    // Opened rows push the rows below them down; none overlaps another in
    // what is drawn: measured after two frames, once the rows' sizes were seen.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const boxes = await page.locator('.metadata-field').evaluateAll((rows) => rows.map((r) => r.getBoundingClientRect()).map((b) => [b.top, b.bottom]));
    for (let i = 1; i < boxes.length; i += 1) expect(boxes[i][0]).toBeGreaterThanOrEqual(boxes[i - 1][1] - 1);
    await page.locator('.metadata-fields').scrollIntoViewIfNeeded();
    await screenshot(page, `editor-fields-${sample ? 'sample' : 'written'}`, SCREEN_SIZES_BETWEEN);
    expect(await page.locator('.view-tabs .dirty-dot').count()).toBe(1);
    expect(await text(page, '.dirty-badge')).toBe('Есть изменения');
    expect(await headingHeight()).toBe(cleanHeight);
    await saveButton(page).click();
    await expect.poll(() => text(page, '.save-notice')).toBe('Сохранено: таблица.qvd');
    expect(await page.locator('.dirty-badge').count()).toBe(0);
    expect(await headingHeight()).toBe(cleanHeight);
    // A new change after the save: the change shows, the old notice goes.
    await page.getByLabel('Название таблицы').fill('Заказы 2027');
    expect(await text(page, '.dirty-badge')).toBe('Есть изменения');
    expect(await page.locator('.save-notice').count()).toBe(0);
    expect(await headingHeight()).toBe(cleanHeight);
    await page.getByRole('button', { name: 'Сбросить' }).click();
    expect(host.invokes.at(-1)).toMatchObject({ command: 'save_metadata', answer: { ok: expect.anything() } });

    // A fresh core reading the file from disk sees the edits.
    const reopened = await openEditor(path);
    expect(await reopened.getByLabel('Название таблицы').inputValue()).toBe('Заказы 2026');
    await editField(reopened, 0, {});
    await editField(reopened, 1, {});
    expect(await fieldItem(reopened, 0).getByLabel('Комментарий').inputValue()).toBe("Ключ 'заказа'");
    expect(await fieldItem(reopened, 1).getByLabel('Комментарий').inputValue()).toBe('Вторая колонка\nв две строки');
    expect(await text(reopened, '.topbar .file-name')).toBe('таблица.qvd');
    const script = await reopened.locator('.qlik-script-output').inputValue();
    expect(script).toContain("WITH 'Ключ ''заказа''';");
  });

  it('renaming a field and back leaves the editor clean; page-side checks refuse before anything is sent', async (ctx) => {
    const path = await sourceCopy(null, ctx);
    const page = await openEditor(path);
    await editField(page, 1, { name: 'Город2' });
    expect(await saveButton(page).isEnabled()).toBe(true);
    await editField(page, 1, { name: 'Город' });
    expect(await saveButton(page).isDisabled()).toBe(true);
    expect(await page.getByRole('button', { name: 'Сбросить' }).isDisabled()).toBe(true);
    expect(await page.locator('.view-tabs .dirty-dot').count()).toBe(0);

    await editField(page, 1, { name: ' Id ' });
    // Marked as typed, on both fields of the name, and named by the refusal.
    expect(await page.locator('.metadata-field.repeated').count()).toBe(2);
    expect(await fieldItem(page, 1).getByLabel('Название поля').getAttribute('aria-invalid')).toBe('true');
    await saveButton(page).click();
    await expect.poll(() => text(page, '.error-banner-message')).toBe('Имена полей должны быть уникальными, повторяются: «Id»');
    expect(host.invokes.map((c) => c.command)).toEqual(['open_qvd', 'get_raw_header']);
    // Nothing typed is lost, and a reset brings the file's names back.
    expect(await fieldItem(page, 1).getByLabel('Название поля').inputValue()).toBe(' Id ');
    // The refusal goes as soon as the names are unique again.
    await editField(page, 1, { name: 'Город3' });
    await expect.poll(() => page.locator('.error-banner').count()).toBe(0);
    expect(await page.locator('.metadata-field.repeated').count()).toBe(0);
    await page.getByRole('button', { name: 'Сбросить' }).click();
    expect(await page.locator('.error-banner').count()).toBe(0);
    expect(await fieldItem(page, 1).getByLabel('Название поля').inputValue()).toBe('Город');
  });

  it('saves as a new file: the source stays byte for byte, the new file shows at once', async (ctx) => {
    const path = await sourceCopy(null, ctx);
    const before = await readFile(path);
    const page = await openEditor(path);
    await page.getByRole('tab', { name: 'Данные', exact: true }).click();
    await page.getByRole('button', { name: /Загрузить полностью/ }).click();
    await expect.poll(() => text(page, '.page-range')).toMatch(/^1–250/);
    await page.getByRole('tab', { name: 'Метаданные' }).click();

    // A cancelled dialog is no failure.
    await page.getByRole('button', { name: 'Сохранить как…' }).click();
    await expect.poll(() => host.dialogs.length).toBe(2);
    expect(host.dialogs[1]).toEqual({ kind: 'save', options: { defaultPath: path.replace(/\.qvd$/, '.metadata.qvd'), filters: QVD_FILTER } });
    expect(await page.locator('.error-banner').count()).toBe(0);

    const destination = path.replace(/\.qvd$/, '.metadata.qvd');
    await page.getByLabel('Название таблицы').fill('Копия');
    host.answerDialogs(destination);
    await page.getByRole('button', { name: 'Сохранить как…' }).click();
    await expect.poll(() => text(page, '.save-notice')).toBe('Сохранено: таблица.metadata.qvd');
    expect(await text(page, '.topbar .file-name')).toBe('таблица.metadata.qvd');
    expect(await text(page, '.topbar .file-path')).toBe(destination);
    expect((await readFile(path)).equals(before)).toBe(true);
    const saved = await readFile(destination);
    expect(saved.subarray(0, saved.indexOf(0)).toString('utf8')).toContain('<TableName>Копия</TableName>');
    // The rows on screen stay as they were.
    await page.getByRole('tab', { name: 'Данные', exact: true }).click();
    expect(await text(page, '.page-range')).toMatch(/^1–250/);
  });
});

describe('the catalogue', () => {
  const APP_ID = '0f0e6a0c-1d2b-4c3d-9e8f-a1b2c3d4e5f6';
  const SERVER_DOC = `https://qlik.example.com/sense/app/${APP_ID}`;
  const DESKTOP_DOC = 'C:\\Apps\\HR Report.qvf';
  const daysAgo = (days: number) => new Date(Date.now() - days * 86_400_000).toISOString().replace('T', ' ').slice(0, 19);
  let root: string;

  // A tree with two files of one name, a file without creator or time, a
  // desktop producer, and a damaged file.
  async function writeTree(): Promise<string> {
    const dir = await mkdtemp(join(scratch, 'каталог-'));
    const table = (name: string, fields: string[], over: Partial<TestTable>): TestTable => ({
      name,
      rows: 2,
      fields: fields.map((f) => ({ name: f, symbols: [{ int: 1 }, { int: 2 }], index: (r: number) => r % 2 })),
      ...over,
    });
    await mkdir(join(dir, 'sales', '2024'), { recursive: true });
    await mkdir(join(dir, 'sales', '2023'), { recursive: true });
    await mkdir(join(dir, 'hr'), { recursive: true });
    await writeQvd(join(dir, 'sales', '2024', 'orders.qvd'), table('Orders', ['Id', 'Клиент'], { creatorDoc: SERVER_DOC, createUtcTime: daysAgo(2) }));
    await writeQvd(join(dir, 'sales', '2023', 'Orders.QVD'), table('Orders', ['Id', 'Клиент'], { creatorDoc: APP_ID, createUtcTime: daysAgo(400) }));
    await writeQvd(join(dir, 'stock.qvd'), table('Остатки', ['Остаток'], { creatorDoc: null, createUtcTime: null }));
    await writeQvd(join(dir, 'hr', 'people.qvd'), table('People', ['Имя'], { creatorDoc: DESKTOP_DOC, createUtcTime: daysAgo(120) }));
    await writeFile(join(dir, 'broken.qvd'), 'не QVD');
    return dir;
  }

  async function scanTree(): Promise<Page> {
    root = await writeTree();
    const page = await openApp();
    await page.evaluate(() => localStorage.clear());
    host.answerDialogs(root);
    await page.getByRole('button', { name: 'Выбрать папку' }).click();
    await page.locator('.catalog-panel').waitFor();
    return page;
  }

  const rowNames = (page: Page) => page.locator('.catalog-qvd-row .catalog-cell-name strong').allTextContents();

  // From the smallest window to a common one, no text of a row is cut.
  async function expectRowsWhole(page: Page, widths = [900, 980, 1024, 1100, 1280]) {
    const original = page.viewportSize();
    for (const width of widths) {
      await page.setViewportSize({ width, height: 700 });
      expect.soft(await cutTexts(page, '.catalog-qvd-row'), `texts cut in the rows at ${width} px`).toEqual([]);
    }
    if (original) await page.setViewportSize(original);
  }

  const chip = (page: Page, label: string) => page.locator('.catalog-filter-chips button', { hasText: label });

  it('scans a folder into the inventory: totals, quality chips, search and the selection for the map', async () => {
    const page = await scanTree();
    expect(host.invokes.map((c) => c.command)).toEqual(['scan_qvd_folder']);
    expect(await text(page, '.catalog-title h2')).toBe(root.split('/').at(-1));
    expect(await page.locator('.catalog-nav button').allTextContents()).toEqual(['QVD4', 'Приложения3', 'Папки4', 'Карта связей']);
    expect(await page.locator('.file-stats dd').allTextContents()).toEqual(['4', '3', '4', '1']);
    expect(await page.locator('.catalog-summary-card strong').allTextContents()).toEqual(['4', '8', expect.stringMatching(/КБ$/), '3', '4']);
    expect(await text(page, '.catalog-issues summary')).toBe('Не удалось прочитать 1 файл или папку');
    expect(await text(page, '.workflow-stage')).toBe('1 · Инвентаризация');
    expect(await rowNames(page)).toEqual(['people.qvd', 'Orders.QVD', 'orders.qvd', 'stock.qvd']);
    expect(await page.locator('.catalog-filter-chips .chip-count').allTextContents()).toEqual(['4', '1', '1', '0', '2', '2']);
    await screenshot(page, 'catalog-inventory', SCREEN_SIZES_BETWEEN);
    await expectRowsWhole(page);
    // With the totals, the unreadable files' banner, the stage line, the chips
    // and the selection bar, the list still starts on the smallest screen.
    await page.setViewportSize({ width: 900, height: 600 });
    const firstRowBottom = await page.locator('.catalog-qvd-row').first().evaluate((e) => e.getBoundingClientRect().bottom);
    const frameBottom = await page.locator('.catalog-scroll').evaluate((e) => (e.scrollTop === 0 ? e.getBoundingClientRect().bottom : -1));
    expect(firstRowBottom).toBeLessThanOrEqual(frameBottom);
    await page.setViewportSize({ width: 1280, height: 800 });

    await chip(page, 'Без приложения').click();
    expect(await rowNames(page)).toEqual(['stock.qvd']);
    expect(await page.locator('.catalog-qvd-row .creator-pill').getAttribute('class')).toBe('creator-pill unknown');
    await chip(page, 'Не обновлялись').click();
    expect(await chip(page, 'Не обновлялись').getAttribute('class')).toBe('active warning');
    expect(await rowNames(page)).toEqual(['people.qvd', 'Orders.QVD']);
    await page.getByLabel('Неактуальные старше').selectOption('365');
    expect(await rowNames(page)).toEqual(['Orders.QVD']);

    // A field name finds its files; the totals say how many were found.
    await chip(page, 'Все').click();
    await page.getByLabel('QVD, таблица, поле или приложение').fill('КЛИЕНТ');
    expect(await rowNames(page)).toEqual(['Orders.QVD', 'orders.qvd']);
    expect(await page.locator('.catalog-summary-figure span').first().textContent()).toBe('найдено 2');
    await page.getByLabel('Сортировка').selectOption('created');
    expect(await rowNames(page)).toEqual(['orders.qvd', 'Orders.QVD']);

    // "Выбрать результаты" takes what is listed; the box toggles without opening.
    await page.getByRole('button', { name: 'Выбрать результаты (2)' }).click();
    expect(await text(page, '.qvd-selection-bar strong')).toBe('Выбрано 2 QVD');
    await page.getByRole('button', { name: 'Очистить поиск' }).click();
    expect(await rowNames(page)).toHaveLength(4);
    const stockBox = page.locator('.catalog-qvd-row', { hasText: 'stock.qvd' }).locator('.qvd-selection-checkbox');
    await stockBox.focus();
    await page.keyboard.press('Enter');
    expect(await stockBox.getAttribute('aria-pressed')).toBe('true');
    expect(await text(page, '.qvd-selection-bar strong')).toBe('Выбрано 3 QVD');
    expect(host.invokes.map((c) => c.command)).toEqual(['scan_qvd_folder']);

    // Opening a file from the row and coming back keeps the selection.
    await page.locator('.catalog-qvd-row', { hasText: 'people.qvd' }).click();
    await expect.poll(() => text(page, '.topbar .file-name')).toBe('people.qvd');
    await screenshot(page, 'catalog-opened-file');
    await page.getByRole('button', { name: 'Назад в каталог' }).click();
    await page.locator('.catalog-panel').waitFor();
    expect(await text(page, '.qvd-selection-bar strong')).toBe('Выбрано 3 QVD');
    // ...and the sort it was left with.
    expect(await page.getByLabel('Сортировка').inputValue()).toBe('created');

    // Narrow windows: the actions keep clear of the search box, beside it or
    // under it, and neither the list nor the page scrolls sideways.
    await page.setViewportSize({ width: 960, height: 700 });
    try {
      const boxOf = (selector: string) => page.locator(selector).evaluate((e) => e.getBoundingClientRect().toJSON() as DOMRect);
      const [actions, search] = [await boxOf('.catalog-actions'), await boxOf('.catalog-search')];
      expect(actions.left >= search.right || actions.top >= search.bottom, JSON.stringify({ actions, search })).toBe(true);
      expect(await page.locator('.catalog-qvd-list').evaluate((e) => e.scrollWidth <= e.clientWidth)).toBe(true);
      expect(await page.evaluate(() => document.scrollingElement!.scrollHeight <= window.innerHeight)).toBe(true);
      await screenshot(page, 'catalog-inventory-960');
    } finally {
      await page.setViewportSize({ width: 1280, height: 800 });
    }

    // A refresh drops a deleted file from the selection.
    await rm(join(root, 'stock.qvd'));
    await page.getByRole('button', { name: 'Обновить' }).click();
    await expect.poll(() => rowNames(page)).toHaveLength(3);
    expect(await text(page, '.qvd-selection-bar strong')).toBe('Выбрано 2 QVD');
    await page.getByRole('button', { name: 'Снять выбор' }).click();
    expect(await text(page, '.qvd-selection-bar strong')).toBe('Выборка для анализа связей');
  });

  it('catalogues the sample folder: its damaged file under the unreadable ones, its producers by name', async (ctx) => {
    if (!existsSync(SAMPLES_DIR)) ctx.skip(`no QVD samples at ${SAMPLES_DIR}`);
    const page = await openApp();
    host.answerDialogs(SAMPLES_DIR);
    await page.getByRole('button', { name: 'Выбрать папку' }).click();
    await page.locator('.catalog-panel').waitFor();
    expect(await rowNames(page)).toEqual(['internet-sales.qvd', 'orders.qvd', 'products-small.qvd', 'products.qvd']);
    await page.locator('.catalog-issues summary').click();
    expect(await text(page, '.catalog-issues li strong')).toBe(join(SAMPLES_DIR, 'damaged.qvd'));
    expect(await text(page, '.catalog-issues li span')).toMatch(/^Некорректный XML-заголовок QVD: /);
    // A desktop app is named by its file, a server app by the start of its App ID.
    expect(await page.locator('.catalog-qvd-row .creator-pill').allTextContents()).toEqual(['6e0f94c1…', 'TestSQL', 'TestSQL', '6e0f94c1…']);
    await screenshot(page, 'catalog-samples', SCREEN_SIZES_BETWEEN);
    // In a narrower window the table name InternetSales_Fact is shortened,
    // with its whole name on hover (as the layout check above makes sure).
    await expectRowsWhole(page, [1024, 1100, 1280]);
  });

  it('draws only the rows of a long inventory near the view, and the last one once scrolled to', async () => {
    const dir = await mkdtemp(join(scratch, 'длинный-'));
    const header = (i: number) => `<QvdTableHeader><TableName>T${i}</TableName><NoOfRecords>0</NoOfRecords></QvdTableHeader>`;
    await Promise.all(
      Array.from({ length: 300 }, (_, i) =>
        writeFile(join(dir, `f${String(i).padStart(3, '0')}.qvd`), Buffer.concat([Buffer.from(header(i)), Buffer.from([0])])),
      ),
    );
    const page = await openApp();
    host.answerDialogs(dir);
    await page.getByRole('button', { name: 'Выбрать папку' }).click();
    await page.locator('.catalog-qvd-row').first().waitFor();
    expect(await page.locator('.catalog-qvd-row').count()).toBeLessThan(60);
    await page.locator('.catalog-scroll').evaluate((e) => e.scrollTo(0, e.scrollHeight));
    const last = page.locator('.catalog-qvd-row', { hasText: 'f299.qvd' });
    await last.waitFor();
    expect(await last.isVisible()).toBe(true);
    expect(await page.locator('.catalog-qvd-row').count()).toBeLessThan(60);
    expect(await page.locator('.catalog-qvd-row', { hasText: 'f000.qvd' }).count()).toBe(0);
  });

  // From the scan's answer reaching the page to the painted inventory, for
  // a folder of 500 files, beside the core's scan time. Figures to watch.
  it('times a folder of 500 files from the scan to the painted inventory', async () => {
    const dir = await mkdtemp(join(scratch, 'пятьсот-'));
    const header = (i: number) => `<QvdTableHeader><TableName>T${i}</TableName><NoOfRecords>0</NoOfRecords></QvdTableHeader>`;
    await Promise.all(
      Array.from({ length: 500 }, (_, i) =>
        writeFile(join(dir, `f${String(i).padStart(3, '0')}.qvd`), Buffer.concat([Buffer.from(header(i)), Buffer.from([0])])),
      ),
    );
    const page = await openAppPaintingOnCpu();
    await page.evaluate(() => {
      const w = window as unknown as { __dravoTestInvoke: (...a: unknown[]) => Promise<unknown>; __scanAnswered: number; __painted: Promise<number> };
      const invoke = w.__dravoTestInvoke;
      w.__dravoTestInvoke = async (...a: unknown[]) => {
        const answer = await invoke(...a);
        if (a[0] === 'scan_qvd_folder') {
          w.__scanAnswered = performance.now();
          w.__painted = new Promise((resolve) => {
            const check = () => (document.querySelector('.catalog-qvd-row') ? requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0)) : setTimeout(check, 1));
            check();
          });
        }
        return answer;
      };
    });
    host.answerDialogs(dir);
    await page.getByRole('button', { name: 'Выбрать папку' }).click();
    await page.locator('.catalog-qvd-row').first().waitFor({ timeout: 30_000 });
    const inventoryMs = await page.evaluate(async () => {
      const w = window as unknown as { __scanAnswered: number; __painted: Promise<number> };
      return Math.round((await w.__painted) - w.__scanAnswered);
    });
    const scan = host.invokes.find((c) => c.command === 'scan_qvd_folder')!;
    const report = { files: 500, scanCoreMs: Math.round(scan.coreMs ?? 0), scanEndToPaintedMs: inventoryMs };
    await writeFile(join(ARTIFACTS_DIR, 'inventory-500.json'), JSON.stringify(report, null, 2));
    console.log(`folder of 500 files (goal: painted within 300 ms of the scan's end): ${JSON.stringify(report)}`);
    expect(await page.locator('.catalog-qvd-row').count()).toBeGreaterThan(0);
  }, 60_000);

  it('groups producers and folders, names applications, builds their links and hands groups to the map', async () => {
    const page = await scanTree();
    host.answerCommand('open_external_url', { ok: null });
    await page.locator('.catalog-nav button', { hasText: 'Приложения' }).click();
    const titles = () => page.locator('.application-card .application-title h3').allTextContents();
    await expect.poll(() => page.locator('.application-card').count()).toBe(4);

    // The app link and the bare App ID are two groups; one friendly-name row
    // written in another letter case and in braces names both.
    await page.getByRole('button', { name: '+ Добавить соответствие' }).click();
    await page.getByLabel('Ссылка или App ID').fill(`{${APP_ID.toUpperCase()}}`);
    await page.getByLabel('Наименование').fill('Продажи · витрина');
    expect(await text(page, '.application-alias-match strong')).toBe('2 QVD');
    await expect.poll(() => page.evaluate(() => localStorage.getItem('dravo.applicationAliases'))).toContain('Продажи · витрина');
    expect((await titles()).sort()).toEqual(['HR Report', 'Продажи · витрина', 'Продажи · витрина', 'Создавшее приложение не записано'].sort());

    await page.getByLabel('Qlik URL').fill('qlik.example.com/hub');
    await page.locator('.application-card', { hasText: APP_ID }).first().getByRole('button', { name: 'Открыть приложение в Qlik' }).click();
    await expect.poll(() => host.invokes.at(-1)?.command).toBe('open_external_url');
    expect(host.invokes.at(-1)!.args).toEqual({ url: `https://qlik.example.com/sense/app/${APP_ID}` });
    await screenshot(page, 'catalog-applications', SCREEN_SIZES_BETWEEN);

    // The folders view: one card per folder with files; a folder's links go to the map.
    await page.locator('.catalog-nav button', { hasText: 'Папки' }).click();
    await expect.poll(() => page.locator('.folder-group').count()).toBe(4);
    await screenshot(page, 'catalog-folders', SCREEN_SIZES_BETWEEN);
    await page.locator('.folder-group', { hasText: 'sales/2024' }).getByRole('button', { name: 'Показать связи папки' }).click();
    await page.locator('.map-selection-scope').waitFor();
    expect(await text(page, '.workflow-stage')).toBe('4 · Анализ связей');
    expect(await page.locator('.architecture-node.app').count()).toBe(1);
    expect(await page.locator('.architecture-node.app .architecture-node-label').allTextContents()).toEqual(['Продажи · витрина']);
    await page.locator('.architecture-node.folder').click();
    expect(await text(page, '.architecture-inline-detail .architecture-qvd-list')).toContain('orders.qvd');
    await screenshot(page, 'catalog-map-selection', SCREEN_SIZES_BETWEEN);

    await page.getByRole('button', { name: 'Показать весь каталог' }).click();
    await expect.poll(() => page.locator('.architecture-node.app').count()).toBe(4);
    expect(await page.locator('.map-selection-scope').count()).toBe(0);
    expect(await page.locator('.architecture-edge').count()).toBe(4);
    await screenshot(page, 'catalog-map', SCREEN_SIZES_BETWEEN);
  });
});
