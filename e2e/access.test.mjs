// Accessibility of the served pages on the demo fleet: axe-core finds no
// critical or serious violation (and no second main, banner or h1, no skipped
// heading level) on every page, settings tab and car tab, the public pages
// and the sign-in page, and in the car form, odometer and journal entry
// dialogs, at desktop and phone size, in the light and the dark scheme;
// html-validate's standard rules find no error in each page as served and in
// each open dialog. With the keyboard alone, each of the three dialogs gives
// the focus back to its opener when it closes, after Escape and after a save.
// MOVANTRA_ACCESS_E2E_SERVER names the test server executable.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { HtmlValidate, StaticConfigLoader } from 'html-validate';
import { eventually, startServerAndBrowser, waitForLiveSubscription } from './harness.mjs';

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const validator = new HtmlValidate(new StaticConfigLoader({ extends: ['html-validate:standard'] }));

const DESKTOP = { width: 1440, height: 900 };
const PHONE = { width: 390, height: 844 };
// A fuel and an electric car of the default profile, and the public pages.
const CARS = ['530d', 'q4etron'];
const PAGES = ['/', '/fahrzeuge', '/vergleich', '/auswertungen', '/termine', '/dokumente', '/papiere',
  '/auszeichnungen', '/data-privacy'];
const GARAGE = '/g/meine-garage';
const LISTING = '/verkauf/530d-for-sale-token-1';
// Rules that count whatever their impact.
const STRUCTURE = new Set(['landmark-one-main', 'landmark-no-duplicate-banner', 'page-has-heading-one', 'heading-order']);
// Motion stopped, so that the colours read are the final ones.
const STILL = '*, *::before, *::after { transition: none !important; animation: none !important; }';

let env;
let page;

before(async () => {
  env = await startServerAndBrowser('MOVANTRA_ACCESS_E2E_SERVER');
  page = await env.context.newPage();
});

after(async () => {
  await env?.close();
});

// Loads path, waits for its live stream (where it has one) and returns the
// HTML as served.
async function open(path) {
  const resp = await page.goto(env.base + path);
  assert.equal(resp?.status(), 200, path);
  const html = await resp.text();
  await page.waitForLoadState('load');
  if (html.includes('/api/sse')) await waitForLiveSubscription(page);
  await page.addStyleTag({ content: STILL });
  await page.addScriptTag({ content: AXE });
  return html;
}

// The axe findings that count, as "where rule: node, node" lines.
async function axeFindings(where, { include, contrastOnly = false } = {}) {
  const results = await page.evaluate(
    async ([include, contrastOnly]) => {
      const r = await window.axe.run(include ? { include: [include] } : document, {
        resultTypes: ['violations'],
        ...(contrastOnly ? { runOnly: { type: 'rule', values: ['color-contrast'] } } : {}),
      });
      return r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')) }));
    },
    [include ?? null, contrastOnly],
  );
  return results
    .filter((v) => v.impact === 'critical' || v.impact === 'serious' || STRUCTURE.has(v.id))
    .map((v) => `${where} ${v.id}: ${v.nodes.slice(0, 4).join(', ')}${v.nodes.length > 4 ? ` (+${v.nodes.length - 4})` : ''}`);
}

async function htmlErrors(where, html) {
  const report = await validator.validateString(html);
  return report.results.flatMap((r) =>
    r.messages.filter((m) => m.severity === 2).map((m) => `${where} ${m.ruleId}: ${m.message} (${m.selector ?? m.line})`),
  );
}

// The four looks of the open page: desktop and phone, light and dark. The
// rules that read no colour run in the light scheme only.
async function everyLook(where, include) {
  const out = [];
  for (const [size, viewport] of [['1440', DESKTOP], ['390', PHONE]]) {
    await page.setViewportSize(viewport);
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      out.push(...(await axeFindings(`${where} ${size} ${scheme}`, { include, contrastOnly: scheme === 'dark' })));
    }
  }
  await page.setViewportSize(DESKTOP);
  await page.emulateMedia({ colorScheme: 'light' });
  return out;
}

