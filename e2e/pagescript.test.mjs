// Browser test of the page script and the installed web app: Debian's
// chromium against the test server named by MOVANTRA_PAGESCRIPT_E2E_SERVER,
// which serves the embedded static files, "/sw.js", "/health" and test
// pages. The offline test stops the server and starts it again on the same
// port.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import {
  CHROMIUM_ARGS, CHROMIUM_PATH, eventually, scaleTimeouts, scaled, startTestServer, waitForChartsSettled,
} from './harness.mjs';

let server;
let port;
let base;
let context;
let userDataDir;
const shotDir = mkdtempSync(join(tmpdir(), 'movantra-pagescript-shots-'));

function startServer(args = []) {
  return startTestServer('MOVANTRA_PAGESCRIPT_E2E_SERVER', ['--port', String(port || 0), ...args]);
}

function stopServer(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.removeAllListeners('exit');
    child.once('exit', () => resolve());
    child.kill('SIGTERM');
  });
}

before(async () => {
  const s = await startServer();
  server = s.child;
  port = s.port;
  base = `http://127.0.0.1:${port}`;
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
  if (server) await stopServer(server);
  if (userDataDir) rmSync(userDataDir, { recursive: true, force: true });
  console.log('screenshots in ' + shotDir);
});

async function openPage(path, ready = () => true) {
  const page = await context.newPage();
  const errors = [];
  const consoleErrors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => {
    if (m.type() === 'error') consoleErrors.push(m.text());
  });
  await page.goto(base + path);
  await page.waitForFunction(ready);
  return { page, errors, consoleErrors };
}

const drawn = (sel) => (s) => !!document.querySelector(s)?.chart && document.querySelector(s).drawn === true;

test('chart element draws options and chart kinds, themes them and reports clicks', async () => {
  const { page, errors, consoleErrors } = await openPage('/charts');
  // Tall enough for every chart but the one far below the fold.
  await page.setViewportSize({ width: 1000, height: 1800 });
  for (const id of ['bar', 'census', 'energy', 'gantt']) {
    await page.waitForFunction(drawn(), `#${id} qv-echarts`, { timeout: scaled(30000) });
  }
  // Invalid, unknown and empty options draw nothing; the first two say why.
  const waitFor = async (pred) => {
    for (let i = 0; i < scaled(300) && !pred(); i++) await new Promise((r) => setTimeout(r, 100));
    assert.ok(pred(), consoleErrors.join('\n'));
  };
  await waitFor(() => consoleErrors.some((e) => e.includes('option is not valid JSON')));
  await waitFor(() => consoleErrors.some((e) => e.includes('"nope"')));
  for (const id of ['bad', 'unknown', 'empty']) {
    await eventually(async () =>
      assert.equal(await page.$eval(`#${id} qv-echarts`, (el) => !!el.chart && !el.drawn), true, id));
  }
  // The entry animations end before the picture is taken.
  await waitForChartsSettled(page);
  await page.screenshot({ path: join(shotDir, 'charts.png'), fullPage: false });

  const facts = await page.$eval('#bar qv-echarts', (el) => {
    const o = el.chart.getOption();
    return {
      yLabel: o.yAxis[0].axisLabel.formatter(5150.25),
      tip: o.tooltip[0].valueFormatter(1234567.5),
      missing: o.tooltip[0].valueFormatter(undefined),
      textColor: o.textStyle.color,
    };
  });
  assert.deepEqual(
    { yLabel: facts.yLabel, tip: facts.tip, missing: facts.missing },
    { yLabel: '5,150.25', tip: '1,234,567.5', missing: '-' },
  );
  assert.equal(facts.textColor, 'rgb(68, 68, 68)');

  // Kinds expand into full options: census on a time axis, gantt with clipped bars.
  const kinds = await page.evaluate(() => {
    const get = (id) => document.querySelector(`#${id} qv-echarts`).chart.getOption();
    return {
      census: get('census').xAxis[0].type,
      censusMarks: get('census').series[0].markPoint.data.length,
      energyRows: get('energy').yAxis[0].data.join(''),
      gantt: get('gantt').series[0].type,
    };
  });
  assert.deepEqual(kinds, { census: 'time', censusMarks: 2, energyRows: 'ABCDEFG', gantt: 'custom' });

  // A click on a bar dispatches qv-chart-click with the data item.
  const point = await page.$eval('#bar qv-echarts', (el) => {
    const [x, y] = el.chart.convertToPixel({ seriesIndex: 0 }, [1, 490]);
    const r = el.getBoundingClientRect();
    window.__clicks = [];
    document.addEventListener('qv-chart-click', (e) => window.__clicks.push(e.detail));
    return { x: r.left + x, y: r.top + y };
  });
  await page.mouse.click(point.x, point.y);
  await page.waitForFunction(() => window.__clicks.length > 0);
  const click = await page.evaluate(() => window.__clicks[0]);
  assert.deepEqual(click, { seriesName: 'Costs', seriesIndex: 0, name: '2024', value: 5150.25, dataIndex: 1 });

  // A new option replaces the old one whole.
  await page.$eval('#bar qv-echarts', (el) =>
    el.setAttribute('option', JSON.stringify({ xAxis: { data: ['a'] }, yAxis: {}, series: [{ type: 'line', data: [7] }] })),
  );
  await page.waitForFunction(() => {
    const o = document.querySelector('#bar qv-echarts')?.chart?.getOption();
    return !!o && o.series.length === 1 && o.series[0].type === 'line';
  });

  // The chart far below the fold waits until it comes near the viewport,
  // showing its fallback content until then.
  await eventually(async () => assert.equal(await page.$eval('#far qv-echarts', (el) => !!el.chart), false));
  await eventually(async () => assert.ok(await page.isVisible('#far .fallback')));
  await page.$eval('#far', (el) => el.scrollIntoView());
  await page.waitForFunction(drawn(), '#far qv-echarts', { timeout: scaled(30000) });
  await eventually(async () => assert.equal(await page.isVisible('#far .fallback'), false));
  await eventually(async () =>
    assert.equal(await page.$eval('#far qv-echarts', (el) => !!el.shadowRoot.querySelector('.plot svg')), true));
  assert.deepEqual(errors, []);
  await page.close();
});

