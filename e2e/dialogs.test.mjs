// Browser test of what the dialogs store when a user types into them (the
// journal's test server on a database in a folder of this test: car C1 of the
// default profile, English pages). One table lists each dialog, how it opens,
// what is typed into its fields and the stored row it must give; one driver
// opens the dialog from its button, types with the keyboard (number, date and
// text fields; an option chosen in selects), submits and reads the row from
// the database file. Number fields send JSON numbers: a typed "24500" is
// stored as 24500, a typed "12.5" in a whole-km field is refused.
// MOVANTRA_ENTRIES_E2E_SERVER names the test server executable.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { eventually, startServerAndBrowser, waitForLiveSubscription } from './harness.mjs';

let env;
let dir;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'movantra-dialogs-e2e-'));
  env = await startServerAndBrowser('MOVANTRA_ENTRIES_E2E_SERVER', [dir]);
});

after(async () => {
  await env?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

function rows(sql) {
  const out = execFileSync('sqlite3', ['-json', join(dir, 'movantra.db'), sql], { encoding: 'utf8' });
  return out.trim() ? JSON.parse(out) : [];
}

// Each dialog: the tab of car C1 it opens from (or the page's path), a part of its opening button's
// action, the dialog's id, the fields in the order a user fills them
// ([selector, text typed or option chosen], or ['tab', name] for a tab of the
// dialog), the query of its stored row and the row expected.
const DIALOGS = [
  {
    name: 'odometer reading',
    tab: 'overview',
    opener: '/odometer/new',
    dialog: 'odo-modal',
    fields: [['#odo-km', '31500']],
    query: "SELECT current_km FROM cars WHERE id = 'C1'",
    want: { current_km: 31500 },
  },
  {
    name: 'new recurring charge',
    tab: 'fixkosten',
    opener: '/charges/new',
    dialog: 'charge-form-modal',
    fields: [
      ['#charge-category', 'parking_fixed'],
      ['#charge-amount', '123.45'],
      ['#charge-period', 'month'],
      ['#charge-start', '2024-02-01'],
    ],
    query: "SELECT amount, period, start_date FROM recurring_charges WHERE car_id = 'C1' AND category = 'parking_fixed'",
    want: { amount: 123.45, period: 'month', start_date: '2024-02-01' },
  },
  {
    name: 'cost entry',
    tab: 'journal',
    opener: '/entries/new',
    dialog: 'entry-new-modal',
    fields: [
      ['#ed-date', '2024-03-10'],
      ['#ed-km', '32000'],
      ['#ed-desc', 'Brake pads typed'],
      ['#ed-art', 'werkstatt'],
      ['#ed-amount', '456.7'],
    ],
    query: "SELECT substr(date, 1, 10) AS date, km, amount FROM entries WHERE description = 'Brake pads typed'",
    want: { date: '2024-03-10', km: 32000, amount: 456.7 },
  },
  {
    name: 'energy fill',
    tab: 'energie',
    opener: '/energy/new',
    dialog: 'energy-fill-modal',
    fields: [
      ['#ef-date', '2024-04-02'],
      ['#ef-km', '33000'],
      ['#ef-amount', '88.5'],
      ['#ef-quantity', '41.25'],
      ['#ef-distance', '610'],
      ['#ef-desc', 'Fill typed'],
    ],
    query: "SELECT km, amount, quantity, distance FROM entries WHERE description = 'Fill typed'",
    want: { km: 33000, amount: 88.5, quantity: 41.25, distance: 610 },
  },
  {
    name: 'service interval',
    tab: 'wartung',
    opener: '/intervals/new',
    dialog: 'interval-modal',
    fields: [
      ['#iv-item', 'air_filter'],
      ['#iv-km', '30000'],
      ['#iv-months', '24'],
      ['#iv-lastkm', '31000'],
      ['#iv-lastdate', '2024-01-15'],
    ],
    query: "SELECT every_km, every_months, last_km, substr(last_date, 1, 10) AS last_date FROM service_intervals WHERE car_id = 'C1' AND item = 'air_filter'",
    want: { every_km: 30000, every_months: 24, last_km: 31000, last_date: '2024-01-15' },
  },
  {
    name: 'service done',
    tab: 'wartung',
    // the interval above puts the air filter on the maintenance tab
    opener: '/service/air_filter/done/new',
    dialog: 'svc-done-modal',
    fields: [
      ['#sd-date', '2024-05-03'],
      ['#sd-km', '34000'],
      ['#sd-cost', '210.5'],
    ],
    query: "SELECT km, amount FROM entries WHERE car_id = 'C1' AND substr(date, 1, 10) = '2024-05-03'",
    want: { km: 34000, amount: 210.5 },
  },
  {
    name: 'tyre swap',
    tab: 'wartung',
    opener: '/swap/new',
    dialog: 'swap-modal',
    fields: [
      ['#sw-mounted', 'Winter typed'],
      ['#sw-km', '35000'],
      ['#sw-date', '2024-10-20'],
      ['#sw-cost', '80'],
    ],
    query: "SELECT km, amount FROM entries WHERE car_id = 'C1' AND substr(date, 1, 10) = '2024-10-20'",
    want: { km: 35000, amount: 80 },
  },
  {
    name: 'value impairment',
    tab: 'serviceheft',
    opener: '/impairments/new',
    dialog: 'impairment-modal',
    fields: [
      ['#imp-kind', 'hail'],
      ['#imp-severity', 'major'],
      ['#imp-date', '2024-06-01'],
      ['#imp-km', '36000'],
      ['#imp-pct', '12.5'],
      ['#imp-note', 'Hail typed'],
    ],
    query: "SELECT odometer_km, impact_pct, kind FROM value_impairments WHERE note = 'Hail typed'",
    want: { odometer_km: 36000, impact_pct: 0.125, kind: 'hail' },
  },
  {
    name: 'trip',
    tab: 'fahrten',
    opener: '/trips/new',
    dialog: 'trip-modal',
    fields: [
      ['#trip-purpose', 'private'],
      ['#trip-date', '2024-07-04'],
      ['#trip-start', '40000'],
      ['#trip-end', '40123'],
      ['#trip-from', 'Home typed'],
      ['#trip-to', 'Lake'],
    ],
    query: "SELECT start_odometer, end_odometer, purpose FROM trips WHERE from_label = 'Home typed'",
    want: { start_odometer: 40000, end_odometer: 40123, purpose: 'private' },
  },
  {
    name: 'new car',
    path: '/fahrzeuge',
    opener: '/api/cars/new',
    dialog: 'car-form-modal',
    fields: [
      ['#car-make', 'Typedmake'],
      ['#car-model', 'Roadster'],
      ['#car-year', '2019'],
      ['tab', 'stammdaten'],
      ['#car-new-price', '41000'],
      ['#car-power', '110'],
      ['#car-seats', '4'],
      ['#car-kerb-weight', '1320'],
      ['tab', 'kosten'],
      ['#car-purchase-price', '24500'],
      ['#car-purchase-km', '12000'],
      ['#car-purchase-date', '2023-04-01'],
      ['#car-km', '31000'],
      ['#car-sell-price', '15000'],
    ],
    query:
      "SELECT model_year, new_price, power_kw, seats, kerb_weight_kg, current_km, estimated_sell_price FROM cars WHERE make = 'Typedmake'",
    want: {
      model_year: 2019, new_price: 41000, power_kw: 110, seats: 4, kerb_weight_kg: 1320, current_km: 31000,
      estimated_sell_price: 15000,
    },
  },
];

async function openPage(path) {
  const page = await env.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${env.base}${path}`);
  // The dialogs open through the tab's stream: a click before the stream
  // listens would publish its event to no one.
  await waitForLiveSubscription(page);
  return { page, errors };
}

async function openDialog(page, d) {
  const button = page.locator(`button[data-on-click*="${d.opener}"]:visible`).first();
  await button.click();
  const dialog = page.locator(`#${d.dialog}[open]`);
  await dialog.waitFor({ state: 'visible' });
  return dialog;
}

// Types a value into a field as a user does: a date segment by segment
// (month, day, year in an English browser), other fields after selecting
// what they hold.
async function typeInto(page, field, value) {
  const kind = await field.evaluate((e) => (e.tagName === 'SELECT' ? 'select' : e.type));
  if (kind === 'select') return field.selectOption(value);
  await field.focus();
  if (kind === 'date') {
    const [y, m, d] = value.split('-');
    return page.keyboard.type(`${m}${d}${y}`);
  }
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Backspace');
  await page.keyboard.type(value);
}

async function fill(page, dialog, d) {
  for (const [sel, value] of d.fields) {
    if (sel === 'tab') {
      await dialog.locator(`.form-tab[data-on-click*="'${value}'"]`).click();
      continue;
    }
    await typeInto(page, dialog.locator(sel), value);
  }
}

for (const d of DIALOGS) {
  test(`the ${d.name} dialog stores what is typed into it`, async () => {
    const { page, errors } = await openPage(d.path ?? `/fahrzeug/C1?tab=${d.tab}`);
    const dialog = await openDialog(page, d);
    await fill(page, dialog, d);
    await dialog.locator('button[type=submit]:visible').first().click();
    await page.locator(`#${d.dialog}`).waitFor({ state: 'detached' });
    assert.deepEqual(rows(d.query), [d.want]);
    assert.deepEqual(errors, []);
    await page.close();
  });
}

// The dialogs whose date starts as today: a date typed over it keeps every
// key, also where a segment passes through a value that is not yet a date
// (the "0" of "05"), and a date emptied segment by segment is refused.
const PREFILLED = [
  { dialog: 'entry-new-modal', date: '#ed-date', km: '36000',
    fields: [['#ed-km', '36000'], ['#ed-desc', 'Typed over today'], ['#ed-art', 'werkstatt'], ['#ed-amount', '99']] },
  { dialog: 'energy-fill-modal', date: '#ef-date', km: '37000',
    fields: [['#ef-km', '37000'], ['#ef-amount', '50'], ['#ef-quantity', '20'], ['#ef-distance', '300']] },
  { dialog: 'swap-modal', date: '#sw-date', km: '38000',
    fields: [['#sw-mounted', 'Summer typed'], ['#sw-km', '38000'], ['#sw-cost', '70']] },
];

for (const p of PREFILLED) {
  test(`the ${p.dialog} keeps a date typed over today's and refuses an emptied one`, async () => {
    const d = DIALOGS.find((x) => x.dialog === p.dialog);
    const stored = `SELECT substr(date, 1, 10) AS date FROM entries WHERE car_id = 'C1' AND km = ${p.km}`;
    const { page, errors } = await openPage(`/fahrzeug/C1?tab=${d.tab}`);

    // Emptied: every segment cleared with the keyboard.
    // The date comes first, as a user meets it: a date typed into the energy
    // dialog proposes the odometer of that day.
    let dialog = await openDialog(page, d);
    const date = dialog.locator(p.date);
    assert.notEqual(await date.inputValue(), '', 'the date starts filled');
    await date.focus();
    for (const key of ['Backspace', 'Tab', 'Backspace', 'Tab', 'Backspace']) await page.keyboard.press(key);
    assert.equal(await date.inputValue(), '');
    await fill(page, dialog, p);
    await dialog.locator('button[type=submit]:visible').first().click();
    await page.waitForFunction((id) => (document.querySelector(`#${id} .form-error`)?.textContent ?? '').trim() !== '', p.dialog);
    assert.equal(await page.locator(`#${p.dialog}[open]`).count(), 1);
    assert.deepEqual(rows(stored), []);
    await page.keyboard.press('Escape');
    await page.locator(`#${p.dialog}`).waitFor({ state: 'detached' });

    // Typed over today in the browser's segment order (month, day, year).
    dialog = await openDialog(page, d);
    await dialog.locator(p.date).focus();
    await page.keyboard.type('12052026');
    assert.equal(await dialog.locator(p.date).inputValue(), '2026-12-05');
    await fill(page, dialog, p);
    await dialog.locator('button[type=submit]:visible').first().click();
    await page.locator(`#${p.dialog}`).waitFor({ state: 'detached' });
    assert.deepEqual(rows(stored), [{ date: '2026-12-05' }]);
    assert.deepEqual(errors, []);
    await page.close();
  });
}

test('a new car form shows its number fields without a default of their own empty', async () => {
  const { page, errors } = await openPage('/fahrzeuge');
  const dialog = await openDialog(page, DIALOGS.find((d) => d.dialog === 'car-form-modal'));
  await eventually(async () => assert.equal(await dialog.locator('#car-year').inputValue(), ''));
  await eventually(async () => assert.equal(await dialog.locator('#car-emission-class').inputValue(), '0'));
  await dialog.locator(".form-tab[data-on-click*=\"'stammdaten'\"]").click();
  for (const id of ['#car-displacement', '#car-power', '#car-power-ps', '#car-kerb-weight', '#car-co2-gkm', '#car-seats'])
    await eventually(async () => assert.equal(await dialog.locator(id).inputValue(), '', id));
  await dialog.locator(".form-tab[data-on-click*=\"'kosten'\"]").click();
  await eventually(async () => assert.equal(await dialog.locator('#car-parking').inputValue(), ''));
  await eventually(async () => assert.equal(await dialog.locator('#car-insurance').inputValue(), '1100'));
  await eventually(async () => assert.equal(await dialog.locator('#car-tax').inputValue(), '400'));
  assert.deepEqual(errors, []);
  await page.close();
});

test('the car typed into the car form shows its price and odometer on its page', async () => {
  const [car] = rows("SELECT id FROM cars WHERE make = 'Typedmake'");
  assert.ok(car, 'the new car test stores the car first');
  assert.deepEqual(rows(`SELECT amount, km FROM entries WHERE car_id = '${car.id}' AND amount = 24500`), [
    { amount: 24500, km: 12000 },
  ]);
  const page = await env.context.newPage();
  const streamed = page.waitForResponse((r) => r.url().includes('/api/sse'));
  // The journal tab lists the buy entry; the header carries the odometer.
  await page.goto(`${env.base}/fahrzeug/${car.id}?tab=journal`);
  await streamed;
  await page.waitForFunction(() => {
    const t = document.querySelector('#carlist')?.textContent || '';
    return t.includes('24,500.00') && t.includes('31,000 km');
  });
  await page.close();
});

test('a decimal typed into a whole-km field is refused in the dialog and stores nothing', async () => {
  const { page } = await openPage('/fahrzeug/C1');
  const before = rows("SELECT current_km FROM cars WHERE id = 'C1'");
  const dialog = await openDialog(page, DIALOGS[0]);
  await dialog.locator('#odo-km').evaluate((e) => e.removeAttribute('step'));
  await typeInto(page, dialog.locator('#odo-km'), '12.5');
  await dialog.locator('button[type=submit]').click();
  await page.waitForFunction(() => document.querySelector('#odo-modal .form-error')?.textContent.includes('Invalid request'));
  await eventually(async () => assert.equal(await page.locator('#odo-modal[open]').count(), 1));
  assert.deepEqual(rows("SELECT current_km FROM cars WHERE id = 'C1'"), before);
  await page.close();
});

test('a confirmation opened right after a notice was dismissed keeps its own answer', async () => {
  const { page, errors } = await openPage('/fahrzeuge');
  const result = await page.evaluate(async () => {
    const dlg = document.getElementById('ui-dialog');
    const ok = document.getElementById('ui-dialog-ok');
    // Registered after the dialog's own close handler, so it runs after it.
    const noticeClosed = new Promise((r) => dlg.addEventListener('close', r, { once: true }));
    window.__notify('first');
    ok.click(); // closes the notice; its close event is still to come
    let early = null;
    const confirmed = window.__confirm('second', false).then((v) => (early ??= v));
    await noticeClosed;
    await Promise.resolve();
    const before = early;
    ok.click();
    return { before, answer: await confirmed };
  });
  assert.deepEqual(result, { before: null, answer: true });
  assert.deepEqual(errors, []);
  await page.close();
});

test("a new interval takes the chosen item's catalogue km and months until the user changes them", async () => {
  const { page, errors } = await openPage('/fahrzeug/C1?tab=wartung');
  const dialog = await openDialog(page, DIALOGS.find((d) => d.dialog === 'interval-modal'));
  await dialog.locator('#iv-item').selectOption('timing_belt');
  await eventually(async () => assert.equal(await dialog.locator('#iv-km').inputValue(), '120000'));
  await eventually(async () => assert.equal(await dialog.locator('#iv-months').inputValue(), '120'));
  // Once the user typed a value, another item leaves both as they are.
  await typeInto(page, dialog.locator('#iv-km'), '90000');
  await dialog.locator('#iv-item').selectOption('brake_fluid');
  await eventually(async () => assert.equal(await page.evaluate(() => document.querySelector('#iv-item')?.value), 'brake_fluid'));
  assert.equal(await dialog.locator('#iv-km').inputValue(), '90000');
  assert.equal(await dialog.locator('#iv-months').inputValue(), '120');
  assert.deepEqual(errors, []);
  await page.close();
});
