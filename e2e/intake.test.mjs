// Browser test of the intake dialog on the assembled program with a fake
// language-model provider: a drop of two pictures and a PDF on the journal
// tab opens the dialog, the cards turn ready, the editor rotates and crops,
// scan-all runs file by file into the batch review, a reload during a scan
// still ends in the review, and Escape asks before the batch is discarded.
// MOVANTRA_INTAKE_E2E_SERVER names the test server (car "C1").
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, holdRequests, scaled, startServerAndBrowser, waitForLiveSubscription } from './harness.mjs';

let env;

before(async () => {
  env = await startServerAndBrowser('MOVANTRA_INTAKE_E2E_SERVER');
});

after(async () => env?.close());

// Steps the fake provider's OCR answers: 'hold' makes them wait, 'pass' lets
// one go, 'release' lets all go (after every test, so that a failed one
// leaves none waiting).
async function llm(what) {
  const r = await fetch(`${env.base}/test/llm/${what}`, { method: 'POST' });
  assert.equal(r.status, 204, `/test/llm/${what}`);
}

afterEach(async () => llm('release'));

async function until(fn, what, ms = 30000) {
  const deadline = Date.now() + scaled(ms);
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The journal tab with its live stream running.
async function openJournal(page) {
  await page.addInitScript(() => {
    window.__streamEvents = 0;
    document.addEventListener('datastar-sse', (e) => {
      if (e.detail && e.detail.elId === document.body?.id && e.detail.type !== 'started') window.__streamEvents++;
    });
  });
  await page.goto(`${env.base}/fahrzeug/C1?tab=journal`);
  await page.waitForFunction(() => typeof window.__intakeStart === 'function' && window.__streamEvents > 0);
  // The first region render precedes the subscription.
  await waitForLiveSubscription(page);
}

// Drops the named test files on the journal's drop zone.
async function drop(page, names) {
  await page.evaluate(async (names) => {
    const dt = new DataTransfer();
    for (const name of names) {
      const blob = await (await fetch('/test/files/' + name)).blob();
      dt.items.add(new File([blob], name, { type: blob.type, lastModified: 1 }));
    }
    const zone = document.querySelector('label[for="upl-intake_invoice_C1"]');
    zone.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, names);
}

const phases = (page) => page.$$eval('#intake-rail .upl-card .upl-card__phase', (els) => els.map((e) => e.textContent));
const shown = (page, sel) => page.$eval(sel, (e) => e.getClientRects().length > 0).catch(() => false);
const angle = (page) => page.$eval('.intake-edit-angle', (e) => e.textContent);
const thumbShape = (page, slot) =>
  page.$eval(`#upl-intake-card-${slot} img`, (img) => [img.naturalWidth, img.naturalHeight]).catch(() => null);

// Every card ready, and the footer, which is patched after the rail, counts
// them all.
async function allReady(page, n) {
  let last = [];
  let footer = '';
  await until(async () => {
    last = await phases(page);
    footer = await page.textContent('#intake-footer .intake-progress').catch(() => '');
    return last.length === n && last.every((t) => t === 'bereit') && footer.includes(`${n} / ${n} hochgeladen`);
  }, 'every card ready').catch((e) => {
    throw new Error(e.message + ': ' + JSON.stringify(last) + ' ' + JSON.stringify(footer));
  });
}

test('dialog: drop, uploads, editor, scan-all into the batch review', async () => {
  const page = await env.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  // The uploads are held until the pending cards have been seen.
  const uploads = await holdRequests(page, '**/api/cars/C1/uploads?*', { method: 'POST' });
  await openJournal(page);
  await drop(page, ['a.jpg', 'b.jpg', 'c.pdf']);

  await page.waitForSelector('#intake-modal[open]');
  await eventually(async () => assert.match(await page.textContent('#intake-modal .form-title'), /Belege vorbereiten/));
  await eventually(async () => {
    assert.deepEqual(await phases(page), ['lädt hoch', 'lädt hoch', 'lädt hoch']);
    assert.equal(await page.$$eval('#intake-rail .upl-card .progress-ring', (els) => els.length), 3);
  });
  await eventually(async () => assert.equal(await page.$eval('#intake-scan-all', (b) => b.disabled), true));
  uploads.release();
  await allReady(page, 3);
  await eventually(async () =>
    assert.match(await page.textContent('#intake-footer .intake-progress'), /3 \/ 3 hochgeladen/));
  await eventually(async () => assert.equal(await page.$eval('#intake-scan-all', (b) => b.disabled), false));
  // The PDF card shows its first page (drawn once the card is ready, so it is
  // waited for) and is not editable.
  await eventually(async () =>
    assert.equal(await page.$eval('#upl-intake-card-2', (c) => c.classList.contains('upl-card--editable')), false));
  await page.waitForSelector('#upl-intake-card-2 img');

  // The rotation steps stay within -180 up to 180.
  await page.click('#upl-intake-card-0');
  await until(() => shown(page, '#intake-editor'), 'the editor');
  assert.equal(await angle(page), '0°');
  const minus = page.locator('.intake-edit-rotate button').first();
  const plus = page.locator('.intake-edit-rotate button').last();
  for (const [button, want] of [[minus, '-90°'], [minus, '-180°'], [minus, '90°'], [plus, '-180°']]) {
    await button.click();
    await eventually(async () => assert.equal(await angle(page), want));
  }
  // +90° and Apply: the card shows the edited badge and a turned thumbnail.
  await page.click('.intake-edit-actions button:first-child'); // Reset
  await eventually(async () => assert.equal(await angle(page), '0°'));
  const [w0, h0] = await thumbShape(page, 0);
  assert.ok(w0 > h0, 'a landscape picture');
  await plus.click();
  await eventually(async () => assert.equal(await angle(page), '90°'));
  await page.click('#intake-edit-apply');
  await until(() => page.$('#upl-intake-card-0 .upl-card__edited'), 'the edited badge');
  await eventually(async () => {
    const [w1, h1] = (await thumbShape(page, 0)) ?? [];
    assert.ok(w1 < h1, `a turned thumbnail: ${w1}x${h1}`);
  });
  await eventually(async () => assert.equal(await shown(page, '#intake-editor'), false, 'Apply closes the editor'));

  // A crop drawn on the stage is stored with the slot.
  await page.click('#upl-intake-card-1');
  await until(() => shown(page, '#intake-editor'), 'the editor');
  await until(async () => (await page.$eval('#intake-edit-img', (i) => i.complete && i.naturalWidth)) > 0, 'the preview');
  const box = await page.locator('#intake-edit-img').boundingBox();
  await page.mouse.move(box.x + box.width * 0.2, box.y + box.height * 0.2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.6, box.y + box.height * 0.5, { steps: 5 });
  await page.mouse.up();
  await eventually(async () => assert.ok(await shown(page, '#intake-crop'), 'the crop overlay'));
  const drawn = await eventually(async () => {
    const d = JSON.parse(await page.$eval('#edit-crop-input', (i) => i.value));
    assert.ok(d.w > 0.3 && d.h > 0.2, JSON.stringify(d));
    return d;
  });
  await page.click('#intake-edit-apply');
  await until(() => page.$('#upl-intake-card-1 .upl-card__edited'), 'the edited badge of the crop');
  await eventually(async () => {
    const stored = JSON.parse(await page.$eval('#upl-intake-card-1', (c) => c.dataset.crop));
    assert.ok(Math.abs(stored.x - drawn.x) < 0.01 && Math.abs(stored.w - drawn.w) < 0.01, JSON.stringify(stored));
  });

  // Scan all: file after file, then the batch review replaces the dialog.
  // The OCR answers are held, so that each file's progress stays on screen
  // until the test lets its answer go.
  await llm('hold');
  await page.click('#intake-scan-all');
  for (const n of [1, 2]) {
    await until(async () => (await page.textContent('#scan-progress').catch(() => '')).includes(`Scanne Datei ${n} von 3 …`),
      `file ${n}`);
    await eventually(async () =>
      assert.equal(await page.$eval('#intake-scan-all', (b) => b.disabled), true, `scan-all is disabled at file ${n}`));
    await llm(n === 1 ? 'pass' : 'release');
  }
  await page.waitForSelector('#ocr-batch-modal[open]', { timeout: scaled(30000) });
  await until(async () => !(await page.$('#intake-modal')), 'the intake dialog to close');

  // The job was shown once: a reload brings no review back.
  await page.reload();
  await page.waitForFunction(() => window.__streamEvents > 0);
  // A fixed wait on purpose: it shows that no review comes back.
  await page.waitForTimeout(1200);
  assert.equal(await page.$('#ocr-batch-modal'), null);
  assert.deepEqual(errors, []);
  await page.close();
});

test('reload: a scan that runs across a reload still ends in the review', async () => {
  const page = await env.context.newPage();
  await openJournal(page);
  await drop(page, ['a.jpg', 'b.jpg']);
  await page.waitForSelector('#intake-modal[open]');
  await allReady(page, 2);
  // The first file's OCR answer waits until the reloaded page listens.
  await llm('hold');
  await page.click('#intake-scan-all');
  await until(async () => (await page.textContent('#scan-progress').catch(() => '')).includes('Scanne Datei 1 von 2 …'),
    'the first file');
  await page.reload();
  await waitForLiveSubscription(page);
  await llm('release');
  await page.waitForSelector('#ocr-batch-modal[open]', { timeout: scaled(30000) });
  // Another tab never sees the job.
  const other = await env.context.newPage();
  await openJournal(other);
  // A fixed wait on purpose: it shows that the job's review does not reach this tab.
  await other.waitForTimeout(1000);
  assert.equal(await other.$('#ocr-batch-modal'), null);
  await other.close();
  await page.close();
});

test('escape during a scan asks first, and discard removes the dialog and the staged files', async () => {
  const page = await env.context.newPage();
  await openJournal(page);
  await drop(page, ['a.jpg', 'b.jpg', 'c.pdf']);
  await page.waitForSelector('#intake-modal[open]');
  await allReady(page, 3);
  const batch = await page.$eval('#intake-edit-stage', (s) => s.dataset.batch);
  const preview = `${env.base}/api/cars/C1/uploads/preview?batch=${batch}&slot=0`;
  assert.equal((await page.request.get(preview)).status(), 200);
  // The OCR answers are held: the scan is still running when Escape comes.
  await llm('hold');
  await page.click('#intake-scan-all');
  await until(() => shown(page, '#scan-progress'), 'the scan');
  await page.keyboard.press('Escape');
  await until(() => shown(page, '.intake-footer__confirm'), 'the discard question');
  await eventually(async () => assert.ok(await page.$('#intake-modal[open]'), 'the dialog stays open'));
  await eventually(async () =>
    assert.match(await page.textContent('.intake-footer__confirm'), /Hochgeladene Belege verwerfen\?/));
  // Back hides the question again.
  await page.click('.intake-footer__confirm .btn--secondary');
  await eventually(async () => assert.equal(await shown(page, '.intake-footer__confirm'), false));
  await page.keyboard.press('Escape');
  await until(() => shown(page, '.intake-footer__confirm'), 'the discard question again');
  await page.click('#intake-discard');
  await until(async () => !(await page.$('#intake-modal')), 'the dialog to go');
  await eventually(async () => assert.equal((await page.request.get(preview)).status(), 404));
  await page.close();
});

test('add more and a scan request that fails: the rail grows, and the dialog leaves its scanning state', async () => {
  const page = await env.context.newPage();
  await openJournal(page);
  await drop(page, ['a.jpg']);
  await page.waitForSelector('#intake-modal[open]');
  await allReady(page, 1);
  const b = Buffer.from(await (await fetch(env.base + '/test/files/b.jpg')).arrayBuffer());
  await page.setInputFiles('#intake-add-input', { name: 'b.jpg', mimeType: 'image/jpeg', buffer: b });
  await allReady(page, 2);
  await eventually(async () =>
    assert.match(await page.textContent('#intake-footer .intake-progress'), /2 \/ 2 hochgeladen/));
  // The scan route fails outright (no job could be recorded).
  await page.route('**/entries/scan/batch?*', (route) => route.fulfill({ status: 500, body: 'Scan fehlgeschlagen' }));
  await page.click('#intake-scan-all');
  await until(async () => page.$eval('#intake-scan-all', (btn) => !btn.disabled), 'scan-all enabled again');
  await eventually(async () => assert.equal(await shown(page, '#scan-progress'), false));
  await eventually(async () => assert.ok(await page.$('#intake-modal[open]')));
  await page.close();
});
