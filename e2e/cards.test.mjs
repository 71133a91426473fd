// Browser test of the settings cards on the assembled program, with a public
// identity and an assistant connection info in every request (see
// tests/app/cards_e2e_server.cpp): charge sources typed, changed and deleted,
// the export button while an export runs, the reset word in English and in
// German with what the reset posts, the backup health panel after a tick,
// the assistants tab, and claiming a subdomain through the identity dialog.
// MOVANTRA_CARDS_E2E_SERVER names the test server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, startServerAndBrowser, waitForLiveSubscription } from './harness.mjs';

let env;

before(async () => {
  env = await startServerAndBrowser('MOVANTRA_CARDS_E2E_SERVER');
});

after(async () => {
  await env?.close();
});

async function open(path, profile, language) {
  await env.context.clearCookies();
  if (profile) await env.context.addCookies([{ name: 'profile_id', value: profile, url: env.base }]);
  const page = await env.context.newPage();
  if (language) await page.setExtraHTTPHeaders({ 'Accept-Language': language });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(env.base + path);
  return { page, errors };
}

const rowLabels = (page) =>
  page.$$eval('.charge-source-row:not(.charge-source-edit) input[name="label"]', (els) => els.map((e) => e.value));

test('a charge source is added, repriced and deleted from the keyboard', async () => {
  const { page, errors } = await open('/settings?tab=energie');
  assert.deepEqual(await rowLabels(page), ['Zuhause', 'Öffentlich AC', 'Öffentlich DC']);
  const add = page.locator('form.charge-source-row.charge-source-edit');
  await add.locator('input[name="label"]').fill(' Arbeit ');
  await add.locator('input[name="chf_per_kwh"]').fill('0.35');
  let loaded = page.waitForEvent('load');
  await add.locator('input[name="chf_per_kwh"]').press('Enter');
  await loaded;
  assert.equal(new URL(page.url()).pathname + new URL(page.url()).search, '/settings');
  await eventually(async () =>
    assert.equal((await page.textContent('h2.settings-header__title')).trim(), 'Account & Profile'));

  await page.goto(env.base + '/settings?tab=energie');
  assert.deepEqual(await rowLabels(page), ['Zuhause', 'Öffentlich AC', 'Öffentlich DC', 'Arbeit']);
  const row = page.locator('.charge-source-row:not(.charge-source-edit)').nth(3);
  await eventually(async () => assert.equal(await row.locator('input[name="chf_per_kwh"]').inputValue(), '0.35'));
  await row.locator('input[name="chf_per_kwh"]').fill('0.4');
  loaded = page.waitForEvent('load');
  await row.locator('button[type="submit"].btn--secondary').click();
  await loaded;
  await page.goto(env.base + '/settings?tab=energie');
  const again = page.locator('.charge-source-row:not(.charge-source-edit)').nth(3);
  await eventually(async () => assert.equal(await again.locator('input[name="chf_per_kwh"]').inputValue(), '0.40'));
  loaded = page.waitForEvent('load');
  await again.locator('.charge-source-del').click();
  await loaded;
  await page.goto(env.base + '/settings?tab=energie');
  assert.deepEqual(await rowLabels(page), ['Zuhause', 'Öffentlich AC', 'Öffentlich DC']);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the export button stays disabled while the export is prepared', async () => {
  const { page, errors } = await open('/settings');
  const button = page.locator('button.btn--soft:has(svg)').filter({ hasText: 'Export my data' });
  await button.waitFor();
  const posted = page.waitForRequest((r) => r.url().endsWith('/api/data-export') && r.method() === 'POST');
  await button.click();
  await posted;
  // The stand-in starts no job, so the page stays in its busy state.
  await page.waitForFunction(() => {
    const b = [...document.querySelectorAll('button.btn--soft')].find((x) => x.textContent.includes('Export'));
    return b?.disabled === true;
  });
  await eventually(async () =>
    assert.equal(await page.locator('button.btn--soft span:visible').first().textContent(), 'Preparing export…'));
  assert.deepEqual(errors, []);
  await page.close();
});

test('the assistants tab follows ocr and lists the grant', async () => {
  const { page, errors } = await open('/settings?tab=assistants');
  const rail = await page.$$eval('.settings-rail__item', (els) =>
    els.map((e) => new URL(e.href).searchParams.get('tab')));
  assert.deepEqual(rail.slice(3, 6), ['ocr', 'assistants', 'energie']);
  await eventually(async () =>
    assert.equal(await page.inputValue('#assistants-endpoint'), 'https://garage.example/mcp'));
  assert.equal((await page.textContent('.assistant-row__meta')).trim(),
    'Read and record · since 2026-03-04 · lapses if unused by 2026-06-30');
  await eventually(async () =>
    assert.equal(await page.getAttribute('.assistant-row form', 'action'), '/account/assistants/g1/revoke'));
  assert.deepEqual(errors, []);
  await page.close();
});

