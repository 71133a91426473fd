// Browser test of the documents section on the assembled program (two cars,
// a policy shared by both, a personal licence, a warranty of C1, no photo):
// the grouping, view and kind switches work in the page without a request,
// a kind without documents shows the no-match hint, and the choices stay
// when the live stream renders the section again.
// MOVANTRA_DOCVIEWS_E2E_SERVER names the test server executable.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { eventually, startServerAndBrowser, waitForLiveSubscription } from './harness.mjs';

let env;
let base;
let context;

before(async () => {
  env = await startServerAndBrowser('MOVANTRA_DOCVIEWS_E2E_SERVER');
  ({ base, context } = env);
});

after(async () => {
  await env?.close();
});

const sw = (signal, value) => `#carlist button[data-on-click="$${signal} = '${value}'"]`;
const byCar = '#carlist .documents > div[data-show^="$_docsGroup === \'car\'"]';
const recent = '#carlist .documents > div[data-show^="$_docsGroup === \'recent\'"]';
const noMatch = '#carlist .documents__no-match';

test('switches change the list in the page and survive a live re-render', async () => {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const streamed = page.waitForResponse((r) => r.url().includes('/api/sse'));
  await page.goto(`${base}/dokumente`);
  await streamed;
  await page.waitForSelector('#carlist .documents');
  await waitForLiveSubscription(page);
  const requests = [];
  page.on('request', (r) => {
    if (!r.url().includes('/api/sse')) requests.push(r.url());
  });

  await eventually(async () => assert.equal(await page.isVisible(byCar), true));
  await eventually(async () => assert.equal(await page.isVisible(recent), false));
  await page.click(sw('_docsGroup', 'recent'));
  await page.waitForSelector(recent, { state: 'visible' });
  await eventually(async () => assert.equal(await page.isVisible(byCar), false));
  await page.click(sw('_docsView', 'grid'));
  await page.waitForSelector(`${recent} .activity-list.docs-grid`);
  await page.click(sw('_docsKind', 'insurance'));
  await page.waitForFunction(() =>
    [...document.querySelectorAll('#carlist .doc-row')].filter((r) => r.offsetParent !== null).length === 1);

  // No photo at all: the hint shows and the recent list hides.
  await page.click(sw('_docsKind', 'photo'));
  await page.waitForSelector(noMatch, { state: 'visible' });
  await eventually(async () => assert.equal(await page.isVisible(recent), false));
  await page.click(sw('_docsKind', 'sonstiges'));
  await page.waitForSelector(noMatch, { state: 'hidden' });
  assert.deepEqual(requests, []);

  // Deleting the licence re-renders the section; the choices stay.
  const status = await page.evaluate(async () => (await fetch('/api/documents/U2', { method: 'DELETE' })).status);
  assert.ok(status >= 200 && status < 300, `delete answered ${status}`);
  await page.waitForFunction(() => !document.querySelector('#carlist button[data-on-click*="/api/documents/U2/show"]'));
  await eventually(async () => assert.equal(await page.isVisible(recent), true));
  await eventually(async () => assert.equal(await page.locator(`${recent} .activity-list.docs-grid`).count(), 1));
  const visible = await page.evaluate(() =>
    [...document.querySelectorAll('#carlist .doc-row')].filter((r) => r.offsetParent !== null).length);
  assert.equal(visible, 1);  // the warranty, the only "sonstiges" document left
  assert.deepEqual(errors, []);
  await page.close();
});

test('a refused upload shows the reason the server gives, in the page language', async () => {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${base}/dokumente`);
  await page.waitForSelector('#carlist .documents');
  await waitForLiveSubscription(page);
  const { 'documents.upload.err.ausweis_one_car': reason } = JSON.parse(
    readFileSync(new URL('../resources/i18n/en/upload.json', import.meta.url), 'utf8'),
  );
  await page.locator('button[data-on-click*="/api/documents/show"]:visible').first().click();
  await page.waitForSelector('#document-upload-modal[open]');
  // A registration document for two vehicles: refused with 400.
  await page.selectOption('#doc-upload-kind', 'ausweis');
  await page.check('#document-upload-modal input[value="C1"]');
  await page.check('#document-upload-modal input[value="C2"]');
  await page.setInputFiles('#upl-docupload', { name: 'ausweis.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4') });
  await page.click('#document-upload-modal .btn--primary');
  await page.waitForFunction(() => document.querySelector('#ui-dialog')?.open === true);
  assert.equal(await page.textContent('#ui-dialog-msg'), reason);
  assert.deepEqual(errors, []);
  await page.close();
});
