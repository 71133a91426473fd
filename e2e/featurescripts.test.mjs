// Browser tests of the feature scripts (static/features.js): Debian's
// chromium loads test pages from a small server whose routes answer as the
// program's upload, intake and trip routes do and record what they receive.
// MOVANTRA_FEATURES_E2E_SERVER names the server, MOVANTRA_FEATURES_E2E_PAGES
// the folder of its pages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { buildSync } from 'esbuild';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, CHROMIUM_PATH, eventually, scaleTimeouts, scaled, startTestServer } from './harness.mjs';

let server;
let base;
let context;
let userDataDir;

function startServer() {
  const pages = process.env.MOVANTRA_FEATURES_E2E_PAGES;
  assert.ok(pages, 'MOVANTRA_FEATURES_E2E_PAGES must be set');
  return startTestServer('MOVANTRA_FEATURES_E2E_SERVER', [pages]);
}

before(async () => {
  const s = await startServer();
  server = s.child;
  base = `http://127.0.0.1:${s.port}`;
  userDataDir = mkdtempSync(join(tmpdir(), 'movantra-chromium-'));
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: CHROMIUM_ARGS,
  });
  scaleTimeouts(context);
});

after(async () => {
  await context?.close();
  server?.kill('SIGTERM');
  if (userDataDir) rmSync(userDataDir, { recursive: true, force: true });
});

async function call(path) {
  const res = await fetch(base + path);
  return res.headers.get('content-type')?.includes('json') ? res.json() : res.text();
}
const serverState = () => call('/test/state');

