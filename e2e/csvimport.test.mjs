// Browser test of the CSV cost import on the assembled program: a pasted
// tab-separated table is analysed, its mapping changed in the preview and
// analysed again, and the import closes the dialog and fills the journal.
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

const table = [
  'Datum\tBeschreibung\tTyp\tBetrag\tkm',
  '15.01.2024\tÖlwechsel\t\t180.50\t45000',
  '2024-02-01\tWäsche\tReinigung\t25\t45100',
].join('\n');

test('a pasted table is analysed, remapped and imported', async () => {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${base}/fahrzeug/C1?tab=journal`);
  await page.waitForSelector('.journal-panel');
  await page.waitForFunction(() => document.querySelector('#carlist .journal-panel'));
  await waitForLiveSubscription(page);
  const entriesBefore = await page.locator('.entry-row').count();

  await page.click('.journal-panel button[data-on-click*="/import"]');
  const dialog = page.locator('#import-modal');
  await dialog.waitFor({ state: 'visible' });
  await eventually(async () =>
    assert.equal(await page.locator('#import-preview').isVisible(), false, 'the preview region is hidden at first'));
  await page.fill('#import-data', table);
  await page.click('#import-modal button[data-on-click*="/entries/preview"]');
  await page.waitForSelector('#import-preview.is-visible');
  // The empty kind cell keeps its column: both rows are valid.
  await eventually(async () => assert.equal(await page.locator('.import-preview-table tbody tr').count(), 2));
  await eventually(async () =>
    assert.match(await page.locator('.import-summary').textContent(), /2 of 2 rows detected/));
  await eventually(async () => assert.equal(await page.locator('.mapping-select').count(), 5));

  // Column 4 ignored: every row misses its km.
  await page.selectOption('.mapping-select[data-col="4"]', '-1');
  await page.click('#import-preview button[data-on-click*="/entries/preview"]');
  await page.waitForFunction(() => document.querySelectorAll('#import-errors li').length === 2);
  await eventually(async () => assert.equal(await page.locator('#import-execute').count(), 0));
  await eventually(async () => assert.match(await page.locator('#import-errors').textContent(), /Row 2: km missing/));

  // The km field chosen for column 3 moves there; the amount column is
  // then empty, so the rows miss their amount.
  await page.selectOption('.mapping-select[data-col="3"]', 'km_col');
  await page.click('#import-preview button[data-on-click*="/entries/preview"]');
  await page.waitForFunction(() => /Amount missing/.test(document.querySelector('#import-errors')?.textContent || ''));
  await eventually(async () =>
    assert.equal(await page.locator('.mapping-select[data-col="3"]').inputValue(), 'km_col'));

  await page.selectOption('.mapping-select[data-col="3"]', 'amount_col');
  await page.selectOption('.mapping-select[data-col="4"]', 'km_col');
  await page.click('#import-preview button[data-on-click*="/entries/preview"]');
  await page.waitForSelector('#import-execute');
  await eventually(async () => assert.match(await page.locator('#import-execute').textContent(), /Import 2 entries/));

  await page.click('#import-execute');
  await page
    .waitForFunction(() => !document.querySelector('#import-modal')?.open, null, { timeout: scaled(10000) })
    .catch(async (e) => {
      const said = await page.locator('#import-modal .form-error').textContent().catch(() => '');
      const busy = await page.evaluate(() => document.querySelector('#import-execute')?.outerHTML);
      throw new Error(`${e.message}; form error: ${said}; button: ${busy}; page errors: ${errors.join(' | ')}`);
    });
  await page.waitForFunction((n) => document.querySelectorAll('.entry-row').length === n + 2, entriesBefore);
  assert.deepEqual(errors, []);
  await page.close();
});