test('a chart library that does not load leaves the charts undrawn and raises no page error', async () => {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.route('**/static/vendor/echarts.js', (route) => route.abort());
  const warned = page.waitForEvent('console', (m) => m.type() === 'warning' && m.text().includes('the chart library did not load'));
  await page.goto(base + '/charts');
  await warned;
  await eventually(async () =>
    assert.equal(await page.$eval('#bar qv-echarts', (el) => el.chart === null && !el.drawn), true));
  assert.deepEqual(errors, []);
  await page.close();
});

test('chart colours follow var(--token) and the theme; the option survives HTML escaping', async () => {
  const { page, errors } = await openPage('/', () => !!document.querySelector('qv-echarts')?.drawn);
  const read = () =>
    page.$eval('qv-echarts', (el) => {
      const s = el.chart.getOption().series[0];
      return { color: s.itemStyle.color, name: s.name };
    });
  assert.deepEqual(await read(), { color: 'rgb(31, 111, 94)', name: 'Fuel "95"' });
  await page.click('#ts1 input[value="dark"]');
  await page.waitForFunction(() => document.querySelector('qv-echarts')?.chart?.getOption()?.series?.[0]?.itemStyle?.color === 'rgb(127, 196, 176)');
  await page.screenshot({ path: join(shotDir, 'home-dark.png') });
  await page.click('#ts1 input[value="light"]');
  await page.waitForFunction(() => document.querySelector('qv-echarts')?.chart?.getOption()?.series?.[0]?.itemStyle?.color === 'rgb(31, 111, 94)');
  assert.deepEqual(errors, []);
  await page.close();
  await context.clearCookies();
});

