// Browser test of the server settings tab on the assembled program, in
// English: a picked file that is no ".db" is refused before any upload, a
// downloaded backup picked back shows the progress ring and then the staged
// notice, the integrity check reports success, and the reset word must
// match the locale's word before the page goes to "/".
// MOVANTRA_ENTRIES_E2E_SERVER names the test server executable.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, startServerAndBrowser } from './harness.mjs';

let env;
let base;
let context;

before(async () => {
  env = await startServerAndBrowser('MOVANTRA_ENTRIES_E2E_SERVER');
  ({ base, context } = env);
  await context.addCookies([{ name: 'movantra_locale', value: 'en', url: base }]);
});

after(async () => {
  await env?.close();
});

const dialogText = (page) =>
  page.evaluate(() => (document.getElementById('ui-dialog')?.open ? document.getElementById('ui-dialog-msg')?.textContent : null));

async function openServerTab() {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const restores = [];
  page.on('request', (r) => {
    if (r.url().includes('/api/restore')) restores.push(r.url());
  });
  await page.goto(`${base}/settings?tab=server`);
  await page.waitForFunction(() => document.querySelector('#manual-backup .backup-restore-drop') !== null);
  return { page, errors, restores };
}

async function answer(page, text) {
  await page.waitForFunction((t) => document.getElementById('ui-dialog')?.open && document.getElementById('ui-dialog-msg')?.textContent === t, text);
  await page.click('#ui-dialog-ok');
  await page.waitForFunction(() => document.getElementById('ui-dialog')?.open === false);
}

test('a restore takes only a .db file, shows its progress and then the staged notice', async () => {
  const { page, errors, restores } = await openServerTab();
  const backup = await page.evaluate(async () => {
    const r = await fetch('/api/backup');
    return Array.from(new Uint8Array(await r.arrayBuffer()));
  });
  assert.ok(backup.length > 4096);

  await page.setInputFiles('#upl-restore', { name: 'backup.DB', mimeType: 'application/octet-stream', buffer: Buffer.from(backup) });
  await page.waitForFunction(() => document.getElementById('ui-dialog-msg')?.textContent === 'Please select a .db file');
  await eventually(async () => assert.equal(await page.getAttribute('#ui-dialog', 'data-level'), 'error'));
  await page.click('#ui-dialog-ok');
  assert.deepEqual(restores, [], 'nothing was sent');

  // The upload is held until the ring has been seen.
  let release;
  const held = new Promise((r) => { release = r; });
  await page.route('**/api/restore?tab=*', async (route) => {
    await held;
    await route.continue();
  });
  await page.setInputFiles('#upl-restore', { name: 'backup.db', mimeType: 'application/octet-stream', buffer: Buffer.from(backup) });
  await page.waitForFunction(() => document.getElementById('ui-dialog-msg')?.textContent?.startsWith('Restore this backup?'));
  await page.click('#ui-dialog-ok');
  await page.waitForFunction(() => {
    const ring = document.querySelector('.restore-progress');
    return ring !== null && getComputedStyle(ring).display !== 'none';
  });
  release();
  await page.waitForFunction(() => document.getElementById('ui-dialog-msg')?.textContent?.startsWith('Backup validated and staged.'));
  await eventually(async () => assert.equal(await page.getAttribute('#ui-dialog', 'data-level'), 'success'));
  assert.equal(restores.length, 1);
  assert.match(restores[0], /\/api\/restore\?tab=[0-9A-Z]+$/);
  await page.click('#ui-dialog-ok');
  await page.waitForFunction(() => {
    const ring = document.querySelector('.restore-progress');
    return ring !== null && getComputedStyle(ring).display === 'none';
  });
  assert.deepEqual(errors, []);
});

test('the integrity check reports success', async () => {
  const { page, errors } = await openServerTab();
  await page.click('#manual-backup button.btn--ghost');
  await page.waitForFunction(() => document.getElementById('ui-dialog-msg')?.textContent === 'Database integrity check passed – no corruption found.');
  await eventually(async () => assert.equal(await page.getAttribute('#ui-dialog', 'data-level'), 'success'));
  assert.deepEqual(errors, []);
});

test('the reset wants the locale word and then leads to the start page', async () => {
  const { page, errors } = await openServerTab();
  const prompt = 'This permanently deletes ALL your data and cannot be undone. Type DELETE to confirm.';
  await page.click('#factory-reset button.btn--danger');
  await page.waitForFunction((t) => document.getElementById('ui-dialog-msg')?.textContent === t, prompt);
  await page.fill('#ui-dialog-input', 'DELET');
  await page.click('#ui-dialog-ok');
  await page.waitForFunction(() => document.getElementById('ui-dialog-msg')?.textContent === 'The confirmation word did not match. Nothing was deleted.');
  await eventually(async () => assert.equal(await page.getAttribute('#ui-dialog', 'data-level'), 'error'));
  await page.click('#ui-dialog-ok');

  await page.click('#factory-reset button.btn--danger');
  await page.waitForFunction((t) => document.getElementById('ui-dialog-msg')?.textContent === t, prompt);
  await page.fill('#ui-dialog-input', ' delete ');
  const reloaded = page.waitForEvent('load');
  await page.click('#ui-dialog-ok');
  await reloaded;
  assert.equal(new URL(page.url()).pathname, '/');
  assert.deepEqual(errors, []);
});
