// Browser test of the live stream and the page frame around it. On a bare
// page: two tabs of one browser, each with its own stream; a dialog opener
// posted from one tab opens the dialog there only, a domain event
// re-renders the vehicle-list region in both. On a page in the layout with
// the page script: dialogs open every time; with the server stopped a busy
// button is released with the failure notice; after a restart the stream
// comes back. Then the error pages' styles and the icons.
// MOVANTRA_LIVE_E2E_SERVER names the test server executable.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, CHROMIUM_PATH, eventually, scaleTimeouts, scaled, startTestServer } from './harness.mjs';

let server;
let port;
let base;
let context;
let userDataDir;

function startServer() {
  return startTestServer('MOVANTRA_LIVE_E2E_SERVER', ['--port', String(port || 0)]);
}

function stopServer(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.removeAllListeners('exit');
    child.once('exit', () => resolve());
    child.kill('SIGTERM');
  });
}

before(async () => {
  const s = await startServer();
  server = s.child;
  port = s.port;
  base = `http://127.0.0.1:${port}`;
  userDataDir = mkdtempSync(join(tmpdir(), 'movantra-chromium-'));
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: CHROMIUM_ARGS,
  });
  scaleTimeouts(context);
});

after(async () => {
  await context?.close();
  if (server) await stopServer(server);
  if (userDataDir) rmSync(userDataDir, { recursive: true, force: true });
});

async function subscribers() {
  return Number(await (await fetch(base + '/test/subscribers')).text());
}

async function openTab() {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(base + '/');
  // The stream's first render of the region.
  await page.waitForSelector('#carlist .render');
  return { page, errors };
}

test('a dialog opens in the calling tab only; a domain event refreshes the list in both', async () => {
  const a = await openTab();
  const b = await openTab();
  for (let i = 0; i < scaled(400) && (await subscribers()) < 2; i++) await new Promise((r) => setTimeout(r, 50));
  assert.equal(await subscribers(), 2);
  const before = {
    a: Number(await a.page.textContent('#carlist .render')),
    b: Number(await b.page.textContent('#carlist .render')),
  };

  await a.page.click('#new-car');
  await a.page.waitForSelector('dialog#car-form-modal[open]');
  // The batch released the busy guard.
  await a.page.waitForFunction(() => document.getElementById('busy')?.textContent === '');

  const res = await fetch(base + '/test/publish', { method: 'POST' });
  assert.equal(res.status, 204);
  await a.page.waitForFunction((n) => Number(document.querySelector('#carlist .render')?.textContent) > n, before.a);
  await b.page.waitForFunction((n) => Number(document.querySelector('#carlist .render')?.textContent) > n, before.b);
  await eventually(async () => assert.equal(await b.page.$('#car-form-modal'), null, 'the other tab got no dialog'));
  await eventually(async () => assert.equal(await a.page.$$eval('#car-form-modal', (d) => d.length), 1));
  assert.deepEqual(a.errors, []);
  assert.deepEqual(b.errors, []);
});

async function openFrame() {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(base + '/frame');
  await page.waitForSelector('#carlist .render');
  return { page, errors };
}

// Opens a dialog with its opener, checks it is the only one, closes it and
// checks it has left the page.
async function openAndClose(page, opener, id, close) {
  await page.click(opener);
  await page.waitForSelector(`dialog#${id}[open]`);
  await eventually(async () =>
    assert.equal(await page.$$eval('dialog[open]', (d) => d.length), 1, `${id}: one open dialog`));
  // Each copy's field is bound afresh to the dialog's signal.
  await page.waitForFunction((i) => document.getElementById(`${i}-field`)?.value === 'x', id);
  if (close === 'escape') await page.keyboard.press('Escape');
  else await page.click(`#${id} .dialog-close`);
  await page.waitForFunction((i) => !document.getElementById(i), id);
}

