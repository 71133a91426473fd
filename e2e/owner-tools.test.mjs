// Browser test of three owner tools of the car page on the assembled
// program: the public description editor (typed text, toolbar, live
// preview, save, the byte limit's error), the sale dossier that arrives as
// a download, and the history that opens again after its dialog was closed.
// MOVANTRA_ENTRIES_E2E_SERVER names the test server executable;
// MOVANTRA_OWNER_SHOTS, when set, the folder the screenshots are kept in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, scaled, startServerAndBrowser, waitForLiveSubscription } from './harness.mjs';

let env;
let base;
let context;
const shots = process.env.MOVANTRA_OWNER_SHOTS;

before(async () => {
  env = await startServerAndBrowser('MOVANTRA_ENTRIES_E2E_SERVER');
  ({ base, context } = env);
  if (shots) mkdirSync(shots, { recursive: true });
});

after(async () => {
  await env?.close();
});

const catalogue = (lang, file) =>
  JSON.parse(readFileSync(new URL(`../resources/i18n/${lang}/${file}.json`, import.meta.url), 'utf8'));

async function openCar(width = 1280) {
  const page = await context.newPage();
  await page.setViewportSize({ width, height: 900 });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${base}/fahrzeug/C1`);
  await page.waitForFunction(() => document.querySelector('.car-hero__menu summary'));
  // The dialogs open over the tab's live stream.
  await waitForLiveSubscription(page);
  const lang = await page.evaluate(() => document.documentElement.lang || 'de');
  return { page, errors, lang };
}

// The car page's menu is a <details>: its summary toggles it, so it is
// clicked only while the menu is closed.
async function openMenu(page) {
  const open = await page.evaluate(() => document.querySelector('.car-hero__menu')?.open === true);
  if (!open) await page.click('.car-hero__menu summary');
}

// Clicks the menu item whose action posts to path and waits for its dialog.
// The item stays disabled until the dialog has opened, so one click is all
// there may be. A live render of the car's header (after a save) may close
// the menu again between its opening and the click: the menu is then opened
// again until the click goes through.
async function openFromMenu(page, path, dialog) {
  await eventually(async () => {
    await openMenu(page);
    await page.click(`.action-menu__item[data-on-click*="${path}"]`, { timeout: scaled(3000) });
  }, { timeout: 60000 });
  await page.waitForFunction((sel) => document.querySelector(sel)?.open === true, dialog, { timeout: scaled(30000) });
}

// The dialog's opening transition has ended (for the screenshots).
const settled = (page) =>
  page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));

const previewHTML = (page) => page.evaluate(() => document.querySelector('#sc-review-preview')?.innerHTML ?? '');

test('the owner writes the public description with the toolbar and a live preview', async () => {
  const { page, errors, lang } = await openCar();
  const texts = catalogue(lang, 'review_editor');
  await openFromMenu(page, '/review/edit', '#review-modal');
  await eventually(async () => assert.equal(await page.locator('#review-modal .review-tool').count(), 5));
  assert.ok((await previewHTML(page)).includes('review-preview__empty'));

  await page.click('#review-ta');
  await page.keyboard.type('## Geschichte');
  await page.keyboard.press('Enter');
  await page.keyboard.type('Erstbesitz seit 1998, ');
  // Bold on an empty selection: both marks, the cursor between them.
  await page.click('#review-modal .review-tool--bold');
  await page.keyboard.type('gepflegt');
  await page.waitForFunction(() => {
    const html = document.querySelector('#sc-review-preview')?.innerHTML ?? '';
    return html.includes('<h2>Geschichte</h2>') && html.includes('<strong>gepflegt</strong>');
  });
  // Past the closing marks, an image: it shows as its alt text only.
  await page.keyboard.press('End');
  await page.keyboard.type(' ![Rotes Cabrio](https://example.org/c.jpg)');
  await page.waitForFunction(() => document.querySelector('#sc-review-preview')?.textContent?.includes('Rotes Cabrio') === true);
  await eventually(async () => assert.equal(await page.locator('#sc-review-preview img').count(), 0));
  if (shots) {
    await settled(page);
    await page.screenshot({ path: join(shots, 'review-editor-desktop.png') });
  }

  await page.click('#review-modal .btn--primary');
  await page.waitForFunction(() => document.querySelector('#review-modal')?.open !== true);

  // Opened again: the stored text and its preview.
  await openFromMenu(page, '/review/edit', '#review-modal');
  const stored = await page.inputValue('#review-ta');
  assert.equal(stored, '## Geschichte\nErstbesitz seit 1998, **gepflegt** ![Rotes Cabrio](https://example.org/c.jpg)');
  assert.ok((await previewHTML(page)).includes('<h2>Geschichte</h2>'));

  // Within the browser's 16,000 characters but over 16,384 bytes: the error, nothing lost.
  await page.fill('#review-ta', 'ä'.repeat(8193));
  await page.click('#review-modal .btn--primary');
  await page.waitForFunction(
    (msg) => document.querySelector('#review-modal .form-error')?.textContent === msg,
    texts['cardetail.review.too_long'],
  );
  assert.equal(await page.evaluate(() => document.querySelector('#review-modal')?.open), true);
  await page.click('#review-modal .btn--secondary');
  await page.waitForFunction(() => document.querySelector('#review-modal')?.open !== true);
  await openFromMenu(page, '/review/edit', '#review-modal');
  await eventually(async () => assert.equal(await page.inputValue('#review-ta'), stored));
  await page.click('#review-modal .btn--secondary');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a save right after the last key stroke leaves no preview behind', async () => {
  const { page, errors } = await openCar();
  // Counted from the moment the page takes the click on save: on a slow
  // machine the debounce may run out between the last key stroke and the
  // click, and that preview is right.
  const previews = [];
  let saving = false;
  await page.exposeFunction('__reviewSaveClicked', () => { saving = true; });
  page.on('request', (r) => {
    if (saving && r.url().includes('/review/preview')) previews.push(r.url());
  });
  await openFromMenu(page, '/review/edit', '#review-modal');
  await page.evaluate(() => document.querySelector('#review-modal .btn--primary')
    .addEventListener('click', () => window.__reviewSaveClicked(), { capture: true, once: true }));
  const before = await page.inputValue('#review-ta');
  await page.click('#review-ta');
  await page.keyboard.press('Control+End');
  await page.keyboard.type(' Kurz');
  await page.click('#review-modal .btn--primary');
  await page.waitForFunction(() => document.querySelector('#review-modal') === null);
  // A fixed wait on purpose: past the preview's 400 ms debounce, nothing
  // may go out for the closed dialog.
  await page.evaluate(() => new Promise((r) => setTimeout(r, 700)));
  assert.deepEqual(errors, []);
  assert.deepEqual(previews, []);
  await openFromMenu(page, '/review/edit', '#review-modal');
  assert.equal(await page.inputValue('#review-ta'), `${before} Kurz`);
  await page.click('#review-modal .btn--secondary');
  await page.close();
});

test('the editor stacks on a phone', async () => {
  const { page, errors } = await openCar(390);
  await openFromMenu(page, '/review/edit', '#review-modal');
  const boxes = await page.evaluate(() => {
    const r = (s) => document.querySelector(s).getBoundingClientRect();
    return { src: r('#review-ta'), preview: r('#sc-review-preview'), width: window.innerWidth };
  });
  assert.ok(boxes.preview.top >= boxes.src.bottom, JSON.stringify(boxes));
  assert.ok(boxes.src.right <= boxes.width, JSON.stringify(boxes));
  if (shots) {
    await settled(page);
    await page.screenshot({ path: join(shots, 'review-editor-phone.png') });
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('the sale dossier arrives as a download from the car page menu', async () => {
  const { page, errors } = await openCar();
  // The server builds the file first: on a busy machine that can take longer
  // than the default 30 s.
  const download = page.waitForEvent('download', { timeout: scaled(120000) });
  await openMenu(page);
  await page.click('.action-menu__item[data-on-click*="/sale-dossier"]');
  const file = await download;
  assert.match(file.suggestedFilename(), /^movantra-verkaufsdossier-\d{8}-\d{6}\.zip$/);
  const bytes = readFileSync(await file.path()).toString('latin1');
  // The entry names of the local headers, in order.
  const names = [...bytes.matchAll(/PK\x03\x04[\s\S]{22}([\s\S]{2})[\s\S]{2}/g)].map((m) => {
    const at = m.index + 30;
    const len = m[1].charCodeAt(0) | (m[1].charCodeAt(1) << 8);
    return bytes.slice(at, at + len);
  });
  assert.deepEqual(names.filter((n) => !n.startsWith('files/')), [
    'dossier.pdf', 'provenance.txt', 'data.json', 'csv/journal.csv', 'csv/service-history.csv', 'README.txt',
  ]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the history opens again after Escape, and the menu offers no hand-over', async () => {
  const { page, errors } = await openCar();
  await openMenu(page);
  assert.equal(await page.locator('.action-menu__item[data-on-click*="/transfer/show"]').count(), 0);
  for (const round of [1, 2]) {
    await openFromMenu(page, '/history', '#history-modal');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.querySelector('#history-modal') === null);
    // The entry is free again once its dialog has gone, whatever closed it.
    await page.waitForFunction(
      () => document.querySelector('.action-menu__item[data-on-click*="/history"]')?.disabled === false,
    );
    assert.equal(
      await page.evaluate(() => document.querySelector('.action-menu__item[data-on-click*="/history"]').classList.contains('is-loading')),
      false,
      `round ${round}`,
    );
  }
  assert.deepEqual(errors, []);
  await page.close();
});
