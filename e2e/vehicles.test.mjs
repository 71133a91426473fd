// Browser test of the vehicle list on the whole application: two tabs on
// "/fahrzeuge" start with the empty state; a vehicle created from one tab
// shows up as a row in the other through its live stream.
// MOVANTRA_VEHICLES_E2E_SERVER names the test server executable.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, scaled, startServerAndBrowser, waitForLiveSubscription } from './harness.mjs';

let env;
let base;
let context;

before(async () => {
  env = await startServerAndBrowser('MOVANTRA_VEHICLES_E2E_SERVER');
  ({ base, context } = env);
});

after(async () => {
  await env?.close();
});

async function openList() {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  // The stream is open once its first render of the region has arrived.
  const streamed = page.waitForResponse((r) => r.url().includes('/api/sse'));
  await page.goto(base + '/fahrzeuge');
  await streamed;
  await page.waitForSelector('#carlist .empty-state');
  return { page, errors };
}

test('a vehicle created in one tab appears in the list of the other', async () => {
  const a = await openList();
  const b = await openList();
  // Both tabs offer the add button in the header.
  await eventually(async () => assert.equal(await b.page.locator('.header-actions-left button').count(), 1));
  // Both streams listen before the change is made.
  await waitForLiveSubscription(a.page);
  await waitForLiveSubscription(b.page);

  const status = await a.page.evaluate(async () => {
    const r = await fetch('/api/cars', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ tabId: 'other-tab', make: 'VW', model: 'Golf', model_year: 2019 }),
    });
    return r.status;
  });
  assert.equal(status, 204);

  await b.page.waitForSelector('#carlist .car-row', { timeout: scaled(10000) });
  await eventually(async () => assert.match(await b.page.textContent('#carlist .car-row__name'), /VW\s+Golf \(2019\)/));
  await eventually(async () => assert.match(await b.page.textContent('#carlist .car-list-sort-label'), /1/));
  await a.page.waitForSelector('#carlist .car-row', { timeout: scaled(10000) });
  assert.deepEqual(a.errors, []);
  assert.deepEqual(b.errors, []);
});