test('styled dialog: confirm, prompt, notice and choice list', async () => {
  const { page, errors } = await openPage('/', () => typeof window.__notify === 'function');
  const dialog = () =>
    page.evaluate(() => {
      const ok = document.getElementById('ui-dialog-ok');
      const cancel = document.getElementById('ui-dialog-cancel');
      const input = document.getElementById('ui-dialog-input');
      return {
        open: document.getElementById('ui-dialog').open,
        level: document.getElementById('ui-dialog').dataset.level,
        msg: document.getElementById('ui-dialog-msg').textContent,
        msgElements: document.getElementById('ui-dialog-msg').children.length,
        icon: document.querySelector('#ui-dialog-icon use').getAttribute('href'),
        ok: ok.hidden ? null : `${ok.textContent}|${ok.className}`,
        cancel: cancel.hidden ? null : cancel.textContent,
        input: input.hidden ? null : input.value,
        focused: document.activeElement === input,
        choices: document.getElementById('ui-dialog-choices').hidden
          ? null
          : [...document.querySelectorAll('#ui-dialog-choices .record-choice')].map((b) => b.dataset.choiceId + ':' + b.textContent),
      };
    });
  const start = (expr) => page.evaluate((e) => { window.__result = 'pending'; eval(e).then((v) => (window.__result = v === undefined ? 'undefined' : v)); }, expr);
  const result = async () => {
    await page.waitForFunction(() => window.__result !== 'pending');
    return page.evaluate(() => window.__result);
  };

  // Confirm with one argument: delete label, danger style; markup stays text.
  await start("__confirm('Delete <b>Golf</b>?')");
  assert.deepEqual(await dialog(), {
    open: true, level: 'info', msg: 'Delete <b>Golf</b>?', msgElements: 0, icon: null,
    ok: 'Delete|btn btn--danger', cancel: 'Cancel', input: null, focused: false, choices: null,
  });
  await page.click('#ui-dialog-ok');
  assert.equal(await result(), true);
  await eventually(async () => assert.equal(await page.$eval('#ui-dialog', (d) => d.open), false));

  // Confirm with false: OK label, primary style; Escape resolves false.
  await start("__confirm('Save?', false)");
  assert.equal((await dialog()).ok, 'OK|btn btn--primary');
  await page.keyboard.press('Escape');
  assert.equal(await result(), false);

  // Prompt: prefilled, focused; OK gives the text, Escape gives none.
  await start("__prompt('Name?', 'Golf')");
  const p = await dialog();
  assert.equal(p.input, 'Golf');
  assert.ok(p.focused);
  await page.keyboard.type('Polo');
  await page.click('#ui-dialog-ok');
  assert.equal(await result(), 'Polo');
  await start("__prompt('Name?')");
  assert.equal((await dialog()).input, '');
  await page.keyboard.press('Escape');
  assert.equal(await result(), null);

  // Notices: only the OK button; the level picks the icon, info has none.
  for (const [level, icon] of [['success', '/static/icons.svg#i-check-circle-2'], ['error', '/static/icons.svg#i-circle-alert'], ['info', null], [undefined, null]]) {
    await start(level ? `__notify('Done', '${level}')` : "__notify('Done')");
    const d = await dialog();
    assert.deepEqual([d.level, d.icon, d.cancel, d.ok], [level || 'info', icon, null, 'OK|btn btn--secondary'], String(level));
    await page.keyboard.press('Escape');
    assert.equal(await result(), 'undefined');
  }

  // Choice list: no OK button, the choices as plain text; a pick resolves its id.
  await start("__choose('Which?', [{id: 'fuel', label: 'Fuel <i>', desc: 'at the pump'}, {id: 'trip', label: 'Trip'}])");
  const c = await dialog();
  assert.deepEqual([c.ok, c.cancel, c.choices], [null, 'Cancel', ['fuel:Fuel <i>at the pump', 'trip:Trip']]);
  await page.evaluate(() => window.__dlgPick('trip'));
  assert.equal(await result(), 'trip');
  await start("__choose('Which?', [{id: 'fuel', label: 'Fuel'}])");
  await page.keyboard.press('Escape');
  assert.equal(await result(), null);

  // A call while another is open resolves the first with its default and
  // reuses the open dialog.
  await page.evaluate(() => {
    window.__closes = 0;
    document.getElementById('ui-dialog').addEventListener('close', () => window.__closes++);
    window.__first = 'pending';
    window.__confirm('First?').then((v) => (window.__first = v));
  });
  await start("__prompt('Second?', 'x')");
  await page.waitForFunction(() => window.__first !== 'pending');
  assert.equal(await page.evaluate(() => window.__first), false);
  const second = await dialog();
  assert.deepEqual([second.open, second.msg, second.input], [true, 'Second?', 'x']);
  assert.equal(await page.evaluate(() => window.__closes), 0);
  await page.click('#ui-dialog-ok');
  assert.equal(await result(), 'x');
  // The dialog markup's own backdrop handler names "evt" and "el", which
  // native inline handlers do not have: every click inside the dialog
  // raises that ReferenceError there, outside the controller.
  assert.deepEqual(errors.filter((e) => !/^(evt|el) is not defined$/.test(e)), []);
  await page.close();

  // A page without the dialog markup has none of the functions.
  const other = await openPage('/other', () => !!customElements.get('qv-echarts'));
  assert.equal(await other.page.evaluate(() => typeof window.__notify + typeof window.__confirm + typeof window.__dlgOk), 'undefinedundefinedundefined');
  await other.page.close();
});

