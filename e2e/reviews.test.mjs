// Browser test of the scan review dialogs on the assembled program: the test
// server inserts a dialog into the car page the way the tab's live stream
// does, records the body of each save before the program handles it, and the
// test checks the captions, the lists the saves receive, the closing rules
// and the dialogs' work with the real save commands.
// MOVANTRA_REVIEWS_E2E_SERVER names the test server executable.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, scaled, startServerAndBrowser, waitForLiveSubscription } from './harness.mjs';

let env;
let base;
let context;

before(async () => {
  env = await startServerAndBrowser('MOVANTRA_REVIEWS_E2E_SERVER');
  ({ base, context } = env);
});

after(async () => {
  await env?.close();
});

async function openPage() {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${base}/fahrzeug/C1?tab=journal`);
  await page.waitForFunction(() => document.querySelector('#carlist .journal-panel'));
  await waitForLiveSubscription(page);
  return { page, errors };
}

// Inserts the dialog of the query through the front-end library, as an
// event stream answer that removes the old copy and prepends the new one.
async function showDialog(page, query, id) {
  await page.evaluate((q) => {
    const d = document.createElement('div');
    d.id = 'opener-' + Math.random().toString(36).slice(2);
    d.setAttribute('data-on-load', `@get('/test/review/open?${q}')`);
    document.body.append(d);
  }, query);
  await page.waitForFunction((sel) => document.querySelector(sel)?.open, `#${id}`);
}

// The body recorded since `before` was taken (waiting up to 20 s, as the
// harness's waits do).
async function nextBody(page, before) {
  let body = before;
  for (let i = 0; i < scaled(200) && body === before; i++) {
    await page.waitForTimeout(100);
    body = await page.evaluate(async () => {
      const r = await fetch('/test/review/last');
      return r.ok ? r.text() : '';
    });
  }
  assert.notEqual(body, before, 'no save was recorded');
  return JSON.parse(body);
}

async function lastBody(page) {
  return page.evaluate(async () => {
    const r = await fetch('/test/review/last');
    return r.ok ? r.text() : '';
  });
}

const caption = (id) => `#${id} .form-actions .btn--primary span`;