test('an account profile claims a subdomain through the dialog', async () => {
  const { page, errors } = await open('/settings', 'acct');
  const link = page.locator('#public-identity a[href="/u/anna"]');
  await link.waitFor();
  await eventually(async () => assert.equal(await link.getAttribute('target'), '_blank'));
  await eventually(async () => assert.match(await link.getAttribute('rel'), /noopener/));
  const input = page.locator('#public-identity input[data-bind="idSub"]');
  await eventually(async () => assert.equal(await input.isVisible(), true));
  const claim = page.locator('#public-identity button', { hasText: 'Claim subdomain' });
  await eventually(async () => assert.equal(await claim.isDisabled(), true));
  await input.pressSequentially('a'.repeat(35));
  await eventually(async () => assert.equal((await input.inputValue()).length, 30));
  await input.fill('');
  await page.waitForFunction(() =>
    [...document.querySelectorAll('#public-identity button')].find((b) => b.textContent.includes('Claim subdomain'))?.disabled === true);
  await input.pressSequentially('meine-garage');
  await page.waitForFunction(() =>
    [...document.querySelectorAll('#public-identity button')].find((b) => b.textContent.includes('Claim subdomain'))?.disabled === false);
  await claim.click();
  await page.waitForFunction(() => document.querySelector('#identity-confirm')?.open === true);
  await eventually(async () =>
    assert.equal((await page.textContent('#identity-confirm code')).trim(), 'meine-garage.garage.example'));
  await page.click('#identity-confirm .btn--secondary');
  await page.waitForFunction(() => document.querySelector('#identity-confirm')?.open === false);
  assert.deepEqual(errors, []);
  await page.close();
});

const dialogShows = (page, text) =>
  page.waitForFunction((t) => document.getElementById('ui-dialog')?.open === true &&
    document.getElementById('ui-dialog-msg')?.textContent === t, text);

test('the reset takes the word of the page language and always posts RESET', async () => {
  const de = await open('/settings?tab=server', '', 'de-CH');
  const resets = [];
  de.page.on('request', (r) => { if (r.url().endsWith('/api/factory-reset')) resets.push(r); });
  await de.page.click('#factory-reset button.btn--danger');
  await dialogShows(de.page, 'Damit werden ALLE deine Daten endgültig gelöscht. Das lässt sich nicht rückgängig machen. Gib LÖSCHEN ein, um zu bestätigen.');
  await de.page.fill('#ui-dialog-input', 'DELETE');
  await de.page.click('#ui-dialog-ok');
  await dialogShows(de.page, 'Das Bestätigungswort stimmt nicht. Es wurde nichts gelöscht.');
  await eventually(async () => assert.equal(await de.page.getAttribute('#ui-dialog', 'data-level'), 'error'));
  assert.equal(resets.length, 0);
  await de.page.close();

  const en = await open('/settings?tab=server', '', 'en');
  await en.page.click('#factory-reset button.btn--danger');
  await dialogShows(en.page, 'This permanently deletes ALL your data and cannot be undone. Type DELETE to confirm.');
  await en.page.fill('#ui-dialog-input', 'delete');
  const posted = en.page.waitForRequest((r) => r.url().endsWith('/api/factory-reset') && r.method() === 'POST');
  const loaded = en.page.waitForEvent('load');
  await en.page.click('#ui-dialog-ok');
  const body = (await posted).postData();
  assert.match(body, /name="confirm"\r\n\r\nRESET\r\n/);
  await loaded;
  assert.equal(new URL(en.page.url()).pathname, '/');
  assert.deepEqual([...de.errors, ...en.errors], []);
  await en.page.close();
});

test('a tick renders only the backup health panel again', async () => {
  await env.context.clearCookies();
  const page = await env.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  // A mark that any new rendering of the panel drops; set before the live
  // stream's first rendering can arrive.
  await page.addInitScript(() => document.addEventListener('DOMContentLoaded', () => {
    document.getElementById('backup-health')?.setAttribute('data-mark', '1');
  }));
  await page.goto(env.base + '/settings?tab=server');
  const unmarked = () => page.waitForFunction(() => {
    const el = document.getElementById('backup-health');
    return !!el && !el.hasAttribute('data-mark');
  });
  // The stream's first rendering, and the stream listening for the tick.
  await unmarked();
  await waitForLiveSubscription(page);
  await page.fill('#s-backup-bucket', 'typed-bucket');
  await page.evaluate(() => {
    document.getElementById('backup-health').setAttribute('data-mark', '1');
    document.getElementById('s-backup-bucket').setAttribute('data-mark', '1');
  });
  await fetch(env.base + '/_test/tick', { method: 'POST' });
  await unmarked();
  await eventually(async () => assert.equal(await page.getAttribute('#s-backup-bucket', 'data-mark'), '1'));
  await eventually(async () => assert.equal(await page.inputValue('#s-backup-bucket'), 'typed-bucket'));
  assert.deepEqual(errors, []);
  await page.close();
});
