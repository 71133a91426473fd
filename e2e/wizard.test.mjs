// Browser test of the cost estimator on the assembled program (the journal's
// test server, English pages): the dialog opens on the tab that asks for it,
// walks its four steps, estimates the residual value of a cash purchase in
// the browser, shows the result whose totals follow edited amounts at once,
// and saves the vehicle into the garage.
// MOVANTRA_ENTRIES_E2E_SERVER names the test server executable.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, scaled, startServerAndBrowser, waitForLiveSubscription } from './harness.mjs';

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
const estimatorButton = '.header-actions-right button[data-on-click*="/api/tco-wizard"]';

async function openPage() {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const streamed = page.waitForResponse((r) => r.url().includes('/api/sse'));
  await page.goto(`${base}/fahrzeuge`);
  await streamed;
  await waitForLiveSubscription(page);
  return { page, errors };
}

// The estimator's expressions run once exactly one of its steps shows.
const oneStepShown = () => [...document.querySelectorAll('#tco-wizard-modal .wiz-step')]
  .filter((p) => getComputedStyle(p).display !== 'none').length === 1;

async function openWizard(page) {
  await page.click(estimatorButton);
  await page.locator('#tco-wizard-modal').waitFor({ state: 'visible' });
  await page.waitForFunction(oneStepShown);
}

const step = (page) => page.evaluate(() => {
  const panels = [...document.querySelectorAll('#tco-wizard-modal .wiz-step')];
  return panels.findIndex((p) => getComputedStyle(p).display !== 'none') + 1;
});
const button = (page, text) => page.locator('#tco-wizard-modal .wiz-actions button', { hasText: text });

test('the dialog opens on the asking tab only and its steps move as the buttons say', async () => {
  const a = await openPage();
  const b = await openPage();
  await openWizard(a.page);
  // A fixed wait on purpose: it shows that the dialog does not open in the other tab.
  await b.page.waitForTimeout(500);
  assert.equal(await b.page.locator('#tco-wizard-modal').count(), 0, 'the other tab stays as it was');
  // A tab in the background draws rarely; the steps are clicked in the front one.
  await a.page.bringToFront();

  const { page } = a;
  assert.equal(await step(page), 1);
  await eventually(async () => assert.equal(await page.inputValue('#wiz-year'), String(year)));
  await eventually(async () => assert.equal(await page.inputValue('#wiz-current-km'), '', 'the odometer starts empty'));
  await eventually(async () => assert.equal(await page.locator('.wiz-step-pill--active').count(), 1));
  await eventually(async () => assert.equal(await button(page, 'Back').isVisible(), false));
  await button(page, 'Next').click();
  assert.equal(await step(page), 2);
  await eventually(async () => assert.equal(await page.locator('.wiz-step-pill--active').count(), 2));
  await button(page, 'Next').click();
  assert.equal(await step(page), 3);
  await eventually(async () => assert.equal(await button(page, 'Next').isVisible(), false));
  await button(page, 'Back').click();
  assert.equal(await step(page), 2);
  // The financing cards show their block and mark the chosen card.
  await page.click('label.wiz-fin-option:has(#wiz-fin-leasing)');
  await eventually(async () => assert.equal(await page.locator('#wiz-leasing-rate').isVisible(), true));
  await eventually(async () => assert.equal(await page.locator('#wiz-purchase-price').isVisible(), false));
  await eventually(async () => assert.equal(await page.locator('.wiz-fin-option--active #wiz-fin-leasing').count(), 1));
  await page.click('label.wiz-fin-option:has(#wiz-fin-cash)');
  await button(page, 'Next').click();
  const estimated = page.waitForResponse((r) => r.url().includes('/api/tco-wizard/estimate'));
  await button(page, 'Estimate').click();
  assert.match((await estimated).request().postData(), /"wiz_override":false/);
  assert.equal(await step(page), 4);
  await eventually(async () => assert.equal(await page.locator('.wiz-step-pill--active').count(), 4));
  await page.waitForSelector('#wiz-result-content .wiz-result-table');
  // Make and model are blank: the save stays disabled and the hint says why.
  const save = button(page, 'Add to garage');
  await eventually(async () => assert.equal(await save.isDisabled(), true));
  const hint = page.locator('#wiz-save-hint');
  await eventually(async () => assert.equal(await hint.isVisible(), true));
  await eventually(async () =>
    assert.equal(await hint.textContent(), 'Enter the make and model in step 1 to add the vehicle to the garage.'));
  // Without a purchase price the depreciation row says it is missing, not "CHF 0".
  await page.waitForFunction(() => document.querySelector('#wiz-result-content tbody tr:first-child .wiz-result-amount span')?.textContent === 'missing – no purchase price');
  await eventually(async () =>
    assert.equal(await page.inputValue('#wiz-purchase-price'), '0', 'the new price is not taken as the purchase price'));
  await button(page, 'Back').click();
  assert.equal(await step(page), 3);
  await button(page, 'Back').click();
  await button(page, 'Back').click();
  await page.fill('#wiz-make', '  ');
  await page.fill('#wiz-model', 'Kite');
  await button(page, 'Next').click();
  await button(page, 'Next').click();
  await button(page, 'Estimate').click();
  await eventually(async () => assert.equal(await save.isDisabled(), true, 'a make of blanks keeps the save disabled'));
  for (let i = 0; i < 3; i++) await button(page, 'Back').click();
  await page.fill('#wiz-make', 'ACME');
  await button(page, 'Next').click();
  await button(page, 'Next').click();
  await button(page, 'Estimate').click();
  await eventually(async () => assert.equal(await save.isDisabled(), false));
  await eventually(async () => assert.equal(await hint.isVisible(), false, 'with make and model the hint goes'));
  // "Close" closes without a request; the dialog leaves the page.
  await button(page, 'Close').click();
  await page.waitForFunction(() => !document.getElementById('tco-wizard-modal'));
  assert.deepEqual(a.errors, []);
  assert.deepEqual(b.errors, []);
  await a.page.close();
  await b.page.close();
});

