// Browser test of the cost journal on the assembled program: two tabs show
// the car's journal; an entry added in one closes its dialog there and the
// other tab's journal, tab bar and sidebar show it without a reload.
// MOVANTRA_ENTRIES_E2E_SERVER names the test server executable.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, startServerAndBrowser, waitForLiveSubscription } from './harness.mjs';

let env;
let base;
let context;

before(async () => {
  env = await startServerAndBrowser('MOVANTRA_ENTRIES_E2E_SERVER');
  ({ base, context } = env);
});

after(async () => {
  await env?.close();
});

async function openJournal() {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${base}/fahrzeug/C1?tab=journal`);
  await page.waitForSelector('.journal-panel');
  // The live stream is open once the first region render has arrived.
  await page.waitForFunction(() => document.querySelector('#carlist .journal-panel'));
  await waitForLiveSubscription(page);
  return { page, errors };
}

test('a saved entry closes its dialog and the other tab re-renders its journal', async () => {
  const a = await openJournal();
  const b = await openJournal();
  await eventually(async () => assert.equal(await b.page.locator('.entry-row').count(), 0));

  await a.page.click('.journal-panel button[data-on-click*="/entries/new"]');
  const dialog = a.page.locator('#entry-new-modal');
  await dialog.waitFor({ state: 'visible' });
  await eventually(async () =>
    assert.equal(await b.page.locator('#entry-new-modal').count(), 0, 'the dialog opens in the calling tab only'));
  await a.page.fill('#ed-desc', 'Ölwechsel');
  await a.page.fill('#ed-amount', '180.5');
  await a.page.click('#entry-new-modal .service-tags__summary');
  await a.page.check('#entry-new-modal input[data-bind="done.oil"]');
  await a.page.waitForFunction(() => document.querySelector('#entry-new-modal .service-tags__count')?.textContent === '1');
  await a.page.click('#entry-new-modal button[type=submit]');
  await a.page.waitForFunction(() => !document.querySelector('#entry-new-modal')?.open);

  await b.page.waitForSelector('.entry-row');
  // The sidebar's journal entry counts the new row as the tab bar does.
  await b.page.waitForFunction(() =>
    document.querySelector('#side-subnav a[href*="tab=journal"] .side-sublink__count')?.textContent === '1');
  const row = b.page.locator('.entry-row').first();
  await eventually(async () => assert.match(await row.locator('.entry-desc').textContent(), /Ölwechsel/));
  await eventually(async () => assert.equal((await row.locator('.entry-amount').textContent()).trim(), '180.50'));
  await eventually(async () => assert.equal(await row.locator('.badge').getAttribute('data-cat'), 'service'));
  assert.deepEqual(a.errors, []);
  assert.deepEqual(b.errors, []);
  await a.page.close();
  await b.page.close();
});
