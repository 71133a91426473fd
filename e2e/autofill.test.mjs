// Browser test of the car form's make and model type-ahead on the assembled
// program beside a small type-approval file: two letters open the make list,
// picking a make whose name holds a quote and "$x" sets exactly that text,
// and picking a model variant fills the form from its type approval.
// MOVANTRA_AUTOFILL_E2E_SERVER names the test server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, startServerAndBrowser, waitForLiveSubscription } from './harness.mjs';

let env;
let base;
let context;

before(async () => {
  env = await startServerAndBrowser('MOVANTRA_AUTOFILL_E2E_SERVER');
  ({ base, context } = env);
});

after(async () => {
  await env?.close();
});

async function openForm() {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const streamed = page.waitForResponse((r) => r.url().includes('/api/sse'));
  await page.goto(base + '/fahrzeuge');
  await streamed;
  await page.waitForSelector('#carlist .car-row');
  await waitForLiveSubscription(page);
  await page.click('.header-actions-left button[data-on-click*="/api/cars/new"]');
  await page.locator('#car-form-modal').waitFor({ state: 'visible' });
  return { page, errors };
}

test('two letters open the make list and a pick sets the make as it stands', async () => {
  const { page, errors } = await openForm();
  const make = page.locator('#car-make');
  await make.click();
  await make.pressSequentially('m');
  // A fixed wait on purpose: it shows that one letter opens no list.
  await page.waitForTimeout(600);
  assert.equal(await page.locator('#cf-make-suggest').isVisible(), false, 'one letter keeps the list closed');
  await make.pressSequentially('a');
  const row = page.locator('#cf-make-suggest .wiz-suggest__row--make', { hasText: 'MA\'KE' });
  await row.waitFor({ state: 'visible' });
  await eventually(async () => assert.equal(await page.locator('#cf-make-suggest .wiz-suggest__row--make').count(), 2));
  await row.click();
  await page.waitForFunction(() => (document.getElementById('car-make')?.value ?? 'ma') !== 'ma');
  await eventually(async () => assert.equal(await make.inputValue(), 'MA\'KE "$x"'));
  await eventually(async () =>
    assert.equal(await page.locator('#cf-make-suggest').isVisible(), false, 'the pick closes the list'));

  // The model list of a make; its variant fills the form from its type approval.
  await make.fill('');
  await make.pressSequentially('maz');
  const mazda = page.locator('#cf-make-suggest .wiz-suggest__row--make', { hasText: 'MAZDA' });
  await mazda.waitFor({ state: 'visible' });
  await mazda.click();
  await page.locator('#car-model').click();
  const variant = page.locator('#cf-model-suggest .wiz-suggest__row--model', { hasText: 'MX-5' });
  await variant.waitFor({ state: 'visible' });
  await eventually(async () => assert.match(await variant.innerText(), /2016/));
  await variant.click();
  await page.waitForFunction(() => document.getElementById('car-year')?.value === '2016');
  await eventually(async () => assert.equal(await page.locator('#car-model').inputValue(), 'MX-5'));
  assert.deepEqual(errors, []);
  await page.close();
});
