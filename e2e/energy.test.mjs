// Browser test of the energy fill dialog on the assembled program: the
// odometer suggestion between two readings, the unit switch, the charging
// source's price and a saved charge in the energy table, whose year stays
// open across the table's live re-render, and the rows' edit buttons.
// MOVANTRA_ENTRIES_E2E_SERVER names the test server executable.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, holdRequests, startServerAndBrowser, waitForLiveSubscription } from './harness.mjs';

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

test('the fill dialog suggests the odometer, prices a charge and saves it as electricity', async () => {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${base}/fahrzeug/C2?tab=energie`);
  await page.waitForFunction(() => document.querySelector('#carlist .journal-panel'));
  await waitForLiveSubscription(page);
  // An earlier year is folded into its sums and opens on demand.
  const fills = 'tr.entry-row:not(.entry-row--gap):not(.entry-row--year)';
  await eventually(async () => assert.equal(await page.locator('tr.entry-row--year').count(), 1));
  await eventually(async () => assert.equal(await page.locator(fills).count(), 0));
  await eventually(async () =>
    assert.match(await page.locator('tr.entry-row--year').textContent(), /2024.*85 L.*170\.00.*2 fills/));
  await page.click('button.energy-year__toggle');
  await page.waitForFunction((s) => document.querySelectorAll(s).length === 2, fills);

  await page.click('.journal-panel button[data-on-click*="/energy/new"]');
  const dialog = page.locator('#energy-fill-modal');
  await dialog.waitFor({ state: 'visible' });
  await eventually(async () =>
    assert.equal(await page.inputValue('#ef-km'), '13000', 'a new fill starts at the last reading'));

  await page.fill('#ef-date', '2024-03-11');
  await page.waitForFunction(() => document.getElementById('ef-km')?.value === '11000');

  await page.selectOption('#ef-unit', 'kWh');
  await page.waitForFunction(() => document.getElementById('ef-desc')?.value === 'Charge');
  await page.selectOption('#ef-source', 'S1');
  await page.fill('#ef-quantity', '30');
  await page.waitForFunction(() => document.getElementById('ef-amount')?.value === '13.5');

  await page.click('#energy-fill-modal button[type=submit]');
  await page.waitForFunction(() => !document.querySelector('#energy-fill-modal')?.open);
  // The live re-render after the save keeps 2024 open.
  await page.waitForFunction((s) => document.querySelectorAll(s).length === 3, fills);
  const row = page.locator('tr.entry-row', { hasText: 'Charge' });
  await eventually(async () => assert.match(await row.textContent(), /30 kWh/));
  await eventually(async () => assert.match(await row.textContent(), /0\.45\/kWh/));
  await eventually(async () => assert.match(await row.textContent(), /11,000/));

  // The rows' edit buttons share the log's one handler: the clicked one is
  // busy while its request is out, and the fill's dialog opens.
  const held = await holdRequests(page, '**/api/entries/*/edit', { method: 'POST' });
  await row.locator('button[data-row]').click();
  await page.waitForFunction(() => {
    const b = [...document.querySelectorAll('[id^=energy-log-] button[data-row]')]
      .find((x) => x.closest('tr')?.textContent.includes('Charge'));
    return b?.disabled === true && b.classList.contains('is-loading') &&
      b.closest('[id^=energy-log-]')?.getAttribute('aria-busy') === 'true';
  });
  assert.equal(await page.locator('[id^=energy-log-] button.is-loading').count(), 1, 'only the clicked button is busy');
  held.release();
  await dialog.waitFor({ state: 'visible' });
  await eventually(async () => assert.equal(await page.inputValue('#ef-quantity'), '30'));
  await page.click('#energy-fill-modal .btn--secondary');
  await page.waitForFunction(() => !document.querySelector('#energy-fill-modal')?.open);
  await page.waitForFunction(() => document.querySelector('[id^=energy-log-] button[data-row]')?.disabled === false);
  assert.deepEqual(errors, []);
  await page.close();
});
