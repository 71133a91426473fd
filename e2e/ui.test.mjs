// Browser test of the page frame: Debian's chromium loads placeholder pages
// rendered through the layout, opens and closes the navigation, the avatar
// menu and the sheets, checks the theme cookie, and takes screenshots at
// desktop and phone widths into MOVANTRA_UI_SCREENSHOTS (a build-tree folder).
// MOVANTRA_UI_E2E_SERVER names the test server executable.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, CHROMIUM_PATH, eventually, scaleTimeouts, scaled, startTestServer } from './harness.mjs';

const DESKTOP = { width: 1280, height: 860 };
const PHONE = { width: 390, height: 844 };

let server;
let base;
let browser;
let shots;

function startServer() {
  return startTestServer('MOVANTRA_UI_E2E_SERVER', []);
}

before(async () => {
  const s = await startServer();
  server = s.child;
  base = `http://127.0.0.1:${s.port}`;
  shots = process.env.MOVANTRA_UI_SCREENSHOTS || mkdtempSync(join(tmpdir(), 'movantra-shots-'));
  mkdirSync(shots, { recursive: true });
  browser = await chromium.launch({
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: CHROMIUM_ARGS,
  });
});

after(async () => {
  await browser?.close();
  server?.kill('SIGTERM');
});

// A fresh context per test: its own cookies and viewport.
async function open(path, { viewport = DESKTOP, theme, colorScheme = 'light' } = {}) {
  const context = scaleTimeouts(await browser.newContext({ viewport, colorScheme }));
  // The frame is checked on its own; the page script has its own tests.
  await context.route(/\/static\/(main|features|passkey)\.js$/, (r) => r.fulfill({ status: 200, contentType: 'application/javascript', body: '' }));
  if (theme) await context.addCookies([{ name: 'movantra_theme', value: theme, url: base }]);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(base + path);
  // The library has applied the page once the shell got its generated id.
  await page.waitForFunction(() => (document.querySelector('.app-shell')?.id ?? '') !== '');
  await page.evaluate(() => document.fonts.ready);
  return { page, context, errors };
}

async function shot(page, name) {
  await page.screenshot({ path: join(shots, name + '.png'), fullPage: false });
}

const visible = (page, sel) => page.isVisible(sel);

test('desktop: sidebar shows, phone bars are hidden, avatar menu opens and closes', async () => {
  const { page, context, errors } = await open('/?lang=en');
  await eventually(async () => assert.equal(await page.getAttribute('html', 'lang'), 'en'));
  assert.ok(await visible(page, '.sidebar'));
  assert.ok(!(await visible(page, '.mobile-topbar')));
  assert.ok(!(await visible(page, '.tabbar')));
  assert.ok(await visible(page, '#placeholder'));
  await eventually(async () => assert.match(await page.textContent('.topbar__greeting'), /, Anna Muster\.$/));
  // The fonts of the stylesheet load from the embedded copies.
  assert.ok(await page.evaluate(() => document.fonts.check('600 20px "Playfair Display Variable"')));
  // Icons come from the sprite.
  const iconBox = await page.$eval('.side-link .icon', (el) => el.getBoundingClientRect().width);
  assert.ok(iconBox > 10);
  await shot(page, 'desktop-overview-light');

  await page.click('.sidebar .avatar-menu__row');
  await page.waitForSelector('.sidebar .avatar-menu__panel', { state: 'visible' });
  const names = await page.$$eval('.sidebar .avatar-menu__item-label', (els) => els.map((e) => e.textContent));
  assert.deepEqual(names.slice(0, 3), ['Anna Muster', 'Beat Keller', 'Chiara Rossi']);
  await eventually(async () =>
    assert.equal(await page.$eval('.sidebar .avatar-menu__lang--active', (b) => b.textContent), 'EN'));
  await shot(page, 'desktop-avatar-menu');
  await page.click('.sidebar .avatar-menu__row');
  await page.waitForSelector('.sidebar .avatar-menu__panel', { state: 'hidden' });

  // The feedback button opens the feedback dialog with the mail link.
  await page.click('.sidebar__feedback');
  await page.waitForSelector('#feedback-modal[open]');
  await eventually(async () =>
    assert.match(await page.getAttribute('#feedback-modal .feedback-contact-actions a', 'href'), /^mailto:.*%C2%B7%20en$/));
  await page.click('#feedback-modal .btn--close');
  await page.waitForSelector('#feedback-modal', { state: 'hidden' });
  assert.deepEqual(errors, []);
  await context.close();
});

