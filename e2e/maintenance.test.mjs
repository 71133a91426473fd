// Browser test of the maintenance dialogs on the assembled program (the
// journal's test server: one car C1 of the default profile, no entries):
// the tyre-swap dialog keeps its submit disabled without a mounted set and
// proposes the stored set once the journal names two, and the odometer
// dialog warns below the last known reading.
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

async function openTab() {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${base}/fahrzeug/C1?tab=wartung`);
  await page.waitForSelector('#carlist button[data-on-click*="/intervals/seed"]');
  await waitForLiveSubscription(page);
  return { page, errors };
}

// A command posted as the page's own script would, outside any dialog.
async function post(page, path, body) {
  const status = await page.evaluate(
    async ([p, b]) => (await fetch(p, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(b) })).status,
    [path, body],
  );
  assert.equal(status, 204, path);
}

async function openSwap(page) {
  await page.click('#carlist button[data-on-click*="/swap/new"]');
  const dialog = page.locator('#swap-modal');
  await dialog.waitFor({ state: 'visible' });
  return dialog;
}

test('the swap dialog needs a mounted set and proposes the stored one', async () => {
  const first = await openTab();
  let { page, errors } = first;
  let dialog = await openSwap(page);
  const submit = dialog.locator('button[type=submit]');
  await eventually(async () => assert.equal(await dialog.locator('.swap-set-chips button').count(), 0));
  await eventually(async () => assert.equal(await dialog.locator('#sw-mounted').inputValue(), ''));
  await eventually(async () => assert.ok(await submit.isDisabled(), 'no post without a mounted set'));
  await dialog.locator('#sw-mounted').fill('Track');
  await page.waitForFunction(() => document.querySelector('#swap-modal button[type=submit]')?.disabled === false);
  await dialog.locator('button.btn--secondary').click();
  await page.waitForFunction(() => !document.querySelector('#swap-modal')?.open);
  await page.close();

  // Two sets in the journal, Summer mounted by a swap: Winter is stored. A
  // fresh page opens the dialog: a second copy of a dialog in the same page
  // does not bind its inputs again: the library still holds the bindings
  // of the removed copy's inputs under their ids.
  ({ page, errors } = await openTab());
  for (const set of ['Summer', 'Winter'])
    await post(page, '/api/cars/C1/entries', {
      date: '2024-04-01', description: `${set} tyres`, art: 'tires', amount: 600, km: 40000, tyre_set: set,
    });
  await post(page, '/api/cars/C1/swap', { date: '2024-04-02', km: 40100, swap_mounted: 'Summer' });
  await page.waitForSelector('#carlist .wartung-radsaetze');
  errors.push(...first.errors);

  dialog = await openSwap(page);
  await eventually(async () => assert.equal(await dialog.locator('#sw-mounted').inputValue(), 'Winter'));
  const winter = dialog.locator('.swap-set-chips button', { hasText: 'Winter' });
  const summer = dialog.locator('.swap-set-chips button', { hasText: 'Summer' });
  await page.waitForFunction(() => [...document.querySelectorAll('#swap-modal .swap-set-chips button')]
    .some((b) => b.textContent === 'Winter' && b.classList.contains('btn--primary')));
  await eventually(async () => assert.ok(!(await summer.getAttribute('class')).includes('btn--primary')));
  await eventually(async () => assert.ok(!(await dialog.locator('button[type=submit]').isDisabled())));
  // A click on a chip chooses that set.
  await summer.click();
  await eventually(async () => assert.equal(await dialog.locator('#sw-mounted').inputValue(), 'Summer'));
  await eventually(async () => assert.ok(!(await winter.getAttribute('class')).includes('btn--primary')));
  assert.deepEqual(errors, []);
  await page.close();
});

test('the odometer dialog warns below the last known reading', async () => {
  const { page, errors } = await openTab();
  await post(page, '/api/cars/C1/odometer', { km: 80000 });
  // The live re-render of the car shows the reading in its kilometre range.
  await page.waitForFunction(() => /\b80\D?000\b/.test(document.querySelector('#carlist .car-hero__meta')?.textContent ?? ''));
  await page.click('#carlist button[data-on-click*="/odometer/new"]');
  const dialog = page.locator('#odo-modal');
  await dialog.waitFor({ state: 'visible' });
  await eventually(async () => assert.equal(await dialog.locator('#odo-km').inputValue(), '80000'));
  const warning = dialog.locator('.odo-below-warning');
  await eventually(async () => assert.ok(!(await warning.isVisible())));
  await dialog.locator('#odo-km').fill('79000');
  await warning.waitFor({ state: 'visible' });
  for (const km of ['0', '80000']) {
    await dialog.locator('#odo-km').fill(km);
    await warning.waitFor({ state: 'hidden' });
  }
  assert.deepEqual(errors, []);
  await page.close();
});