// Polls fn until it returns a truthy value; generous, for slow machines.
async function until(fn, what) {
  const deadline = Date.now() + scaled(30000);
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function openPage(name) {
  await call('/test/reset');
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(base + '/page/' + name);
  await page.waitForFunction(() => typeof window.__uplPick === 'function');
  if (await page.$('#ready')) await page.waitForFunction(() => document.getElementById('ready')?.textContent === 'ready');
  return { page, errors };
}

const pdf = (name) => ({ name, mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4 ' + name) });

test('rail upload: five files, at most three in flight, order in pick order', async () => {
  const { page, errors } = await openPage('rail');
  const names = ['a 1&2.pdf', 'b.pdf', 'c.pdf', 'noid d.pdf', 'e.pdf'];
  await page.setInputFiles('#rail', names.map(pdf));

  const slots = (s) => s.rail.map((r) => r.slot).sort();
  const railOf = (n) => async () => {
    const st = await serverState();
    return st.rail.length === n ? st : null;
  };
  let s = await until(railOf(3), 'three uploads');
  assert.deepEqual(slots(s), [0, 1, 2]);
  assert.equal(s.inFlight, 3);
  // Nothing more starts while three are on their way (a fixed wait on
  // purpose: it shows that no fourth upload starts).
  await page.waitForTimeout(400);
  assert.equal((await serverState()).rail.length, 3);

  // Finish in the order 2, 0, then the rest; each freed worker takes the next slot.
  await call('/test/release?slot=2');
  s = await until(railOf(4), 'the fourth upload');
  assert.deepEqual(slots(s), [0, 1, 2, 3]);
  assert.equal(s.rail.find((r) => r.slot === 2).state, 'stored');
  await call('/test/release?slot=0');
  await until(async () => (await serverState()).rail.length === 5, 'the fifth upload');
  for (const slot of [1, 4, 3]) await call('/test/release?slot=' + slot);
  s = await until(async () => {
    const st = await serverState();
    return st.order.length ? st : null;
  }, 'the order request');

  assert.equal(s.maxInFlight, 3);
  for (const r of s.rail) {
    assert.equal(r.state, 'stored');
    assert.equal(r.tab, 'tab-1');
    assert.equal(r.batch, 'w1');
    assert.equal(r.name, names[r.slot]);
    assert.deepEqual(r.parts.map((p) => [p.name, p.filename]), [['doc', names[r.slot]]]);
  }
  assert.ok(s.rail.find((r) => r.slot === 0).rawQuery.includes('name=a%201%262.pdf'));
  // Pick order, not finishing order; the upload without a document id is left out.
  assert.equal(s.order[0].contentType, 'application/json');
  assert.deepEqual(s.order[0].body, { order: ['doc-0', 'doc-1', 'doc-2', 'doc-4'] });
  assert.deepEqual(errors, []);
  await page.close();
});

test('rail drop: field from the input name, no order request without its address', async () => {
  const { page, errors } = await openPage('rail');
  await call('/test/release?slot=all');
  await page.evaluate(async () => {
    const dt = new DataTransfer();
    dt.items.add(new File(['x'], 'one.pdf', { type: 'application/pdf' }));
    dt.items.add(new File(['yy'], 'two.pdf', { type: 'application/pdf' }));
    const evt = new DragEvent('drop', { dataTransfer: dt, cancelable: true });
    await window.__uplDrop(evt, document.getElementById('rail-plain'), 'tab 2');
    // No file or no address: nothing is sent.
    await window.__uplDrop(new DragEvent('drop', { dataTransfer: new DataTransfer() }), document.getElementById('rail-plain'), 't');
  });
  const s = await serverState();
  assert.deepEqual(s.rail.map((r) => [r.slot, r.tab, r.batch, r.parts[0].name]).sort(), [
    [0, 'tab 2', '', 'photo'],
    [1, 'tab 2', '', 'photo'],
  ]);
  assert.ok(s.rail[0].rawQuery.includes('tab=tab%202'));
  assert.deepEqual(s.order, []);
  assert.deepEqual(errors, []);
  await page.close();
});

test('intake: a refused batch says why and uploads nothing', async () => {
  const { page, errors } = await openPage('intake');
  const before = (await serverState()).intake.length;
  const notices = await page.evaluate(async () => {
    const f = new File(['data'], 'r.jpg', { type: 'image/jpeg', lastModified: 1 });
    await window.__intakeStart('car off', 'invoice', { items: [], files: [f] }, 'tab-1');
    return window.__notices;
  });
  assert.deepEqual(notices, [['Reading is off.', 'warn']]);
  assert.equal((await serverState()).intake.length, before);
  assert.deepEqual(errors, []);
  await page.close();
});

test('intake: folders expanded, unsupported and duplicate files dropped, at most 100', async () => {
  const { page, errors } = await openPage('intake');
  const result = await page.evaluate(async () => {
    const t = 1700000000000;
    const file = (name, type = 'image/jpeg') => new File(['data ' + name], name, { type, lastModified: t });
    // File-system entries as a folder drop gives them; the reader hands out chunks.
    const fileEntry = (f) => ({ isFile: true, isDirectory: false, file: (ok) => ok(f) });
    const dirEntry = (children) => ({
      isFile: false,
      isDirectory: true,
      createReader() {
        const chunks = [children.slice(0, 2), children.slice(2), []];
        return { readEntries: (ok) => ok(chunks.shift() || []) };
      },
    });
    const broken = { isFile: true, isDirectory: false, file: (_, fail) => fail(new Error('gone')) };
    const inner = dirEntry([fileEntry(file('c.JPG')), fileEntry(file('notes.txt', 'text/plain'))]);
    // A folder whose second read fails keeps what the first gave.
    const flaky = {
      isFile: false,
      isDirectory: true,
      createReader() {
        let reads = 0;
        return { readEntries: (ok, fail) => (reads++ ? fail(new Error('gone')) : ok([fileEntry(file('d.png', 'image/png'))])) };
      },
    };
    const folder = dirEntry([fileEntry(file('a.jpg')), broken, fileEntry(file('b.jpeg')), inner, flaky]);
    const dup = file('a.jpg');
    await window.__intakeStart('car 1', 'invoice', { items: [{ webkitGetAsEntry: () => folder }, { webkitGetAsEntry: () => null, kind: 'file', getAsFile: () => dup }] }, 'tab-1');

    // Only unsupported files: the empty notice and nothing sent.
    await window.__intakeStart('car 1', 'invoice', { items: [], files: [file('x.txt', 'text/plain')] }, 'tab-1');
    // Without a tab id nothing happens.
    await window.__intakeStart('car 1', 'invoice', { items: [], files: [file('y.pdf')] }, '');
    // 120 supported files: the too-many notice, 100 declared.
    const many = Array.from({ length: 120 }, (_, i) => file('p' + i + '.pdf', 'application/pdf'));
    await window.__intakeStart('car 1', 'booklet', { items: [], files: many }, 'tab-1');
    // Adding 4 files, of which the server accepts 3 from slot 7.
    await window.__intakeAddMore('car 1', 'b-1', ['w', 'x', 'y', 'z'].map((n) => file(n + '.png', 'image/png')), 'tab-1');
    return window.__notices;
  });
  assert.deepEqual(result, [
    ['No supported file.', 'warn'],
    ['At most 100 files at once.', 'warn'],
  ]);
  const s = await serverState();
  assert.equal(s.declare.length, 2);
  const [first, second] = s.declare.map((d) => d.body);
  assert.equal(s.declare[0].contentType, 'application/json');
  assert.equal(first.tabId, 'tab-1');
  assert.equal(first.kind, 'invoice');
  assert.match(first.batchId, /^[0-9a-f-]{36}$/);
  assert.deepEqual(first.files, [
    { slot: 0, name: 'a.jpg', type: 'image/jpeg' },
    { slot: 1, name: 'b.jpeg', type: 'image/jpeg' },
    { slot: 2, name: 'c.JPG', type: 'image/jpeg' },
    { slot: 3, name: 'd.png', type: 'image/png' },
  ]);
  assert.equal(second.kind, 'booklet');
  assert.equal(second.files.length, 100);
  assert.deepEqual(second.files[99], { slot: 99, name: 'p99.pdf', type: 'application/pdf' });
  assert.notEqual(second.batchId, first.batchId);

  const uploads = (batch) => s.intake.filter((u) => u.batch === batch).map((u) => u.slot).sort((a, b) => a - b);
  assert.deepEqual(uploads(first.batchId), [0, 1, 2, 3]);
  assert.equal(uploads(second.batchId).length, 100);
  assert.ok(s.intake.every((u) => u.tab === 'tab-1' && u.parts[0].name === 'file'));
  assert.deepEqual(s.add, [{ tabId: 'tab-1', batchId: 'b-1', files: ['w', 'x', 'y', 'z'].map((n) => ({ name: n + '.png', type: 'image/png' })) }]);
  assert.deepEqual(uploads('b-1'), [7, 8, 9]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('intake: a dropped image is cropped on its rotated view and zoomed within bounds', async () => {
  const { page, errors } = await openPage('intake');
  // Drop a real 200x100 PNG on the drop zone.
  await page.evaluate(async () => {
    const c = document.createElement('canvas');
    c.width = 200;
    c.height = 100;
    const g = c.getContext('2d');
    g.fillStyle = '#c00';
    g.fillRect(0, 0, 200, 100);
    const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
    const dt = new DataTransfer();
    dt.items.add(new File([blob], 'invoice.png', { type: 'image/png' }));
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  const s = await until(async () => {
    const st = await serverState();
    return st.intake.length === 1 ? st : null;
  }, 'the upload of the dropped image');
  assert.deepEqual(s.declare[0].body.files, [{ slot: 0, name: 'invoice.png', type: 'image/png' }]);
  assert.equal(s.intake[0].slot, 0);
  assert.equal(s.intake[0].parts[0].filename, 'invoice.png');

  // The editor shows the card's stored crop and swaps in the server's preview.
  const cropValue = () => page.$eval('#edit-crop-input', (i) => i.value);
  await page.click('#card-1');
  assert.equal(await cropValue(), ''); // a stored crop without width is none
  await page.click('#card-0');
  assert.deepEqual(JSON.parse(await cropValue()), { x: 0.1, y: 0.1, w: 0.5, h: 0.5 });
  await page.waitForFunction(() => {
    const img = document.getElementById('intake-edit-img');
    return !!img && img.src.includes('/api/cars/car%201/uploads/preview?batch=b-1&slot=0') && img.complete && img.naturalWidth === 200;
  });
  await eventually(async () =>
    assert.equal(await page.$eval('#intake-edit-stage', (s) => s.style.cursor), 'crosshair'));

  // Rotate a quarter turn, then draw a crop on the image as it is now shown.
  await page.click('#rotate');
  const box = await page.$eval('#intake-edit-img', (i) => {
    const r = i.getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width, h: r.height };
  });
  assert.ok(Math.abs(box.w - 100) < 1 && Math.abs(box.h - 200) < 1, JSON.stringify(box));
  await page.mouse.move(box.x + 0.25 * box.w, box.y + 0.25 * box.h);
  await page.mouse.down();
  await page.mouse.move(box.x + 0.6 * box.w, box.y + 0.4 * box.h, { steps: 4 });
  await page.mouse.move(box.x + 0.75 * box.w, box.y + 0.5 * box.h, { steps: 4 });
  await page.mouse.up();
  const crop = JSON.parse(await cropValue());
  for (const [k, v] of Object.entries({ x: 0.25, y: 0.25, w: 0.5, h: 0.25 })) assert.ok(Math.abs(crop[k] - v) < 0.01, k + ' ' + JSON.stringify(crop));
  // The overlay sits over the crop on the rotated image.
  await page.waitForFunction(() => !!document.getElementById('intake-crop') && getComputedStyle(document.getElementById('intake-crop')).display !== 'none');
  const overlay = await page.$eval('#intake-crop', (e) => {
    const r = e.getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width, h: r.height };
  });
  assert.ok(Math.abs(overlay.x - (box.x + 25)) < 1.5 && Math.abs(overlay.w - 50) < 1.5 && Math.abs(overlay.h - 50) < 1.5, JSON.stringify(overlay));
  await page.click('#apply');
  const applied = await until(async () => (await serverState()).apply[0], 'the apply request');
  assert.equal(applied.rotation, 90);
  assert.deepEqual(JSON.parse(applied.crop), crop);

  // A tap (a drag under 2 % of the image) clears the crop.
  await page.mouse.move(box.x + 50, box.y + 50);
  await page.mouse.down();
  await page.mouse.move(box.x + 51, box.y + 51);
  await page.mouse.up();
  assert.equal(await cropValue(), '');
  await page.waitForFunction(() => !!document.getElementById('intake-crop') && getComputedStyle(document.getElementById('intake-crop')).display === 'none');

  // Zoom: buttons by 1.25 within 1..6, the wheel about the cursor.
  const view = () =>
    page.evaluate(() => {
      const t = document.getElementById('intake-edit-zoom').style.transform;
      const n = t.match(/-?\d+(?:\.\d+)?(?:e-?\d+)?/g).map(Number);
      return { label: document.getElementById('intake-edit-zoomlabel').textContent, px: n[0], py: n[1], zoom: n[2] };
    });
  await page.click('#zoom-in');
  assert.deepEqual(await view(), { label: '125%', px: 0, py: 0, zoom: 1.25 });
  for (let i = 0; i < 12; i++) await page.click('#zoom-in');
  assert.equal((await view()).label, '600%');
  for (let i = 0; i < 12; i++) await page.click('#zoom-out');
  assert.deepEqual(await view(), { label: '100%', px: 0, py: 0, zoom: 1 });
  // 100 px right of and 50 px below the stage's centre.
  const stage = await page.$eval('#intake-edit-stage', (e) => {
    const r = e.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await page.mouse.move(stage.x + 100, stage.y + 50);
  await page.mouse.wheel(0, -100);
  await page.waitForFunction(() => document.getElementById('intake-edit-zoomlabel')?.textContent === '110%');
  const v = await view();
  assert.ok(Math.abs(v.px + 10) < 0.01 && Math.abs(v.py + 5) < 0.01, JSON.stringify(v));
  await page.click('#reset');
  assert.deepEqual(await view(), { label: '100%', px: 0, py: 0, zoom: 1 });
  assert.equal(await cropValue(), '');
  assert.deepEqual(errors, []);
  await page.close();
});

// The pure parts of the recorder, bundled from the source for node.
async function recorderModule() {
  const dir = mkdtempSync(join(tmpdir(), 'movantra-recorder-'));
  const out = buildSync({
    entryPoints: [new URL('../src/featurescripts/js/trip-recorder.js', import.meta.url).pathname],
    bundle: true,
    format: 'esm',
    write: false,
  });
  const file = join(dir, 'recorder.mjs');
  writeFileSync(file, out.outputFiles[0].text);
  try {
    return await import(pathToFileURL(file).href);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('recorder: noise gate, derived speed and heading, duration text', async () => {
  const { newRecording, onFix, fmtDur } = await recorderModule();
  assert.equal(fmtDur((62 * 60 + 5) * 1000), '1:02:05');
  assert.equal(fmtDur(-5), '0:00:00');
  assert.equal(fmtDur(26 * 3600 * 1000), '26:00:00');

  const north = (m) => 47 + m / 111195; // metres north of 47°N in degrees
  const fix = (metres, acc, extra = {}) => ({ latitude: north(metres), longitude: 8, accuracy: acc, speed: null, heading: null, ...extra });
  const cases = [
    // [name, fixes [metres north, accuracy, time ms, extra], expected speed, heading, gated point]
    ['12 m in 2 s', [[0, 5, 0], [12, 5, 2000]], 21.6, 0],
    ['5 m is no leg', [[0, 5, 0], [5, 5, 2000]], 0, -1],
    ['45 m accuracy takes no part', [[0, 5, 0], [100, 45, 2000]], 0, -1],
    ['device speed wins', [[0, 5, 0], [12, 5, 2000, { speed: 10 }]], 36, 0],
    ['540 km/h is rejected', [[0, 5, 0], [12, 5, 2000, { speed: 5 }], [24, 5, 4000, { speed: 150 }]], 18, 0],
    ['device heading until one is known', [[0, 5, 0, { heading: 90 }]], 0, 90],
    ['southward leg', [[100, 5, 0], [0, 5, 10000]], 36, 180],
  ];
  for (const [name, fixes, speed, heading] of cases) {
    const reports = [];
    const r = newRecording('t', (rep) => reports.push(rep));
    for (const [m, acc, t, extra] of fixes) onFix(r, fix(m, acc, extra), t);
    const last = reports.at(-1);
    assert.ok(Math.abs(last.s - speed) < 0.05, `${name}: speed ${last.s}`);
    assert.ok(Math.abs(last.h - heading) < 0.01, `${name}: heading ${last.h}`);
    assert.equal(reports.length, fixes.length, name); // every fix is reported, gated or not
    assert.deepEqual(Object.keys(last).sort(), ['a', 'h', 'm', 'p', 's', 't', 'w']);
    assert.equal(last.p.acc, fixes.at(-1)[1]);
  }
});

test('trip recorder: emulated positions are buffered and survive a lost connection', async () => {
  await context.grantPermissions(['geolocation'], { origin: base });
  const metres = (i) => 47 + (i * 50) / 111195;
  let sent = 0;
  const move = async (i) => {
    await context.setGeolocation({ latitude: metres(i), longitude: 8.5, accuracy: 10 });
    sent = i + 1;
  };
  await move(0);
  const { page, errors } = await openPage('trip');
  const reports = async () => Number(await page.textContent('#reports'));
  const received = async () => (await serverState()).points.flatMap((b) => b.points);
  await until(async () => (await received()).length === 1, 'the first point at the server');

  for (let i = 1; i < 4; i++) {
    const before = await reports();
    await move(i);
    await until(async () => (await reports()) > before, 'a report of fix ' + i);
  }
  await until(async () => (await received()).length === 4, 'four points at the server');
  await eventually(async () => assert.equal(await page.textContent('#acc'), '10'));
  await eventually(async () => assert.ok(Number(await page.textContent('#speed')) > 0));

  // The connection drops: the flushes fail and the points stay buffered.
  let failed = 0;
  await page.route('**/api/trips/t1/points', (route) => {
    failed++;
    return route.abort('internetdisconnected');
  });
  for (let i = 4; i < 7; i++) {
    const before = await reports();
    await move(i);
    await until(async () => (await reports()) > before, 'a report of fix ' + i);
  }
  await until(async () => failed >= 3, 'failed flushes');
  const pending = JSON.parse(await page.textContent('#pending'));
  assert.deepEqual(pending.map((p) => p.lat), [4, 5, 6].map(metres));
  assert.equal((await received()).length, 4);

  // Back online: every point arrives once, in order.
  await page.unroute('**/api/trips/t1/points');
  await until(async () => (await received()).length >= 7, 'all points at the server');
  // A fixed wait on purpose: a flush or two more show that nothing is sent twice.
  await page.waitForTimeout(1500);
  const all = await received();
  assert.deepEqual(all.map((p) => p.lat), Array.from({ length: sent }, (_, i) => metres(i)));
  assert.ok(all.every((p) => p.lng === 8.5 && p.acc === 10));
  assert.ok((await serverState()).points.every((b) => b.tabId === 'tab-1'));
  await eventually(async () => assert.equal(await page.textContent('#pending'), '[]'));
  // The map drew every fix.
  await eventually(async () => assert.equal(await page.$eval('#map', (m) => m._trail.pts.length), sent));

  // Rendering the view again for the same trip keeps the watch, swaps the callback.
  await page.evaluate(() => {
    window.__second = [];
    window.__driveStart('t1', (r) => window.__second.push(r));
  });
  const firstCount = await reports();
  assert.deepEqual(await page.evaluate(() => window.__second.map((r) => r.p)), [null]);
  await move(sent);
  await page.waitForFunction(() => window.__second.some((r) => r.p));
  assert.equal(await reports(), firstCount);

  // After the stop no fix is reported any more.
  await page.evaluate(() => window.__driveStop());
  const afterStop = await page.evaluate(() => window.__second.length);
  await move(sent);
  // A fixed wait on purpose: it shows that the moved position is not reported.
  await page.waitForTimeout(500);
  assert.equal(await page.evaluate(() => window.__second.length), afterStop);
  assert.deepEqual(errors, []);
  await page.close();
});

test('point flush: one batch at a time, server errors send it again, refusals do not', async () => {
  // The page's own recorder flushes its points every second, through the
  // same one-at-a-time flush; with no position to record it never has one to
  // send, so the only flushes on their way are this test's.
  await context.clearPermissions();
  const { page, errors } = await openPage('trip');
  const statuses = [503, 409, 204];
  let held;
  await page.route('**/test/flush', async (route) => {
    if (!held) await new Promise((r) => (held = r));
    return route.fulfill({ status: statuses.shift() });
  });
  const issued = await page.evaluate(() => {
    window.__requeued = [];
    window.__answered = [];
    const flush = (points) =>
      window.__driveFlush('/test/flush', points, 'tab-1', (b) => window.__requeued.push(b), (st) => window.__answered.push(st));
    return [flush([{ lat: 1 }]), flush([{ lat: 2 }]), flush([])];
  });
  assert.deepEqual(issued, [true, false, false]); // the first is still on its way
  await until(() => held, 'the held flush');
  held();
  await page.waitForFunction(() => window.__answered.length === 1);
  await page.waitForFunction(() => window.__requeued.length === 1);
  assert.deepEqual(await page.evaluate(() => window.__requeued), [[{ lat: 1 }]]);
  for (const expected of [409, 204]) {
    assert.equal(await page.evaluate(() => window.__driveFlush('/test/flush', [{ lat: 3 }], 'tab-1', (b) => window.__requeued.push(b), (st) => window.__answered.push(st))), true);
    await page.waitForFunction((n) => window.__answered.length === n, expected === 409 ? 2 : 3);
  }
  assert.deepEqual(await page.evaluate(() => [window.__answered, window.__requeued.length]), [[503, 409, 204], 1]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('trip-record chooser: modes, client step, position fix and early ends', async () => {
  await context.grantPermissions(['geolocation'], { origin: base });
  await context.setGeolocation({ latitude: 46.5, longitude: 7.25, accuracy: 20 });
  const { page, errors } = await openPage('trip');
  // The page's drive view watches the position from its load; Chromium's
  // emulated position may then leave a one-off request unanswered.
  await page.evaluate(() => window.__driveStop());
  const run = (button, answers) =>
    page.evaluate(async ([button, answers]) => {
      window.__asked = [];
      window.__dispatched = [];
      window.__answers = answers;
      const done = window.__done;
      await window.__tripRecord(document.getElementById(button), window.__dispatch, window.__finish);
      return { asked: window.__asked, dispatched: window.__dispatched, done: window.__done - done };
    }, [button, answers]);

  let r = await run('rec-cfg', ['gps', '']);
  assert.equal(r.asked[0][0], 'How do you want to capture the trip?');
  assert.deepEqual(r.asked[0][1].map((o) => o.id), ['odometer', 'gps', 'live']);
  assert.equal(r.asked[1][0], 'Which client?');
  assert.deepEqual(r.dispatched, [['gps', 46.5, 7.25, 20, '']]);
  assert.equal(r.done, 1);

  r = await run('rec-cfg', ['live', 'c-a']);
  assert.deepEqual(r.dispatched, [['live', 46.5, 7.25, 20, 'c-a']]);

  const cases = [
    // [button, answers, asked, dispatched]
    ['rec-cfg', ['odometer'], 1, [['odo', null, null, null, '']]],
    ['rec-cfg', ['gps', null], 2, []], // the client step dismissed
    ['rec-cfg', [null], 1, []],
    ['rec-cfg', [''], 1, []],
    ['rec-bad', ['gps'], 0, []],
    ['rec-none', [null], 1, []],
  ];
  for (const [button, answers, asked, dispatched] of cases) {
    r = await run(button, answers);
    assert.equal(r.asked.length, asked, `${button} ${answers}`);
    assert.deepEqual(r.dispatched, dispatched, `${button} ${answers}`);
    assert.equal(r.done, 1, `${button} ${answers}`);
  }
  assert.deepEqual((await run('rec-none', [null])).asked, [['', []]]);

  // A refused position still starts the trip, without coordinates.
  await context.clearPermissions();
  r = await run('rec-cfg', ['gps', '']);
  assert.deepEqual(r.dispatched, [['gps', null, null, null, '']]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('line-item editor publishes its rows and total on the first edit', async () => {
  const { page, errors } = await openPage('elements');
  await eventually(async () => assert.equal(await page.$$eval('#pe .pos-row', (r) => r.length), 3));
  await eventually(async () =>
    assert.deepEqual(await page.$$eval('#pe .pos-row:nth-child(1) td:nth-child(3) option', (o) => o.map((x) => x.value)), ['werkstatt', 'service']));
  await eventually(async () =>
    assert.equal(await page.$eval('#pe .pos-row:nth-child(2) select', (s) => s.value), 'werkstatt'));
  // nothing published before an edit
  await eventually(async () =>
    assert.equal(await page.textContent('#total'), '-1'));

  await page.fill('#pe .pos-row:nth-child(1) .pos-amount', '19.99');
  await page.waitForFunction(() => document.getElementById('total')?.textContent === '25');
  let rows = JSON.parse(await page.textContent('#json'));
  assert.deepEqual(rows, [
    { description: 'Oil', amount: 19.99, kind: 'service', reason: 'r1', catalog: [{ sku: 'A-1' }] },
    { description: 'Filter', amount: 5.01, kind: 'werkstatt', reason: '' },
  ]);

  // Remove the second row; add one with an amount only; moving the element keeps its rows.
  await page.click('#pe .pos-row:nth-child(2) button[data-action=remove]');
  await page.waitForFunction(() => document.getElementById('total')?.textContent === '19.99');
  await page.click('#pe button[data-action=add]');
  assert.equal(await page.evaluate(() => document.activeElement.closest('.pos-row')?.dataset.index), '2');
  await page.fill('#pe .pos-row:nth-child(3) .pos-amount', '12.5');
  await page.waitForFunction(() => document.getElementById('total')?.textContent === '32.49');
  await page.evaluate(() => document.getElementById('elsewhere').append(document.getElementById('pe')));
  await eventually(async () => assert.equal(await page.$$eval('#pe .pos-row', (r) => r.length), 3));
  await page.fill('#pe .pos-row:nth-child(1) .pos-desc', '  Oil 5W30  ');
  await page.selectOption('#pe .pos-row:nth-child(3) td:nth-child(3) select', 'service');
  await page.waitForFunction(() => JSON.parse(document.getElementById('json')?.textContent || '[]').length === 2 &&
    JSON.parse(document.getElementById('json').textContent)[1].kind === 'service');
  rows = JSON.parse(await page.textContent('#json'));
  assert.equal(rows[0].description, 'Oil 5W30');
  assert.deepEqual(rows[0].catalog, [{ sku: 'A-1' }]);
  assert.deepEqual(rows[1], { description: '', amount: 12.5, kind: 'service', reason: '' });
  assert.deepEqual(errors, []);
  await page.close();
});

test('line-item editor: no rows from a non-list, and a blank added line is not published', async () => {
  const { page, errors } = await openPage('elements');
  await eventually(async () => assert.equal(await page.$$eval('#pe-obj .pos-row', (r) => r.length), 0));
  await eventually(async () => assert.equal(await page.$$eval('#pe-empty .pos-row', (r) => r.length), 0));
  await page.click('#pe-empty button[data-action=add]');
  await eventually(async () => assert.equal(await page.$$eval('#pe-empty .pos-row', (r) => r.length), 1));
  await page.waitForFunction(() => document.getElementById('total')?.textContent === '0');
  await eventually(async () => assert.equal(await page.textContent('#json'), '[]'));
  await page.fill('#pe-empty .pos-row .pos-desc', '   ');
  await eventually(async () => assert.equal(await page.textContent('#json'), '[]'));
  assert.deepEqual(errors, []);
  await page.close();
});

test('odometer formats by locale, decimals and grouping, and rolls its wheels', async () => {
  const { page, errors } = await openPage('elements');
  const odo = (id) =>
    page.$eval('#' + id, (o) => ({
      text: o.text,
      key: o.shadowRoot.querySelector('.wrap').id,
      cells: [...o.shadowRoot.querySelectorAll('.strip')].map((s) => Number(s.dataset.cell)),
      turns: [...o.shadowRoot.querySelectorAll('.drum')].map((s) => Number(s.dataset.turn)),
    }));
  const set = (id, v) => page.$eval('#' + id, (o, v) => o.setAttribute('value', v), v);

  const group = await odo('o-group');
  assert.match(group.text, /^123[^0-9]456$/);
  assert.equal(group.text[3], new Intl.NumberFormat('de-CH').format(1000)[1]);
  assert.equal((await odo('o-nogroup')).text, '123456');
  assert.equal((await odo('o-en')).text, '1,234,567.2500000'); // decimals 9 counts as 7
  assert.equal((await odo('o-round')).text, '1.500'); // decimals 2.6 counts as 3
  assert.equal((await odo('o-plain')).key, 'odo-d-d-d');
  await eventually(async () =>
    assert.equal(await page.$eval('#o-plain', (o) => o.shadowRoot.querySelector('.wrap').getAttribute('aria-hidden')), 'true'));

  // 129 -> 130: the units wheel rolls on over 9 to 0, the tens from 2 to 3.
  assert.deepEqual((await odo('o-plain')).cells, [11, 12, 19]);
  await set('o-plain', '130');
  assert.deepEqual((await odo('o-plain')).cells, [11, 13, 20]);
  // 130 -> 129: the units wheel first returns to the middle turn, then rolls back over 0 to 9.
  await set('o-plain', '129');
  assert.deepEqual((await odo('o-plain')).cells, [11, 12, 9]);

  // 9.9 -> 10.0 gains a digit: drawn fresh, at rest.
  const before = await odo('o-dec');
  await set('o-dec', '10');
  const after = await odo('o-dec');
  assert.equal(after.text, '10.0');
  assert.notEqual(after.key, before.key);
  assert.deepEqual(after.cells, [11, 10, 10]);

  // Drum: rising turns forward, falling backward.
  assert.equal((await odo('o-drum')).key, 'odo-d-drum');
  await set('o-drum', '12');
  // A new digit: fresh layout.
  assert.deepEqual((await odo('o-drum')).turns, [1, 2]);
  await set('o-drum', '15');
  assert.deepEqual((await odo('o-drum')).turns, [1, 5]);
  await set('o-drum', '13');
  assert.deepEqual((await odo('o-drum')).turns, [1, 3]);
  await set('o-drum', '11');
  await set('o-drum', '18');
  assert.deepEqual((await odo('o-drum')).turns, [1, 8]);
  await set('o-drum', '20'); // the units wheel turns on over 9 to 0
  assert.deepEqual((await odo('o-drum')).turns, [2, 10]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('drive map draws its trail without tiles and keeps it', async () => {
  const { page, errors } = await openPage('elements');
  const trail = () => page.$eval('#dm', (m) => ({ n: m._trail.pts.length, acc: m._trail.acc, scale: m._trail.cam?.scale }));
  await page.waitForFunction(() => document.getElementById('dm')?._trail?.cam);
  assert.equal((await trail()).n, 2); // invalid seed pairs dropped
  await page.$eval('#dm', (m) => m.setAttribute('fix', '{"lat":0,"lng":200}'));
  assert.equal((await trail()).n, 2);
  await page.$eval('#dm', (m) => m.setAttribute('fix', '{"lat":47.1,"lng":8.5,"acc":-3,"h":90}'));
  assert.deepEqual(await trail(), { n: 3, acc: 0, scale: 1.25 }); // 160 m span in 300 x 200 px
  await page.$eval('#dm', (m) => m.setAttribute('points', '[[46,7],[46.1,7.1]]'));
  assert.equal((await trail()).n, 3);
  // The trail is on the canvas in the accent colour.
  await page.waitForFunction(() => {
    const c = document.querySelector('#dm canvas');
    if (!c) return false;
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    for (let i = 0; i < d.length; i += 4) if (d[i] > 200 && d[i + 1] < 80 && d[i + 3] > 200) return true;
    return false;
  });
  await page.evaluate(() => {
    const m = document.getElementById('dm');
    m.remove();
    document.getElementById('elsewhere').append(m);
  });
  assert.equal((await trail()).n, 3);
  await page.$eval('#dm', (m) => m.setAttribute('fix', '{"lat":47.2,"lng":8.6}'));
  assert.equal((await trail()).n, 4);
  assert.deepEqual(errors, []);
  await page.close();
});

test('share card downloads where files cannot be shared; review editor wraps the selection', async () => {
  const { page, errors } = await openPage('elements');
  // The download is seen at the link the script clicks.
  await page.evaluate(() => {
    navigator.canShare = () => false;
    window.__downloads = [];
    HTMLAnchorElement.prototype.click = async function () {
      const blob = await (await fetch(this.href)).blob();
      window.__downloads.push({ name: this.download, blob: this.href.startsWith('blob:'), type: blob.type, size: blob.size });
    };
  });
  await page.click('#share');
  await page.waitForFunction(() => window.__downloads.length === 1);
  assert.deepEqual(await page.evaluate(() => window.__downloads), [{ name: 'my card.png', blob: true, type: 'image/png', size: 12 }]);
  await page.waitForFunction(() => document.getElementById('share')?.disabled === false);
  await eventually(async () =>
    assert.equal(await page.$eval('#share', (b) => b.classList.contains('is-loading')), false));
  await page.click('#share-bad');
  await page.waitForFunction(() => window.__notices.length === 1);
  assert.deepEqual(await page.evaluate(() => window.__notices), [['Could not load the image.', 'error']]);

  const wrap = (start, end) =>
    page.evaluate(([start, end]) => {
      const ta = document.getElementById('review');
      ta.value = 'a fast car';
      ta.setSelectionRange(start, end);
      let inputs = 0;
      ta.addEventListener('input', () => inputs++, { once: true });
      window.__mdWrap('review', '*', '*');
      return { value: ta.value, sel: [ta.selectionStart, ta.selectionEnd], focused: document.activeElement === ta, inputs };
    }, [start, end]);
  assert.deepEqual(await wrap(2, 6), { value: 'a *fast* car', sel: [3, 7], focused: true, inputs: 1 });
  assert.deepEqual(await wrap(2, 2), { value: 'a **fast car', sel: [3, 3], focused: true, inputs: 1 });
  await page.evaluate(() => window.__mdWrap('missing', '*', '*'));
  assert.deepEqual(errors, []);
  await page.close();
});