test('theme switch applies, remembers and announces the theme; switches stay in step', async () => {
  await context.clearCookies();
  const { page, errors, consoleErrors } = await openPage('/', () => !!document.querySelector('#ts1 input'));
  const state = () =>
    page.evaluate(() => ({
      attr: document.documentElement.getAttribute('data-theme'),
      ts1: document.querySelector('#ts1 input:checked')?.value,
      ts2: document.querySelector('#ts2 input:checked')?.value,
      bg: getComputedStyle(document.body).backgroundColor,
      cookie: document.cookie.split('; ').filter((c) => c.startsWith('movantra_theme=')).join(),
    }));
  assert.deepEqual(await state(), { attr: null, ts1: 'auto', ts2: 'auto', bg: 'rgb(250, 249, 245)', cookie: '' });
  // Compact: icons only on sight, the names kept for assistive technology.
  await eventually(async () => assert.equal(await page.getAttribute('#ts1 form', 'aria-label'), 'Appearance'));
  assert.deepEqual(
    await page.$$eval('#ts1 .theme-switch__label', (ls) => ls.map((l) => `${l.textContent}:${l.getBoundingClientRect().width <= 1}`)),
    ['Automatic:true', 'Dark:true', 'Light:true'],
  );
  await eventually(async () =>
    assert.deepEqual(await page.$$eval('#ts2 .theme-switch__label', (ls) => ls.map((l) => l.textContent)), ['Auto', 'Dark', 'Light']));

  await page.evaluate(() => {
    window.__events = [];
    window.addEventListener('qv-theme-change', (e) => window.__events.push(e.detail));
  });
  await page.click('#ts1 input[value="dark"]');
  assert.deepEqual(await state(), { attr: 'dark', ts1: 'dark', ts2: 'dark', bg: 'rgb(18, 20, 22)', cookie: 'movantra_theme=dark' });
  assert.deepEqual(await page.evaluate(() => window.__events), [{ theme: 'dark', cookie: 'movantra_theme', scheme: 'dark' }]);

  // The other switch picks; the first follows without announcing again.
  await page.click('#ts2 input[value="light"]');
  assert.deepEqual(await state(), { attr: 'light', ts1: 'light', ts2: 'light', bg: 'rgb(250, 249, 245)', cookie: 'movantra_theme=light' });
  assert.equal(await page.evaluate(() => window.__events.length), 2);

  // A fresh page repairs the html element from the cookie.
  await page.reload();
  await page.waitForFunction(() => !!document.querySelector('#ts1 input'));
  assert.equal((await state()).attr, 'light');
  await page.click('#ts1 input[value="auto"]');
  assert.deepEqual((await state()).attr, null);
  assert.equal((await state()).cookie, 'movantra_theme=auto');

  // A cookie domain the browser refuses: remembered for this host only.
  await page.click('#ts3 input[value="dark"]');
  assert.ok(await page.evaluate(() => document.cookie.split('; ').includes('qv-theme-dom=dark')));
  assert.ok(consoleErrors.some((e) => e.includes('example.com') && e.includes('127.0.0.1')), consoleErrors.join('\n'));
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-other')), 'dark');
  assert.deepEqual(errors, []);
  await page.close();
  await context.clearCookies();
});

