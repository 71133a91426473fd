// Browser test of the sell dialog on the car page of the assembled program
// (the journal's test server: car C1 of the default profile, English pages):
// the dialog opens from the car menu without any listing parts, shows the
// amount row only for a fixed price, keeps a refused price and a contact form
// that cannot deliver in the open dialog, publishes the typed listing (the
// car shows as for sale), hands out
// and revokes a preview link, and books the sale typed into it.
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

async function openSellDialog(page) {
  await page.click('#carlist summary.action-menu__trigger');
  await page.click('#carlist .action-menu__panel [data-on-click*="/listing/show"]');
  await page.waitForSelector('#sell-modal[open]');
}

const visible = (sel) => {
  const el = document.querySelector(sel);
  return !!el && el.checkVisibility();
};

test('a listing is typed, published, previewed and sold in the sell dialog', async () => {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${base}/fahrzeug/C1`);
  // The sell dialog opens through the tab's stream: a click before the
  // stream listens would publish its event to no one.
  await waitForLiveSubscription(page);
  await page.waitForSelector('#carlist .car-status-owned');

  await openSellDialog(page);
  // No listing yet: no link, preview, sale or withdrawal.
  for (const sel of ['.listing-link', '#listing-grant-result', '#ls-sold-btn', '.btn--danger-ghost'])
    await eventually(async () => assert.equal(await page.locator(`#sell-modal ${sel}`).count(), 0, sel));
  await eventually(async () => assert.equal(await page.locator('#sell-modal .sell-ready__item').count(), 4));
  assert.equal(await page.evaluate(visible, '#ls-price-amount'), false);
  await page.selectOption('#ls-price-mode', 'fixed');
  await page.waitForFunction(visible, '#ls-price-amount');
  await page.selectOption('#ls-price-mode', 'open_to_offers');
  await page.waitForFunction((sel) => document.querySelector(sel)?.checkVisibility() === false, '#ls-price-amount');
  await page.selectOption('#ls-price-mode', 'fixed');
  await page.waitForFunction(visible, '#ls-price-amount');

  // A fixed price without an amount stays in the dialog with its message.
  await page.click('#ls-publish-btn');
  await page.waitForFunction(() =>
    document.querySelector('#sell-modal .form-error')?.textContent.includes('valid price above 0'));
  await page.waitForFunction(() => document.querySelector('#ls-publish-btn')?.disabled === false);

  await page.fill('#ls-price-amount', "24'500");
  await page.fill('#sell-modal input[data-bind="ls_contact_value"]', 'seller@example.ch');
  await page.check('#sell-modal input[data-bind="ls_conditiontags"]');
  await page.fill('#sell-modal input[data-bind="ls_tags"]', 'top , ,S-Line');
  // This server has no mail server: the contact form, chosen by default,
  // says that it cannot deliver, and the listing is not published with it.
  assert.equal(await page.evaluate(visible, '#sell-modal .sell-contact-warn'), true);
  await page.click('#ls-publish-btn');
  await page.waitForFunction(() =>
    document.querySelector('#sell-modal .form-error')?.textContent.includes('no mail server with a usable sender address is set up'));
  await page.waitForFunction(() => document.querySelector('#ls-publish-btn')?.disabled === false);
  // Contact by e-mail reaches the buyer without the form.
  await page.selectOption('#sell-modal select[data-bind="ls_contact"]', 'email');
  await page.waitForFunction((sel) => document.querySelector(sel)?.checkVisibility() === false, '#sell-modal .sell-contact-warn');
  await page.click('#ls-publish-btn');
  await page.waitForSelector('#sell-modal', { state: 'detached' });
  await page.waitForSelector('#carlist .car-status-forsale');

  // Opened again it shows what was stored, with the public link.
  await openSellDialog(page);
  await eventually(async () => assert.equal(await page.inputValue('#ls-price-amount'), '24500'));
  await eventually(async () =>
    assert.equal(await page.inputValue('#sell-modal input[data-bind="ls_tags"]'), 'top, S-Line'));
  await eventually(async () =>
    assert.match(await page.inputValue('#sell-modal .listing-link__url'), /^\/verkauf\/[A-Za-z0-9_-]{22}$/));
  // Without a public address the link opens on this computer only, and the dialog says so.
  await eventually(async () => assert.equal(await page.evaluate(visible, '#sell-modal .listing-link__local'), true));

  await page.click('#sell-modal [data-on-click*="/listing/grant"]');
  await page.waitForSelector('#listing-grant-result .listing-grant');
  await eventually(async () =>
    assert.match(await page.inputValue('#listing-grant-result .listing-link__url'), /^\/vorschau\/[A-Za-z0-9_-]{22}$/));
  await page.click('#listing-grant-result .btn--danger-ghost');
  await page.waitForFunction(() =>
    document.querySelector('#listing-grant-result .form-hint')?.textContent.includes('revoked'));

  await page.fill('#sell-modal input[data-bind="ls_sold_price"]', "12'000.50");
  await page.click('#ls-sold-btn');
  await page.waitForSelector('#sell-modal', { state: 'detached' });
  // The listing is closed (no longer for sale) and the sale is in the journal.
  await page.waitForSelector('#carlist .car-status-owned');
  const reloaded = page.waitForEvent('load');
  await page.goto(`${base}/fahrzeug/C1?tab=journal`);
  await reloaded;
  await page.waitForFunction(() => document.querySelector('#carlist')?.textContent.includes('Sale'));
  assert.deepEqual(errors, []);
  await page.close();
});
