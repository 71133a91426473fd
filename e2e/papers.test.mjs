// Browser test of the document viewer and the papers page on the assembled
// program (two cars, a registration image of C1, a policy on both cars, a
// personal licence image, a warranty of C1): a row opens the viewer,
// stepping keeps one viewer, edit and delete work through the page; the
// papers of an unprotected profile still show with the server stopped, a
// protected profile's do not. The server is stopped and started again on
// the same port and database.
// MOVANTRA_PAPERS_E2E_SERVER names the test server executable.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import {
  CHROMIUM_ARGS, CHROMIUM_PATH, eventually, scaleTimeouts, scaled, startTestServer, waitForLiveSubscription,
} from './harness.mjs';

const dataDir = mkdtempSync(join(tmpdir(), 'movantra-papers-e2e-'));
let server;
let port = 0;
let base;
let context;
let userDataDir;

async function startServer() {
  const s = await startTestServer('MOVANTRA_PAPERS_E2E_SERVER', ['--port', String(port), '--dir', dataDir]);
  server = s.child;
  port = s.port;
  base = `http://127.0.0.1:${port}`;
}

function stopServer() {
  const child = server;
  server = null;
  return new Promise((resolve) => {
    if (!child || child.exitCode !== null || child.signalCode !== null) return resolve();
    child.removeAllListeners('exit');
    child.once('exit', () => resolve());
    child.kill('SIGTERM');
  });
}

before(async () => {
  await startServer();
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
  await stopServer();
  if (userDataDir) rmSync(userDataDir, { recursive: true, force: true });
  rmSync(dataDir, { recursive: true, force: true });
});

const viewer = 'dialog[data-docviewer]';
const openRow = (doc, car) => `#carlist button.doc-row__open[data-on-click*="/api/documents/${doc}/show?car=${car}&"]`;

async function documentsPage() {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const streamed = page.waitForResponse((r) => r.url().includes('/api/sse'));
  await page.goto(`${base}/dokumente`);
  await streamed;
  await page.waitForSelector('#carlist .documents');
  await waitForLiveSubscription(page);
  return { page, errors };
}

// The one viewer in the page, open, showing title.
async function oneOpenViewer(page, title) {
  await page.waitForFunction(
    ([sel, t]) => {
      const all = document.querySelectorAll(sel);
      return all.length === 1 && all[0].open && all[0].querySelector('.form-title')?.textContent.trim() === t;
    },
    [viewer, title],
  );
}

test('a row opens the viewer; stepping keeps one viewer; PDF in a frame, image as image', async () => {
  const { page, errors } = await documentsPage();
  // The band of personal and shared papers: the licence, then the policy.
  await page.click(openRow('U2', ''));
  await oneOpenViewer(page, 'Licence');
  await eventually(async () =>
    assert.equal(await page.getAttribute(`${viewer} img.doc-viewer__img`, 'src'), '/api/documents/U2/file'));
  await eventually(async () => assert.equal(await page.locator(`${viewer} iframe`).count(), 0));
  await eventually(async () =>
    assert.ok(await page.evaluate((sel) => document.querySelector(`${sel} img.doc-viewer__img`)?.complete, viewer)));

  await page.click(`${viewer} button[aria-label="Next document"]`);
  await oneOpenViewer(page, 'Police');
  await eventually(async () =>
    assert.equal(await page.getAttribute(`${viewer} iframe.doc-viewer__frame`, 'src'), '/api/documents/U1/file'));
  await eventually(async () => assert.equal(await page.locator(`${viewer} img.doc-viewer__img`).count(), 0));

  await page.click(`${viewer} button[aria-label="Previous document"]`);
  await oneOpenViewer(page, 'Licence');
  await page.click(`${viewer} button[aria-label="Next document"]`);
  await oneOpenViewer(page, 'Police');

  // Closing only closes; the next opening replaces it.
  await page.click(`${viewer} .btn--close`);
  await page.waitForFunction((sel) => {
    const all = document.querySelectorAll(sel);
    return all.length === 1 && !all[0].open;
  }, viewer);
  await page.click(openRow('A1', 'C1'));
  await page.waitForFunction(
    (sel) => document.querySelectorAll(sel).length === 1 && document.querySelector(sel).open &&
      document.querySelector(`${sel} img.doc-viewer__img`)?.getAttribute('src') === '/api/cars/C1/ausweis',
    viewer,
  );
  assert.deepEqual(errors, []);
  await page.close();
});

