// Browser test of the car form dialog on the assembled program: the power
// fields convert into each other, the vehicle group drives the body styles
// and the sections shown, the drivetrain hides the fuel fields and a shown
// real-world offer, a canton swaps the tax field for the computed note, and a
// scan-mode save without a purchase price asks about the price first.
// MOVANTRA_ENTRIES_E2E_SERVER names the test server (one car "C1"; it also
// serves the offer box and the scan-mode form as fragments).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  eventually, scaled, startServerAndBrowser, waitForLiveSubscription, waitForTabSubscription, waitUntil,
} from './harness.mjs';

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

// A page with an open live stream, and the new-car form opened by the
// header's add button.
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

const visible = (page, sel) => page.locator(sel).isVisible();
const tab = (page, name) => page.click(`#car-form-modal .form-tab[data-on-click="$_form_tab = '${name}'"]`);
const signal = (page, name) =>
  page.evaluate((n) => {
    const el = document.querySelector(`#car-form-modal [data-bind="${n}"]`);
    return el.type === 'checkbox' ? el.checked : el.value;
  }, name);

// Replaces the offer box by a fragment of the test server, as the model-apply
// step's patch does.
async function patchOffer(page, query = '') {
  const html = await (await fetch(`${base}/test/car-form/realworld-offer${query}`)).text();
  await page.evaluate((h) => {
    document.getElementById('car-form-realworld').outerHTML = h;
  }, html);
}

// The events the tab's stream carries while opener is posted for that tab,
// up to the one that brings the dialog dialogId.
async function streamDuring(opener, dialogId) {
  const html = await (await fetch(base + '/fahrzeuge')).text();
  const tabId = /tabId&#34;:&#34;(\w+)&#34;/.exec(html)[1];
  const signals = encodeURIComponent(JSON.stringify({ tabId, view: 'fahrzeuge' }));
  const ctrl = new AbortController();
  const res = await fetch(`${base}/api/sse?region=carlist&datastar=${signals}`, {
    headers: { 'Datastar-Request': 'true' },
    signal: ctrl.signal,
  });
  const reader = res.body.getReader();
  let text = '';
  const pump = (async () => {
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        text += new TextDecoder().decode(value);
      }
    } catch {
      // aborted
    }
  })();
  await waitForTabSubscription(base, tabId);
  const mark = text.length;
  const r = await fetch(base + opener, {
    method: 'POST',
    headers: { 'Datastar-Request': 'true', 'Content-Type': 'application/json' },
    body: JSON.stringify({ tabId }),
  });
  assert.equal(r.status, 204);
  // Until an event whole after the mark names the dialog.
  await waitUntil(() => text.slice(mark).includes(`id="${dialogId}"`) && text.endsWith('\n\n'), `${dialogId} in the stream`);
  ctrl.abort();
  await pump;
  return text.slice(mark).split('\n\n').filter((e) => e.trim());
}

test('the opener sends the tab a merge-fragments event prepending the dialog', async () => {
  const events = await streamDuring('/api/cars/new', 'car-form-modal');
  // The page's first render may still be arriving when the tab is subscribed,
  // so the dialog's own event is the one to look at.
  const merge = events.find((e) => e.startsWith('event: datastar-merge-fragments') && e.includes('id="car-form-modal"'));
  assert.ok(merge, events.join('\n\n').slice(0, 500));
  const lines = merge.split('\n');
  assert.ok(lines.includes('data: selector body'));
  assert.ok(lines.includes('data: mergeMode prepend'));
  assert.ok(lines.find((l) => l.startsWith('data: fragments ')).startsWith('data: fragments <dialog id="car-form-modal"'));
});

test('kW and PS convert into each other', async () => {
  const { page, errors } = await openForm();
  await tab(page, 'stammdaten');
  await page.fill('#car-power', '110');
  await page.waitForFunction(() => document.getElementById('car-power-ps')?.value === '150');
  await page.fill('#car-power-ps', '');
  await page.fill('#car-power-ps', '150');
  await page.waitForFunction(() => document.getElementById('car-power')?.value === '110.3');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the vehicle group picks the body styles and the sections shown', async () => {
  const { page, errors } = await openForm();
  assert.equal(await signal(page, 'category'), 'sedan');
  await page.selectOption('#car-vehicle-group', 'moto');
  await page.waitForFunction(() => document.getElementById('car-category')?.value === 'motorcycle');
  const options = await page.$$eval('#car-category option', (os) => os.map((o) => o.value));
  assert.equal(options[0], 'motorcycle');
  assert.ok(!options.includes('sedan'));
  // The signal follows the select: the form's save request reads it.
  const category = await page.evaluate(() => {
    const probe = document.createElement('span');
    probe.id = 'category-probe';
    probe.setAttribute('data-text', '$category');
    document.getElementById('car-form').appendChild(probe);
  });
  await page.waitForFunction(() => document.querySelector('#category-probe')?.textContent !== '', null, { timeout: scaled(5000) })
    .catch(() => {});
  await eventually(async () => assert.equal(await page.textContent('#category-probe'), 'motorcycle'));

  await tab(page, 'energie');
  assert.ok(await visible(page, '#car-drivetrain'));
  await tab(page, 'termine');
  assert.ok(await visible(page, '#car-driving-style'));
  await tab(page, 'fahrzeug');
  await page.selectOption('#car-vehicle-group', 'trailer');
  await page.waitForFunction(() => document.getElementById('car-category')?.value === 'trailer');
  await tab(page, 'energie');
  assert.equal(await visible(page, '#car-drivetrain'), false, 'no energy section for a trailer');
  assert.equal(await visible(page, '#car-fuel-consumption'), false);
  await tab(page, 'termine');
  assert.equal(await visible(page, '#car-driving-style'), false, 'no driving profile for a trailer');
  assert.ok(await visible(page, '#car-mfk-canton'));
  await tab(page, 'kosten');
  assert.equal(await visible(page, '#car-km'), false);
  assert.deepEqual(errors, []);
  await page.close();
});