test('dialogs open every time; a failed command releases its button; the stream comes back after a restart', async () => {
  // The tabs of the test before still listen: the frame's stream is the one
  // more. A dialog opens through it, so the first click waits until it listens.
  const listening = await subscribers();
  const { page, errors } = await openFrame();
  for (let i = 0; i < scaled(400) && (await subscribers()) <= listening; i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok((await subscribers()) > listening, "the frame's stream listens");
  await page.waitForFunction(() => document.getElementById('busy')?.textContent === '');

  // The same dialog twice, then another one, closed by button and by Escape.
  await openAndClose(page, '#new-car', 'car-form-modal', 'button');
  await openAndClose(page, '#new-car', 'car-form-modal', 'escape');
  await openAndClose(page, '#wizard', 'tco-wizard-modal', 'button');
  await openAndClose(page, '#new-car', 'car-form-modal', 'button');

  // The server stops: its streams end cleanly, which the library never
  // reopens by itself. A command now fails on the network.
  const boot = await page.getAttribute('#carlist .render', 'data-boot');
  const streamId = await page.evaluate(() => document.body.id);
  await stopServer(server);
  await page.click('#new-car');
  await page.waitForSelector('#ui-dialog[open]');
  await eventually(async () => assert.equal(await page.textContent('#ui-dialog-msg'), 'Action failed'));
  await eventually(async () => assert.equal(await page.getAttribute('#ui-dialog', 'data-level'), 'error'));
  await eventually(async () => assert.equal(await page.textContent('#busy'), '', 'the busy guard is released'));
  await eventually(async () => assert.equal(await page.getAttribute('#new-car', 'disabled'), null));
  await eventually(async () => assert.equal(await page.$('#car-form-modal'), null));
  await page.click('#ui-dialog-ok');
  await page.waitForFunction(() => document.getElementById('ui-dialog')?.open === false);

  // Back on the same port: the page script finds "/health" answering and
  // opens the stream again, which renders the region afresh.
  server = (await startServer()).child;
  await page.waitForFunction((b) => !!document.querySelector('#carlist .render') && document.querySelector('#carlist .render').dataset.boot !== b, boot, {
    timeout: scaled(20000),
  });
  assert.equal(await page.evaluate(() => document.body.id), streamId + '-1', 'reopened by the page script');
  for (let i = 0; i < scaled(400) && (await subscribers()) < 1; i++) await new Promise((r) => setTimeout(r, 50));
  assert.equal(await subscribers(), 1);
  assert.equal(await page.$$eval('dialog[open]', (d) => d.length), 0, 'no finished dialog came back');

  await openAndClose(page, '#new-car', 'car-form-modal', 'button');
  const renders = Number(await page.textContent('#carlist .render'));
  assert.equal((await fetch(base + '/test/publish', { method: 'POST' })).status, 204);
  await page.waitForFunction((n) => Number(document.querySelector('#carlist .render')?.textContent) > n, renders);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the error pages are styled; the browser icons are served', async () => {
  const page = await context.newPage();
  for (const [path, status, error] of [
    ['/no/such/page', 404, false],
    ['/test/boom', 500, true],
  ]) {
    const res = await page.goto(base + path);
    assert.equal(res.status(), status, path);
    const look = await page.evaluate(() => {
      const css = (sel) => getComputedStyle(document.querySelector(sel));
      const solid = css('.sp-btn--solid');
      const accent = getComputedStyle(document.body).getPropertyValue('--accent');
      const probe = document.createElement('span');
      probe.style.color = accent;
      document.body.append(probe);
      const accentColor = getComputedStyle(probe).color;
      probe.remove();
      const box = document.querySelector('.sp-inner').getBoundingClientRect();
      return {
        body: css('.sp-body').display,
        code: parseFloat(css('.sp-code').fontSize),
        codeFont: css('.sp-code').fontFamily,
        solid: solid.backgroundColor,
        accentColor,
        centred: Math.abs(box.left - (innerWidth - box.right)) < 2,
        error: document.body.classList.contains('sp-body--error'),
      };
    });
    assert.equal(look.body, 'grid', path);
    assert.ok(look.code >= 80, `${path}: status code at ${look.code}px`);
    assert.match(look.codeFont, /Playfair/, path);
    assert.equal(look.solid, look.accentColor, `${path}: the solid button takes the accent`);
    assert.ok(look.centred, `${path}: centred`);
    assert.equal(look.error, error, path);
  }

  for (const [path, type, size] of [
    ['/static/favicon.ico', 'image/vnd.microsoft.icon', 48],
    ['/static/apple-touch-icon.png', 'image/png', 180],
  ]) {
    const res = await fetch(base + path);
    assert.equal(res.status, 200, path);
    assert.equal(res.headers.get('content-type'), type, path);
    // The browser decodes it; an icon file shows its largest entry.
    const width = await page.evaluate(
      (src) =>
        new Promise((resolve) => {
          const img = new Image();
          img.onload = () => resolve(img.naturalWidth);
          img.onerror = () => resolve(0);
          img.src = src;
        }),
      path,
    );
    assert.equal(width, size, path);
  }
  await page.close();
});