test('desktop: vehicle page with sub-navigation and the settings page with the profile switcher', async () => {
  const { page, context, errors } = await open('/fahrzeuge?lang=de');
  await eventually(async () => assert.equal(await page.textContent('.topbar__title'), 'Fahrzeuge'));
  await eventually(async () =>
    assert.equal(await page.textContent('.side-link--active .side-link__label'), 'Fahrzeuge'));
  assert.ok(await visible(page, '.side-subnav'));
  await shot(page, 'desktop-vehicles-light');
  await page.goto(base + '/settings?lang=fr');
  await page.waitForFunction(() => (document.querySelector('.app-shell')?.id ?? '') !== '');
  await eventually(async () =>
    assert.equal(await page.textContent('.profile-switcher-active .profile-switcher-name'), 'Anna Muster'));
  await eventually(async () => assert.equal(await page.$$eval('.profile-switcher-item', (els) => els.length), 2));
  await eventually(async () =>
    assert.ok(await page.$('.profile-switcher-login input[name="password"][placeholder="Beat Keller"]')));
  await eventually(async () => assert.ok(await page.$('form[action="/api/profiles/p3/switch"]')));
  await eventually(async () => assert.ok(!(await page.$('#capture-sheet')), 'no live stream, no capture sheet'));
  await shot(page, 'desktop-settings-fr');
  assert.deepEqual(errors, []);
  await context.close();
});

