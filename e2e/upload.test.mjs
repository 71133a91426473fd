// Browser test of the upload components on the page frame: the gate-free
// rail with its cards over the live stream, the registration scan field with
// its overlay, the lookup field, and the document upload dialog.
// MOVANTRA_UPLOAD_E2E_SERVER names the test server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, scaled, startServerAndBrowser } from './harness.mjs';

let env;

before(async () => {
  env = await startServerAndBrowser('MOVANTRA_UPLOAD_E2E_SERVER');
});

after(async () => env?.close());

const call = async (path) => {
  const res = await fetch(env.base + path);
  return res.headers.get('content-type')?.includes('json') ? res.json() : res.text();
};

async function until(fn, what) {
  const deadline = Date.now() + scaled(30000);
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function openPage() {
  const page = await env.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(env.base + '/');
  await page.waitForFunction(() => typeof window.__uplPick === 'function' && typeof window.__notify === 'function');
  // Wait for the live stream: a published card must arrive.
  await page.evaluate(() => {
    window.__notices = [];
    const orig = window.__notify;
    window.__notify = (msg, level) => {
      window.__notices.push([msg, level]);
      return orig(msg, level);
    };
  });
  await until(async () => {
    await call('/test/publish?type=ui.upload.card&batch=probe&slot=0&pct=1');
    return page.$('#upl-probe-card-0');
  }, 'the live stream');
  return { page, errors };
}

const cardIds = (page, batch) =>
  page.$$eval(`#upl-${batch}-rail .upl-card`, (els) => els.map((e) => e.id));

test('rail: five files, three in flight, cards in slot order, errors and the order request', async () => {
  const { page, errors } = await openPage();
  const files = [0, 1, 2, 3, 4].map((i) => ({ name: `f${i}.jpg`, mimeType: 'image/jpeg', buffer: Buffer.from('jpeg ' + i) }));
  await page.setInputFiles('#upl-galC1', files);
  const s = await until(async () => {
    const st = await call('/test/state');
    return st.order.length ? st : null;
  }, 'the order request');
  assert.equal(s.photos, 5);
  assert.ok(s.maxInFlight <= 3 && s.maxInFlight >= 2, 'in flight: ' + s.maxInFlight);
  assert.deepEqual(s.order[0], { order: ['d0', 'd2', 'd4'] });
  await until(async () => (await cardIds(page, 'galC1')).length === 5, 'five cards');
  await eventually(async () =>
    assert.deepEqual(await cardIds(page, 'galC1'), [0, 1, 2, 3, 4].map((i) => `upl-galC1-card-${i}`)));
  // The failed files: error style, no bar, one notice each.
  await eventually(async () => {
    const err = await page.$eval('#upl-galC1-card-1', (el) => ({
      phase: el.querySelector('.upl-card__phase').className,
      bar: !!el.querySelector('.upl-card__bar'),
    }));
    assert.equal(err.phase, 'upl-card__phase upl-card__phase--err');
    assert.equal(err.bar, false);
  });
  const notices = await until(async () => {
    const n = await page.evaluate(() => window.__notices);
    return n.length >= 2 ? n : null;
  }, 'two notices');
  assert.deepEqual(notices.map((n) => n[0]).sort(), ['Foto 1 kaputt', 'Foto 3 kaputt']);
  assert.ok(notices.every((n) => n[1] === 'error'));

  // Events for slots 2, 0, 1 of a fresh instance show the cards 0, 1, 2.
  for (const slot of [2, 0, 1]) await call(`/test/publish?type=ui.upload.card&batch=galC1&slot=${slot}&pct=40&msg=x`);
  await until(async () => {
    const txt = await page.$eval('#upl-galC1-card-1 .upl-card__phase', (e) => e.textContent);
    return txt === 'x';
  }, 'the re-sent card');
  await eventually(async () =>
    assert.deepEqual((await cardIds(page, 'galC1')).slice(0, 3), ['upl-galC1-card-0', 'upl-galC1-card-1', 'upl-galC1-card-2']));
  assert.deepEqual(errors, []);
  await page.close();
});

test('scan field: ring, reading stage, a failed answer ends the overlay; lookup ignores blanks', async () => {
  const { page, errors } = await openPage();
  const before = (await call('/test/state')).scans;
  await page.setInputFiles('#empty-ausweis-input', { name: 'ausweis.jpg', mimeType: 'image/jpeg', buffer: Buffer.from('x') });
  await until(async () => (await call('/test/state')).scans > before, 'the scan request');
  await eventually(async () => assert.ok(await page.isVisible('.ausweis-scan')));
  await call('/test/publish?type=ui.ausweis.progress&pct=40');
  await until(
    () => page.$eval('.ausweis-scan .progress-ring__num', (e) => e.textContent === '40'),
    'the ring at 40',
  );
  await eventually(async () =>
    assert.equal(await page.$eval('.ausweis-scan .progress-ring__bar', (e) => e.getAttribute('stroke-dashoffset')), '60'));
  await call('/test/publish?type=ui.ausweis.progress&pct=100');
  await until(() => page.isVisible('.ausweis-scan__doc'), 'the reading stage');
  await call('/test/release');
  await until(async () => !(await page.isVisible('.ausweis-scan')), 'the overlay to end');
  await eventually(async () => assert.ok(await page.isVisible('.empty-dropzone__prompt')));

  const lookups = (await call('/test/state')).lookups;
  await page.fill('.ausweis-lookup__input', '   ');
  await page.press('.ausweis-lookup__input', 'Enter');
  await eventually(async () => assert.ok(await page.isDisabled('.ausweis-lookup__btn')));
  // A fixed wait on purpose: it shows that a blank number asks for nothing.
  await page.waitForTimeout(300);
  assert.equal((await call('/test/state')).lookups, lookups);
  await page.fill('.ausweis-lookup__input', '1VA123');
  await page.press('.ausweis-lookup__input', 'Enter');
  await until(async () => (await call('/test/state')).lookups === lookups + 1, 'the lookup');
  assert.deepEqual(errors, []);
  await page.close();
});

test('document dialog: one dialog for the newest car, ausweis hides validity, a refusal keeps the input', async () => {
  const { page, errors } = await openPage();
  await page.click('#open-c1');
  await until(() => page.evaluate(() => !!document.querySelector('#document-upload-modal[open]')), 'the dialog');
  // The second opening comes while the first dialog is still open.
  await page.evaluate(() => document.getElementById('open-c2').click());
  await until(
    () => page.evaluate(() => !!document.querySelector('#document-upload-modal[open] input[value="c2"]:checked')),
    'the dialog of the second car',
  );
  await eventually(async () => assert.equal(await page.$$eval('[data-docupload]', (l) => l.length), 1));
  await eventually(async () => assert.equal(await page.$eval('input[value="c1"]', (e) => e.checked), false));
  await eventually(async () => assert.ok(await page.isVisible('#doc-upload-valid-to')));
  await page.selectOption('#doc-upload-kind', 'ausweis');
  await until(async () => !(await page.isVisible('#doc-upload-valid-to')), 'validity fields hidden');
  await page.check('input[value="c1"]');
  await page.setInputFiles('#upl-docupload', { name: 'ausweis.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4') });
  await page.fill('#doc-upload-title', 'Mein Ausweis');
  const before = (await call('/test/state')).documents;
  await page.click('#document-upload-modal .btn--primary');
  await until(async () => (await call('/test/state')).documents === before + 1, 'the upload');
  await until(() => page.isEnabled('#document-upload-modal .btn--primary'), 'the button again');
  await eventually(async () => assert.ok(await page.isVisible('#document-upload-modal')));
  await eventually(async () => assert.equal(await page.inputValue('#doc-upload-title'), 'Mein Ausweis'));
  await eventually(async () => assert.equal(await page.$eval('input[value="c1"]', (e) => e.checked), true));
  assert.deepEqual(errors, []);
  await page.close();
});
