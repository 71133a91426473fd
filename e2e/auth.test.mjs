// Browser test of local sign-in: Debian's chromium with its virtual
// authenticator registers a passkey for a profile and signs in with it
// through the sign-in page; password sign-in on the same page, a wrong
// password included. MOVANTRA_AUTH_E2E_SERVER names the test server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, CHROMIUM_PATH, eventually, scaleTimeouts, startTestServer } from './harness.mjs';

let server;
let base;
let context;
let page;
let userDataDir;

function startServer() {
  return startTestServer('MOVANTRA_AUTH_E2E_SERVER', []);
}

before(async () => {
  const s = await startServer();
  server = s.child;
  // Passkeys need a domain name: the relying party is "localhost".
  base = `http://localhost:${s.port}`;
  userDataDir = mkdtempSync(join(tmpdir(), 'movantra-chromium-'));
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM_PATH,
    headless: true,
    locale: 'en-US',
    args: CHROMIUM_ARGS,
  });
  scaleTimeouts(context);
  // The page script core is not served here: this notifier records notices.
  await context.addInitScript(() => {
    window.__notices = [];
    window.__notify = (message, level, link) => {
      window.__notices.push(link === undefined ? [message, level] : [message, level, link]);
      return Promise.resolve();
    };
  });
  page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('WebAuthn.enable');
  await cdp.send('WebAuthn.addVirtualAuthenticator', {
    options: {
      protocol: 'ctap2',
      transport: 'internal',
      hasResidentKey: true,
      hasUserVerification: true,
      isUserVerified: true,
      automaticPresenceSimulation: true,
    },
  });
});

after(async () => {
  await context?.close();
  server?.kill('SIGTERM');
  if (userDataDir) rmSync(userDataDir, { recursive: true, force: true });
});

// Requests of the browser context carry and keep its cookies.
async function api(method, path, options = {}) {
  return context.request.fetch(base + path, { method, maxRedirects: 0, ...options });
}

async function acting() {
  return page.textContent('#acting');
}

// Drops the session and names the profile the browser asks for, as a new
// visitor of that profile would arrive.
async function arriveAs(id) {
  await context.clearCookies({ name: 'session' });
  await context.addCookies([{ name: 'profile_id', value: id, url: base }]);
}

async function passkeysOf(id) {
  const res = await api('GET', `/api/profiles/${id}/passkeys`);
  assert.equal(res.status(), 200);
  return res.json();
}

let benID;

test('a passkey is registered for the acting profile and listed', async () => {
  await page.goto(base + '/');
  assert.equal(await acting(), 'default');
  const created = await api('POST', '/api/profiles', { data: { name: 'Ben' } });
  assert.equal(created.status(), 201);
  benID = (await created.json()).id;

  // Success reloads the page, which drops the mark.
  await page.evaluate(() => {
    window.__mark = true;
    void window.__passkeyRegister('default', 'Laptop & Co');
  });
  await page.waitForFunction(() => window.__mark === undefined);
  const list = await passkeysOf('default');
  assert.equal(list.length, 1);
  assert.equal(list[0].name, 'Laptop & Co');
  // The registration signed this browser in: the now protected profile stays.
  assert.equal(await acting(), 'default');

  // The same authenticator again: the browser refuses (it is excluded), quietly.
  // The reloaded page defines the function once its script has run.
  await page.waitForFunction(() => typeof window.__passkeyRegister === 'function');
  await page.evaluate(() => window.__passkeyRegister('default', 'Again'));
  assert.equal((await passkeysOf('default')).length, 1);
  assert.deepEqual(await page.evaluate(() => window.__notices), []);
});

test('a profile guarded by a passkey alone sets its first password without a current one', async () => {
  const type = await page.evaluate(async () => {
    const form = new FormData();
    form.append('new_password', 'default-geheim-1');
    const res = await fetch('/api/profiles/default/password', { method: 'POST', body: form, redirect: 'manual' });
    return res.type;
  });
  assert.equal(type, 'opaqueredirect');
  const def = (await (await api('GET', '/api/profiles')).json()).find((p) => p.id === 'default');
  assert.equal(def.has_password, true);
  assert.equal(def.has_passkey, true);
});

test('a password is set from a multipart form; locked profiles fall back', async () => {
  const out = await api('POST', '/api/profiles/default/logout');
  assert.equal(out.status(), 303);
  await page.goto(base + '/');
  assert.equal(await acting(), benID); // default is locked now, Ben is not

  const type = await page.evaluate(async (id) => {
    const form = new FormData();
    form.append('new_password', 'ben-geheim-1');
    const res = await fetch(`/api/profiles/${id}/password`, { method: 'POST', body: form, redirect: 'manual' });
    return res.type;
  }, benID);
  assert.equal(type, 'opaqueredirect');
  // The browser now holds a session for Ben; the list is read as Ben.
  await context.addCookies([{ name: 'profile_id', value: benID, url: base }]);
  const profiles = await (await api('GET', '/api/profiles')).json();
  const ben = profiles.find((p) => p.id === benID);
  assert.equal(ben.has_password, true);
  const def = profiles.find((p) => p.id === 'default');
  assert.equal(def.has_passkey, true);
});

