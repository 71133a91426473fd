// Browser test of the live stream: two tabs of one browser, each with its
// own stream. A dialog opener posted from one tab opens the dialog there
// only; a domain event re-renders the vehicle-list region in both.
// MOVANTRA_LIVE_E2E_SERVER names the test server executable.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, CHROMIUM_PATH, startTestServer } from './harness.mjs';

let server;
let base;
let context;
let userDataDir;

function startServer() {
  return startTestServer('MOVANTRA_LIVE_E2E_SERVER', []);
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
});

after(async () => {
  await context?.close();
  server?.kill('SIGTERM');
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
  for (let i = 0; i < 100 && (await subscribers()) < 2; i++) await new Promise((r) => setTimeout(r, 50));
  assert.equal(await subscribers(), 2);
  const before = {
    a: Number(await a.page.textContent('#carlist .render')),
    b: Number(await b.page.textContent('#carlist .render')),
  };

  await a.page.click('#new-car');
  await a.page.waitForSelector('dialog#car-form-modal[open]');
  // The batch released the busy guard.
  await a.page.waitForFunction(() => document.getElementById('busy').textContent === '');

  const res = await fetch(base + '/test/publish', { method: 'POST' });
  assert.equal(res.status, 204);
  await a.page.waitForFunction((n) => Number(document.querySelector('#carlist .render').textContent) > n, before.a);
  await b.page.waitForFunction((n) => Number(document.querySelector('#carlist .render').textContent) > n, before.b);
  assert.equal(await b.page.$('#car-form-modal'), null, 'the other tab got no dialog');
  assert.equal(await a.page.$$eval('#car-form-modal', (d) => d.length), 1);
  assert.deepEqual(a.errors, []);
  assert.deepEqual(b.errors, []);
});
