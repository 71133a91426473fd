// Browser test of the public sale listing page on the assembled program
// (the garage test server: car c1 with three photos, listed for sale under
// "/verkauf/fulvia-for-sale-token-1"): the page fits desktop and phone
// widths without sign-in, a service visit keeps its amount on its own line,
// and its photo viewer steps round its ring with one viewer open at a time.
// MOVANTRA_GARAGE_E2E_SERVER names the test server; MOVANTRA_GARAGE_SHOTS,
// when set, the folder the screenshots are kept in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, startServerAndBrowser } from './harness.mjs';

const path = '/verkauf/fulvia-for-sale-token-1';
let env;
let base;
let context;
const shots = process.env.MOVANTRA_GARAGE_SHOTS;

before(async () => {
  env = await startServerAndBrowser('MOVANTRA_GARAGE_E2E_SERVER');
  ({ base, context } = env);
  if (shots) mkdirSync(shots, { recursive: true });
});

after(async () => {
  await env?.close();
});

async function openPage(width) {
  const page = await context.newPage();
  await page.setViewportSize({ width, height: 900 });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const resp = await page.goto(base + path);
  assert.equal(resp.status(), 200);
  return { page, errors };
}

for (const [label, width] of [['desktop', 1280], ['phone', 390]]) {
  test(`the listing page shows its lead photo and price card (${label})`, async () => {
    const { page, errors } = await openPage(width);
    await eventually(async () => assert.equal(await page.locator('#login-password').count(), 0));
    await page.waitForFunction(() => document.querySelector('.sc-detail__photo img')?.complete === true);
    assert.ok(await page.evaluate(() => document.querySelector('.sc-detail__photo img').naturalWidth > 0));
    await eventually(async () => assert.match(await page.textContent('.lst-pricecard__value'), /CHF 24.500/));
    await eventually(async () =>
      assert.equal(await page.getAttribute('.lst-pricecard .lst-cta', 'href'), 'tel:+41 79 000 00 00'));
    // The visit's amount stands on the visit's own line, right of its title.
    const row = await page.$eval('.lst-tl:has(.lst-tl__amount)', (li) => {
      const box = (sel) => li.querySelector(sel).getBoundingClientRect();
      const date = box('.lst-tl__date');
      const body = box('.lst-tl__body');
      const amount = box('.lst-tl__amount');
      return { sameLine: Math.abs(amount.top - date.top) < 2, rightOfBody: amount.left >= body.right - 1,
               text: li.querySelector('.lst-tl__amount').textContent };
    });
    assert.deepEqual(row, { sameLine: true, rightOfBody: true, text: 'CHF 480' });
    // Nothing wider than the window.
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth + 1));
    if (shots) await page.screenshot({ path: join(shots, `listing-${label}.png`), fullPage: true });
    assert.deepEqual(errors, []);
    await page.close();
  });
}

test('the listing viewer steps round its photos with one viewer open', async () => {
  const { page, errors } = await openPage(1280);
  const open = () => page.evaluate(() => [...document.querySelectorAll('.sc-lightbox:popover-open')].map((e) => e.id));
  await page.click('.sc-gallery__thumb[popovertarget="lst-lb-d2"]');
  await page.waitForFunction(() => document.querySelector('#lst-lb-d2')?.matches(':popover-open') === true);
  assert.deepEqual(await open(), ['lst-lb-d2']);

  await page.click('#lst-lb-d2 .sc-lightbox__next');
  await page.waitForFunction(() => document.querySelector('#lst-lb-d3')?.matches(':popover-open') === true);
  assert.deepEqual(await open(), ['lst-lb-d3']);
  await page.click('#lst-lb-d3 .sc-lightbox__next');
  await page.waitForFunction(() => document.querySelector('#lst-lb-d1')?.matches(':popover-open') === true);
  assert.deepEqual(await open(), ['lst-lb-d1']);
  await page.waitForFunction(() => document.querySelector('#lst-lb-d1 img')?.complete === true);
  assert.ok(await page.evaluate(() => document.querySelector('#lst-lb-d1 img').naturalWidth > 0));
  if (shots) await page.screenshot({ path: join(shots, 'listing-viewer.png') });

  await page.click('#lst-lb-d1 .sc-lightbox__prev');
  await page.waitForFunction(() => document.querySelector('#lst-lb-d3')?.matches(':popover-open') === true);
  assert.deepEqual(await open(), ['lst-lb-d3']);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.querySelectorAll('.sc-lightbox:popover-open').length === 0);
  assert.deepEqual(errors, []);
  await page.close();
});
