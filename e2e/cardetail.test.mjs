// Browser test of the car page on the assembled program (the journal's test
// server: car C1 of the default profile, created now, no entries): the
// first-data nudge hides when dismissed, and the photo strip opened by the
// user stays open when the live stream renders the page again.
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

async function openCar() {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const streamed = page.waitForResponse((r) => r.url().includes('/api/sse'));
  await page.goto(`${base}/fahrzeug/C1`);
  await streamed;
  await page.waitForSelector('#carlist .car-detail');
  await waitForLiveSubscription(page);
  return { page, errors };
}

// Uploads a small JPEG drawn on a canvas as the car's photo, as the hero's
// upload field would.
async function uploadPhoto(page, colour) {
  const status = await page.evaluate(async (fill) => {
    const canvas = document.createElement('canvas');
    canvas.width = 64;
    canvas.height = 48;
    const g = canvas.getContext('2d');
    g.fillStyle = fill;
    g.fillRect(0, 0, 64, 48);
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.9));
    const form = new FormData();
    form.append('photo', blob, 'car.jpg');
    return (await fetch('/api/cars/C1/photo', { method: 'POST', body: form })).status;
  }, colour);
  assert.ok(status >= 200 && status < 300, `upload answered ${status}`);
}

test('the first-data nudge hides when dismissed', async () => {
  const { page, errors } = await openCar();
  const nudge = page.locator('#carlist .onboarding-nudge');
  await nudge.waitFor({ state: 'visible' });
  await nudge.locator('button.btn--ghost').click();
  await nudge.waitFor({ state: 'hidden' });
  assert.deepEqual(errors, []);
  await page.close();
});

test('an opened photo strip stays open after a live re-render', async () => {
  const { page, errors } = await openCar();
  await uploadPhoto(page, '#c33');
  await uploadPhoto(page, '#3c3');
  await page.waitForFunction(() => document.querySelector('#carlist .car-gallery__count')?.textContent === '2');
  const strip = page.locator('#carlist details.car-gallery');
  assert.equal(await strip.evaluate((d) => d.open), false);
  await strip.locator('summary').click();
  await page.waitForFunction(() => document.querySelector('#carlist details.car-gallery')?.open === true);

  // A third photo changes the car: the stream sends the page again.
  await uploadPhoto(page, '#33c');
  await page.waitForFunction(() => document.querySelector('#carlist .car-gallery__count')?.textContent === '3');
  assert.equal(await strip.evaluate((d) => d.open), true);
  await eventually(async () => assert.equal(await page.locator('#carlist .car-gallery__strip figure').count(), 3));
  assert.deepEqual(errors, []);
  await page.close();
});

test('a file that is no picture is refused with the reason the server gives', async () => {
  const setLocale = (page, locale) => page.evaluate(async (l) => (await fetch('/api/settings', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ locale: l }),
  })).status, locale);
  const first = await openCar();
  assert.ok((await setLocale(first.page, 'de')) < 300);
  await first.page.close();
  const { page, errors } = await openCar();
  await page.setInputFiles('#photo-input-C1', {
    name: 'fake.jpg', mimeType: 'image/jpeg', buffer: Buffer.from('this is not a jpeg at all\n'),
  });
  await page.waitForFunction(() => document.querySelector('#ui-dialog')?.open === true);
  assert.equal(await page.textContent('#ui-dialog-msg'), 'Ungültiges oder nicht unterstütztes Bildformat.');
  assert.ok((await setLocale(page, 'en')) < 300);
  assert.deepEqual(errors, []);
  await page.close();
});