test('the French batch dialog counts the included invoices and posts them as a list', async () => {
  const { page, errors } = await openPage();
  await showDialog(page, 'kind=batch&lang=fr&n=3', 'ocr-batch-modal');
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === 'Enregistrer 3 facture(s)',
    caption('ocr-batch-modal'));
  await eventually(async () => assert.equal(await page.locator('#ocr-batch-modal .ocr-batch-card').count(), 3));

  await page.uncheck('#ocr-batch-modal input[data-bind="invoices.1.included"]');
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === 'Enregistrer 2 facture(s)',
    caption('ocr-batch-modal'));
  const excluded = await page.evaluate(() =>
    [...document.querySelectorAll('#ocr-batch-modal .ocr-batch-card')].map((c) =>
      c.classList.contains('ocr-batch-card--excluded')));
  assert.deepEqual(excluded, [false, true, false]);
  await page.selectOption('#ocr-batch-modal select[data-bind="invoices.0.positions.1.kind"]', 'fee');
  await page.fill('#ocr-batch-modal input[data-bind="invoices.2.description"]', 'Parking Bahnhof');

  const before = await lastBody(page);
  await page.click('#ocr-batch-modal .form-actions .btn--primary');
  const body = await nextBody(page, before);
  assert.ok(Array.isArray(body.invoices), 'invoices is a list');
  assert.equal(body.invoices.length, 3);
  assert.deepEqual(body.invoices.map((i) => i.included), [true, false, true]);
  assert.ok(Array.isArray(body.invoices[0].positions), 'positions is a list');
  assert.deepEqual(body.invoices[0].positions.map((p) => p.kind), ['werkstatt', 'fee']);
  assert.deepEqual(body.invoices[1].positions, []);
  assert.equal(body.invoices[2].description, 'Parking Bahnhof');
  assert.equal(body.invoices[2].source_slot, 2);
  assert.equal(body.batch_id, 'batch-3');
  assert.equal(body.store_source, false);
  assert.equal(typeof body.tabId, 'string');
  assert.ok(body.tabId.length > 0);

  // The save command stores the two included invoices and closes the dialog.
  await page.waitForFunction(() => !document.querySelector('#ocr-batch-modal')?.open);
  await page.waitForFunction(() => document.querySelectorAll('#carlist .entry-row').length === 2);

  // A later, smaller batch starts from its own list, not the earlier one's.
  await showDialog(page, 'kind=batch&lang=fr&n=2', 'ocr-batch-modal');
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === 'Enregistrer 2 facture(s)',
    caption('ocr-batch-modal'));
  const before2 = await lastBody(page);
  // Cancel asks first; only the strip's discard button closes the dialog.
  await page.click('#ocr-batch-modal .form-actions .btn--secondary');
  await page.click('#ocr-batch-modal .review-discard__go');
  await page.waitForFunction(() => !document.querySelector('#ocr-batch-modal')?.open);
  await showDialog(page, 'kind=batch&lang=fr&n=2', 'ocr-batch-modal');
  await page.click('#ocr-batch-modal .form-actions .btn--primary');
  const body2 = await nextBody(page, before2);
  assert.equal(body2.invoices.length, 2);
  assert.deepEqual(body2.invoices.map((i) => i.included), [true, true]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the single dialog posts its own fields with the lines as a list', async () => {
  const { page, errors } = await openPage();
  // What a closed entry dialog leaves in the page's signals.
  await page.evaluate(() => {
    const d = document.createElement('div');
    d.id = 'leftovers';
    d.setAttribute('data-signals', JSON.stringify({
      positions: [], is_proceeds: true, positions_json: '[{"description":"x","amount":1}]',
    }));
    const probe = document.createElement('span');
    probe.id = 'leftovers-probe';
    probe.setAttribute('data-text', '$positions_json');
    d.append(probe);
    document.body.append(d);
  });
  // The leftovers are in the page's signals once the probe shows one of them.
  await page.waitForFunction(() => document.querySelector('#leftovers-probe')?.textContent.startsWith('[{'));
  await showDialog(page, 'kind=single&lang=de', 'ocr-preview-modal');
  await eventually(async () => assert.equal(await page.inputValue('#ocr-amount'), '57.5'));
  await page.selectOption('#ocr-preview-modal select[data-bind="positions.1.kind"]', 'tires');
  await page.fill('#ocr-description', 'Service Frühling');

  const before = await lastBody(page);
  await page.click('#ocr-preview-modal .form-actions .btn--primary');
  const body = await nextBody(page, before);
  assert.ok(Array.isArray(body.positions), 'positions is a list');
  assert.deepEqual(body.positions.map((p) => [p.description, p.amount, p.kind]),
    [['Motoröl', 45.5, 'werkstatt'], ['Wischer', 12, 'tires']]);
  assert.equal(body.description, 'Service Frühling');
  assert.equal(body.amount, 57.5);
  assert.equal(body.km, 81234);
  assert.equal(body.batch_id, 'batch-single');
  assert.equal(body.source_slot, 0);
  assert.equal(body.ocr_store_source, false);
  assert.equal('is_proceeds' in body, false);
  assert.equal('positions_json' in body, false);
  assert.ok(body.tabId.length > 0);

  await page.waitForFunction(() => !document.querySelector('#ocr-preview-modal')?.open);
  await page.waitForFunction(() =>
    [...document.querySelectorAll('#carlist .entry-row')].some((r) => r.textContent.includes('Service Frühling')));
  assert.deepEqual(errors, []);
  await page.close();
});

