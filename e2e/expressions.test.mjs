// Compiles every front-end expression the program sends, the way the served
// library does: it splits an expression at each semicolon outside string
// literals, wraps the last piece in return (…) and builds a function of ctx
// and evt. An expression that does not compile there fails the page in the
// browser and stops the attributes after it, so each page and each dialog
// the test opens must compile whole. Attribute names in the older colon form
// and a bare `el` (the element is ctx.el) are refused as well.
// MOVANTRA_ENTRIES_E2E_SERVER names the test server (one car "C1").
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startTestServer, waitForTabSubscription, waitUntil } from './harness.mjs';

let server;
let base;

before(async () => {
  const s = await startTestServer('MOVANTRA_ENTRIES_E2E_SERVER', []);
  server = s.child;
  base = `http://127.0.0.1:${s.port}`;
});

after(() => server?.kill('SIGTERM'));

const statementRe = /(\/(\\\/|[^\/])*\/|"(\\"|[^\"])*"|'(\\'|[^'])*'|`(\\`|[^`])*`|[^;])+/gm;

function compile(value) {
  let expr = value.trim();
  const statements = expr.match(statementRe);
  if (statements) {
    const last = statements.length - 1;
    const tail = statements[last].trim();
    if (!tail.startsWith('return')) statements[last] = `return (${tail});`;
    expr = statements.join(';\n');
  }
  expr = expr.replace(/\$[\w.]+/g, 'ctx.signals.s').replace(/@(\w+)\(/g, 'ctx.actions.$1(');
  // eslint-disable-next-line no-new-func
  new Function('ctx', 'evt', `return (() => {\n${expr}\n})()`);
}

function decode(s) {
  return s
    .replace(/&#39;/g, "'")
    .replace(/&#34;|&quot;/g, '"')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&amp;/g, '&');
}

// Attributes whose values the library evaluates.
const evaluated = /^data-(on-|computed-|show$|text$|class|attr|effect$|signals)/;

function problems(html, where) {
  const out = [];
  const attrRe = /\s(data-[\w\-:.]+)="([^"]*)"/g;
  let m;
  while ((m = attrRe.exec(html))) {
    const [, name, raw] = m;
    const value = decode(raw);
    if (name.includes(':')) out.push(`${where}: colon form ${name}`);
    if (!evaluated.test(name)) continue;
    if (/(^|[^\w.$])el\./.test(value)) out.push(`${where}: bare el in ${name}="${value}"`);
    try {
      compile(value);
    } catch (e) {
      out.push(`${where}: ${name}="${value}" does not compile: ${e.message}`);
    }
  }
  return out;
}

async function page(path) {
  const r = await fetch(base + path);
  assert.equal(r.status, 200, path);
  return r.text();
}

// Opens the tab's live stream, sends the openers and returns what the stream
// carried up to the event that holds lastText, the last opener's answer (a
// tab's events come in the order they were sent).
async function dialogs(tabId, openers, lastText) {
  const signals = encodeURIComponent(JSON.stringify({ tabId, view: 'fahrzeug-detail', carId: 'C1' }));
  const ctrl = new AbortController();
  const res = await fetch(`${base}/api/sse?region=carlist&datastar=${signals}`, {
    headers: { 'Datastar-Request': 'true' },
    signal: ctrl.signal,
  });
  const reader = res.body.getReader();
  let text = '';
  const pump = (async () => {
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        text += new TextDecoder().decode(value);
      }
    } catch {
      // aborted
    }
  })();
  await waitForTabSubscription(base, tabId);
  const mark = text.length;
  for (const url of openers) {
    const r = await fetch(base + url, {
      method: 'POST',
      headers: { 'Datastar-Request': 'true', 'Content-Type': 'application/json' },
      body: JSON.stringify({ tabId, carId: 'C1' }),
    });
    assert.ok(r.status < 400, `${url}: ${r.status}`);
  }
  await waitUntil(() => text.slice(mark).includes(lastText) && text.endsWith('\n\n'), `${lastText} in the stream`);
  ctrl.abort();
  await pump;
  return text
    .split('\n')
    .filter((l) => l.startsWith('data: fragments '))
    .map((l) => l.slice('data: fragments '.length))
    .join('\n');
}

test('the pages send only expressions that compile', async () => {
  const paths = ['/', '/fahrzeuge', '/termine', '/fahrzeug/C1', '/fahrzeug/missing'];
  for (const tab of ['overview', 'journal', 'energie', 'fahrten', 'wartung', 'serviceheft', 'fixkosten', 'dokumente'])
    paths.push(`/fahrzeug/C1?tab=${tab}`);
  for (const tab of ['account', 'showcase', 'calc', 'ocr', 'energie', 'notifications', 'server'])
    paths.push(`/settings?tab=${tab}`);
  const found = [];
  for (const p of paths) found.push(...problems(await page(p), p));
  assert.deepEqual(found, []);
});

test('the dialogs send only expressions that compile', async () => {
  const html = await page('/fahrzeug/C1?tab=journal');
  const tabId = /tabId&#34;:&#34;(\w+)&#34;/.exec(html)[1];
  const openers = ['/api/cars/new', '/api/cars/C1/edit', '/api/cars/C1/edit/costs', '/api/cars/C1/entries/new',
    '/api/cars/C1/share', '/api/cars/C1/plate-group/show', '/api/cars/C1/history',
    '/api/cars/C1/intervals/new', '/api/cars/C1/service/oil/done/new', '/api/cars/C1/mfk/done/new',
    '/api/cars/C1/abgas/done/new', '/api/cars/C1/odometer/new', '/api/cars/C1/swap/new', '/api/cars/C1/import',
    '/api/cars/C1/entries/import/tankbuch/modal', '/api/cars/C1/trips/new', '/api/places/new', '/api/clients/new',
    '/api/tco-wizard', '/api/cars/C1/listing/show', '/api/cars/C1/review/edit', '/api/cars/C1/transfer/show'];
  const fragments = await dialogs(tabId, openers, 'id="transfer-modal"');
  assert.ok(fragments.includes('entry-new-modal'), 'the entry dialog came');
  assert.ok(fragments.includes('tco-wizard-modal'), 'the estimator dialog came');
  assert.ok(fragments.includes('sell-modal'), 'the sell dialog came');
  for (const id of ['interval-modal', 'svc-done-modal', 'mfk-done-modal', 'abgas-done-modal', 'odo-modal', 'swap-modal',
    'import-modal', 'tankbuch-modal', 'review-modal', 'transfer-modal'])
    assert.ok(fragments.includes(id), `${id} came`);
  assert.deepEqual(problems(fragments, 'dialogs'), []);
});

test('the car form fragments of the test server send only expressions that compile', async () => {
  const found = [];
  for (const p of ['/test/car-form/realworld-offer', '/test/car-form/realworld-offer?empty', '/test/car-form/scan'])
    found.push(...problems(await page(p), p));
  assert.deepEqual(found, []);
});

test('the fuel-log preview sends only expressions that compile', async () => {
  const r = await fetch(base + '/api/cars/C1/entries/import/tankbuch', {
    method: 'POST',
    headers: { 'Datastar-Request': 'true', 'Content-Type': 'application/json' },
    body: JSON.stringify({ csv_data: 'Datum;Liter;Total\n2024-01-01;40;80\nkein Datum;1;1\n' }),
  });
  assert.equal(r.status, 200);
  const fragment = (await r.text())
    .split('\n')
    .filter((l) => l.startsWith('data: fragments '))
    .map((l) => l.slice('data: fragments '.length))
    .join('\n');
  assert.ok(fragment.includes('tankbuch-import'), 'the import button came');
  assert.deepEqual(problems(fragment, 'fuel-log preview'), []);
});

test('the cost estimate sends only expressions that compile', async () => {
  const r = await fetch(base + '/api/tco-wizard/estimate', {
    method: 'QUERY',
    headers: { 'Datastar-Request': 'true', 'Content-Type': 'application/json' },
    body: JSON.stringify({ wiz_make: 'VW', wiz_model: 'Golf', wiz_fin_type: 'leasing', wiz_leasing_rate: 650, wiz_fuel_type: 'elektro' }),
  });
  assert.equal(r.status, 200);
  const fragment = (await r.text())
    .split('\n')
    .filter((l) => l.startsWith('data: fragments '))
    .map((l) => l.slice('data: fragments '.length))
    .join('\n');
  assert.ok(fragment.includes('wiz-result-table'), 'the result came');
  assert.deepEqual(problems(fragment, 'cost estimate'), []);
});

test('the sell dialog of a published listing and its preview link send only expressions that compile', async () => {
  const html = await page('/fahrzeug/C1');
  const tabId = /tabId&#34;:&#34;(\w+)&#34;/.exec(html)[1];
  const post = (url, body) =>
    fetch(base + url, {
      method: 'POST',
      headers: { 'Datastar-Request': 'true', 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
  // A listing a buyer can answer (this server has no mail server for the contact form).
  const listing = { tabId: '', ls_price_mode: 'fixed', ls_price_amount: '9000', ls_contact: 'phone', ls_contact_value: '079 123 45 67' };
  assert.equal((await post('/api/cars/C1/listing', listing)).status, 204);
  const fragments = await dialogs(tabId, ['/api/cars/C1/listing/show'], 'ls-sold-btn');
  assert.ok(fragments.includes('ls-sold-btn'), 'the dialog with its sale part came');
  const grant = await (await post('/api/cars/C1/listing/grant', { tabId })).text();
  assert.ok(grant.includes('/vorschau/'), 'the preview link came');
  const found = [...problems(fragments, 'sell dialog'), ...problems(grant, 'preview link')];
  assert.equal((await post('/api/cars/C1/listing/withdraw', { tabId: '' })).status, 204);
  assert.deepEqual(found, []);
});
