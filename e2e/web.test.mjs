// Browser test of the web runtime: Debian's chromium loads a test page that
// uses the embedded front-end bundle and clicks busy-guarded buttons.
// MOVANTRA_WEB_E2E_SERVER names the test server executable.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import {
  CHROMIUM_ARGS, CHROMIUM_PATH, eventually, holdRequests, scaleTimeouts, scaled, startTestServer,
} from './harness.mjs';

let server;
let base;
let context;
let userDataDir;

function startServer() {
  return startTestServer('MOVANTRA_WEB_E2E_SERVER', []);
}

before(async () => {
  const s = await startServer();
  server = s.child;
  base = `http://127.0.0.1:${s.port}`;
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
  server?.kill('SIGTERM');
  if (userDataDir) rmSync(userDataDir, { recursive: true, force: true });
});

async function openPage() {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(base + '/');
  await page.waitForFunction(() => document.getElementById('ready')?.textContent === 'ready');
  return { page, errors };
}

async function requestLog() {
  const res = await fetch(base + '/test/log');
  return (await res.text()).trim().split('\n').filter(Boolean);
}

test('busy-guarded post shows loading, merges the fragment and clears the busy signal', async () => {
  const { page, errors } = await openPage();
  // The save is held until its busy state has been seen.
  const save = await holdRequests(page, '**/test/save', { method: 'POST' });
  await page.click('#save');
  // Both buttons with the key "save" are loading and disabled; another key is not.
  await page.waitForSelector('#save.is-loading[disabled]');
  await eventually(async () =>
    assert.ok(await page.$eval('#save-too', (b) => b.classList.contains('is-loading') && b.disabled)));
  await eventually(async () => assert.equal(await page.$eval('#other', (b) => b.disabled), false));
  await eventually(async () => assert.equal(await page.textContent('#busy'), 'save'));
  save.release();
  // The answer: the fragment, then the cleared busy signal.
  await page.waitForFunction(() => document.getElementById('result')?.textContent === 'saved Golf');
  await page.waitForFunction(() => document.getElementById('busy')?.textContent === '');
  await eventually(async () =>
    assert.equal(await page.$eval('#save', (b) => b.classList.contains('is-loading') || b.disabled), false));
  await eventually(async () => assert.equal(await page.$eval('#save-too', (b) => b.disabled), false));
  assert.deepEqual(errors, []);
  await page.close();
});

test('@query sends method QUERY', async () => {
  const { page, errors } = await openPage();
  await page.click('#ask');
  await page.waitForFunction(() => document.getElementById('qresult')?.textContent === 'method QUERY');
  assert.ok((await requestLog()).includes('QUERY /test/query'));
  assert.deepEqual(errors, []);
  await page.close();
});

test('confirmed delete shows the message as written, sends DELETE and gets a toast', async () => {
  const { page, errors } = await openPage();
  await page.click('#remove');
  await page.waitForSelector('#confirm-dialog[open]');
  await eventually(async () =>
    assert.equal(await page.textContent('.confirm-dialog__msg'), 'Delete Peter\'s "car" \\ <now>?'));
  await eventually(async () => assert.equal(await page.textContent('#busy'), ''));
  // Cancel sends nothing.
  await page.click('#confirm-dialog .btn--secondary');
  await page.waitForSelector('#confirm-dialog', { state: 'hidden' });
  assert.ok(!(await requestLog()).includes('DELETE /test/items/1'));

  await page.click('#remove');
  await page.waitForSelector('#confirm-dialog[open]');
  await page.click('#confirm-dialog .btn--danger');
  await page.waitForSelector('#confirm-dialog', { state: 'hidden' });
  await page.waitForSelector('#toast-stack #toast-1');
  await eventually(async () => assert.equal(await page.textContent('#toast-1 .toast__text'), 'Deleted <1> & gone'));
  assert.ok((await requestLog()).includes('DELETE /test/items/1'));
  await page.waitForFunction(() => document.getElementById('busy')?.textContent === '');
  await page.click('#toast-1 .toast__close');
  await page.waitForSelector('#toast-1', { state: 'detached' });
  assert.deepEqual(errors, []);
  await page.close();
});

test('commands do not retry after a network error, @get does', async () => {
  const { page } = await openPage();
  const hits = { '/test/fail': 0, '/test/fail-get': 0 };
  await page.route('**/test/fail*', (route) => {
    hits[new URL(route.request().url()).pathname]++;
    return route.abort();
  });
  await page.click('#fail-post');
  await page.click('#fail-get');
  // The GET's second try comes after one retry interval; a POST that were
  // retried would have been tried again by then too.
  for (let i = 0; i < scaled(400) && hits['/test/fail-get'] < 2; i++) await new Promise((r) => setTimeout(r, 50));
  assert.equal(hits['/test/fail'], 1);
  assert.ok(hits['/test/fail-get'] >= 2, `GET tried ${hits['/test/fail-get']} times`);
  await page.close();
});

test('drive buttons send the position fix as the body and release _geoBusy', async () => {
  const { page, errors } = await openPage();
  await page.click('#waypoint');
  await page.waitForFunction(() => (document.getElementById('echo')?.textContent ?? '') !== '');
  await eventually(async () =>
    assert.deepEqual(JSON.parse(await page.textContent('#echo')), { lat: 47.5, lng: 8.25, acc: 12 }));
  await eventually(async () => assert.equal(await page.textContent('#geo-busy'), ''));

  const clickedFrom = await page.evaluate(() => Date.now());
  await page.click('#stop');
  await page.waitForFunction(() => !!document.getElementById('echo')?.textContent.includes('points'));
  const clickedTo = await page.evaluate(() => Date.now());
  const { endedAt, ...sent } = JSON.parse(await page.textContent('#echo'));
  assert.deepEqual(sent, { lat: 47.5, lng: 8.25, acc: 12, points: [[1, 2]], tabId: 'tab-1' });
  // The stop carries the time of the click in the browser's clock.
  assert.ok(Number.isInteger(endedAt) && endedAt >= clickedFrom && endedAt <= clickedTo, `endedAt ${endedAt}`);
  await eventually(async () => assert.equal(await page.textContent('#geo-busy'), ''));
  await eventually(async () => assert.equal(await page.textContent('#drv-done'), 'true'));
  assert.equal(await page.evaluate(() => window.__stopped), true);
  assert.deepEqual(errors, []);
  await page.close();
});