test('theme cookie round-trips and the dark theme applies', async () => {
  const { page, context } = await open('/fahrzeuge', { theme: 'dark' });
  await eventually(async () => assert.equal(await page.getAttribute('html', 'data-theme'), 'dark'));
  const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(bg, 'rgb(20, 19, 15)');
  await shot(page, 'desktop-vehicles-dark');

  // What the appearance switch writes, the server reads on the next page.
  await page.evaluate(() => { document.cookie = 'movantra_theme=light; Path=/; Max-Age=31536000; SameSite=Lax'; });
  await page.reload();
  await eventually(async () => assert.equal(await page.getAttribute('html', 'data-theme'), 'light'));
  await page.evaluate(() => { document.cookie = 'movantra_theme=auto; Path=/; Max-Age=31536000; SameSite=Lax'; });
  await page.reload();
  await eventually(async () => assert.equal(await page.getAttribute('html', 'data-theme'), null));
  await context.close();

  // Automatic follows the system's dark preference.
  const auto = await open('/fahrzeuge', { colorScheme: 'dark' });
  assert.equal(await auto.page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(20, 19, 15)');
  await auto.context.close();
});

test('phone: tab bar, more sheet, quick-capture sheet and avatar menu open and close', async () => {
  const { page, context, errors } = await open('/?lang=de', { viewport: PHONE });
  assert.ok(!(await visible(page, '.sidebar')));
  assert.ok(await visible(page, '.mobile-topbar'));
  assert.ok(await visible(page, '.tabbar'));
  assert.ok(!(await visible(page, '.header-actions-right')), 'header actions give way to the capture button');
  assert.ok(await visible(page, '.year-picker'));
  await eventually(async () => assert.equal(await page.$$eval('.tabbar > *', (els) => els.length), 5));
  await eventually(async () =>
    assert.equal(await page.textContent('.tabbar__item--active .tabbar__label'), 'Übersicht'));
  await shot(page, 'phone-overview-light');

  // More sheet: opens from the tab bar, closes on the dimmed area.
  await page.click('.tabbar button.tabbar__item');
  await page.waitForSelector('#more-sheet[open]');
  assert.ok(await visible(page, '.more-sheet__link[href="/vergleich"]'));
  await shot(page, 'phone-more-sheet');
  await page.mouse.click(195, 40);
  await page.waitForSelector('#more-sheet', { state: 'hidden' });

  // Quick-capture sheet: the vehicle picker drives the actions' vehicle.
  await page.click('.tabbar__capture');
  await page.waitForSelector('#capture-sheet[open]');
  assert.deepEqual(await page.$$eval('.capture-sheet__carpick option', (os) => os.map((o) => o.textContent)),
    ['VW Golf GTE', 'Renault Zoé']);
  await shot(page, 'phone-capture-sheet');
  const posted = page.waitForRequest((r) => r.method() === 'POST' && r.url().includes('/energy/new'));
  await page.selectOption('.capture-sheet__carpick select', 'c2');
  await page.click('.capture-sheet__action:has-text("Tanken")');
  assert.match((await posted).url(), /\/api\/cars\/c2\/energy\/new$/);
  await page.waitForSelector('#capture-sheet', { state: 'hidden' });
  // And it closes on the dimmed area too.
  await page.click('.tabbar__capture');
  await page.waitForSelector('#capture-sheet[open]');
  await page.mouse.click(195, 30);
  await page.waitForSelector('#capture-sheet', { state: 'hidden' });

  // Avatar menu of the phone top bar.
  await page.click('.mobile-topbar .avatar-menu__trigger');
  await page.waitForSelector('.mobile-topbar .avatar-menu__panel', { state: 'visible' });
  await shot(page, 'phone-avatar-menu');
  await page.click('.mobile-topbar .avatar-menu__trigger');
  await page.waitForSelector('.mobile-topbar .avatar-menu__panel', { state: 'hidden' });
  assert.deepEqual(errors, []);
  await context.close();
});

test('phone: the capture deep link opens the sheet; dark theme and demo banner', async () => {
  const { page, context, errors } = await open('/fahrzeuge?capture=1&demo=1&lang=it', { viewport: PHONE, theme: 'dark' });
  await page.waitForSelector('#capture-sheet[open]');
  await page.keyboard.press('Escape');
  await page.waitForSelector('#capture-sheet', { state: 'hidden' });
  assert.ok(await visible(page, '.demo-banner'));
  await eventually(async () =>
    assert.match(await page.getAttribute('.demo-banner__cta', 'href'), /\/it\/prezzi\/\?ref=demo-banner&lang=it$/));
  await shot(page, 'phone-vehicles-dark-demo');
  // The more sheet's feedback entry opens the demo form, empty.
  await page.click('.tabbar button.tabbar__item');
  await page.waitForSelector('#more-sheet[open]');
  await page.click('#more-sheet button.more-sheet__link');
  await page.waitForSelector('#feedback-modal[open]');
  assert.ok(await visible(page, '.feedback-modal-textarea'));
  await eventually(async () => assert.equal(await page.inputValue('.feedback-modal-textarea'), ''));
  await shot(page, 'phone-feedback-dark');
  assert.deepEqual(errors, []);
  await context.close();
});

// Stand-ins for the page script's dialog and trip functions, which another
// module provides; they record what the frame's controls hand them.
function stubPageScript() {
  window.__prompt = async (msg, preset) => { window.__asked = [msg, preset]; return window.__answer ?? '  Neu Name  '; };
  window.__confirm = async (msg) => { window.__confirmed = msg; return true; };
  window.__notify = (msg, level) => { window.__notified = [msg, level]; };
  window.__tripRecord = (btn, dispatch, done) => {
    window.__tripConfig = JSON.parse(btn.dataset.recordConfig);
    dispatch('gps', 47.1, 8.2, 9, 'cl1');
    if (done) done();
  };
}

async function recordRequests(page, answer = () => ({ status: 204 })) {
  const seen = [];
  await page.route(/\/(api\/(?!sse)|feedback)/, (route) => {
    const r = route.request();
    const url = new URL(r.url());
    seen.push({ method: r.method(), path: url.pathname + url.search, body: r.postData() });
    return route.fulfill({ contentType: 'text/plain', body: '', ...answer(r) });
  });
  return seen;
}

async function until(fn) {
  for (let i = 0; i < scaled(100); i++) {
    const v = await fn();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('timed out');
}

test('account controls send their requests as written', async () => {
  const context = scaleTimeouts(await browser.newContext({ viewport: DESKTOP }));
  await context.addInitScript(stubPageScript);
  // These tests drive the frame with stand-ins for the page script.
  await context.route(/\/static\/(main|features|passkey)\.js$/, (r) => r.fulfill({ status: 200, contentType: 'application/javascript', body: '' }));
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  let refuse = false;
  const seen = await recordRequests(page, () => (refuse ? { status: 400, body: 'name required' } : { status: 204 }));
  await page.goto(base + '/settings?lang=en');
  await page.waitForFunction(() => (document.querySelector('.app-shell')?.id ?? '') !== '');

  // Rename the active profile: the prompt starts with its name, the request carries the trimmed answer.
  // Each accepted request reloads the page: the next step waits for that load, not the old page's.
  let reloaded = page.waitForEvent('load');
  await page.click('.profile-switcher-active .profile-switcher-rename');
  const rename = await until(() => seen.find((s) => s.method === 'PATCH'));
  assert.equal(rename.path, '/api/profiles/default');
  assert.deepEqual(JSON.parse(rename.body), { name: 'Neu Name' });
  await reloaded;
  await page.waitForFunction(() => (document.querySelector('.app-shell')?.id ?? '') !== '');

  // Delete asks first, with the profile's name.
  reloaded = page.waitForEvent('load');
  await page.click('.profile-switcher-item:has-text("Chiara Rossi") .profile-switcher-delete');
  const del = await until(() => seen.find((s) => s.method === 'DELETE'));
  assert.equal(del.path, '/api/profiles/p3');
  await reloaded;
  await page.waitForFunction(() => (document.querySelector('.app-shell')?.id ?? '') !== '');

  // The language buttons post the code; a refused new profile shows the answer.
  await page.click('.sidebar .avatar-menu__row');
  reloaded = page.waitForEvent('load');
  await page.click('.sidebar .avatar-menu__lang:has-text("DE")');
  const lang = await until(() => seen.find((s) => s.path === '/api/settings'));
  assert.deepEqual(JSON.parse(lang.body), { locale: 'de' });
  await reloaded;
  await page.waitForFunction(() => (document.querySelector('.app-shell')?.id ?? '') !== '');
  refuse = true;
  await page.click('.sidebar .avatar-menu__row');
  await page.click('.sidebar .avatar-menu__item:has-text("Create new profile")');
  const created = await until(() => seen.find((s) => s.method === 'POST' && s.path === '/api/profiles'));
  assert.deepEqual(JSON.parse(created.body), { name: 'Neu Name' });
  assert.deepEqual(await until(() => page.evaluate(() => window.__notified)), ['name required', 'error']);
  assert.deepEqual(await page.evaluate(() => window.__asked), ['Profile name:', '']);
  assert.deepEqual(errors, []);
  await context.close();
});

test('capture and feedback controls post what they should; failures notify', async () => {
  const context = scaleTimeouts(await browser.newContext({ viewport: PHONE }));
  await context.addInitScript(stubPageScript);
  // These tests drive the frame with stand-ins for the page script.
  await context.route(/\/static\/(main|features|passkey)\.js$/, (r) => r.fulfill({ status: 200, contentType: 'application/javascript', body: '' }));
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  const seen = await recordRequests(page, (r) => (r.url().includes('/energy/') ? { status: 500, body: 'boom' } : { status: 204 }));
  await page.goto(base + '/?lang=de&demo=1');
  await page.waitForFunction(() => (document.querySelector('.app-shell')?.id ?? '') !== '');

  // A trip start carries the chooser's answer and the tab id, nothing else.
  await page.click('.tabbar__capture');
  await page.click('.capture-sheet__action:has-text("Fahrt aufzeichnen")');
  const start = await until(() => seen.find((s) => s.path.endsWith('/trips/start')));
  assert.equal(start.path, '/api/cars/c1/trips/start');
  assert.deepEqual(JSON.parse(start.body), { lat: 47.1, lng: 8.2, acc: 9, live: false, tabId: 'tab-e2e', clientId: 'cl1' });
  assert.equal((await page.evaluate(() => window.__tripConfig)).options.length, 3);

  // A failed action of a control: the notice in the page language.
  await page.click('.tabbar__capture');
  await page.click('.capture-sheet__action:has-text("Tanken")');
  assert.deepEqual(await until(() => page.evaluate(() => window.__notified)), ['Aktion fehlgeschlagen', 'error']);

  // The demo feedback form sends message, address, page and window size.
  await page.click('.tabbar button.tabbar__item');
  await page.click('#more-sheet button.more-sheet__link');
  await page.fill('.feedback-modal-textarea', 'Alles gut');
  await page.fill('#feedback-modal input[type="email"]', 'anna@example.ch');
  await page.click('#feedback-modal .btn--primary');
  const fb = await until(() => seen.find((s) => s.path === '/feedback'));
  assert.deepEqual(JSON.parse(fb.body), { message: 'Alles gut', email: 'anna@example.ch', page: '/?lang=de&demo=1', viewport: '390x844' });
  await page.waitForSelector('.feedback-modal-thanks', { state: 'visible' });
  assert.ok(!(await visible(page, '.feedback-modal-form')));
  assert.deepEqual(errors, []);
  await context.close();
});
