// The real window: build/dravo driven through WebKitWebDriver under a
// virtual display. The page, its content security policy and the bridge
// to the core are the ones users get.

import { execFileSync, spawn, spawnSync, type ChildProcess, type StdioOptions } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { link, mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { availableParallelism, tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { Builder, By, Key, type WebDriver } from 'selenium-webdriver';
import { CliBridge } from './cliBridge';
import { writeQvd } from './qvdWriter';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';

const REPO_DIR = resolve(fileURLToPath(new URL('..', import.meta.url)), '..');
const APP_PATH = process.env.DRAVO_APP ?? join(REPO_DIR, 'build', 'dravo');
const CLI_PATH = process.env.DRAVO_CLI ?? join(REPO_DIR, 'build', 'dravo-cli');
const DRIVER = '/usr/bin/WebKitWebDriver';
const ARTIFACTS_DIR = join(REPO_DIR, 'build', 'artifacts');
const DRAG_SOURCE = join(REPO_DIR, 'build', 'dravo_drag_source');
const CLOSE_REQUEST = join(REPO_DIR, 'build', 'dravo_close_request');
const XDOTOOL = '/usr/bin/xdotool';
const XWININFO = '/usr/bin/xwininfo';

const missing = [
  !existsSync(APP_PATH) && `${APP_PATH} (make build)`,
  !existsSync(DRIVER) && `${DRIVER} (package webkit2gtk-driver)`,
  !process.env.DISPLAY && 'a display (run under xvfb-run)',
].filter(Boolean);

// Whether the window paints on the processor: without a render node, unless
// the environment chose.
const chosenPainting = process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING;
const PAINTS_ON_CPU =
  chosenPainting !== undefined
    ? chosenPainting !== '0'
    : !(existsSync('/dev/dri') && readdirSync('/dev/dri').some((name) => name.startsWith('renderD')));

// The driver chooses the scrollbars of every window it starts, overlay
// ones unless told otherwise; told, they are the ones the window takes by
// itself when started from a desktop.
const browserOptions = (args: string[]) => ({ binary: APP_PATH, args, useOverlayScrollbars: !PAINTS_ON_CPU });

// A minimal QVD: a header naming the table, its NUL byte, no data.
const qvd = (table: string) => Buffer.concat([Buffer.from(`<QvdTableHeader><TableName>${table}</TableName></QvdTableHeader>`), Buffer.from([0])]);

// A bus address where no bus listens.
const NO_BUS = 'unix:path=/nonexistent/dravo-test-bus';

async function freePort(): Promise<number> {
  return new Promise((done, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      server.close(() => done(typeof address === 'object' && address ? address.port : 0));
    });
  });
}

async function waitForPort(port: number, ms: number) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    try {
      const r = await fetch(`http://127.0.0.1:${port}/status`);
      if (r.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`WebKitWebDriver did not start on port ${port}`);
}

// Runs an async function in the page; `done` is the last script argument.
async function inPage<T>(driver: WebDriver, body: string, ...args: unknown[]): Promise<T> {
  return driver.executeAsyncScript(`const done = arguments[arguments.length - 1]; (async () => { ${body} })().then(done, (e) => done({ thrown: String(e) }));`, ...args);
}

// Polls `probe` until it gives a value, failing with `what` after `ms`.
async function waitFor<T>(probe: () => T | undefined, ms: number, what: string): Promise<T> {
  for (const until = Date.now() + ms; Date.now() < until; await new Promise((r) => setTimeout(r, 100))) {
    const value = probe();
    if (value !== undefined) return value;
  }
  throw new Error(what);
}

// The visible top-level windows whose title matches `pattern`.
const windowsNamed = (pattern: string) =>
  spawnSync(XDOTOOL, ['search', '--onlyvisible', '--name', pattern], { encoding: 'utf8' }).stdout.split('\n').filter(Boolean);

// The main window, whose title ends in what it shows, and its message boxes.
const dravoWindows = () => windowsNamed('(^| — )Dravo$');

// The newest web process under `ancestorPid` (the driver, or a window
// started directly): the one of the window just started.
const newestWebProcess = (ancestorPid: number): string | null => {
  const stat = (pid: string) => {
    const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return { parent: Number(fields[1]), started: Number(fields[19]) };
  };
  const descends = (pid: string) => {
    for (let at = Number(pid), depth = 0; at > 1 && depth < 8; depth += 1) {
      if (at === ancestorPid) return true;
      at = stat(String(at)).parent;
    }
    return false;
  };
  let newest: { pid: string; started: number } | null = null;
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('WebKitWebProcess') || !descends(pid)) continue;
      const { started } = stat(pid);
      if (!newest || started > newest.started) newest = { pid, started };
    } catch {
      // Ended while it was read.
    }
  }
  return newest?.pid ?? null;
};

const webProcessEnvironment = (ancestorPid: number): string[] => {
  const pid = newestWebProcess(ancestorPid);
  expect(pid).not.toBeNull();
  return readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
};