test('edit and save close the viewer and re-render the list; delete asks first', async () => {
  const { page, errors } = await documentsPage();
  await page.click(openRow('U3', 'C1'));
  await oneOpenViewer(page, 'Warranty');
  await eventually(async () => assert.equal(await page.isVisible('#document-edit-form'), false));
  await page.click(`${viewer} button:has-text("Edit")`);
  await page.waitForSelector('#document-edit-form', { state: 'visible' });
  await eventually(async () => assert.equal(await page.isVisible(`${viewer} .doc-viewer__meta`), false));
  await page.fill('#doc-edit-title', 'Garantie 2030');
  await page.click('#document-edit-form button.btn--primary');
  await page.waitForFunction((sel) => !document.querySelector(`${sel}[open]`), viewer);
  await page.waitForFunction(() =>
    [...document.querySelectorAll('#carlist .doc-row .activity-row__title')].some((t) => t.textContent.includes('Garantie 2030')));

  // Delete: the shared confirmation dialog asks; cancel keeps the document.
  await page.click(openRow('U3', 'C1'));
  await oneOpenViewer(page, 'Garantie 2030');
  await page.click(`${viewer} button.btn--danger`);
  await page.waitForSelector('#confirm-dialog[open]');
  await eventually(async () => assert.ok((await page.textContent('#confirm-dialog .confirm-dialog__msg')).length > 0));
  await page.click('#confirm-dialog button.btn--secondary');
  await page.waitForSelector('#confirm-dialog', { state: 'hidden' });
  await eventually(async () =>
    assert.ok((await page.locator(openRow('U3', 'C1')).count()) > 0, 'cancelled: the warranty stays'));
  await page.click(`${viewer} button.btn--danger`);
  await page.waitForSelector('#confirm-dialog[open]');
  await page.click('#confirm-dialog button.btn--danger');
  await page.waitForFunction((sel) => !document.querySelector(sel), openRow('U3', 'C1'));
  assert.deepEqual(errors, []);
  await page.close();
});

const papersCaches = (page) =>
  page.evaluate(async () => {
    const out = {};
    for (const name of await caches.keys()) {
      if (!name.startsWith('movantra-glovebox-')) continue;
      const cache = await caches.open(name);
      out[name] = (await cache.keys()).map((r) => new URL(r.url).pathname).sort();
    }
    return out;
  });

test('an unprotected profile keeps its papers offline; a protected one does not', async () => {
  const page = await context.newPage();
  // What the page loaded and logged goes to the test's output, beside the
  // server's log, so that a failure shows which answer a step got (the
  // server's, the service worker's kept copy or the offline page).
  page.on('framenavigated', (f) => f === page.mainFrame() && process.stderr.write(`page: ${f.url()}\n`));
  page.on('console', (m) => process.stderr.write(`console ${m.type()}: ${m.text()}\n`));
  await page.goto(`${base}/papiere`);
  await page.waitForFunction(async () => {
    const reg = await navigator.serviceWorker.ready;
    return !!reg.active;
  }, null, { timeout: scaled(30000) });
  // The first visit installed the worker; the next one passes through it.
  await page.reload();
  await page.waitForFunction(() => !!navigator.serviceWorker.controller);
  const kept = ['/api/cars/C1/ausweis', '/api/documents/U1/file', '/api/documents/U2/file', '/papiere'];
  await page.waitForFunction(
    async (want) => {
      const c = await caches.open('movantra-glovebox-v1-default');
      const have = (await c.keys()).map((r) => new URL(r.url).pathname).sort();
      return JSON.stringify(have) === JSON.stringify(want);
    },
    kept,
    { timeout: scaled(15000) },
  );
  assert.deepEqual(await papersCaches(page), { 'movantra-glovebox-v1-default': kept });

  await stopServer();
  await page.reload();
  await page.waitForSelector('.glovebox-carousel');
  // licence; C1 registration and policy; C2 policy
  await eventually(async () =>
    assert.equal(await page.locator('.glovebox-card').count(), 4));
  await page.waitForFunction(() =>
    [...document.querySelectorAll('img.glovebox-card__media')].every((i) => i.complete && i.naturalWidth === 48));
  await page.goto(base + '/');
  await page.waitForSelector('.glovebox-carousel');
  await page.goto(base + '/fahrzeuge');
  await page.waitForSelector('#retry');

  // The offline page goes to "/" by itself once the server answers again; the
  // test lets it (a probe at once, through its retry button) before it moves
  // on, or that navigation would cut across the test's next one.
  const home = page.waitForURL((u) => u.pathname === '/');
  await startServer();
  // The page may be on its way already, which ends this call's page.
  await page.evaluate(() => document.getElementById('retry')?.click()).catch(() => {});
  await home;

  // Protecting the profile drops the kept papers; its papers page is not kept.
  await page.goto(`${base}/papiere`);
  await page.waitForSelector('.glovebox-carousel');
  const status = await page.evaluate(async () => {
    const body = new URLSearchParams({ new_password: 'glovebox-secret-1' });
    return (await fetch('/api/profiles/default/password', { method: 'POST', body })).status;
  });
  assert.equal(status, 200);
  await page.waitForFunction(async () => !(await caches.keys()).some((n) => n.startsWith('movantra-glovebox-')));
  await page.goto(`${base}/papiere`);
  await page.waitForSelector('.glovebox-carousel');
  assert.deepEqual(await papersCaches(page), {});

  await stopServer();
  await page.goto(`${base}/papiere`);
  await page.waitForSelector('#retry');
  await page.goto(base + '/');
  await page.waitForSelector('#retry');
  await page.close();
});