test('electric hides the fuel fields and a shown offer, which the button adopts', async () => {
  const { page, errors } = await openForm();
  await tab(page, 'energie');
  await eventually(async () =>
    assert.equal(await page.locator('#car-form-realworld').isHidden(), true, 'the dialog renders the slot empty'));
  await patchOffer(page);
  const offer = page.locator('#car-form-realworld .rw-offer');
  await offer.waitFor({ state: 'visible' });
  await eventually(async () =>
    assert.match(await offer.locator('.callout__title').textContent(), /7\.4 L\/100 km \(\+24 %\)/));
  await eventually(async () => assert.equal(await offer.locator('.rw-offer__caveat').count(), 1));
  await eventually(async () => assert.match(await offer.locator('.rw-offer__hybrid').textContent(), /12 kW/));

  await page.selectOption('#car-drivetrain', 'elektro');
  await page.locator('#car-fuel-consumption').waitFor({ state: 'hidden' });
  assert.equal(await visible(page, '#car-fuel-price'), false);
  assert.equal(await visible(page, '#car-form-realworld'), false, 'hidden offer');
  await eventually(async () =>
    assert.equal(await page.locator('#car-form-realworld .rw-offer').count(), 1, 'hidden, not removed'));
  assert.ok(await visible(page, '#car-consumption-kwh'));
  await page.selectOption('#car-drivetrain', 'benzin');
  await offer.waitFor({ state: 'visible' });
  assert.ok(await visible(page, '#car-fuel-consumption'));

  await page.click('#car-form-realworld .rw-offer__adopt');
  await page.waitForFunction(() => document.getElementById('car-fuel-consumption')?.value === '7.4');
  // A model without a match clears the offer: the empty slot takes its place.
  await patchOffer(page, '?empty');
  await page.waitForFunction(() => document.querySelector('#car-form-realworld')?.hidden === true);
  await eventually(async () => assert.equal(await page.locator('#car-form-realworld .rw-offer').count(), 0));
  assert.deepEqual(errors, []);
  await page.close();
});

test('a canton swaps the tax field for the computed note', async () => {
  const { page, errors } = await openForm();
  await tab(page, 'kosten');
  assert.ok(await visible(page, '#car-tax'));
  const noteBlock = page.locator('#car-form-modal .form-field:has(> span.form-label)');
  await eventually(async () => assert.equal(await noteBlock.isVisible(), false));
  await tab(page, 'termine');
  await page.selectOption('#car-mfk-canton', 'ZH');
  await tab(page, 'kosten');
  await page.locator('#car-tax').waitFor({ state: 'hidden' });
  await eventually(async () => assert.ok(await noteBlock.isVisible()));
  await eventually(async () => assert.ok((await noteBlock.locator('p.form-hint').textContent()).trim().length > 0));
  await tab(page, 'termine');
  await page.selectOption('#car-mfk-canton', '');
  await tab(page, 'kosten');
  await page.locator('#car-tax').waitFor({ state: 'visible' });
  assert.deepEqual(errors, []);
  await page.close();
});

test('a scan-mode save without a price shows only the price row', async () => {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(base + '/fahrzeuge');
  await page.waitForSelector('#carlist .car-row');
  const html = await (await fetch(`${base}/test/car-form/scan`)).text();
  const requests = [];
  page.on('request', (r) => {
    if (r.url().includes('/api/cars/C1')) requests.push(r.method());
  });
  // Inserted as the live stream inserts a dialog: prepended to the body.
  await page.evaluate((h) => document.body.insertAdjacentHTML('afterbegin', h), html);
  const dialog = page.locator('#car-form-modal');
  await dialog.waitFor({ state: 'visible' });
  await eventually(async () =>
    assert.equal(await page.locator('#car-make.form-input--scan').count(), 1, 'filled fields are marked'));
  await eventually(async () =>
    assert.equal(await page.locator('#car-vin.form-input--warn').count(), 1, 'fields with a notice are flagged'));

  const rows = dialog.locator('.form-actions');
  const shown = async () => {
    const out = [];
    for (let i = 0; i < (await rows.count()); i++) if (await rows.nth(i).isVisible()) out.push(i);
    return out;
  };
  assert.deepEqual(await shown(), [2], 'at first only the save row');
  await rows.nth(2).locator('button[type=submit]').click();
  await rows.nth(1).waitFor({ state: 'visible' });
  assert.deepEqual(await shown(), [1], 'only the price row');
  await eventually(async () => assert.match(await rows.nth(1).locator('.form-hint').textContent(), /./));
  assert.deepEqual(requests, [], 'nothing is saved yet');

  // Adding the price leads to the costs tab with the price field.
  await rows.nth(1).locator('.btn--primary').click();
  await page.locator('#car-purchase-price').waitFor({ state: 'visible' });
  assert.deepEqual(await shown(), [2]);
  assert.deepEqual(errors, []);
  await page.close();
});
