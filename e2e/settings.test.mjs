// Browser test of the settings page on the assembled program: a switch moves
// only after the server's answer, a refused save shows its reason, the AI
// master switch disables the feature switches at once, the language choice
// reloads the page in that language, a password protects the profile and a
// passkey is listed and removed. MOVANTRA_ENTRIES_E2E_SERVER names the test
// server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import {
  CHROMIUM_ARGS, CHROMIUM_PATH, eventually, scaleTimeouts, startTestServer, waitForLiveSubscription,
} from './harness.mjs';

let server;
let base;
let context;
let userDataDir;

before(async () => {
  const s = await startTestServer('MOVANTRA_ENTRIES_E2E_SERVER');
  server = s.child;
  // Passkeys need a domain name: the relying party is "localhost".
  base = `http://localhost:${s.port}`;
  userDataDir = mkdtempSync(join(tmpdir(), 'movantra-chromium-'));
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: CHROMIUM_ARGS,
  });
  scaleTimeouts(context);
});

after(async () => {
  await context?.close();
  server?.kill('SIGTERM');
  if (userDataDir) rmSync(userDataDir, { recursive: true, force: true });
});

async function open(path) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(base + path);
  await waitForLiveSubscription(page);
  return { page, errors };
}

test('a switch moves only after the answer and a refused save shows its reason', async () => {
  const { page, errors } = await open('/settings?tab=notifications');
  // Keys with nothing stored start empty (the lead time) or at what is in effect (weekly).
  await eventually(async () => assert.equal(await page.inputValue('#s-reminder-horizon'), ''));
  await eventually(async () => assert.equal(await page.inputValue('#s-digest-cadence'), 'weekly'));
  const sw = page.locator('button[aria-labelledby="s-remind-mfk"]');
  await eventually(async () => assert.match(await sw.getAttribute('class'), /toggle--on/));
  let release;
  const held = new Promise((r) => { release = r; });
  await page.route('**/api/settings/toggle/remind_mfk', async (route) => {
    await held;
    await route.continue();
  });
  await sw.click();
  await page.waitForFunction(() =>
    document.querySelector('button[aria-labelledby="s-remind-mfk"]')?.classList.contains('is-saving'));
  await eventually(async () =>
    assert.match(await sw.getAttribute('class'), /toggle--on/, 'still on while the save runs'));
  release();
  await page.waitForFunction(() => {
    const c = document.querySelector('button[aria-labelledby="s-remind-mfk"]')?.classList;
    return !!c && !c.contains('toggle--on') && c.contains('is-saved');
  });
  await eventually(async () => assert.equal(await sw.getAttribute('aria-checked'), 'false'));

  const slug = await open('/settings?tab=showcase');
  await slug.page.fill('#s-showcase-slug', 'ab');
  await slug.page.locator('#s-showcase-slug').blur();
  const err = slug.page.locator('#s-showcase-slug').locator('xpath=..').locator('.setting-row__err');
  await err.waitFor({ state: 'visible' });
  await eventually(async () => {
    assert.match(await err.textContent(), /3–30/);
    assert.match(await slug.page.locator('#s-showcase-slug').getAttribute('class'), /is-error/);
  });
  assert.deepEqual(errors, []);
  assert.deepEqual(slug.errors, []);
  await page.close();
  await slug.page.close();
});

test('the AI master switch disables the four feature switches without a reload', async () => {
  const { page, errors } = await open('/settings?tab=ocr');
  const features = ['s-ai-ocr', 's-ai-booklet', 's-ai-tankbuch', 's-ai-insight'];
  for (const id of features) assert.equal(await page.locator(`button[aria-labelledby="${id}"]`).isDisabled(), false);
  await page.click('button[aria-labelledby="s-ai-enabled"]');
  for (const id of features)
    await page.waitForFunction((id) => document.querySelector(`button[aria-labelledby="${id}"]`)?.disabled === true, id);
  await eventually(async () =>
    assert.equal(await page.locator('button[aria-labelledby="s-ocr-store-source"]').isDisabled(), false));
  assert.deepEqual(errors, []);
  await page.close();
});

test('the cost tab reads the seeded and default model parameters', async () => {
  const { page, errors } = await open('/settings?tab=calc');
  const values = await page.locator('.setting-slider__value').allTextContents();
  assert.deepEqual(values.map((v) => v.trim()), ['3.0 %', '20.0 %', '10.0 %', '\u00d71.25']);
  assert.deepEqual(errors, []);
  await page.close();
});

test('choosing Français stores the language and reloads in French', async () => {
  const { page, errors } = await open('/settings');
  const sent = page.waitForRequest((r) => r.url().endsWith('/api/settings') && r.method() === 'POST');
  const reloaded = page.waitForNavigation();
  await page.selectOption('#s-locale', 'fr');
  assert.deepEqual(JSON.parse((await sent).postData()), { locale: 'fr' });
  await reloaded;
  await eventually(async () =>
    assert.equal((await page.textContent('h2.settings-header__title')).trim(), 'Compte et profil'));
  assert.deepEqual(errors, []);
  await page.close();
});

test('a protected profile shows both password forms; a passkey is listed and removed', async () => {
  const { page, errors } = await open('/settings');
  await eventually(async () => assert.equal(await page.locator('#s-current-password').count(), 0));
  await page.fill('#s-new-password', 'long-enough-1');
  await Promise.all([page.waitForNavigation(), page.click('form.security-form button[type=submit]')]);
  await page.waitForSelector('#s-clear-current-password');
  await eventually(async () => assert.equal(await page.locator('#s-current-password').count(), 1));

  const cdp = await context.newCDPSession(page);
  await cdp.send('WebAuthn.enable');
  await cdp.send('WebAuthn.addVirtualAuthenticator', {
    options: {
      protocol: 'ctap2', transport: 'internal', hasResidentKey: true, hasUserVerification: true,
      isUserVerified: true, automaticPresenceSimulation: true,
    },
  });
  await page.fill('#s-passkey-label', 'Laptop');
  await Promise.all([page.waitForNavigation(), page.click('.security-passkey-add__btn')]);
  await page.waitForSelector('.security-passkey');
  await eventually(async () => assert.equal((await page.textContent('.security-passkey__name')).trim(), 'Laptop'));

  await page.click('.security-passkey__del');
  await page.waitForSelector('#ui-dialog-ok', { state: 'visible' });
  await Promise.all([page.waitForNavigation(), page.click('#ui-dialog-ok')]);
  await page.waitForSelector('.security-section');
  await eventually(async () => assert.equal(await page.locator('.security-passkey').count(), 0));
  assert.deepEqual(errors, []);
  await page.close();
});
