// Browser test of the data-sheet tab on the assembled program beside
// reference files (car C1: type 1VB123 with a scanned document, class B in
// 1988 against D today, a census series of January and July readings): the
// tab shows the seal and draws both charts. The screenshot is kept.
// MOVANTRA_DATASHEET_E2E_SERVER names the test server executable.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { eventually, scaled, startServerAndBrowser, waitForChartsSettled } from './harness.mjs';

let env;
const shotDir = mkdtempSync(join(tmpdir(), 'movantra-datasheet-shots-'));

before(async () => {
  env = await startServerAndBrowser('MOVANTRA_DATASHEET_E2E_SERVER');
});

after(async () => {
  await env?.close();
  console.log('screenshots in ' + shotDir);
});

const drawn = (sel) => !!document.querySelector(sel)?.chart && document.querySelector(sel).drawn === true;

test('the data-sheet tab shows the seal and draws the label and the census curve', async () => {
  const page = await env.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.setViewportSize({ width: 1280, height: 1900 });
  await page.goto(`${env.base}/fahrzeug/C1?tab=werksdatenblatt`);
  await page.waitForSelector('.panel--wdb');
  await eventually(async () => assert.equal(await page.locator('.wdb-seal svg circle').count() >= 2, true));
  await eventually(async () => assert.equal(await page.locator('.wdb-seal__code').textContent(), '1VB123'));
  await eventually(async () =>
    assert.equal(await page.locator('.wdb-download--original').getAttribute('href'), '/api/cars/C1/tg-pdf'));
  await page.waitForFunction(drawn, '.energy-label__chart', { timeout: scaled(30000) });
  await page.waitForFunction(drawn, '.census-curve__chart', { timeout: scaled(30000) });
  const label = await page.$eval('.energy-label__chart', (el) => el.chart.getOption().series[0].data.length);
  assert.equal(label, 7);
  const census = await page.$eval('.census-curve__chart', (el) => el.chart.getOption().series[0].data.length);
  assert.equal(census, 30);
  await eventually(async () => assert.ok(await page.locator('.energy-label__caption').isVisible()));
  await eventually(async () => assert.ok((await page.locator('.census-curve__note').textContent()).length > 0));
  const pdf = await page.evaluate(async () => {
    const r = await fetch('/api/cars/C1/tg-pdf');
    return [r.status, r.headers.get('content-type')];
  });
  assert.deepEqual(pdf, [200, 'application/pdf']);
  await waitForChartsSettled(page);
  await page.screenshot({ path: join(shotDir, 'datasheet.png'), fullPage: true });
  assert.deepEqual(errors, []);
  await page.close();
});
