// Shared pieces of the stylesheet tests: the screens of the fixture fleet,
// the classes a stylesheet styles, and waiting for a page's live stream.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { scaled, waitForLiveSubscription } from './harness.mjs';

// The pages of the sidebar and, for a fuel and an electric car, every tab of
// the car page (found from the tab bar, so a new tab is visited too).
export const PAGES = [
  '/', '/fahrzeuge', '/vergleich', '/auswertungen', '/termine', '/dokumente', '/papiere', '/auszeichnungen',
  '/settings', '/settings?tab=energie', '/settings?tab=server', '/data-privacy',
];
export const CARS = ['C1', 'C3'];

// Every class that some rule of the stylesheet text names as a class selector
// (alone or in a compound, inside @media and @supports too) with at least
// one declaration.
export function styledClasses(cssText) {
  const css = cssText.replace(/\/\*[\s\S]*?\*\//g, '');
  const out = new Set();
  // Walks the blocks: a prelude followed by {...}; at-rule blocks that hold
  // rules are walked again.
  const walk = (text) => {
    let i = 0;
    while (i < text.length) {
      const open = text.indexOf('{', i);
      if (open < 0) return;
      let depth = 1;
      let j = open + 1;
      while (j < text.length && depth > 0) {
        if (text[j] === '{') depth++;
        else if (text[j] === '}') depth--;
        j++;
      }
      const prelude = text.slice(i, open).trim().replace(/^[^{}]*;/, '').trim();
      const body = text.slice(open + 1, j - 1);
      if (prelude.startsWith('@')) {
        if (/^@(media|supports|layer|container)/.test(prelude)) walk(body);
      } else if (/[a-z-]+\s*:\s*[^;]+/i.test(body.replace(/\{[^}]*\}/g, ''))) {
        for (const m of prelude.matchAll(/\.((?:[A-Za-z0-9_-]|\\.)+)/g)) out.add(m[1].replace(/\\/g, ''));
      }
      i = j;
    }
  };
  walk(css);
  return out;
}

// The styled classes of the served stylesheets of the application's pages.
export async function servedStyles(base) {
  let text = '';
  for (const f of ['/static/movantra.css', '/static/pagescript.css']) {
    const r = await fetch(base + f);
    if (r.status !== 200) throw new Error(`${f}: ${r.status}`);
    text += (await r.text()) + '\n';
  }
  return styledClasses(text);
}

// Opens path in page and waits until its live stream listens to the event
// bus (pages without a stream are ready once loaded): a dialog opened before
// would go to no one.
export async function openScreen(page, base, path) {
  const resp = await page.goto(base + path);
  if (!resp || resp.status() !== 200) throw new Error(`${path}: ${resp && resp.status()}`);
  await page.waitForLoadState('load');
  if (await page.evaluate(() => document.body.outerHTML.includes('/api/sse'))) await waitForLiveSubscription(page);
}

// Clicks the element whose action posts to url and tells whether a dialog
// opened within timeout ms (scaled by default).
export async function openDialog(page, url, { timeout = scaled(5000) } = {}) {
  await page.evaluate((u) => {
    const el = [...document.querySelectorAll('[data-on-click]')].find((e) =>
      e.getAttribute('data-on-click').includes(`@post('${u}'`));
    el.click();
  }, url);
  return page
    .waitForFunction(() => document.querySelector('dialog[open]') !== null, null, { timeout })
    .then(() => true, () => false);
}

// The car tabs of a car, from its tab bar.
export async function carTabs(page, base, car) {
  await openScreen(page, base, `/fahrzeug/${car}`);
  const hrefs = await page.$$eval('a.car-tab', (as) => as.map((a) => a.getAttribute('href').replace(/#.*/, '')));
  return hrefs;
}

// The folder for screenshots (kept by the build, never committed).
export function shotsDir() {
  const dir = process.env.MOVANTRA_STYLES_SHOTS || join(process.cwd(), 'build', 'styles-shots');
  mkdirSync(dir, { recursive: true });
  return dir;
}

export function shotName(path, suffix) {
  return (path.replace(/^\//, '').replace(/[^A-Za-z0-9]+/g, '_') || 'root') + '-' + suffix + '.png';
}