async function hrefs(path, selector) {
  await open(path);
  return page.$$eval(selector, (as) => as.map((a) => a.getAttribute('href').replace(/#.*/, '')));
}

// The three dialogs: the page they open from and their opener.
const DIALOGS = [
  { name: 'car form', path: '/fahrzeug/530d', opener: `[data-on-click*="/api/cars/530d/edit')"]` },
  { name: 'odometer', path: '/fahrzeug/530d', opener: `[data-on-click*="/api/cars/530d/odometer/new')"]` },
  { name: 'entry edit', path: '/fahrzeug/530d?tab=journal', opener: `tr.entry-row .btn--primary[data-on-click*="/edit')"]` },
];

// Clicks the opener and waits for the dialog it opens.
async function openDialog(opener) {
  await page.locator(`${opener}:visible`).first().click();
  const dialog = page.locator('dialog[open]');
  await dialog.waitFor();
  return dialog;
}

test('every page and dialog passes axe and html-validate', async () => {
  await page.setViewportSize(DESKTOP);
  const screens = [...PAGES, ...(await hrefs('/settings', 'nav.settings-rail a[href]'))];
  for (const car of CARS) screens.push(...(await hrefs(`/fahrzeug/${car}`, 'a.car-tab')));
  screens.push(GARAGE, (await hrefs(GARAGE, 'a[href*="/c/"]'))[0], LISTING);
  const found = [];
  for (const path of [...new Set(screens)]) {
    found.push(...(await htmlErrors(path, await open(path))));
    found.push(...(await everyLook(path)));
  }

  for (const d of DIALOGS) {
    await open(d.path);
    const dialog = await openDialog(d.opener);
    if (d.name === 'odometer') {
      // A reading below the last one shows the warning.
      await dialog.locator('input[type=number]').first().fill('1000');
      await dialog.locator('.odo-below-warning').waitFor();
    }
    const id = await dialog.getAttribute('id');
    found.push(...(await htmlErrors(d.name, await dialog.evaluate((el) => el.outerHTML))));
    found.push(...(await everyLook(d.name, `#${id}`)));
    await page.keyboard.press('Escape');
    await page.locator('dialog[open]').waitFor({ state: 'detached' });
  }
  assert.deepEqual(found, []);
});

// Presses Tab until the element that matches selector has the focus (at
// most 200 times).
async function tabTo(selector) {
  for (let i = 0; i < 200; i++) {
    if (await page.evaluate((s) => document.activeElement?.matches(s), selector)) return;
    await page.keyboard.press('Tab');
  }
  assert.fail(`Tab never reached ${selector}`);
}

const focused = () =>
  page.evaluate(() => {
    const el = document.activeElement;
    return el ? el.tagName.toLowerCase() + ' ' + (el.getAttribute('data-on-click') ?? '') : '';
  });

test('each dialog gives the focus back to its opener, after Escape and after a save', async () => {
  await page.setViewportSize(DESKTOP);
  for (const c of DIALOGS) {
    await open(c.path);
    await page.evaluate(() => document.activeElement?.blur());
    await tabTo(c.opener);
    const want = await focused();
    for (const close of ['Escape', 'Enter']) {
      await page.keyboard.press('Enter');
      const dialog = page.locator('dialog[open]');
      await dialog.waitFor();
      // The focus is in the dialog: Tab to its first text field, type (and
      // take it back), then close.
      await eventually(async () => assert.ok(await dialog.evaluate((d) => d.contains(document.activeElement))));
      await tabTo('dialog[open] input:is([type=text], [type=number], :not([type]))');
      await page.keyboard.press('End');
      await page.keyboard.type('0');
      await page.keyboard.press('Backspace');
      // Escape closes; Enter in a field submits the form, which saves.
      await page.keyboard.press(close);
      await page.locator('dialog[open]').waitFor({ state: 'detached' });
      await eventually(async () => assert.equal(await focused(), want, `${c.name}, closed with ${close}`));
      // Back on the opener, whose row a save may have drawn anew.
      await eventually(async () =>
        assert.ok(await page.evaluate((s) => document.activeElement?.matches(s), c.opener), `${c.name} after ${close}`));
    }
  }
});

test('the sign-in page passes axe and html-validate', async () => {
  const r = await fetch(env.base + '/test/lock', { method: 'POST' });
  assert.equal(r.status, 204);
  await page.context().clearCookies();
  const found = await htmlErrors('sign-in', await open('/'));
  assert.ok(await page.locator('#login-password').count(), 'the sign-in page');
  found.push(...(await everyLook('sign-in')));
  assert.deepEqual(found, []);
});
