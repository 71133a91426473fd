// Browser test of the cost estimator's make and model type-ahead on the
// assembled program beside a small type-approval file: one letter sends
// nothing, two open the make list, and picking a variant fills the model
// year, drivetrain, consumption and price from its type approval.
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

test('the make list opens from two letters and a variant fills the vehicle step', async () => {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const streamed = page.waitForResponse((r) => r.url().includes('/api/sse'));
  await page.goto(base + '/fahrzeuge');
  await streamed;
  await waitForLiveSubscription(page);
  await page.click('.header-actions-right button[data-on-click*="/api/tco-wizard"]');
  await page.locator('#tco-wizard-modal').waitFor({ state: 'visible' });
  // The dialog's expressions run once exactly one of its steps shows.
  await page.waitForFunction(() => [...document.querySelectorAll('#tco-wizard-modal .wiz-step')]
    .filter((p) => getComputedStyle(p).display !== 'none').length === 1);

  const suggests = [];
  page.on('request', (r) => {
    if (r.url().includes('/api/tco-wizard/suggest-')) suggests.push(r.url().replace(/.*suggest-/, ''));
  });
  const make = page.locator('#wiz-make');
  await eventually(async () => assert.equal(await make.getAttribute('autocomplete'), 'off'));
  await make.click();
  await make.pressSequentially('m');
  // A fixed wait on purpose: it shows that one letter sends no request.
  await page.waitForTimeout(600);
  assert.deepEqual(suggests, [], 'one letter sends nothing');
  assert.equal(await page.locator('#wiz-make-suggest').isVisible(), false);
  await make.pressSequentially('az');
  const mazda = page.locator('#wiz-make-suggest .wiz-suggest__row--make', { hasText: 'MAZDA' });
  await mazda.waitFor({ state: 'visible' });
  assert.deepEqual(suggests, ['make'], 'one request per pause in typing');
  await mazda.click();
  await eventually(async () => assert.equal(await make.inputValue(), 'MAZDA'));
  await eventually(async () =>
    assert.equal(await page.locator('#wiz-make-suggest').isVisible(), false, 'the pick closes the list'));

  // The model list of the make; the variant fills the step from its type approval.
  await page.selectOption('#wiz-fuel-type', 'diesel');
  await page.fill('#wiz-fuel-price', '2.5');
  await page.locator('#wiz-model').click();
  const variant = page.locator('#wiz-model-suggest .wiz-suggest__row--model', { hasText: 'MX-5' });
  await variant.waitFor({ state: 'visible' });
  const applied = page.waitForResponse((r) => r.url().includes('/api/tco-wizard/apply-model'));
  await variant.click();
  await applied;
  await page.waitForFunction(() => document.getElementById('wiz-year')?.value === '2016');
  await eventually(async () => assert.equal(await page.inputValue('#wiz-model'), 'MX-5'));
  await eventually(async () => assert.equal(await page.inputValue('#wiz-fuel-type'), 'benzin'));
  await eventually(async () => assert.equal(await page.inputValue('#wiz-fuel-l100km'), '6.9'));
  await eventually(async () => assert.equal(await page.inputValue('#wiz-fuel-price'), '1.95'));
  await eventually(async () => assert.equal(await page.locator('#wiz-model-suggest').isVisible(), false));
  // Typing into the make again empties the model at that keystroke: a model
  // typed right after it is kept when the suggestion request goes out.
  const cleared = await page.evaluate(async () => {
    const m = document.getElementById('wiz-make');
    m.value += 'x';
    m.dispatchEvent(new Event('input', { bubbles: true }));
    await Promise.resolve();
    return document.getElementById('wiz-model').value;
  });
  assert.equal(cleared, '', 'the model is cleared by the keystroke itself');
  const asked = page.waitForRequest((r) => r.url().includes('/api/tco-wizard/suggest-make'));
  await make.pressSequentially('y');
  await page.fill('#wiz-model', 'RX-8');
  await asked;
  // A fixed wait on purpose: it shows that nothing clears the model later.
  await page.waitForTimeout(400);
  assert.equal(await page.inputValue('#wiz-model'), 'RX-8', 'a model typed after the make stays');
  assert.deepEqual(errors, []);
  await page.close();
});
