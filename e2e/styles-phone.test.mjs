// At phone size (390 x 844) no page and no car tab of a small fleet is wider
// than the screen: tables and charts scroll inside their card. Screenshots of
// the main screens at phone and desktop size are kept in the build folder.
// Also: the history dialog's broken-chain warning is drawn in the danger
// colour.
// MOVANTRA_STYLES_E2E_SERVER names the test server executable.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { eventually, scaled, startServerAndBrowser } from './harness.mjs';
import { PAGES, CARS, openScreen, openDialog, carTabs, shotsDir, shotName } from './styles.mjs';

const PHONE = { width: 390, height: 844 };
const SHOTS = ['/', '/fahrzeuge', '/vergleich', '/fahrzeug/C1?tab=overview', '/fahrzeug/C1?tab=journal'];

let env;

before(async () => {
  env = await startServerAndBrowser('MOVANTRA_STYLES_E2E_SERVER');
});

after(async () => {
  await env?.close();
});

// The document's width and, when it is wider than the viewport, the
// outermost elements that reach past its right edge (to name the culprit).
const overflow = (page) =>
  page.evaluate(() => {
    const vw = document.documentElement.clientWidth;
    const width = Math.max(document.documentElement.scrollWidth, document.body.scrollWidth);
    const wide = [];
    if (width > vw) {
      const clipped = (el) => {
        for (let a = el.parentElement; a && a !== document.body; a = a.parentElement)
          if (getComputedStyle(a).overflowX !== 'visible') return true;
        return false;
      };
      for (const el of document.body.querySelectorAll('*')) {
        const r = el.getBoundingClientRect();
        if (r.width === 0 || r.right <= vw + 1 || clipped(el)) continue;
        const pr = el.parentElement && el.parentElement.getBoundingClientRect();
        if (pr && pr.right > vw + 1 && el.parentElement !== document.body) continue;
        const name = el.tagName.toLowerCase() + (el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).join('.') : '');
        wide.push(`${name} right=${Math.round(r.right)}`);
        if (wide.length > 5) break;
      }
    }
    return { vw, width, wide };
  });

test('no page or car tab is wider than a phone', async () => {
  const page = await env.context.newPage();
  await page.setViewportSize(PHONE);
  const screens = [...PAGES];
  for (const car of CARS) screens.push(...(await carTabs(page, env.base, car)));
  const dir = shotsDir();
  const tooWide = [];
  for (const path of [...new Set(screens)]) {
    await openScreen(page, env.base, path);
    const o = await overflow(page);
    if (o.width > o.vw) tooWide.push(`${path}: ${o.width} px (${o.wide.join(', ')})`);
    if (SHOTS.includes(path) || path.includes('tab=wartung') || path.includes('tab=energie'))
      await page.screenshot({ path: join(dir, shotName(path, '390')), fullPage: true });
  }
  await page.close();
  assert.deepEqual(tooWide, []);
});

test('the main screens at desktop size', async () => {
  const page = await env.context.newPage();
  await page.setViewportSize({ width: 1440, height: 900 });
  const dir = shotsDir();
  for (const path of SHOTS) {
    await openScreen(page, env.base, path);
    const o = await overflow(page);
    assert.ok(o.width <= o.vw, `${path}: ${o.width} px (${o.wide.join(', ')})`);
    await page.screenshot({ path: join(dir, shotName(path, '1440')), fullPage: true });
  }
  await page.close();
});

test('the history dialog warns of a broken chain in red', async () => {
  const page = await env.context.newPage();
  await page.setViewportSize({ width: 1440, height: 900 });
  await openScreen(page, env.base, '/fahrzeug/C1');
  assert.ok(await openDialog(page, '/api/cars/C1/history', { timeout: scaled(20000) }), 'the history dialog opens');
  const badge = page.locator('#history-modal .history-badge');
  await badge.waitFor();
  await eventually(async () => assert.match(await badge.getAttribute('class'), /callout--danger/));
  const [color, danger] = await badge.evaluate((el) => {
    const probe = document.createElement('span');
    probe.style.color = 'var(--danger)';
    el.append(probe);
    const want = getComputedStyle(probe).color;
    probe.remove();
    return [getComputedStyle(el).color, want];
  });
  assert.equal(color, danger);
  await page.screenshot({ path: join(shotsDir(), 'history-broken-1440.png') });
  await page.close();
});
