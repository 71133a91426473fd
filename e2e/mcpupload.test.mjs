// Browser test of the assistant upload page on the assembled program (one car
// C1, a stored reader key, a provider that cannot be reached): a person picks
// what the document is, chooses a file and sends the form; the page answers in
// their language with the error above the form, or with the notice in place of
// it; at phone width the page fits the screen.
// MOVANTRA_MCPUPLOAD_E2E_SERVER names the test server executable.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, startServerAndBrowser } from './harness.mjs';

let env;
let base;
let context;

before(async () => {
  env = await startServerAndBrowser('MOVANTRA_MCPUPLOAD_E2E_SERVER');
  ({ base, context } = env);
});

after(async () => {
  await env?.close();
});

const jpeg = Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0]), Buffer.alloc(2048, 7)]);
const pdf = Buffer.from('%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n');

// Chooses the file and sends the form; resolves once the answer has loaded.
async function send(page, file) {
  await page.setInputFiles('#invoice', file);
  const loaded = page.waitForEvent('load');
  await page.click('form button[type="submit"]');
  await loaded;
}

const textOf = (page, selector) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);

test('the form files a document and accepts an invoice, in German', async () => {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.setExtraHTTPHeaders({ 'Accept-Language': 'de-CH,de;q=0.9' });
  await page.goto(`${base}/fahrzeug/C1/upload`);
  assert.equal(await page.title(), 'Rechnung hochladen – Movantra');
  await eventually(async () => assert.equal(await page.inputValue('#kind'), 'invoice'));
  assert.equal(await textOf(page, '.mcp-upload strong'), 'VW Golf');
  const body = await page.evaluate(() => document.body.innerText);
  assert.doesNotMatch(body, /mcp\.upload\.|documents\.kind\./);
  assert.match(body, /Rechnung oder Quittung – wird gelesen/);

  // A file that only claims to be a photo: the error stands above the form.
  await send(page, { name: 'foto.jpg', mimeType: 'image/jpeg', buffer: Buffer.from('nur ein paar Worte') });
  await page.waitForFunction(() =>
    document.querySelector('[role="alert"]')?.textContent === 'Nur Fotos (JPEG, PNG, HEIC) und PDF.');
  await eventually(async () => assert.equal(await page.locator('form #invoice').count(), 1));

  // An insurance policy is filed: the notice replaces the form.
  await page.selectOption('#kind', 'insurance');
  await send(page, { name: 'police.pdf', mimeType: 'application/pdf', buffer: pdf });
  await page.waitForFunction(() => document.querySelector('[role="status"]')?.textContent ===
    'Abgelegt – das Dokument liegt jetzt bei den Dokumenten des Fahrzeugs.');
  await eventually(async () => assert.equal(await page.locator('form').count(), 0));
  const filed = await page.evaluate(() => document.body.innerText);
  assert.match(filed, /es gibt also kein Ergebnis, nach dem Sie Ihren Assistenten fragen könnten/);
  assert.doesNotMatch(filed, /zu Ihrem Assistenten zurückkehren/);

  // The default kind reads the file as an invoice.
  await page.goto(`${base}/fahrzeug/C1/upload`);
  await send(page, { name: 'rechnung.jpg', mimeType: 'image/jpeg', buffer: jpeg });
  await page.waitForFunction(() =>
    document.querySelector('[role="status"]')?.textContent === 'Erhalten – die Rechnung wird gelesen.');
  await eventually(async () => assert.equal(await page.getAttribute('a.auth-link', 'href'), '/fahrzeug/C1'));
  assert.deepEqual(errors, []);
  await page.close();
});

test('English at phone width fits the screen', async () => {
  const page = await context.newPage();
  await page.setViewportSize({ width: 375, height: 740 });
  await page.setExtraHTTPHeaders({ 'Accept-Language': 'en' });
  await page.goto(`${base}/fahrzeug/C1/upload`);
  assert.equal(await page.title(), 'Upload an invoice – Movantra');
  assert.equal(await textOf(page, 'label[for="kind"]'), 'What is it?');
  assert.equal(await textOf(page, 'form button[type="submit"]'), 'Upload and read');
  const fit = await page.evaluate(() => {
    const s = document.querySelector('.mcp-upload')?.getBoundingClientRect();
    return {
      left: s?.left, right: s?.right, scroll: document.documentElement.scrollWidth, width: window.innerWidth,
      padding: getComputedStyle(document.querySelector('.mcp-upload')).paddingTop,
    };
  });
  assert.ok(fit.left >= 0 && fit.right <= fit.width, JSON.stringify(fit));
  assert.ok(fit.scroll <= fit.width, JSON.stringify(fit));
  assert.equal(fit.padding, '24px', 'the shared stylesheet styles the section');

  await send(page, { name: 'big.webp', mimeType: 'image/webp', buffer: Buffer.from('RIFF\x10\0\0\0WEBPVP8 ') });
  await page.waitForFunction(() =>
    document.querySelector('[role="alert"]')?.textContent === 'Photos (JPEG, PNG, HEIC) and PDF only.');
  await page.close();
});
