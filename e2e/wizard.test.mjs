// Browser test of the cost estimator's result on the assembled program (the
// journal's test server, English pages). Until the estimator dialog exists,
// the test holds the result in a small container of its own on a live page:
// the signals the dialog declares, an empty result slot and a button that
// asks for the estimate. Typing into "Other" moves the totals at once, and
// leaving the input redraws the comparison alone.
// MOVANTRA_ENTRIES_E2E_SERVER names the test server executable.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServerAndBrowser } from './harness.mjs';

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

const year = new Date().getFullYear();
const signals = {
  wiz_make: 'VW', wiz_model: 'Passat', wiz_year: year - 6, wiz_new_price: 45000, wiz_fuel_type: 'benzin',
  wiz_fuel_l100km: 7, wiz_fuel_price: 1.95, wiz_km_year: 15000, wiz_fin_type: 'cash', wiz_purchase_price: 35000,
  wiz_years_planned: 5, wiz_residual_value: 15000, wiz_tax_year: 400, wiz_insurance_year: 2400,
  wiz_parking_month: 120, wiz_current_km: 80000, wiz_override: false, wiz_r_extra: 0, wiz_edit_extra: false,
};
for (let i = 0; i < 10; i++) {
  signals[`wiz_r${i}`] = 0;
  signals[`wiz_edit_${i}`] = false;
}

test('edited amounts move the totals at once and redraw only the comparison', async () => {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  // Two readings give the first car kilometres, so three vehicles compare.
  for (const [id, km] of [['W1', 20000], ['W2', 26000]]) {
    const r = await page.request.post(`${base}/api/cars/C1/entries`, {
      headers: { 'Content-Type': 'application/json', 'Sec-Fetch-Site': 'same-origin' },
      data: { tabId: '', date: km === 20000 ? '2024-01-10' : '2024-06-10', description: id, km, amount: 300, art: 'werkstatt' },
    });
    assert.ok(r.status() < 300, `entry ${id}: ${r.status()}`);
  }
  const streamed = page.waitForResponse((r) => r.url().includes('/api/sse'));
  await page.goto(`${base}/fahrzeuge`);
  await streamed;
  await page.evaluate((sig) => {
    const box = document.createElement('div');
    box.id = 'wiz-test';
    box.setAttribute('data-signals', JSON.stringify(sig));
    box.innerHTML = '<button id="wiz-go" type="button" data-on-click="@query(\'/api/tco-wizard/estimate\')">go</button>' +
      '<div id="wiz-result-content"></div>';
    document.body.append(box);
  }, signals);
  await page.waitForTimeout(200);
  await page.click('#wiz-go');
  await page.waitForSelector('#wiz-result-content .wiz-result-table');
  const totals = async () => page.$$eval('#wiz-result-content tfoot .wiz-result-amount span', (s) => s.map((e) => e.textContent));
  await page.waitForFunction(() => document.querySelector('#wiz-result-content tfoot .wiz-result-amount span')?.textContent === '1118');
  assert.deepEqual(await totals(), ['1118', '13418', (13417.5 / 15000).toFixed(3)]);
  // The rows show whole francs; every cost row has its info button, "Other" none.
  assert.equal(await page.textContent('#wiz-result-content tbody tr:first-child .wiz-result-amount span'), 'CHF 333');
  assert.equal(await page.locator('#wiz-result-content .wiz-tip-btn').count(), 8);
  assert.equal(await page.locator('.wiz-result-extra-row .wiz-tip-btn').count(), 0);
  // A tooltip shows below its info button on hover.
  const tip = page.locator('#wiz-result-content tbody tr:first-child .wiz-tooltip');
  assert.equal(await tip.isVisible(), false);
  await page.hover('#wiz-result-content tbody tr:first-child .wiz-tip-btn');
  await tip.waitFor({ state: 'visible' });
  const btnBox = await page.locator('#wiz-result-content tbody tr:first-child .wiz-tip-btn').boundingBox();
  const tipBox = await tip.boundingBox();
  assert.ok(tipBox.y >= btnBox.y + btnBox.height - 1, `tooltip at ${tipBox.y}, button ends at ${btnBox.y + btnBox.height}`);
  assert.ok(Math.abs(tipBox.x - btnBox.x) < 400);
  await page.mouse.move(0, 0);
  // The comparison: the new vehicle and the two driven cars, staggered.
  assert.equal(await page.locator('#wiz-compare-section .wiz-comparison-row').count(), 3);
  const delay = await page.$eval('#wiz-compare-section .wiz-comparison-row:nth-child(3)', (e) => e.style.getPropertyValue('--wiz-bar-delay').trim());
  assert.equal(delay, '0.14s');

  // Edit "Other": the pencil shows the input with the focus.
  await page.click('.wiz-result-extra-row .wiz-edit-btn');
  await page.waitForFunction(() => document.activeElement?.matches('.wiz-result-extra-row .wiz-amount-input'));
  await page.keyboard.press('Control+A');
  await page.keyboard.type('50');
  await page.waitForFunction(() => document.querySelector('#wiz-result-content tfoot .wiz-result-amount span')?.textContent === '1168');
  assert.deepEqual((await totals()).slice(0, 2), ['1168', '14018']);

  // Leaving the input asks for the comparison alone.
  const before = await page.textContent('#wiz-compare-section .wiz-compare-value--new');
  const answered = page.waitForResponse((r) => r.url().includes('/api/tco-wizard/estimate'));
  await page.locator('.wiz-result-extra-row .wiz-amount-input').blur();
  const resp = await answered;
  const body = await resp.text();
  assert.match(resp.request().postData(), /"wiz_override":true/);
  assert.match(body, /selector #wiz-compare-section/);
  assert.doesNotMatch(body, /datastar-merge-signals/);
  assert.doesNotMatch(body, /wiz-result-table/);
  await page.waitForFunction((b) => document.querySelector('#wiz-compare-section .wiz-compare-value--new')?.textContent !== b, before);
  assert.equal(await page.textContent('#wiz-compare-section .wiz-compare-value--new'), (14017.5 / 15000).toFixed(3));
  assert.equal(await page.textContent('.wiz-result-extra-row .wiz-result-amount span'), 'CHF 50');
  assert.deepEqual((await totals()).slice(0, 2), ['1168', '14018']);
  assert.deepEqual(errors, []);
  await page.close();
});
