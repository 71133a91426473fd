// Browser test of the value facts on the car page of the assembled program
// (the journal's test server: car C1 of the default profile, no entries,
// English pages): the impairment panel's add button opens the dialog, a
// saved impairment shows as a row after the live re-render, a bad date stays
// in the open dialog, and the row's delete goes through the confirm dialog;
// the value tile logs a valuation typed into its dialog.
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

test('an impairment is recorded in its dialog and deleted through the confirm dialog', async () => {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const streamed = page.waitForResponse((r) => r.url().includes('/api/sse'));
  await page.goto(`${base}/fahrzeug/C1?tab=serviceheft`);
  await streamed;
  await page.waitForSelector('#carlist .impairment-panel');
  await waitForLiveSubscription(page);
  await eventually(async () => assert.equal(await page.locator('#carlist .impairment-panel tbody tr').count(), 0));

  await page.click('#carlist .impairment-panel .section-head button');
  await page.waitForSelector('#impairment-modal[open]');
  await page.selectOption('#imp-kind', 'hail');
  await page.selectOption('#imp-severity', 'major');
  await page.fill('#imp-km', '45000');
  await page.fill('#imp-pct', '12.5');
  await page.fill('#imp-note', 'Hagel <Dach>');

  // No date yet: the command refuses it and the dialog stays open.
  await page.evaluate(() => document.querySelector('#impairment-modal #imp-date').removeAttribute('required'));
  await page.click('#impairment-modal button[type=submit]');
  await page.waitForFunction(() => document.querySelector('#impairment-modal .form-error')?.textContent.includes('YYYY-MM-DD'));
  await eventually(async () => assert.equal(await page.locator('#impairment-modal[open]').count(), 1));

  await page.fill('#imp-date', '2024-05-01');
  await page.click('#impairment-modal button[type=submit]');
  await page.waitForSelector('#impairment-modal', { state: 'detached' });
  await page.waitForSelector('#carlist .impairment-panel tbody tr');
  await eventually(async () => {
    const row = await page.textContent('#carlist .impairment-panel tbody tr');
    assert.match(row, /2024-05-01/);
    assert.match(row, /45,000 km/);
    assert.match(row, /Hagel <Dach>/);
  });

  await page.click('#carlist .impairment-panel tbody tr .btn--danger');
  await page.waitForSelector('#confirm-dialog[open]');
  await page.click('#confirm-dialog .btn--danger');
  await page.waitForSelector('#carlist .impairment-panel tbody tr', { state: 'detached' });
  assert.deepEqual(errors, []);
  await page.close();
});

test('a valuation typed into the value tile\'s dialog joins its log', async () => {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const streamed = page.waitForResponse((r) => r.url().includes('/api/sse'));
  await page.goto(`${base}/fahrzeug/C1`);
  await streamed;
  await page.waitForSelector('#carlist .overview-grid');
  // The tile shows once the car has a valuation.
  const status = await page.evaluate(async () =>
    (await fetch('/api/cars/C1/valuations', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ tabId: '', date: '2024-01-15', value: 21000, source: 'appraisal' }),
    })).status);
  assert.equal(status, 204);
  await page.waitForSelector('#carlist .value-log__row');

  await page.click('#carlist .tile-head--row button');
  await page.waitForSelector('#valuation-modal[open]');
  await page.fill('#val-date', '2025-02-01');
  await page.fill('#val-value', '18500');
  await page.selectOption('#val-source', 'auction');
  await page.click('#valuation-modal button[type=submit]');
  await page.waitForSelector('#valuation-modal', { state: 'detached' });
  await page.waitForFunction(() => document.querySelectorAll('#carlist .value-log__row').length === 2);
  await eventually(async () => {
    const first = await page.textContent('#carlist .value-log__row');
    assert.match(first, /2025-02-01/);
    assert.match(first, /18,500/);
    assert.match(first, /Auction/);
  });
  assert.deepEqual(errors, []);
  await page.close();
});