test('the sign-in page signs in with the passkey and returns to a safe next address', async () => {
  const cases = [
    ['/settings?tab=account', '/settings?tab=account'],
    ['//evil.example/', '/'],
    ['settings', '/'],
  ];
  for (const [next, want] of cases) {
    await arriveAs('default');
    await page.goto(base + '/anywhere?next=' + encodeURIComponent(next));
    assert.equal(await page.title(), 'Log in – Movantra');
    await eventually(async () =>
      assert.equal(await page.textContent('.form-hint'), 'Profile “Mein Profil” is protected.'));
    await eventually(async () => assert.equal(await page.$('#acting'), null));
    await Promise.all([
      page.waitForURL((u) => u.pathname !== '/anywhere'),
      page.click('button.btn--secondary'),
    ]);
    const url = new URL(page.url());
    assert.equal(url.origin, base, next);
    assert.equal(url.pathname + url.search, want, next);
    assert.equal(await acting(), 'default');
  }
  const [used] = await passkeysOf('default');
  assert.ok(used.last_used_at, 'last_used_at is set after a sign-in');
  assert.deepEqual(await page.evaluate(() => window.__notices), []);
});

test('a wrong password on the sign-in page answers with the page again, the right one signs in', async () => {
  await arriveAs(benID);
  await page.goto(base + '/');
  await eventually(async () => assert.equal(await page.textContent('.form-hint'), 'Profile “Ben” is protected.'));
  await eventually(async () => assert.equal(await page.$('button.btn--secondary'), null)); // Ben has no passkey

  await page.fill('#login-password', 'falsch-falsch');
  await Promise.all([page.waitForURL(/login_error=1/), page.click('button[type=submit]')]);
  assert.equal(new URL(page.url()).pathname + new URL(page.url()).search, '/settings?tab=account&login_error=1');
  await eventually(async () => assert.equal(await page.$('#acting'), null));
  await eventually(async () => assert.equal(await page.textContent('.login-error[role=alert]'), 'Incorrect password.'));
  await eventually(async () => assert.ok(await page.$('#login-password')));

  await page.fill('#login-password', 'ben-geheim-1');
  await Promise.all([page.waitForURL(base + '/'), page.click('button[type=submit]')]);
  assert.equal(await acting(), benID);
});

test('notices use the page texts, English without them; a cancelled prompt shows nothing', async () => {
  // Ben has no passkey: the login begin fails with a warning.
  await page.goto(base + '/');
  await page.evaluate((id) => window.__passkeyLogin(id), benID);
  assert.deepEqual(await page.evaluate(() => window.__notices),
    [['Für dieses Profil sind keine Passkeys registriert.', 'warn']]);
  await page.goto(base + '/bare');
  await page.evaluate((id) => window.__passkeyLogin(id), benID);
  assert.deepEqual(await page.evaluate(() => window.__notices), [['No passkeys registered for this profile.', 'warn']]);

  // The user cancels the browser's prompt.
  await page.goto(base + '/bare?next=/elsewhere');
  await page.evaluate(async () => {
    navigator.credentials.get = () => Promise.reject(new DOMException('cancelled', 'NotAllowedError'));
    await window.__passkeyLogin('default');
  });
  assert.deepEqual(await page.evaluate(() => window.__notices), []);
  assert.equal(new URL(page.url()).pathname, '/bare');
  assert.equal(await acting(), benID);
});

test('on 127.0.0.1 the passkey refusal links to the same page on localhost', async () => {
  await page.goto(base.replace('localhost', '127.0.0.1') + '/irgendwo?x=1');
  await page.waitForFunction(() => typeof window.__passkeyLogin === 'function');
  await page.evaluate(() => window.__passkeyLogin('default'));
  const notices = await page.evaluate(() => window.__notices);
  assert.equal(notices.length, 1);
  const [text, level, link] = notices[0];
  assert.equal(level, 'warn');
  assert.match(text, /Passkey/);
  assert.equal(link?.href, base + '/irgendwo?x=1');
  assert.ok(link.label);
});

test('the return target is a path on this site or "/"', async () => {
  globalThis.window = {};
  const { returnTarget } = await import('../src/auth/js/passkey.js');
  const origin = 'http://localhost:8080';
  const cases = [
    ['?next=%2Fsettings%3Ftab%3Daccount', '/settings?tab=account'],
    ['?next=/fahrzeug/1%23docs', '/fahrzeug/1#docs'],
    ['', '/'],
    ['?next=', '/'],
    ['?next=settings', '/'],
    ['?next=//evil.example', '/'],
    ['?next=/%5Cevil.example', '/'],
    ['?next=/%09/evil.example', '/'],
    ['?next=https://evil.example/', '/'],
    ['?next=javascript:alert(1)', '/'],
  ];
  for (const [search, want] of cases) assert.equal(returnTarget(search, origin), want, search);
});