test('the residual estimate follows the inputs in the browser and is adopted on demand', async () => {
  const { page, errors } = await openPage();
  await openWizard(page);
  const setStep1 = async ({ my, km, np }) => {
    await page.fill('#wiz-year', String(my));
    await page.fill('#wiz-current-km', km === '' ? '' : String(km));
    await page.fill('#wiz-new-price', String(np));
  };
  const estimate = () => page.evaluate(() => {
    const hint = document.querySelector('#tco-wizard-modal .wiz-estimate-hint');
    return getComputedStyle(hint).display === 'none' ? 'hidden' : hint.querySelector('.wiz-estimate-value').textContent;
  });
  const cases = [
    { my: year - 5, km: 80000, np: 45000, p: 35000, y: 5, want: '21,000' },
    { my: year, km: '', np: 0, p: 35000, y: 5, want: '16,500' },
    { my: year, km: '', np: 130000, p: 60000, y: 3, want: '33,000' },
    { my: year - 1, km: 200000, np: 25000, p: 8000, y: 5, want: '6,500' },
    { my: year - 4, km: 50000, np: 45000, p: 35000, y: 5, want: '16,500' },
    { my: year - 4, km: 50001, np: 45000, p: 35000, y: 5, want: '21,000' },
    { my: year, km: '', np: 45000, p: 0, y: 5, want: 'hidden' },
  ];
  for (const c of cases) {
    if ((await step(page)) === 2) await button(page, 'Back').click();
    await setStep1(c);
    await button(page, 'Next').click();
    await page.fill('#wiz-purchase-price', String(c.p));
    await page.fill('#wiz-years-planned', String(c.y));
    // Each case shows another estimate than the one before it.
    await page.waitForFunction((want) => {
      const hint = document.querySelector('#tco-wizard-modal .wiz-estimate-hint');
      if (!hint) return false;
      const shown = getComputedStyle(hint).display === 'none' ? 'hidden' : hint.querySelector('.wiz-estimate-value')?.textContent;
      return shown === want;
    }, c.want, { timeout: scaled(5000) }).catch(() => {});
    assert.equal(await estimate(), c.want, JSON.stringify(c));
  }
  // "use" copies the rounded estimate into the residual value.
  await button(page, 'Back').click();
  await setStep1(cases[0]);
  await button(page, 'Next').click();
  await page.fill('#wiz-purchase-price', '35000');
  await page.fill('#wiz-years-planned', '5');
  await eventually(async () =>
    assert.match(await page.textContent('.wiz-estimate-label'), /^Estimate after 5 yrs: ~CHF 21,000$/));
  await page.click('.wiz-estimate-hint button');
  await eventually(async () => assert.equal(await page.inputValue('#wiz-residual-value'), '21000'));
  assert.deepEqual(errors, []);
  await page.close();
});

