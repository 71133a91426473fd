// Browser test of the data-privacy page on the assembled program: the export
// button marks the export as running, the archive arrives as a download that
// works once, and an entry added in another tab updates the inventory.
// MOVANTRA_ENTRIES_E2E_SERVER names the test server executable.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, scaled, startServerAndBrowser, waitForLiveSubscription } from './harness.mjs';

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

const entriesCount = (page) =>
  page.evaluate(() => document.querySelectorAll('#privacy-inventory .stat__value')[1]?.textContent ?? null);

async function openPrivacy() {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const stream = page.waitForResponse((r) => r.url().includes('/api/sse?region=privacy-inventory'));
  await page.goto(`${base}/data-privacy`);
  await stream;
  // The region's events reach the tab once its stream listens.
  await waitForLiveSubscription(page);
  return { page, errors };
}

test('the export button runs the export and the archive downloads once', async () => {
  const { page, errors } = await openPrivacy();
  const button = page.locator('.data-privacy button.btn--soft');
  await eventually(async () => assert.equal(await button.isDisabled(), false));
  // Records whether the button was ever disabled (the running export).
  await page.evaluate(() => {
    const b = document.querySelector('.data-privacy button.btn--soft');
    window.__wasDisabled = false;
    new MutationObserver(() => {
      if (b.disabled) window.__wasDisabled = true;
    }).observe(b, { attributes: true });
  });
  // The server builds the file first: on a busy machine that can take longer
  // than the default 30 s.
  const download = page.waitForEvent('download', { timeout: scaled(120000) });
  await button.click();
  const file = await download;
  assert.match(file.suggestedFilename(), /^movantra-export-\d{8}-\d{6}\.zip$/);
  assert.ok(await file.path());
  await page.waitForFunction(() => window.__wasDisabled === true);
  await page.waitForFunction(() => document.querySelector('.data-privacy button.btn--soft')?.disabled === false);

  const again = await context.newPage();
  const res = await again.goto(file.url());
  assert.equal(res.status(), 404);
  assert.ok((await again.content()).includes('/data-privacy'));
  await again.close();
  assert.deepEqual(errors, []);
  await page.close();
});

test('an entry added in another tab updates the inventory', async () => {
  const { page, errors } = await openPrivacy();
  const before = await entriesCount(page);
  assert.equal(before, '2');

  const other = await context.newPage();
  await other.goto(`${base}/fahrzeug/C1?tab=journal`);
  await other.waitForFunction(() => document.querySelector('#carlist .journal-panel'));
  await waitForLiveSubscription(other);
  await other.click('.journal-panel button[data-on-click*="/entries/new"]');
  await other.locator('#entry-new-modal').waitFor({ state: 'visible' });
  await other.fill('#ed-desc', 'Parkhaus');
  await other.fill('#ed-amount', '12');
  await other.click('#entry-new-modal button[type=submit]');
  await other.waitForFunction(() => !document.querySelector('#entry-new-modal')?.open);

  await page.waitForFunction(
    () => document.querySelectorAll('#privacy-inventory .stat__value')[1]?.textContent === '3');
  assert.deepEqual(errors, []);
  await other.close();
  await page.close();
});
