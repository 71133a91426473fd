// Every element class that a page, a car tab or a dialog writes has a rule in
// the served stylesheets, on a small fleet at desktop width. Dialogs are
// opened through the buttons that open them, so the classes of the live
// stream's patches count as well; the few classes that only scripts look up
// are listed below with their reason. On the way no page, tab or dialog
// meets its content security policy (no securitypolicyviolation event), and
// the dialogs that open as they enter the page do open.
// MOVANTRA_STYLES_E2E_SERVER names the test server executable.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startServerAndBrowser } from './harness.mjs';
import { PAGES, CARS, servedStyles, openScreen, openDialog, carTabs, shotsDir, shotName } from './styles.mjs';

// Classes that carry no look of their own: hooks for page scripts, tests
// and the live stream, each with its reason.
const HOOKS = new Map([
]);

// Opener routes whose button opens a dialog (the rest of the page's posts
// are commands).
const OPENER = /\/(new|edit|show|history|story|import|modal|share|tco-wizard|costs)(\?.*)?$/;

let env;
let styled;
// Every securitypolicyviolation event of every page of the context.
const violations = [];

before(async () => {
  env = await startServerAndBrowser('MOVANTRA_STYLES_E2E_SERVER');
  styled = await servedStyles(env.base);
  await env.context.exposeFunction('__cspViolation', (v) => violations.push(v));
  await env.context.addInitScript(() =>
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__cspViolation(`${e.effectiveDirective} ${e.blockedURI} at ${e.sourceFile}:${e.lineNumber} on ${location.pathname}`),
    ),
  );
});

after(async () => {
  await env?.close();
});

// The classes of every element now in the document.
const classesNow = (page) =>
  page.evaluate(() => {
    const out = [];
    for (const el of document.querySelectorAll('[class]'))
      for (const c of el.classList) out.push(c);
    return [...new Set(out)];
  });

// The dialog openers of the page, one element per route with the ids taken
// out (so each kind of dialog is opened once per screen).
const openersOf = (page) =>
  page.evaluate((src) => {
    const re = new RegExp(src);
    const seen = new Map();
    for (const el of document.querySelectorAll('[data-on-click]')) {
      const m = /@post\('(\/api\/[^']+)'/.exec(el.getAttribute('data-on-click'));
      if (!m || !re.test(m[1])) continue;
      const kind = m[1].replace(/\/(C\d|T\d|[A-Za-z0-9]*\d[A-Za-z0-9]*)(?=\/|$|\?)/g, '/:id');
      if (!seen.has(kind)) seen.set(kind, m[1]);
    }
    return [...seen.values()];
  }, OPENER.source);

test('every class the screens and dialogs write has a rule', async () => {
  const page = await env.context.newPage();
  await page.setViewportSize({ width: 1440, height: 900 });
  const found = new Map(); // class -> first screen that wrote it
  const note = (classes, where) => {
    for (const c of classes) if (!found.has(c)) found.set(c, where);
  };
  const screens = [...PAGES];
  for (const car of CARS) screens.push(...(await carTabs(page, env.base, car)));
  const openedDialogs = new Set();
  const silent = [];
  const dir = shotsDir();
  for (const path of [...new Set(screens)]) {
    await openScreen(page, env.base, path);
    note(await classesNow(page), path);
    await page.screenshot({ path: join(dir, shotName(path, '1440')), fullPage: true });
    for (const url of await openersOf(page)) {
      const kind = url.replace(/\/(C\d|T\d|[A-Za-z0-9]*\d[A-Za-z0-9]*)(?=\/|$|\?)/g, '/:id');
      if (openedDialogs.has(kind)) continue;
      openedDialogs.add(kind);
      await page.evaluate(() => document.querySelectorAll('dialog[open]').forEach((d) => d.remove()));
      if (!(await openDialog(page, url))) {
        silent.push(`${url} (${path})`);
        continue;
      }
      note(await classesNow(page), `${url} on ${path}`);
      if (/history|edit$/.test(url) && !/entries|intervals|charges/.test(url))
        await page.screenshot({ path: join(dir, shotName(url, 'dialog-1440')) });
      await page.evaluate(() => document.querySelectorAll('dialog[open]').forEach((d) => d.remove()));
    }
  }
  await page.close();
  console.log(`classes: ${found.size}, dialogs opened: ${openedDialogs.size - silent.length}`);
  if (silent.length) console.log('openers that opened no dialog:\n  ' + silent.join('\n  '));
  assert.deepEqual(violations, []);
  // The dialogs that open themselves on entering the page (data-on-load).
  for (const kind of ['/history', '/share', '/plate-group/show']) {
    assert.ok([...openedDialogs].some((k) => k.endsWith(kind)), `no opener of ${kind} found`);
    assert.deepEqual(silent.filter((s) => s.split(' ')[0].endsWith(kind)), [], kind);
  }
  const missing = [...found].filter(([c]) => !styled.has(c) && !HOOKS.has(c));
  assert.deepEqual(missing.map(([c, where]) => `${c}  (${where})`), []);
  // A hook that gained a rule is no longer a hook.
  assert.deepEqual([...HOOKS.keys()].filter((c) => styled.has(c)), []);
});
