// Browser test of the story dialog on the assembled program (car C1 of the
// default profile and seven sold cars): the car page's share entry opens the
// dialog in the browser's language (English), the focus "trend" opens the cost tab, the amounts switch
// rewrites the card images but the comparison card's, and sharing falls back
// to a download where files cannot be shared.
// MOVANTRA_STORY_E2E_SERVER names the test server executable.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, scaled, startServerAndBrowser, waitForLiveSubscription } from './harness.mjs';

let env;
let base;
let context;

before(async () => {
  env = await startServerAndBrowser('MOVANTRA_STORY_E2E_SERVER');
  ({ base, context } = env);
});

after(async () => {
  await env?.close();
});

async function openCar() {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const streamed = page.waitForResponse((r) => r.url().includes('/api/sse'));
  await page.goto(`${base}/fahrzeug/C1`);
  await streamed;
  await page.waitForSelector('#carlist .car-detail');
  // The stream subscribes the tab after its first render (see DEVELOPING.md).
  await waitForLiveSubscription(page);
  return { page, errors };
}

const activeTab = (page) =>
  page.evaluate(() => document.querySelector('#story-modal .form-tab--active')?.textContent ?? null);

test('the share entry opens the story dialog with its tabs and cards', async () => {
  const { page, errors } = await openCar();
  await page.click('#carlist .car-hero__menu summary');
  await page.click('#carlist .action-menu__item:has-text("Share story")');
  await page.waitForFunction(() => document.querySelector('#story-modal')?.open === true);
  await eventually(async () => assert.equal(await page.textContent('#story-modal .form-title'), 'Share story'));
  await eventually(async () =>
    assert.deepEqual(await page.locator('#story-modal .form-tab').allTextContents(), ['Vehicle', 'Costs', 'Garage']));
  await page.waitForFunction(() => document.querySelector('#story-modal .form-tab--active')?.textContent === 'Vehicle');
  // The card images are served: the first visible card has loaded as 1080 x 1920.
  await page.waitForFunction(() => {
    const img = [...document.querySelectorAll('#story-modal .story-card-img')].find((i) => i.offsetParent);
    return img?.complete === true && img.naturalWidth === 1080 && img.naturalHeight === 1920;
  });
  assert.equal(await page.evaluate(() => document.body.innerHTML.includes('sharecard.')), false);
  assert.deepEqual(errors, []);
  await page.close();
});

test('focus trend opens the cost tab; the switch and the download', async () => {
  const { page, errors } = await openCar();
  const status = await page.evaluate(async () => {
    const holder = document.querySelector('[data-signals__ifmissing*="tabId"]');
    const tabId = JSON.parse(holder.getAttribute('data-signals__ifmissing')).tabId;
    const r = await fetch('/api/cars/C1/story?focus=trend', {
      method: 'POST',
      headers: { 'Datastar-Request': 'true', 'Content-Type': 'application/json' },
      body: JSON.stringify({ tabId }),
    });
    return r.status;
  });
  assert.ok(status >= 200 && status < 300, `opener answered ${status}`);
  await page.waitForFunction(() => document.querySelector('#story-modal')?.open === true);
  await page.waitForFunction(() => document.querySelector('#story-modal .form-tab--active')?.textContent === 'Costs');
  assert.equal(await activeTab(page), 'Costs');
  // The trend slide leads the cost tab.
  const firstCost = await page.evaluate(
    () => [...document.querySelectorAll('#story-modal .story-slide')].find((s) => s.offsetParent)?.querySelector('img')?.getAttribute('src'),
  );
  assert.equal(firstCost, '/api/cars/C1/share-card/trend');

  const compareSrc = await page.getAttribute('#story-modal .story-card-img[data-vs]', 'src');
  await page.check('#story-modal .story-toggle input');
  await page.waitForFunction(() =>
    [...document.querySelectorAll('#story-modal .story-card-img')].some((i) => i.getAttribute('src')?.endsWith('/chronik?page=1&amounts=1')),
  );
  await eventually(async () =>
    assert.equal(await page.getAttribute('#story-modal .story-card-img[data-vs]', 'src'), compareSrc));
  await eventually(async () =>
    assert.ok((await page.getAttribute('#story-modal .story-card-img[data-base$="/trend"]', 'src')).endsWith('/trend?amounts=1')));

  // No file sharing in headless Chromium here: the card is downloaded.
  await page.evaluate(() => {
    navigator.canShare = () => false;
  });
  // The server builds the file first: on a busy machine that can take longer
  // than the default 30 s.
  const downloaded = page.waitForEvent('download', { timeout: scaled(120000) });
  await page.click('#story-modal .story-slide:has(img[data-base$="/trend"]) .story-slide__share');
  const file = await downloaded;
  assert.equal(file.suggestedFilename(), 'Nova_GT-trend.png');
  assert.deepEqual(errors, []);
  await page.close();
});
