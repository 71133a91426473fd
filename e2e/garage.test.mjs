// Browser test of the public garage on the assembled program, every profile
// locked with a password: the garage page opens without sign-in and draws
// its timeline, and the photo viewer of a car steps round its ring with one
// viewer open at a time. MOVANTRA_GARAGE_E2E_SERVER names the test server;
// MOVANTRA_GARAGE_SHOTS, when set, the folder the screenshots are kept in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, scaled, startServerAndBrowser } from './harness.mjs';

let env;
let base;
let context;
const shots = process.env.MOVANTRA_GARAGE_SHOTS;

before(async () => {
  env = await startServerAndBrowser('MOVANTRA_GARAGE_E2E_SERVER');
  ({ base, context } = env);
  if (shots) mkdirSync(shots, { recursive: true });
});

after(async () => {
  await env?.close();
});

async function openPage(path, width = 1280) {
  const page = await context.newPage();
  await page.setViewportSize({ width, height: 900 });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(base + path);
  return { page, errors };
}

for (const [label, width] of [['desktop', 1280], ['phone', 390]]) {
  test(`the garage page draws its timeline without sign-in (${label})`, async () => {
    const { page, errors } = await openPage('/g/mygarage', width);
    await eventually(async () => assert.equal(await page.locator('#login-password').count(), 0));
    await page.waitForFunction(() => {
      const el = document.querySelector('qv-echarts.sc-timeline__chart');
      return !!el?.chart && el.drawn === true;
    }, null, { timeout: scaled(30000) });
    const option = await page.$eval('qv-echarts.sc-timeline__chart', (el) => {
      const o = el.chart.getOption();
      return { series: o.series.length, rows: o.yAxis?.[0]?.data?.length ?? 0 };
    });
    assert.ok(option.series >= 1, JSON.stringify(option));
    assert.equal(option.rows, 2, JSON.stringify(option));
    // Nothing wider than the window.
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth + 1));
    if (shots) await page.screenshot({ path: join(shots, `garage-${label}.png`), fullPage: true });
    assert.deepEqual(errors, []);
    await page.close();
  });
}

test('next in the last photo opens the first, with one viewer open', async () => {
  const { page, errors } = await openPage('/g/mygarage/c/c1');
  const open = () => page.evaluate(() => [...document.querySelectorAll('.sc-lightbox:popover-open')].map((e) => e.id));
  await page.click('.sc-gallery__thumb[popovertarget="lb-d3"]');
  await page.waitForFunction(() => document.querySelector('#lb-d3')?.matches(':popover-open') === true);
  assert.deepEqual(await open(), ['lb-d3']);

  await page.click('#lb-d3 .sc-lightbox__next');
  await page.waitForFunction(() => document.querySelector('#lb-d1')?.matches(':popover-open') === true);
  assert.deepEqual(await open(), ['lb-d1']);
  await page.waitForFunction(() => document.querySelector('#lb-d1 img')?.complete === true);
  if (shots) await page.screenshot({ path: join(shots, 'garage-viewer.png') });

  // And back: previous in the first opens the last.
  await page.click('#lb-d1 .sc-lightbox__prev');
  await page.waitForFunction(() => document.querySelector('#lb-d3')?.matches(':popover-open') === true);
  assert.deepEqual(await open(), ['lb-d3']);
  await page.click('#lb-d3 .sc-lightbox__close');
  await page.waitForFunction(() => document.querySelectorAll('.sc-lightbox:popover-open').length === 0);
  assert.deepEqual(errors, []);
  await page.close();
});

test('on a phone the viewer buttons lie above the photo and previous steps back', async () => {
  const { page, errors } = await openPage('/g/mygarage/c/c1', 390);
  await page.click('.sc-gallery__thumb[popovertarget="lb-d1"]');
  await page.waitForFunction(() => document.querySelector('#lb-d1')?.matches(':popover-open') === true);
  await page.waitForFunction(() => document.querySelector('#lb-d1 img')?.complete === true);
  // What a tap at the middle of each button reaches is the button itself.
  const hits = await page.evaluate(() =>
    ['.sc-lightbox__prev', '.sc-lightbox__next', '.sc-lightbox__close'].map((sel) => {
      const b = document.querySelector(`#lb-d1 ${sel}`);
      const r = b.getBoundingClientRect();
      return b.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
    }),
  );
  assert.deepEqual(hits, [true, true, true]);
  await page.click('#lb-d1 .sc-lightbox__prev');
  await page.waitForFunction(() => document.querySelector('#lb-d3')?.matches(':popover-open') === true);
  assert.deepEqual(errors, []);
  await page.close();
});