describe.skipIf(missing.length > 0)('the desktop window', () => {
  let driverProcess: ChildProcess;
  let driver: WebDriver;
  let scratch: string;

  beforeAll(async () => {
    scratch = await mkdtemp(join(tmpdir(), 'dravo-window-'));
    const port = await freePort();
    // No session bus: this window is on its own, as any start without one.
    driverProcess = spawn(DRIVER, [`--port=${port}`], {
      stdio: 'ignore',
      env: { ...process.env, DRAVO_AUTOMATION: '1', DBUS_SESSION_BUS_ADDRESS: NO_BUS },
    });
    await waitForPort(port, 10_000);
    driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({ browserName: 'dravo', 'webkitgtk:browserOptions': browserOptions([]) })
      .build();
    await driver.manage().setTimeouts({ pageLoad: 10_000, script: 10_000 });
  }, 30_000);

  afterAll(async () => {
    await driver?.quit().catch(() => undefined);
    driverProcess?.kill();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  // Drags `path` from a small program of our own, right of the 1280-pixel-wide
  // window, onto the window with the real pointer, then waits for `dropped`:
  // the source must live until the window has taken the dropped data. Gives
  // the drop overlay's class while the drag hovered.
  async function dragOntoWindow(path: string, dropped: () => Promise<unknown>): Promise<string> {
    const source = spawn(DRAG_SOURCE, [pathToFileURL(path).href, '1300'], { stdio: 'ignore' });
    try {
      await driver.sleep(1000);
      const pointer = (...args: (string | number)[]) => execFileSync(XDOTOOL, args.map(String));
      pointer('mousemove', 1350, 50);
      await driver.sleep(150);
      pointer('mousedown', 1);
      for (let step = 1; step <= 20; step += 1) {
        pointer('mousemove', 1350 - step * 35, 50 + step * 17);
        await driver.sleep(40);
      }
      await driver.sleep(400);
      const during = await driver.executeScript<string>("return document.querySelector('.drop-overlay')?.className ?? ''");
      pointer('mouseup', 1);
      await dropped();
      return during;
    } finally {
      source.kill();
    }
  }

  it('opens its one window at 1280 × 800, no smaller than 900 × 600, on the embedded page', async () => {
    expect(await driver.getCurrentUrl()).toBe('dravo://app/index.html');
    expect(await driver.getTitle()).toBe('Dravo');
    const rect = await driver.manage().window().getRect();
    expect([rect.width, rect.height]).toEqual([1280, 800]);
    await driver.manage().window().setRect({ width: 700, height: 500 });
    const small = await driver.manage().window().getRect();
    expect([small.width, small.height]).toEqual([900, 600]);
    await driver.manage().window().setRect({ width: 1280, height: 800 });
    const heading = await driver.findElement(By.css('.empty-state h1, .empty-state h2'));
    expect(await heading.getText()).toBe('Откройте QVD или целую папку');
    await mkdir(ARTIFACTS_DIR, { recursive: true });
    await driver.sleep(500);
    await writeFile(join(ARTIFACTS_DIR, 'window.png'), Buffer.from(await driver.takeScreenshot(), 'base64'));
  });

  it('keeps the page under its content security policy', async () => {
    const result = await inPage<Record<string, unknown>>(
      driver,
      `const styled = getComputedStyle(document.body).fontFamily;
       const typeface = (await document.fonts.load('16px "Inter Variable"', 'Данные Data')).map((f) => f.family + ' ' + f.status).join();
       let network = 'refused';
       try { await fetch('https://example.com/'); network = 'reached'; } catch {}
       let inline = 'blocked';
       const s = document.createElement('script');
       s.textContent = 'window.__inlineRan = true';
       document.head.appendChild(s);
       if (window.__inlineRan) inline = 'ran';
       return { styled, typeface, network, inline };`,
    );
    expect(result.styled).toMatch(/Inter/);
    // The typeface comes from the page's own resources, under the same policy.
    expect(result.typeface).toBe('Inter Variable loaded,Inter Variable loaded');
    expect(result.network).toBe('refused');
    expect(result.inline).toBe('blocked');
  });

  it('carries commands to the core and answers with results and messages', async () => {
    const path = join(scratch, 'Продажи 2024.qvd');
    await writeFile(path, qvd('Sales'));
    const result = await inPage<Record<string, unknown>>(
      driver,
      `const host = window.__DRAVO_HOST__;
       const opened = await host.invoke('open_qvd', { path: arguments[0] });
       let bad = null;
       try { await host.invoke('get_rows', { offset: 0, limit: 250.5, fieldIndices: [] }); } catch (e) { bad = e; }
       const closed = await host.invoke('close_qvd', {});
       return { table: opened.tableName, file: opened.fileName, bad, closed };`,
      path,
    );
    expect(result).toEqual({
      table: 'Sales',
      file: 'Продажи 2024.qvd',
      bad: 'invalid args `limit` for command `get_rows`: invalid type: floating point `250.5`, expected u64',
      closed: null,
    });
  });

  // Answers of 128 KiB and more travel as a one-time response of the scheme.
  it('carries a large answer whole, and serves no answer it was not given', async () => {
    const path = join(scratch, 'long.qvd');
    const comment = 'Длинный комментарий — ✓ '.repeat(8_000);
    const header = `<QvdTableHeader><TableName>Long</TableName><Comment>${comment}</Comment></QvdTableHeader>`;
    await writeFile(path, Buffer.concat([Buffer.from(header), Buffer.from([0])]));
    const result = await inPage<Record<string, unknown>>(
      driver,
      `const host = window.__DRAVO_HOST__;
       const opened = await host.invoke('open_qvd', { path: arguments[0] });
       const raw = await host.invoke('get_raw_header', {});
       let unknown;
       try { unknown = (await fetch('dravo://app/answer/00000000-0000-4000-8000-000000000000')).status; } catch (e) { unknown = 'refused'; }
       await host.invoke('close_qvd', {});
       return { table: opened.tableName, sameHeader: opened.rawHeader === arguments[1] && raw === arguments[1], unknown };`,
      path,
      header,
    );
    expect(result).toEqual({ table: 'Long', sameHeader: true, unknown: 'refused' });
  });

  // Every frame of the page reaches the message channel; only the main
  // frame's calls are carried to the core.
  it("refuses a call from a frame inside the page", async () => {
    const call = `const done = arguments[arguments.length - 1];
      window.webkit.messageHandlers.dravo
        .postMessage(JSON.stringify({ kind: 'invoke', command: 'close_qvd', args: {} }))
        .then((answer) => done(answer), (e) => done('rejected: ' + e));`;
    await driver.executeScript("const f = document.createElement('iframe'); f.id = 'probe-frame'; document.body.appendChild(f);");
    try {
      await driver.switchTo().frame(await driver.findElement(By.id('probe-frame')));
      const answer = await driver.executeAsyncScript<string>(call);
      expect(JSON.parse(answer)).toEqual({ err: 'calls are accepted only from the main frame of the application\'s page' });
    } finally {
      await driver.switchTo().defaultContent();
      await driver.executeScript("document.getElementById('probe-frame')?.remove()");
    }
    // The page's own host still reaches the core.
    expect(await inPage(driver, "return await window.__DRAVO_HOST__.invoke('close_qvd', {});")).toBeNull();
  });

  it.skipIf(!existsSync(DRAG_SOURCE) || !existsSync(XDOTOOL))(
    "opens a file dragged from another program and dropped on the window",
    async () => {
      const path = join(scratch, 'Перетащи меня.qvd');
      await writeFile(path, qvd('Dropped'));
      const during = await dragOntoWindow(path, async () => {
        await driver.wait(async () => (await driver.getCurrentUrl()) === 'dravo://app/index.html', 2000);
        await driver.wait(
          async () =>
            (await driver.executeScript<string>("return document.querySelector('.topbar')?.textContent ?? ''")).includes(
              'Перетащи меня.qvd',
            ),
          5000,
        );
      });
      expect(during).toContain('dragging');
      await writeFile(join(ARTIFACTS_DIR, 'window-dropped.png'), Buffer.from(await driver.takeScreenshot(), 'base64'));
      await inPage(driver, "await window.__DRAVO_HOST__.invoke('close_qvd', {});");
    },
  );

  it.skipIf(!existsSync(XDOTOOL))('answers the open dialog with the native file chooser', async () => {
    // xdotool types through the keyboard map and can drop letters outside
    // it on a busy machine, so the typed name stays ASCII; non-ASCII paths
    // through the bridge are covered by the drop test.
    const path = join(scratch, 'chosen file.qvd');
    await writeFile(path, qvd('Chosen'));
    const key = (...args: (string | number)[]) => execFileSync(XDOTOOL, args.map(String));
    const chosen = () => driver.executeScript('return window.__chosen') as Promise<{ v: unknown } | null>;
    const answered = async () => (await chosen()) != null;
    // The chooser takes a typed path in its location entry (Ctrl+L); Enter
    // accepts it. The first chooser of a process builds its widgets after
    // it is mapped, and keys typed before that are lost; on a busy machine
    // a letter can drop too, and the chooser answers the path it got. Such
    // a try is made again with a new chooser. A chooser is closed whatever
    // happens: one left open would take the keys of later tests.
    let answer: { v: unknown } | null = null;
    for (let attempt = 0; attempt < 3 && answer?.v !== path; ++attempt) {
      await driver.executeScript(
        `window.__chosen = undefined;
         window.__DRAVO_HOST__.openDialog({ multiple: false, directory: false,
           filters: [{ name: 'QlikView Data', extensions: ['qvd'] }] }).then((v) => { window.__chosen = { v }; });`,
      );
      const chooser = await waitFor(() => windowsNamed('^Открыть$')[0], 10_000, 'no open chooser');
      try {
        key('windowfocus', '--sync', chooser);
        await driver.sleep(1000);
        key('key', 'ctrl+l');
        await driver.sleep(200);
        key('key', 'ctrl+a');
        key('type', '--delay', 30, path);
        await driver.sleep(300);
        key('key', 'Return');
        await driver.wait(answered, 5_000).catch(() => undefined);
      } finally {
        if (windowsNamed('^Открыть$').includes(chooser)) spawnSync(XDOTOOL, ['key', '--window', chooser, 'Escape']);
      }
      await driver.wait(answered, 5_000);
      answer = await chosen();
    }
    expect(answer).toEqual({ v: path });
  });

  // The save chooser starts in the default path's folder with its name typed
  // in, so Return alone accepts it; Escape cancels either chooser.
  it.skipIf(!existsSync(XDOTOOL)).each([
    { dialog: 'save', title: 'Сохранить как', key: 'Return', answer: 'default' },
    { dialog: 'save', title: 'Сохранить как', key: 'Escape', answer: null },
    { dialog: 'folder', title: 'Выберите папку с QVD', key: 'Escape', answer: null },
  ])('answers the $dialog chooser: $key gives $answer', async ({ dialog, title, key, answer }) => {
    const defaultPath = join(scratch, 'report.metadata.qvd');
    await driver.executeScript(
      `const [dialog, defaultPath] = arguments;
       window.__chosen = undefined;
       const host = window.__DRAVO_HOST__;
       const filters = [{ name: 'QlikView Data', extensions: ['qvd'] }];
       (dialog === 'save'
         ? host.saveDialog({ defaultPath, filters })
         : host.openDialog({ multiple: false, directory: true, title: 'Выберите папку с QVD' })
       ).then((v) => { window.__chosen = { v }; });`,
      dialog,
      defaultPath,
    );
    const chooser = await waitFor(() => windowsNamed(`^${title}$`)[0], 10_000, `no ${dialog} chooser`);
    try {
      execFileSync(XDOTOOL, ['windowfocus', '--sync', chooser]);
      await driver.sleep(300);
      execFileSync(XDOTOOL, ['key', key]);
      await driver.wait(async () => (await driver.executeScript('return window.__chosen')) != null, 15_000);
    } finally {
      if (windowsNamed(`^${title}$`).includes(chooser)) spawnSync(XDOTOOL, ['key', '--window', chooser, 'Escape']);
    }
    expect(await driver.executeScript('return window.__chosen')).toEqual({ v: answer === 'default' ? defaultPath : answer });
  });

  // The call starts from a timer so the script call itself returns at once,
  // and no WebDriver command goes out while the box is up: WebDriver would
  // refuse it as "unexpected alert open". The page keeps its answer in a
  // global that is read once the box is gone.
  it.skipIf(!existsSync(XDOTOOL)).each([
    { call: 'confirm', key: 'Return', answer: true },
    { call: 'confirm', key: 'Escape', answer: false },
    { call: 'alert', key: 'Return', answer: 'returned' },
    { call: 'alert', key: 'Escape', answer: 'returned' },
  ])("answers the page's $call with a native message box: $key gives $answer", async ({ call, key, answer }) => {
    const before = dravoWindows();
    await driver.executeScript(
      `const [call, text] = arguments;
       window.__answer = 'waiting';
       setTimeout(() => { window.__answer = call === 'confirm' ? window.confirm(text) : (window.alert(text), 'returned'); });`,
      call,
      'Закрыть файл и потерять несохранённые изменения?',
    );
    const box = await waitFor(() => dravoWindows().find((id) => !before.includes(id)), 5000, `no message box for ${call}`);
    try {
      execFileSync(XDOTOOL, ['windowfocus', '--sync', box]);
      execFileSync(XDOTOOL, ['key', key]);
      await waitFor(() => (dravoWindows().includes(box) ? undefined : true), 3000, `the box stayed open after ${key}`);
    } finally {
      // A box left open would block the page for the tests that follow.
      if (dravoWindows().includes(box)) spawnSync(XDOTOOL, ['key', '--window', box, 'Escape']);
    }
    await driver.wait(async () => (await driver.executeScript('return window.__answer')) !== 'waiting', 3000);
    expect(await driver.executeScript('return window.__answer')).toBe(answer);
  });

  it('delivers scan progress events to the page', async () => {
    const folder = join(scratch, 'tree');
    await mkdir(join(folder, 'sub'), { recursive: true });
    await writeFile(join(folder, 'sub', 'a.qvd'), qvd('A'));
    const result = await inPage<{ stages: string[]; ids: string[]; qvds: number }>(
      driver,
      `const host = window.__DRAVO_HOST__;
       const events = [];
       const stop = await host.listen('catalog-scan-progress', (e) => events.push(e.payload));
       const catalog = await host.invoke('scan_qvd_folder', { path: arguments[0], scanId: 'window-test' });
       await new Promise((r) => setTimeout(r, 200));
       await stop();
       return { stages: events.map((p) => p.stage), ids: [...new Set(events.map((p) => p.scanId))], qvds: catalog.qvds.length };`,
      folder,
    );
    expect(result.qvds).toBe(1);
    expect(result.ids).toEqual(['window-test']);
    expect(result.stages[0]).toBe('discovering');
    expect(result.stages.at(-1)).toBe('done');
  });

  it.skipIf(!existsSync(DRAG_SOURCE) || !existsSync(XDOTOOL))(
    'scans a folder dropped on the window into its catalogue, down to the link map',
    async () => {
      const folder = join(scratch, 'Каталог');
      await mkdir(join(folder, 'Продажи'), { recursive: true });
      await writeFile(join(folder, 'Продажи', 'orders.qvd'), qvd('Orders'));
      await writeFile(join(folder, 'stock.qvd'), qvd('Stock'));
      const rows = () => driver.executeScript<number>("return document.querySelectorAll('.catalog-qvd-row').length");
      await dragOntoWindow(folder, () => driver.wait(async () => (await rows()) === 2, 10_000));
      expect(await driver.executeScript<string>("return document.querySelector('.catalog-title h2').textContent")).toBe('Каталог');
      await writeFile(join(ARTIFACTS_DIR, 'window-catalog.png'), Buffer.from(await driver.takeScreenshot(), 'base64'));

      // Clicks go through the page: the automation session treats elements
      // of this page as not interactable while the real pointer is elsewhere.
      const click = (selector: string) =>
        driver.executeScript(`document.querySelector(arguments[0]).dispatchEvent(new MouseEvent('click', { bubbles: true }))`, selector);
      await click('.catalog-nav button:nth-child(4)');
      await driver.wait(
        async () => (await driver.executeScript<number>("return document.querySelectorAll('.architecture-node').length")) === 3,
        5000,
      );
      await click('.architecture-node.folder');
      expect(await driver.executeScript<string>("return document.querySelector('.architecture-inline-detail')?.textContent ?? ''")).toMatch(
        /orders\.qvd|stock\.qvd/,
      );
      await writeFile(join(ARTIFACTS_DIR, 'window-catalog-map.png'), Buffer.from(await driver.takeScreenshot(), 'base64'));
    },
  );
  // From the scan's end (its last progress event) to the painted inventory,
  // for a folder of 500 files dropped on the window, beside the core's own
  // scan of the same folder. Figures to watch.
  it.skipIf(!existsSync(DRAG_SOURCE) || !existsSync(XDOTOOL))(
    "times a folder of 500 files from the scan's end to the painted inventory",
    async () => {
      const folder = join(scratch, 'Пятьсот');
      await mkdir(folder, { recursive: true });
      const header = (i: number) => `<QvdTableHeader><TableName>T${i}</TableName><NoOfRecords>0</NoOfRecords></QvdTableHeader>`;
      await Promise.all(
        Array.from({ length: 500 }, (_, i) =>
          writeFile(join(folder, `f${String(i).padStart(3, '0')}.qvd`), Buffer.concat([Buffer.from(header(i)), Buffer.from([0])])),
        ),
      );
      await driver.executeScript(
        `window.__inventoryPainted = new Promise((resolve) => {
           let ended = 0;
           window.__DRAVO_HOST__.listen('catalog-scan-progress', (e) => { if (e.payload.stage === 'done') ended = performance.now(); });
           const observer = new MutationObserver(() => {
             const drawn = [...document.querySelectorAll('.catalog-qvd-row')].some((row) => row.textContent.includes('f000.qvd'));
             if (!ended || !drawn) return;
             observer.disconnect();
             requestAnimationFrame(() => setTimeout(() => resolve(Math.round(performance.now() - ended)), 0));
           });
           observer.observe(document.body, { childList: true, subtree: true, characterData: true });
         });`,
      );
      await dragOntoWindow(folder, () =>
        driver.wait(async () => (await driver.executeScript<string>("return document.querySelector('.catalog-title h2')?.textContent ?? ''")) === 'Пятьсот', 30_000),
      );
      const paintedMs = await driver.executeAsyncScript<number>('const done = arguments[arguments.length - 1]; window.__inventoryPainted.then(done);');
      const cli = new CliBridge(CLI_PATH);
      const started = performance.now();
      await cli.call('scan_qvd_folder', { path: folder, scanId: 'timing' });
      const scanCoreMs = Math.round(performance.now() - started);
      await cli.close();
      const report = { files: 500, scanCoreMs, scanEndToPaintedMs: paintedMs };
      await writeFile(join(ARTIFACTS_DIR, 'window-inventory-500.json'), JSON.stringify(report, null, 2));
      console.log(`window: folder of 500 files (goal: painted within 300 ms of the scan's end): ${JSON.stringify(report)}`);
      expect(paintedMs).toBeGreaterThan(0);
    },
    60_000,
  );
});

// A session bus of these tests' own, where the first window registers as
// the one instance: no window of another run can take over these starts.
async function startPrivateBus(): Promise<{ address: string; bus: ChildProcess }> {
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise<string>((done, reject) => {
    let text = '';
    bus.stdout!.on('data', (chunk: Buffer) => {
      text += chunk.toString();
      if (text.includes('\n')) done(text.split('\n')[0].trim());
    });
    bus.once('exit', () => reject(new Error('dbus-daemon ended before it gave its address')));
  });
  return { address, bus };
}

const processAlive = (pid: number) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

describe.skipIf(missing.length > 0 || !existsSync(XDOTOOL))('start-up arguments, one window per session, closing', () => {
  let driverProcess: ChildProcess;
  let bus: ChildProcess;
  let busAddress: string;
  let port: number;
  let scratch: string;
  let driver: WebDriver | null = null;

  beforeAll(async () => {
    scratch = await mkdtemp(join(tmpdir(), 'dravo-start-'));
    ({ address: busAddress, bus } = await startPrivateBus());
    port = await freePort();
    driverProcess = spawn(DRIVER, [`--port=${port}`], {
      stdio: 'ignore',
      env: { ...process.env, DRAVO_AUTOMATION: '1', DBUS_SESSION_BUS_ADDRESS: busAddress },
    });
    await waitForPort(port, 10_000);
  }, 30_000);

  afterEach(async () => {
    await driver?.quit().catch(() => undefined);
    driver = null;
    // The window of a session is gone before the next one starts.
    await waitFor(() => (dravoWindows().length === 0 ? true : undefined), 10_000, 'a window outlived its session');
  });

  afterAll(async () => {
    driverProcess?.kill();
    bus?.kill();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  // Starts the window with `args`, as a desktop would, and waits for its page.
  async function start(...args: string[]): Promise<WebDriver> {
    driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({ browserName: 'dravo', 'webkitgtk:browserOptions': browserOptions(args) })
      .build();
    await driver.manage().setTimeouts({ pageLoad: 10_000, script: 10_000 });
    await driver.wait(async () => (await driver!.executeScript<boolean>("return document.querySelector('.app-shell') !== null")), 10_000);
    return driver;
  }
  const textOf = (d: WebDriver, selector: string) =>
    d.executeScript<string>('return document.querySelector(arguments[0])?.textContent ?? ""', selector);
  const click = (d: WebDriver, selector: string) =>
    d.executeScript(`document.querySelector(arguments[0]).dispatchEvent(new MouseEvent('click', { bubbles: true }))`, selector);

  it.each([
    { given: 'a QVD file', arg: 'Аргумент.qvd', selector: '.topbar', shows: 'Аргумент.qvd', title: 'Аргумент.qvd — Dravo' },
    { given: 'a folder', arg: 'Папка', selector: '.catalog-title h2', shows: 'Папка', title: 'Папка — каталог — Dravo' },
    {
      given: 'a missing file',
      arg: 'нет такого.qvd',
      selector: '.error-banner-message',
      shows: 'Не удалось получить сведения о файле',
      title: 'Dravo',
    },
  ])('opens $given named at start-up as if dropped, and the window title names it', async ({ arg, selector, shows, title }) => {
    await mkdir(join(scratch, 'Папка', 'sub'), { recursive: true });
    await writeFile(join(scratch, 'Папка', 'sub', 'a.qvd'), qvd('A'));
    await writeFile(join(scratch, 'Аргумент.qvd'), qvd('Argument'));
    const d = await start(join(scratch, arg));
    await d.wait(async () => (await textOf(d, selector)).includes(shows), 10_000);
    await waitFor(() => (windowsNamed(`^${title}$`).length === 1 ? true : undefined), 5000, `no window titled ${title}`);
    if (arg.endsWith('Аргумент.qvd')) {
      // The load choice follows, as after any open.
      expect(await d.executeScript('return document.querySelector(".drop-overlay.ready") !== null')).toBe(true);
    }
  });

  it('hands a later start over to the running window, which switches to its file', async () => {
    await writeFile(join(scratch, 'Первый.qvd'), qvd('First'));
    await writeFile(join(scratch, 'Второй.qvd'), qvd('Second'));
    const d = await start(join(scratch, 'Первый.qvd'));
    await d.wait(async () => (await textOf(d, '.topbar')).includes('Первый.qvd'), 10_000);
    // A path relative to the later start's own folder.
    const later = spawnSync(APP_PATH, ['Второй.qvd'], {
      cwd: scratch,
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: busAddress, DRAVO_AUTOMATION: '' },
      encoding: 'utf8',
      timeout: 15_000,
    });
    expect(later.status, later.stderr).toBe(0);
    await d.wait(async () => (await textOf(d, '.topbar')).includes('Второй.qvd'), 10_000);
    // The load choice of the new file follows, as after a drop.
    await d.wait(async () => (await textOf(d, '.drop-overlay.ready h2')) === 'Второй.qvd', 5000);
    expect(dravoWindows()).toHaveLength(1);
    // The screenshot is of what was painted; a busy machine paints late.
    await d.sleep(2000);
    await writeFile(join(ARTIFACTS_DIR, 'window-handed-over.png'), Buffer.from(await d.takeScreenshot(), 'base64'));
  });

  // The window as a desktop starts it, with no driver and no session bus,
  // once its web process runs; ended by the caller.
  async function startFromDesktop(env: NodeJS.ProcessEnv, stdio: StdioOptions = 'ignore'): Promise<ChildProcess> {
    const app = spawn(APP_PATH, [], { env: { ...env, DBUS_SESSION_BUS_ADDRESS: NO_BUS, DRAVO_AUTOMATION: '' }, stdio });
    try {
      await waitFor(() => newestWebProcess(app.pid!) ?? undefined, 15_000, 'the window started no web process');
    } catch (error) {
      app.kill();
      throw error;
    }
    return app;
  }

  // Started from a desktop, with no driver choosing its scrollbars.
  it.each([
    { chosen: 'nothing', env: {}, scrollbars: PAINTS_ON_CPU ? '0' : undefined },
    { chosen: 'overlay scrollbars', env: { GTK_OVERLAY_SCROLLING: '1' }, scrollbars: '1' },
  ])('keeps its scrollbars shown when it paints on the processor, with $chosen chosen before', async ({ env, scrollbars }) => {
    const { GTK_OVERLAY_SCROLLING: _, ...inherited } = process.env;
    const app = await startFromDesktop({ ...inherited, ...env });
    try {
      const chosen = webProcessEnvironment(app.pid!).find((entry) => entry.startsWith('GTK_OVERLAY_SCROLLING='));
      expect(chosen?.split('=')[1]).toBe(scrollbars);
    } finally {
      app.kill();
    }
  });

  // Painting on the processor, the grid's scrolling area scrolls with the
  // page rather than as a layer of its own, which the window logs at the
  // debug level; a web engine without that choice would log that it kept
  // the layer.
  it('scrolls overflow areas with the page only when it paints on the processor', async () => {
    // GLib writes debug messages to the standard output.
    const app = await startFromDesktop({ ...process.env, G_MESSAGES_DEBUG: 'dravo' }, ['ignore', 'pipe', 'ignore']);
    let log = '';
    app.stdout!.on('data', (chunk: Buffer) => {
      log += chunk.toString();
    });
    try {
      if (PAINTS_ON_CPU) await waitFor(() => (log.includes('overflow areas') ? log : undefined), 5_000, 'the window logged no choice of scrolling');
      expect(log.includes('overflow areas scroll with the page')).toBe(PAINTS_ON_CPU);
      expect(log).not.toContain('overflow areas keep their own scrolling');
    } finally {
      app.kill();
    }
  });

  it('starts a window of its own with --new-window, beside the running one', async () => {
    await start();
    const other = spawn(APP_PATH, ['--new-window'], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: busAddress, DRAVO_AUTOMATION: '' },
      stdio: 'ignore',
    });
    try {
      await waitFor(() => (dravoWindows().length === 2 ? true : undefined), 15_000, 'no window of its own');
      expect(other.exitCode).toBeNull();
    } finally {
      other.kill();
    }
  });

  it('starts with the folder chooser open when asked', async () => {
    await start('--open-folder');
    const chooser = await waitFor(() => windowsNamed('^Выберите папку с QVD$')[0], 10_000, 'no folder chooser');
    execFileSync(XDOTOOL, ['windowfocus', '--sync', chooser]);
    execFileSync(XDOTOOL, ['key', 'Escape']);
    await waitFor(() => (windowsNamed('^Выберите папку с QVD$').length === 0 ? true : undefined), 5000, 'the chooser stayed');
  });

  // Keys, the clipboard and the cell menu as a person uses them: real key
  // presses and clicks through the driver, the system clipboard read back by
  // pasting into a text field, and no menu of the engine's own appearing.
  it.skipIf(!existsSync(XWININFO))('selects with keys, copies to the system clipboard, and shows only its own cell menu', async () => {
    const path = join(scratch, 'Клавиши.qvd');
    await writeQvd(path, {
      name: 'Keys',
      rows: 600,
      fields: [
        { name: 'Id', symbols: Array.from({ length: 600 }, (_, i) => ({ int: i + 1 })), index: (r) => r },
        { name: 'Город', symbols: ['Москва', 'Казань', 'Омск'].map((text) => ({ text })), index: (r) => r % 3 },
      ],
    });
    const d = await start(path);
    await d.wait(async () => (await d.executeScript<boolean>('return document.querySelector(".drop-overlay.ready") !== null')), 10_000);
    await (await d.findElement(By.xpath("//div[contains(@class, 'drop-overlay')]//button[contains(., 'Загрузить полностью')]"))).click();
    await d.wait(async () => (await textOf(d, '.page-range')).replace(/\u00a0/g, ' ') === '1–250 из 600', 15_000);

    const cell = (row: number, column: number) => d.findElement(By.css(`.grid-row[aria-rowindex="${row}"] .grid-cell[data-column="${column}"]`));
    await (await cell(1, 0)).click();
    await d.actions().keyDown(Key.SHIFT).sendKeys(Key.ARROW_DOWN, Key.ARROW_RIGHT).keyUp(Key.SHIFT).perform();
    await d.actions().keyDown(Key.CONTROL).sendKeys('c').keyUp(Key.CONTROL).perform();
    const pasted = async () => {
      await d.executeScript("const t = document.createElement('textarea'); t.id = 'paste-probe'; document.body.append(t); t.focus();");
      await d.actions().keyDown(Key.CONTROL).sendKeys('v').keyUp(Key.CONTROL).perform();
      await d.sleep(300);
      return d.executeScript<string>("const t = document.getElementById('paste-probe'); const v = t.value; t.remove(); return v;");
    };
    expect(await pasted()).toBe('1\tМосква\n2\tКазань');

    // PgDn and the arrows carry the current cell across pages.
    await (await cell(1, 0)).click();
    await d.actions().sendKeys(Key.PAGE_DOWN).perform();
    await d.wait(async () => (await textOf(d, '.page-range')).replace(/\u00a0/g, ' ') === '251–500 из 600', 10_000);
    await d.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).perform();
    await d.wait(async () => (await textOf(d, '.grid-cell.current')) === 'Омск', 10_000);
    // A pager button leaves the keys with the grid: Ctrl+End after it goes to the last row again.
    await (await d.findElement(By.css('button[aria-label="Первая страница"]'))).click();
    await d.wait(async () => (await textOf(d, '.page-range')).replace(/\u00a0/g, ' ') === '1–250 из 600', 10_000);
    await d.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).perform();
    await d.wait(async () => (await textOf(d, '.grid-cell.current')) === 'Омск', 10_000);

    // Right-clicks with the real pointer (the window stands at the screen's
    // corner): on a cell the page's menu, and no new window, which the
    // engine's menu would be (the first one a window shows creates its
    // window); the same beside the grid. In a text field the engine's menu
    // (copy, paste) opens, which shows the count sees it.
    const windows = () => spawnSync(XWININFO, ['-root', '-children'], { encoding: 'utf8' }).stdout.split('\n').filter((l) => /^\s+0x/.test(l)).length;
    const rightClick = async (selector: string) => {
      const at = await d.executeScript<{ x: number; y: number }>(
        'const b = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) };',
        selector,
      );
      execFileSync(XDOTOOL, ['mousemove', at.x, at.y, 'click', 3].map(String));
      await d.sleep(800);
    };
    const before = windows();
    await rightClick('.grid-row[aria-rowindex="600"] .grid-cell[data-column="1"]');
    await d.wait(async () => (await d.executeScript<boolean>('return document.querySelector(".cell-menu") !== null')), 5000);
    expect(windows()).toBe(before);
    await writeFile(join(ARTIFACTS_DIR, 'window-cell-menu.png'), Buffer.from(await d.takeScreenshot(), 'base64'));
    await (await d.findElement(By.xpath("//button[@role='menuitem'][. = 'Оставить только это значение']"))).click();
    await d.wait(async () => (await textOf(d, '.page-range')).replace(/\u00a0/g, ' ') === '1–200 из 200', 10_000);
    await rightClick('.data-toolbar');
    expect(windows()).toBe(before);
    // The window refuses the engine's menu by itself too: with the page's
    // own handling of the event stopped, a right-click still opens nothing.
    await d.executeScript("window.__stopMenuEvent = (e) => e.stopImmediatePropagation(); window.addEventListener('contextmenu', window.__stopMenuEvent, true);");
    await rightClick('.data-toolbar');
    expect(windows()).toBe(before);
    await d.executeScript("window.removeEventListener('contextmenu', window.__stopMenuEvent, true);");
    await rightClick('input[type="search"]');
    expect(windows()).toBeGreaterThan(before);
    execFileSync(XDOTOOL, ['key', 'Escape']);
    await d.sleep(300);

    // F1 lists the keys; Esc closes the list.
    await d.actions().sendKeys(Key.F1).perform();
    await d.wait(async () => (await textOf(d, '[role="dialog"] h2')) === 'Горячие клавиши', 5000);
    await d.actions().sendKeys(Key.ESCAPE).perform();
    await d.wait(async () => (await d.executeScript<boolean>('return document.querySelector(\'[role="dialog"]\') === null')), 5000);

    // The grid with the window's own scrollbars at both sizes.
    for (const [width, height] of [[900, 600], [1280, 800]]) {
      await d.manage().window().setRect({ width, height });
      await d.sleep(800);
      await writeFile(join(ARTIFACTS_DIR, `window-grid-${width}x${height}.png`), Buffer.from(await d.takeScreenshot(), 'base64'));
    }
  }, 60_000);

  // Without a GPU a blur behind an overlay is worked out afresh for every
  // frame drawn under it, and a rounded clip masks every frame of what
  // scrolls inside it (the grid, the value menu);
  // the window tells the page, which leaves both out.
  it('draws its overlays without a blur and the grid without a rounded clip when it paints without a GPU', async () => {
    const path = join(scratch, 'Без размытия.qvd');
    await writeFile(path, qvd('Plain'));
    const d = await start(path);
    await d.wait(async () => (await d.executeScript<boolean>('return document.querySelector(".drop-overlay.ready") !== null')), 10_000);
    const shown = await d.executeScript<[boolean, string]>(
      `return [document.documentElement.classList.contains('paints-on-cpu'),
               getComputedStyle(document.querySelector('.drop-overlay')).getPropertyValue('backdrop-filter')];`,
    );
    expect(shown).toEqual([PAINTS_ON_CPU, PAINTS_ON_CPU ? 'none' : 'blur(6px)']);
    // On two or three cores it paints with two threads rather than WebKit's
    // one; a count already chosen stands.
    const cores = availableParallelism();
    const threads = process.env.WEBKIT_SKIA_CPU_PAINTING_THREADS ?? (PAINTS_ON_CPU && cores >= 2 && cores < 4 ? '2' : undefined);
    const painting = webProcessEnvironment(driverProcess!.pid!).find((entry) => entry.startsWith('WEBKIT_SKIA_CPU_PAINTING_THREADS='));
    expect(painting?.split('=')[1]).toBe(threads);

    await (await d.findElement(By.xpath("//div[contains(@class, 'drop-overlay')]//button[contains(., 'Загрузить полностью')]"))).click();
    await d.wait(async () => (await d.executeScript<boolean>('return document.querySelector(".data-panel") !== null')), 10_000);
    const corner = await d.executeScript<string>("return getComputedStyle(document.querySelector('.data-panel')).borderTopLeftRadius;");
    expect(corner).toBe(PAINTS_ON_CPU ? '0px' : '10px');
    // The value menu, whose list scrolls inside it, likewise.
    const menuCorner = await d.executeScript<string>(
      `const probe = document.createElement('div');
       probe.className = 'column-filter-menu';
       document.body.append(probe);
       const radius = getComputedStyle(probe).borderTopLeftRadius;
       probe.remove();
       return radius;`,
    );
    expect(menuCorner).toBe(PAINTS_ON_CPU ? '0px' : '10px');
  });

  // The time from a click on "next page" to the painted rows in the real
  // window, beside the host's round trip measured in the page and the core's
  // own time for the same rows through dravo-cli; and the first page after a
  // full load of a freshly opened file, five times over, each from a file
  // handed to the running window: the median of five stands still where a
  // single busy moment of the machine would move one of three. Figures to
  // watch.
  it('times the next page in the window against the core', async () => {
    // Five million rows with a unique id, as the files people page through.
    const path = join(scratch, 'Страницы.qvd');
    const ROWS = 5_000_000;
    await writeQvd(path, {
      name: 'Pages',
      rows: ROWS,
      collectCells: false,
      fields: Array.from({ length: 20 }, (_, f) => ({
        name: `Поле ${f + 1}`,
        symbols: f === 0 ? Array.from({ length: ROWS }, (_, i) => ({ int: i + 1 })) : Array.from({ length: 50 }, (_, i) => (f % 2 ? { int: i * 7 + f } : { text: `значение ${i}·${f}` })),
        index: (r: number) => (f === 0 ? r : (r * 3 + f) % 50),
      })),
    });
    // The same file under five names: each first page is of a document
    // opened afresh, in the window and in the core alike.
    const paths = [path, ...[2, 3, 4, 5].map((n) => join(scratch, `Страницы ${n}.qvd`))];
    for (const other of paths.slice(1)) await link(path, other);
    const d = await start(path);
    // Timed in the page, from the click's event to the frame that paints the
    // first rows: the driver's own work around the click is no part of it.
    const timeFirstPage = async (name: string): Promise<number> => {
      await d.wait(async () => (await textOf(d, '.drop-overlay.ready h2')) === name, 10_000);
      // No rows before the click: the ones the timing waits for are the new file's.
      expect(await d.executeScript<boolean>('return document.querySelector(".grid-row") === null')).toBe(true);
      await d.executeScript(
        `window.__firstPainted = new Promise((resolve) => {
           let clicked = 0;
           document.addEventListener('click', () => { clicked = performance.now(); }, { capture: true, once: true });
           const observer = new MutationObserver(() => {
             if (!clicked || !document.querySelector('.grid-row')) return;
             observer.disconnect();
             requestAnimationFrame(() => setTimeout(() => resolve(Math.round(performance.now() - clicked)), 0));
           });
           observer.observe(document.body, { childList: true, subtree: true });
         });`,
      );
      await (await d.findElement(By.xpath("//div[contains(@class, 'drop-overlay')]//button[contains(., 'Загрузить полностью')]"))).click();
      await d.wait(async () => (await textOf(d, '.page-range')).replace(/\u00a0/g, ' ') === '1–250 из 5 000 000', 15_000);
      return inPage<number>(d, 'return await window.__firstPainted;');
    };
    const firstPages = [await timeFirstPage('Страницы.qvd')];
    // The row numbers' column holds the result's largest number whole in the window's engine too.
    const largestFits = await d.executeScript<boolean>(
      `const number = document.querySelector('.row-numbers .row-number');
       const probe = number.cloneNode();
       probe.textContent = '5\u00a0000\u00a0000';
       number.parentElement.append(probe);
       const fits = probe.scrollWidth <= probe.clientWidth;
       probe.remove();
       return fits;`,
    );
    expect(largestFits).toBe(true);
    for (const other of paths.slice(1)) {
      // Handed over as a later start would: the window opens it and offers its load choice.
      const later = spawnSync(APP_PATH, [other], {
        env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: busAddress, DRAVO_AUTOMATION: '' },
        encoding: 'utf8',
        timeout: 15_000,
      });
      expect(later.status, later.stderr).toBe(0);
      firstPages.push(await timeFirstPage(basename(other)));
    }
    const nextPages: { pageMs: number; hostMs: number }[] = [];
    for (let i = 0; i < 8; i += 1) {
      nextPages.push(
        await inPage(
          d,
          `const host = window.__DRAVO_HOST__;
           const button = document.querySelector('button[aria-label="Следующая страница"]');
           const firstNumber = () => document.querySelector('.grid-row[aria-rowindex]')?.getAttribute('aria-rowindex');
           const before = firstNumber();
           let loadingAt = 0;
           const viewport = document.querySelector('.table-viewport');
           const classes = new MutationObserver(() => { if (!loadingAt && viewport.classList.contains('loading')) loadingAt = performance.now(); });
           classes.observe(viewport, { attributes: true });
           const clicked = performance.now();
           button.click();
           const clickDone = performance.now();
           await new Promise((resolve) => {
             const observer = new MutationObserver(() => { if (firstNumber() !== before) { observer.disconnect(); resolve(); } });
             observer.observe(document.querySelector('.data-grid'), { childList: true, subtree: true, characterData: true });
           });
           const drawnAt = performance.now();
           await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
           classes.disconnect();
           const pageMs = performance.now() - clicked;
           window.__phases = (window.__phases || []).concat([{ click: Math.round(clickDone - clicked), loading: loadingAt ? Math.round(loadingAt - clicked) : null, drawn: Math.round(drawnAt - clicked), painted: Math.round(pageMs) }]);
           while (document.querySelector('.table-viewport.loading')) await new Promise((r) => setTimeout(r, 10));
           const fields = [...Array(20).keys()];
           const asked = performance.now();
           await host.invoke('get_rows', { offset: 250 * (${i} + 1), limit: 250, fieldIndices: fields, compact: true, packed: true });
           return { pageMs: Math.round(pageMs), hostMs: Math.round(performance.now() - asked) };`,
        ),
      );
    }
    // Where each click's time went: the click's own handler, the loading
    // state drawn (null when the page came before the grid showed itself
    // busy), the new rows in the document, and their frame painted.
    const phases = await d.executeScript('return window.__phases');
    // The core alone, on the same file and pages.
    const cli = new CliBridge(CLI_PATH);
    const firstPagesCore: number[] = [];
    for (const opened of paths) {
      await cli.call('open_qvd', { path: opened });
      const loadStarted = performance.now();
      await cli.call('configure_query', { request: { rowLimit: null, valueFilters: [] } });
      await cli.call('get_rows', { offset: 0, limit: 250, fieldIndices: [...Array(20).keys()], compact: true, packed: true });
      firstPagesCore.push(Math.round(performance.now() - loadStarted));
    }
    const coreMs: number[] = [];
    for (let i = 1; i <= 8; i += 1) {
      const started = performance.now();
      await cli.call('get_rows', { offset: 250 * i, limit: 250, fieldIndices: [...Array(20).keys()], compact: true, packed: true });
      coreMs.push(Math.round(performance.now() - started));
    }
    await cli.close();
    const median = (values: number[]) => [...values].sort((a, b) => a - b)[values.length >> 1];
    const report = {
      firstPageAfterFullLoad: { pageMs: median(firstPages), coreMs: median(firstPagesCore), each: firstPages, coreEach: firstPagesCore },
      phases,
      nextPage: { medianPageMs: median(nextPages.map((p) => p.pageMs)), medianHostMs: median(nextPages.map((p) => p.hostMs)), medianCoreMs: median(coreMs), each: nextPages, coreMs },
    };
    await writeFile(join(ARTIFACTS_DIR, 'window-next-page.json'), JSON.stringify(report, null, 2));
    console.log(`window: next page, 250 rows × 20 fields (goal: core + 50 ms), first page after a full load (goal: core + 150 ms): ${JSON.stringify(report)}`);
    expect(nextPages).toHaveLength(8);
    expect(firstPages).toHaveLength(5);
  }, 150_000);

  // The window manager's close: a window with unsaved edits asks the page's
  // question and stays when told so; without edits it closes at once.
  it.skipIf(!existsSync(CLOSE_REQUEST))('asks before closing over unsaved edits, and ends once the page agrees', async () => {
    await writeFile(join(scratch, 'Правка.qvd'), qvd('Edited'));
    const d = await start(join(scratch, 'Правка.qvd'));
    await d.wait(async () => (await d.executeScript<boolean>('return document.querySelector(".drop-overlay.ready") !== null')), 10_000);
    await click(d, '.drop-close');
    await click(d, '.view-tabs button:nth-child(2)');
    await d.wait(async () => (await d.executeScript<boolean>('return document.querySelector(".metadata-panel") !== null')), 5000);
    await d.executeScript(
      `const input = [...document.querySelectorAll('label')].find((l) => l.textContent.includes('Название таблицы')).querySelector('input');
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, 'Изменено');
       input.dispatchEvent(new Event('input', { bubbles: true }));`,
    );
    await d.wait(async () => (await d.executeScript<boolean>('return document.querySelector(".dirty-dot") !== null')), 5000);

    const [main] = dravoWindows();
    const pid = Number(execFileSync(XDOTOOL, ['getwindowpid', main], { encoding: 'utf8' }).trim());
    const closeAndAnswer = async (key: string) => {
      execFileSync(CLOSE_REQUEST, [main]);
      const box = await waitFor(() => dravoWindows().find((id) => id !== main), 5000, 'no question before closing');
      execFileSync(XDOTOOL, ['windowfocus', '--sync', box]);
      execFileSync(XDOTOOL, ['key', key]);
      await waitFor(() => (dravoWindows().includes(box) ? undefined : true), 5000, `the question stayed after ${key}`);
    };
    await closeAndAnswer('Escape');
    await d.sleep(500);
    expect(processAlive(pid)).toBe(true);
    expect(await d.executeScript('return document.querySelector(".dirty-dot") !== null')).toBe(true);

    await closeAndAnswer('Return');
    await waitFor(() => (processAlive(pid) ? undefined : true), 5000, 'the process outlived the agreed close');
  });

  it.skipIf(!existsSync(CLOSE_REQUEST))('closes at once without unsaved edits', async () => {
    await start();
    const [main] = dravoWindows();
    const pid = Number(execFileSync(XDOTOOL, ['getwindowpid', main], { encoding: 'utf8' }).trim());
    execFileSync(CLOSE_REQUEST, [main]);
    await waitFor(() => (processAlive(pid) ? undefined : true), 5000, 'the window did not close');
  });
});

describe.skipIf(!existsSync(APP_PATH))('start-up without a display', () => {
  const withoutDisplay = () => {
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    return env;
  };

  it('fails with status 101 and says why', () => {
    const run = spawnSync(APP_PATH, [], { env: withoutDisplay(), encoding: 'utf8', timeout: 10_000 });
    expect(run.status).toBe(101);
    expect(run.stderr).toContain('failed to run Dravo: cannot open display');
  });

  it.each([
    { arg: '--version', says: /^dravo \d+\.\d+\.\d+\n$/ },
    { arg: '--help', says: /--open-folder[\s\S]*--new-window/ },
  ])('answers $arg and exits 0', ({ arg, says }) => {
    const run = spawnSync(APP_PATH, [arg], { env: withoutDisplay(), encoding: 'utf8', timeout: 10_000 });
    expect(run.status).toBe(0);
    expect(run.stdout).toMatch(says);
  });
});