test('a backdrop click leaves a review dialog open; the booklet saves its records as a list', async () => {
  const { page, errors } = await openPage();
  await showDialog(page, 'kind=booklet&lang=de&n=3', 'booklet-modal');
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === '3 Eintrag/Einträge speichern',
    caption('booklet-modal'));
  await page.mouse.click(3, 3);
  // A fixed wait on purpose: it shows that a click outside does not close the dialog.
  await page.waitForTimeout(200);
  assert.equal(await page.evaluate(() => document.querySelector('#booklet-modal')?.open), true);
  // The page photo's zoom follows the pointer.
  const photo = page.locator('#booklet-modal .booklet-photo').nth(1);
  assert.equal(await photo.locator('img').getAttribute('src'),
    '/api/cars/C1/uploads/preview?batch=batch-booklet&slot=1&t=1');
  const box = await photo.boundingBox();
  await page.mouse.move(box.x + box.width / 4, box.y + box.height / 2);
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  assert.match(await photo.locator('img').evaluate((i) => i.style.transformOrigin), /%/);
  await eventually(async () =>
    assert.equal(await page.locator('#booklet-modal .ocr-retention input[type=checkbox]').isChecked(), false));

  // Escape and the close button ask before the result is thrown away; Back keeps it.
  const strip = () => document.querySelector('#booklet-modal .review-discard')?.checkVisibility?.() === true;
  await page.keyboard.press('Escape');
  await page.waitForFunction(strip);
  assert.equal(await page.evaluate(() => document.querySelector('#booklet-modal')?.open), true);
  assert.equal(await page.textContent('#booklet-modal .review-discard__text'),
    'Scan-Ergebnis verwerfen? Die Seiten sind bereits gezählt.');
  await page.click('#booklet-modal .review-discard .btn--secondary');
  await page.waitForFunction(() => document.querySelector('#booklet-modal .review-discard')?.checkVisibility?.() === false);
  await page.click('#booklet-modal .form-header button');
  await page.waitForFunction(strip);
  await page.click('#booklet-modal .review-discard .btn--secondary');
  await page.waitForFunction(() => document.querySelector('#booklet-modal .review-discard')?.checkVisibility?.() === false);


  await page.uncheck('#booklet-modal input[data-bind="records.0.included"]');
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === '2 Eintrag/Einträge speichern',
    caption('booklet-modal'));
  // Nothing included: the request still goes out, and the command's form
  // error shows in the dialog, which stays open with its values.
  await page.uncheck('#booklet-modal input[data-bind="records.1.included"]');
  await page.uncheck('#booklet-modal input[data-bind="records.2.included"]');
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === '0 Eintrag/Einträge speichern',
    caption('booklet-modal'));
  await page.click('#booklet-modal .form-actions .btn--primary');
  await page.waitForFunction(() =>
    document.querySelector('#booklet-modal .form-error')?.textContent === 'No valid records to save');
  assert.equal(await page.evaluate(() => document.querySelector('#booklet-modal').open), true);
  await page.check('#booklet-modal input[data-bind="records.1.included"]');
  await page.check('#booklet-modal input[data-bind="records.2.included"]');
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === '2 Eintrag/Einträge speichern',
    caption('booklet-modal'));
  // The works show the catalogue's names and post its ids: a second one
  // ticked beside the recognised one, both go out.
  const works = page.locator('#booklet-modal .ocr-batch-card').nth(2).locator('details');
  assert.equal(await works.locator('summary').textContent(), 'Ölwechsel (inkl. Ölfilter)');
  await works.locator('summary').click();
  await works.locator('label', { hasText: 'Bremsflüssigkeit' }).locator('input').check();
  await eventually(async () =>
    assert.equal(await works.locator('summary').textContent(), 'Ölwechsel (inkl. Ölfilter), Bremsflüssigkeit'));
  const before = await lastBody(page);
  await page.click('#booklet-modal .form-actions .btn--primary');
  const body = await nextBody(page, before);
  assert.ok(Array.isArray(body.records), 'records is a list');
  assert.deepEqual(body.records.map((r) => r.included), [false, true, true]);
  assert.equal(body.records[2].catalog_items, 'oil, brake_fluid');
  assert.equal(body.records[1].catalog_items, 'oil');
  assert.equal(body.records[1].performed_km, 20000);
  assert.equal(body.batch_id, 'batch-booklet');
  assert.deepEqual(body.records.map((r) => r.source_slot), [0, 1, 2]);
  assert.equal(body.store_source, false);
  assert.ok(body.tabId.length > 0);
  await page.waitForFunction(() => !document.querySelector('#booklet-modal')?.open);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the error dialog leaves the page when it is closed', async () => {
  const { page, errors } = await openPage();
  await showDialog(page, 'kind=error&lang=de', 'ocr-error-modal');
  await eventually(async () =>
    assert.equal(await page.textContent('#ocr-error-modal .ocr-error-message'), 'Keine Rechnung erkannt <b>'));
  await page.click('#ocr-error-modal .form-actions .btn--secondary');
  await page.waitForFunction(() => !document.querySelector('#ocr-error-modal'));

  await showDialog(page, 'kind=error&lang=de', 'ocr-error-modal');
  await page.mouse.click(3, 3);
  await page.waitForFunction(() => !document.querySelector('#ocr-error-modal'));
  assert.deepEqual(errors, []);
  await page.close();
});
