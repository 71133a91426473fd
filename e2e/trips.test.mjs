// Browser test of the trip log on the assembled program (one car C1 of the
// default profile at 42000 km, a car C2 shared with it as viewer): a live
// GPS trip recorded with emulated geolocation, through a dropped connection,
// to its summary and the trips tab; a stop without any position; the
// viewer's tab; the place dialog; the trip form's readings.
// MOVANTRA_TRIPS_E2E_SERVER names the test server executable.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, scaled, startServerAndBrowser, waitForLiveSubscription } from './harness.mjs';

let env;
let base;
let context;

before(async () => {
  env = await startServerAndBrowser('MOVANTRA_TRIPS_E2E_SERVER');
  ({ base, context } = env);
});

after(async () => {
  await env?.close();
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function openTab(car = 'C1') {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${base}/fahrzeug/${car}?tab=fahrten`);
  await page.waitForSelector('#carlist .panel');
  await waitForLiveSubscription(page);
  return { page, errors };
}

async function at(lat, lng) {
  await context.setGeolocation({ latitude: lat, longitude: lng, accuracy: 5 });
}

// Moves in steps, one fix per step: each step waits until the drive view
// has taken its fix (the map's last fix), so that no step is passed over.
async function drive(page, points) {
  for (const [lat, lng] of points) {
    await at(lat, lng);
    await page.waitForFunction(([lat, lng]) => {
      const fix = JSON.parse(document.querySelector('#drive-view drive-map')?.getAttribute('fix') || 'null');
      return fix?.lat === lat && fix?.lng === lng;
    }, [lat, lng]);
  }
}

function haversineKm(a, b) {
  const rad = (d) => (d * Math.PI) / 180;
  const h = Math.sin(rad(b[0] - a[0]) / 2) ** 2 +
    Math.cos(rad(a[0])) * Math.cos(rad(b[0])) * Math.sin(rad(b[1] - a[1]) / 2) ** 2;
  return 12742.0176 * Math.asin(Math.min(1, Math.sqrt(h)));
}

async function startLive(page) {
  await page.click('#carlist button[data-record-config]');
  await page.click('.record-choice[data-choice-id="live"]');
  await page.waitForSelector('#drive-view[open]');
}

async function finishedRows(page) {
  return page.locator('#carlist tr.entry-row').count();
}

test('a live trip is recorded through a dropped connection and ends in the summary and the tab', async () => {
  await context.grantPermissions(['geolocation'], { origin: base });
  await at(47.0, 8.0);
  const { page, errors } = await openTab();
  await startLive(page);

  const north = [];
  for (let i = 1; i <= 5; i++) north.push([47.0 + i * 0.001, 8.0]);
  await drive(page, north);
  // The first batch arrives and the figures move.
  await page.waitForFunction(() => Number(document.querySelector('#drive-view qv-odometer')?.getAttribute('value')) > 0,
    null, { timeout: scaled(20000) });

  // The corner is driven offline: its points wait in the page and go out
  // once the connection is back.
  await context.setOffline(true);
  const corner = [];
  for (let i = 1; i <= 5; i++) corner.push([47.005 + i * 0.001, 8.0]);
  for (let i = 1; i <= 5; i++) corner.push([47.010, 8.0 + i * 0.0014]);
  const failed = page.waitForEvent('requestfailed', (r) => r.url().includes('/points'));
  await drive(page, corner);
  // A flush went out while offline and failed: the points wait in the page.
  await failed;
  // The next flush once online takes every waiting point.
  const delivered = page.waitForResponse((r) => r.url().includes('/points') && r.ok());
  await context.setOffline(false);
  await delivered;

  await page.click('#drive-view .drive__controls .btn--primary');
  // The stop waits for a fix the emulated position may never give while the
  // watch is open: it goes out after the fix's time-out.
  await page.waitForSelector('#drive-summary[open]', { timeout: scaled(40000) });
  const km = Number(await page.locator('#drive-summary .drive-summary__dist strong').textContent());
  const path = [[47.0, 8.0], ...north, ...corner];
  let expected = 0;
  for (let i = 1; i < path.length; i++) expected += haversineKm(path[i - 1], path[i]);
  // Cutting the corner would give about 1.36 km instead of about 1.67.
  assert.ok(Math.abs(km - expected) < 0.1, `summary ${km} km, driven ${expected.toFixed(2)} km`);
  await eventually(async () => assert.equal(await page.locator('#drive-summary polyline.trip-map__line').count(), 1));

  await page.click('#drive-summary button.btn--primary');
  await page.waitForFunction(() => !document.getElementById('drive-view') && !document.getElementById('drive-summary'));
  await page.waitForFunction(() => document.querySelectorAll('#carlist tr.entry-row').length === 1);
  await eventually(async () => assert.ok(await page.locator('#carlist button[data-record-config]').isVisible()));
  assert.deepEqual(errors, []);
  await page.close();
});

test('without any position the stop still ends the trip', async () => {
  await context.grantPermissions(['geolocation'], { origin: base });
  await at(47.2, 8.2);
  const { page, errors } = await openTab();
  const before = await finishedRows(page);
  await startLive(page);
  await drive(page, [[47.201, 8.2], [47.202, 8.2]]);
  await context.clearPermissions();
  await page.click('#drive-view .drive__controls .btn--primary');
  await page.waitForSelector('#drive-summary[open]', { timeout: scaled(40000) });
  // Behind the summary the drive view is frozen: its clock stands.
  const frozen = await page.textContent('#drive-view .drive__time');
  // A fixed wait on purpose: it shows that the 1-second clock does not move on.
  await sleep(2200);
  assert.equal(await page.textContent('#drive-view .drive__time'), frozen, 'the clock stops with the trip');
  await page.click('#drive-summary button.btn--primary');
  await page.waitForFunction((n) => document.querySelectorAll('#carlist tr.entry-row').length === n + 1, before);
  assert.equal(await page.locator('#carlist .trip-recording').count(), 0);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a viewer sees the map button but nothing that changes the log', async () => {
  const { page, errors } = await openTab('C2');
  await eventually(async () =>
    assert.equal(await page.locator('#carlist button[data-on-click*="/api/trips/V1/map"]').count(), 1));
  for (const sel of ['button[data-record-config]', '[data-on-click*="/trips/new"]', '[data-on-click*="/edit"]',
    '[data-on-click*="@delete"]', '.fahrten-places'])
    await eventually(async () => assert.equal(await page.locator(`#carlist ${sel}`).count(), 0, sel));
  await page.click('#carlist button[data-on-click*="/api/trips/V1/map"]');
  await page.waitForSelector('#trip-map-modal[open]');
  await eventually(async () => assert.equal(await page.locator('#trip-map-modal polyline.trip-map__line').count(), 1));
  assert.deepEqual(errors, []);
  await page.close();
});

test('the place dialog waits for a position and names a blank name', async () => {
  await context.grantPermissions(['geolocation'], { origin: base });
  await at(47.3, 8.3);
  const { page, errors } = await openTab();
  await page.click('#carlist button[data-on-click*="/api/places/new"]');
  const dialog = page.locator('#place-modal');
  await dialog.waitFor({ state: 'visible' });
  const add = dialog.locator('button[type=submit]');
  await dialog.locator('#place-name').fill('   ');
  await eventually(async () => assert.ok(await add.isDisabled(), 'no add before a position'));
  await dialog.locator('.place-capture button').click();
  await page.waitForFunction(() => document.querySelector('#place-modal button[type=submit]')?.disabled === false);
  await add.click();
  await page.waitForFunction(() => document.querySelector('#place-modal .form-error')?.textContent.includes('Name und Standort erforderlich'));
  await dialog.locator('#place-name').fill('Büro');
  await add.click();
  await page.waitForSelector('#carlist .place-list li:has-text("Büro")');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the trip form fills the readings of a new trip and invents none for an old one', async () => {
  const { page, errors } = await openTab();
  await page.click('#carlist button[data-on-click*="/trips/new"]');
  let dialog = page.locator('#trip-modal');
  await dialog.waitFor({ state: 'visible' });
  await eventually(async () => assert.equal(await dialog.locator('#trip-start').inputValue(), '42000'));
  await eventually(async () => assert.equal(await dialog.locator('#trip-end').inputValue(), '42000'));
  await dialog.locator('button.btn--secondary').click();
  await page.waitForFunction(() => !document.querySelector('#trip-modal'));

  // A trip of last year without readings.
  const status = await page.evaluate(async () => (await fetch('/api/cars/C1/trips', {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ tabId: 'x', date: '2023-02-01', purpose: 'private', distance_km: 5 }),
  })).status);
  assert.equal(status, 204);
  const row = page.locator('#carlist tr.entry-row', { hasText: '01.02.2023' });
  await row.waitFor();
  await row.locator('button[data-on-click*="/edit"]').click();
  dialog = page.locator('#trip-modal');
  await dialog.waitFor({ state: 'visible' });
  await eventually(async () => assert.equal(await dialog.locator('#trip-start').inputValue(), ''));
  await eventually(async () => assert.equal(await dialog.locator('#trip-end').inputValue(), ''));
  const sent = page.waitForRequest((r) => r.method() === 'PUT' && r.url().includes('/api/trips/'));
  await dialog.locator('button[type=submit]').click();
  const body = JSON.parse((await sent).postData());
  assert.equal(body.start_odometer ?? null, null);
  assert.equal(body.end_odometer ?? null, null);
  assert.equal(body.distance_km, 5);
  await page.waitForFunction(() => !document.querySelector('#trip-modal'));
  assert.deepEqual(errors, []);
  await page.close();
});