test('edited amounts move the totals at once and redraw only the comparison', async () => {
  const { page, errors } = await openPage();
  // Two readings give the first car kilometres, so three vehicles compare.
  for (const [id, km] of [['W1', 20000], ['W2', 26000]]) {
    const r = await page.request.post(`${base}/api/cars/C1/entries`, {
      headers: { 'Content-Type': 'application/json', 'Sec-Fetch-Site': 'same-origin' },
      data: { tabId: '', date: km === 20000 ? '2024-01-10' : '2024-06-10', description: id, km, amount: 300, art: 'werkstatt' },
    });
    assert.ok(r.status() < 300, `entry ${id}: ${r.status()}`);
  }
  await page.reload();
  await waitForLiveSubscription(page);
  await openWizard(page);
  await page.fill('#wiz-make', 'VW');
  await page.fill('#wiz-model', 'Passat');
  await page.fill('#wiz-year', String(year - 6));
  await page.fill('#wiz-current-km', '80000');
  await page.fill('#wiz-new-price', '45000');
  await button(page, 'Next').click();
  await page.fill('#wiz-purchase-price', '35000');
  await page.fill('#wiz-residual-value', '15000');
  await button(page, 'Next').click();
  await page.fill('#wiz-parking-month', '120');
  await button(page, 'Estimate').click();
  await page.waitForSelector('#wiz-result-content .wiz-result-table');
  const totals = async () => page.$$eval('#wiz-result-content tfoot .wiz-result-amount span', (s) => s.map((e) => e.textContent));
  await page.waitForFunction(() => document.querySelector('#wiz-result-content tfoot .wiz-result-amount span')?.textContent === '1,118');
  assert.deepEqual(await totals(), ['1,118', '13,418', (13417.5 / 15000).toFixed(3)]);
  // The rows show whole francs; every cost row has its info button, "Other" none.
  await eventually(async () =>
    assert.equal(await page.textContent('#wiz-result-content tbody tr:first-child .wiz-result-amount span'), 'CHF 333'));
  await eventually(async () => assert.equal(await page.locator('#wiz-result-content .wiz-tip-btn').count(), 8));
  await eventually(async () => assert.equal(await page.locator('.wiz-result-extra-row .wiz-tip-btn').count(), 0));
  // A tooltip shows below its info button on hover.
  const tip = page.locator('#wiz-result-content tbody tr:first-child .wiz-tooltip');
  await eventually(async () => assert.equal(await tip.isVisible(), false));
  await page.hover('#wiz-result-content tbody tr:first-child .wiz-tip-btn');
  await tip.waitFor({ state: 'visible' });
  const btnBox = await page.locator('#wiz-result-content tbody tr:first-child .wiz-tip-btn').boundingBox();
  const tipBox = await tip.boundingBox();
  assert.ok(tipBox.y >= btnBox.y + btnBox.height - 1, `tooltip at ${tipBox.y}, button ends at ${btnBox.y + btnBox.height}`);
  assert.ok(Math.abs(tipBox.x - btnBox.x) < 400);
  await page.mouse.move(0, 0);
  // The comparison: the new vehicle and the two driven cars, staggered.
  await eventually(async () => assert.equal(await page.locator('#wiz-compare-section .wiz-comparison-row').count(), 3));
  const delay = await page.$eval('#wiz-compare-section .wiz-comparison-row:nth-child(3)', (e) => e.style.getPropertyValue('--wiz-bar-delay').trim());
  assert.equal(delay, '0.14s');

  // Edit "Other": the pencil shows the input with the focus.
  await page.click('.wiz-result-extra-row .wiz-edit-btn');
  await page.waitForFunction(() => document.activeElement?.matches('.wiz-result-extra-row .wiz-amount-input'));
  await page.keyboard.press('Control+A');
  await page.keyboard.type('50');
  await page.waitForFunction(() => document.querySelector('#wiz-result-content tfoot .wiz-result-amount span')?.textContent === '1,168');
  assert.deepEqual((await totals()).slice(0, 2), ['1,168', '14,018']);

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
  await eventually(async () =>
    assert.equal(await page.textContent('#wiz-compare-section .wiz-compare-value--new'), (14017.5 / 15000).toFixed(3)));
  await eventually(async () =>
    assert.equal(await page.textContent('.wiz-result-extra-row .wiz-result-amount span'), 'CHF 50'));
  assert.deepEqual((await totals()).slice(0, 2), ['1,168', '14,018']);

  // Back to step 3 and "Estimate" again recomputes the rows.
  await button(page, 'Back').click();
  const fresh = page.waitForResponse((r) => r.url().includes('/api/tco-wizard/estimate'));
  await button(page, 'Estimate').click();
  assert.match((await fresh).request().postData(), /"wiz_override":false/);
  assert.deepEqual(errors, []);
  await page.close();
});

test('saving puts the vehicle into the garage, closes the dialog and says so', async () => {
  const { page, errors } = await openPage();
  await openWizard(page);
  await page.fill('#wiz-make', ' ACME ');
  await page.fill('#wiz-model', ' Kite ');
  await page.fill('#wiz-current-km', '80000');
  await button(page, 'Next').click();
  await page.fill('#wiz-purchase-price', '30000');
  await button(page, 'Next').click();
  await button(page, 'Estimate').click();
  await page.waitForSelector('#wiz-result-content .wiz-result-table');
  const saved = page.waitForResponse((r) => r.url().includes('/api/tco-wizard/save'));
  await button(page, 'Add to garage').click();
  assert.equal((await saved).status(), 204);
  await page.locator('.toast', { hasText: 'Vehicle added to the garage.' }).waitFor({ state: 'visible' });
  await page.waitForFunction(() => !document.getElementById('tco-wizard-modal'));
  await page.locator('#carlist', { hasText: `ACME Kite (${year})` }).waitFor();
  // A later opening starts afresh.
  await openWizard(page);
  await eventually(async () => assert.equal(await page.inputValue('#wiz-make'), ''));
  assert.equal(await step(page), 1);
  assert.deepEqual(errors, []);
  await page.close();
});