test('service worker caches only the shell; the offline page waits for the server and reloads', async () => {
  const { page, errors } = await openPage('/', () => !!document.getElementById('home'));
  await page.waitForFunction(async () => {
    const reg = await navigator.serviceWorker.ready;
    return !!reg.active && !!navigator.serviceWorker.controller;
  }, null, { timeout: scaled(30000) });
  // Visit pages while online; none of them is kept.
  for (const path of ['/other', '/charts', '/']) await page.goto(base + path);
  await page.waitForFunction(() => !!navigator.serviceWorker.controller);
  const cached = await page.evaluate(async () => {
    const out = {};
    for (const name of await caches.keys()) {
      const cache = await caches.open(name);
      out[name] = (await cache.keys()).map((r) => new URL(r.url).pathname).sort();
    }
    return out;
  });
  assert.deepEqual(cached, {
    'movantra-offline-v5': ['/static/icons.svg', '/static/movantra.css', '/static/offline.html', '/static/offline.js'],
  });

  await context.addCookies([{ name: 'movantra_locale', value: 'IT', url: base }]);
  await stopServer(server);
  server = null;
  await page.goto(base + '/other');
  await page.waitForSelector('#retry');
  await eventually(async () => assert.equal(await page.textContent('h1'), 'Server non raggiungibile'));
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'it');
  // Other requests are not answered by the worker.
  const answered = (path, method = 'GET') =>
    page.evaluate(([p, m]) => fetch(p, { method: m }).then((r) => 'answered ' + r.status, () => 'failed'), [path, method]);
  assert.equal(await answered('/static/main.js'), 'failed');
  assert.equal(await answered('/other'), 'failed');
  assert.equal(await answered('/static/movantra.css?v=2'), 'answered 200');
  assert.equal(await answered('/static/movantra.css', 'POST'), 'failed');
  await page.waitForFunction(() => /Prossimo tentativo tra \d+s/.test(document.getElementById('status')?.textContent ?? ''), null, { timeout: scaled(15000) });
  await eventually(async () => assert.equal(await page.getAttribute('#status', 'data-state'), 'offline'));
  await page.screenshot({ path: join(shotDir, 'offline.png') });

  // Back, though "/health" answers with an error status: the page reloads "/".
  const s = await startServer(['--health-status', '503']);
  server = s.child;
  await page.waitForFunction(() => location.pathname === '/' && !!document.getElementById('home'), null, { timeout: scaled(90000) });
  assert.deepEqual(errors, []);
  await page.close();
});

// Last: the clock that this test installs is the whole browser context's.
test('offline page probes with back-off, retries by hand and reloads on any answer', async () => {
  await context.clearCookies();
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  // The page's clock stands still unless the test moves it.
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  // "/health" fails until __answer is set, then answers with an error status.
  await page.addInitScript(() => {
    window.__probes = [];
    window.fetch = (url) => {
      window.__probes.push([String(url), Date.now()]);
      return window.__answer ? Promise.resolve(new Response('down', { status: 500 })) : Promise.reject(new TypeError('offline'));
    };
  });
  await page.goto(base + '/static/offline.html');
  const probes = () => page.evaluate(() => window.__probes.map(([, t]) => t));
  await eventually(async () => assert.equal(await page.textContent('#status'), 'Offline'));
  await page.clock.runFor(1499);
  assert.deepEqual(await probes(), []);
  await page.clock.runFor(1);
  assert.deepEqual(await page.evaluate(() => window.__probes), [['/health', 2500]]);
  await eventually(async () => assert.equal(await page.textContent('#status'), 'Next attempt in 2s'));
  await page.clock.runFor(1000);
  await eventually(async () => assert.equal(await page.textContent('#status'), 'Next attempt in 1s'));
  // Waits of 2 s, 3.2 s, 5.12 s, 8.192 s, 13.107 s, 20.971 s, then 30 s each.
  await page.clock.runFor(112000);
  const times = await probes();
  const waits = times.slice(1).map((t, i) => t - times[i]);
  assert.deepEqual(waits, [2000, 3200, 5120, 8192, 13107, 20971, 30000, 30000]);

  // A failed retry by hand starts the back-off again at 2 s.
  const before = (await probes()).length;
  await page.click('#retry');
  const [retryAt] = (await probes()).slice(before);
  assert.ok(retryAt > 0);
  await page.clock.runFor(2000);
  const after2s = (await probes()).slice(before);
  assert.deepEqual(after2s.map((t) => t - retryAt), [0, 2000]);
  await eventually(async () => assert.equal(await page.getAttribute('#retry', 'data-busy'), null));

  // Any answer, an error status too, counts as back: reload "/" after 650 ms.
  await page.evaluate(() => (window.__answer = true));
  await page.clock.runFor(3200);
  await eventually(async () => assert.equal(await page.getAttribute('#status', 'data-state'), 'online'));
  await eventually(async () => assert.equal(await page.textContent('#status'), 'Connection restored – reloading …'));
  await page.clock.runFor(700);
  await page.waitForFunction(() => location.pathname === '/' && !!document.getElementById('home'), null, { timeout: scaled(30000) });
  assert.deepEqual(errors, []);
  await page.close();
});