test('the statement dialog shows a refusal in its error line and downloads the PDF', async () => {
  const { page, errors } = await openTab();
  const post = (url, data, method = 'POST') => page.evaluate(async ([u, d, m]) => (await fetch(u, {
    method: m, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(d),
  })).status, [url, data, method]);
  assert.equal(await post('/api/clients', { tabId: 'x', client_name: 'Anna AG', client_address: '', client_rate: 70, client_currency: 'CHF' }), 204);
  const opener = page.locator('#carlist button[data-on-click*="/api/statement/new"]');
  await opener.waitFor();
  const clientId = await page.evaluate(async () => {
    // The client's id, from the tab's edit button.
    const b = document.querySelector('#carlist button[data-on-click*="/api/clients/"][data-on-click*="/edit"]');
    return b?.getAttribute('data-on-click').match(/clients\/([^/]+)\/edit/)?.[1];
  });
  assert.ok(clientId, 'the client is listed');

  await opener.click();
  const dialog = page.locator('#statement-modal');
  await dialog.waitFor({ state: 'visible' });
  const url = page.url();
  const errorLine = () => page.evaluate(() => document.querySelector('#statement-modal .form-error')?.textContent);
  // Nothing to bill: the server's refusal in the dialog, the page stays.
  await dialog.locator('#stmt-from').fill('2001-01-01');
  await dialog.locator('#stmt-to').fill('2001-01-31');
  await dialog.locator('button[type=submit]').click();
  await page.waitForFunction(() => document.querySelector('#statement-modal .form-error')?.textContent === 'Keine offenen Fahrten in diesem Zeitraum');
  assert.equal(page.url(), url);
  // A period that ends before it begins.
  await dialog.locator('#stmt-from').fill('2001-02-01');
  await dialog.locator('button[type=submit]').click();
  await page.waitForFunction(() => document.querySelector('#statement-modal .form-error')?.textContent === 'Das Enddatum liegt vor dem Anfangsdatum.');

  // A billable trip of the period: the PDF is downloaded and the line clears.
  assert.equal(await post('/api/cars/C1/trips', { tabId: 'x', date: '2001-01-10', purpose: 'business', distance_km: 12, client_id: clientId, billable: true }), 204);
  await dialog.locator('#stmt-from').fill('2001-01-01');
  // The server builds the file first: on a busy machine that can take longer
  // than the default 30 s.
  const download = page.waitForEvent('download', { timeout: scaled(120000) });
  await dialog.locator('button[type=submit]').click();
  const file = await download;
  assert.match(file.suggestedFilename(), /^spesenabrechnung-.*-2001-01-31\.pdf$/);
  assert.equal(await errorLine(), '');
  assert.equal(page.url(), url);
  assert.deepEqual(errors, []);
  await page.close();
});
