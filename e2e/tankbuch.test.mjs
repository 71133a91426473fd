// Browser test of the fuel-log import on the assembled program: the energy
// tab's button opens the dialog, an empty paste area sends nothing, a pasted
// log is analysed by header words, and the import closes the dialog and adds
// the fills to the energy table.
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

const log = [
  'Datum\tkm-Stand\tLiter\tPreis/l\tTankstelle',
  '2024-04-02\t14000\t40,0\t1.90\tShell',
  '2024-04-20\t14600\t38 kWh\t0.45\t',
  'kein Datum\t1\t1\t1\t',
].join('\n');

test('a pasted fuel log is analysed and imported', async () => {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${base}/fahrzeug/C2?tab=energie`);
  await page.waitForFunction(() => document.querySelector('#carlist .journal-panel'));
  await waitForLiveSubscription(page);
  // The fills of 2024 are folded into their year; opened, they stay open.
  const fills = 'tr.entry-row:not(.entry-row--gap):not(.entry-row--year)';
  await page.click('button.energy-year__toggle[aria-label*="2024"]');
  await page.waitForFunction((s) => document.querySelectorAll(s).length > 0, fills);
  const rowsBefore = await page.locator(fills).count();

  await page.click('.journal-panel button[data-on-click*="/entries/import/tankbuch/modal"]');
  const dialog = page.locator('#tankbuch-modal');
  await dialog.waitFor({ state: 'visible' });

  // Nothing to analyse: no request, no busy state.
  await page.click('#tankbuch-analyze');
  // A fixed wait on purpose: it shows that no preview and no busy state follow.
  await page.waitForTimeout(300);
  assert.equal(await page.locator('#tankbuch-preview.is-visible').count(), 0);
  assert.equal(await page.locator('#tankbuch-analyze').isDisabled(), false);

  await page.fill('#tankbuch-data', log);
  await page.click('#tankbuch-analyze');
  await page.waitForSelector('#tankbuch-preview.is-visible');
  await eventually(async () =>
    assert.match(await page.locator('#tankbuch-preview .import-summary').textContent(), /2 of 3 rows recognized/));
  await eventually(async () =>
    assert.equal(await page.locator('#tankbuch-preview .import-preview-table tbody tr').count(), 2));
  await eventually(async () =>
    assert.match(await page.locator('#tankbuch-preview .import-errors').textContent(), /Row 4/));
  await page.waitForFunction(() => !document.querySelector('#tankbuch-analyze')?.disabled);

  await page.click('#tankbuch-import');
  await page
    .waitForFunction(() => !document.querySelector('#tankbuch-modal')?.open, null, { timeout: scaled(10000) })
    .catch(async (e) => {
      const said = await page.locator('#tankbuch-modal .form-error').textContent().catch(() => '');
      throw new Error(`${e.message}; form error: ${said}; page errors: ${errors.join(' | ')}`);
    });
  await page.waitForFunction(([s, n]) => document.querySelectorAll(s).length === n + 2, [fills, rowsBefore]);
  await eventually(async () =>
    assert.match(await page.locator('tr.entry-row', { hasText: 'Shell' }).textContent(), /40/));
  assert.deepEqual(errors, []);
  await page.close();
});
