// Shared pieces of the browser tests: starting a test server executable that
// prints "listening <port>", and the flags Debian's chromium runs with here.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';

// Every time limit of the browser tests (the harness's waits, Playwright's
// default for actions and waits, the explicit limits of the tests) is
// multiplied by MOVANTRA_E2E_TIME_FACTOR, which scripts/test.sh sets: a
// loaded machine whose cores are shared runs the tests at a fraction of
// their quiet speed. A limit only bounds a wait for a condition, so a larger
// one costs nothing where the condition comes in time.
export const TIME_FACTOR = Math.max(1, Number(process.env.MOVANTRA_E2E_TIME_FACTOR) || 1);
export const scaled = (ms) => Math.round(ms * TIME_FACTOR);
// Playwright's own default (30 s) for a context the test launched itself.
export function scaleTimeouts(context) {
  context.setDefaultTimeout(scaled(30000));
  return context;
}

// Debian's headless shell of Chromium (package chromium-headless-shell) is the
// same engine without the browser around it and takes about half the CPU of
// the full browser in headless mode; the full browser is taken where the
// shell is not installed. MOVANTRA_CHROMIUM names another binary.
export const CHROMIUM_PATH =
  process.env.MOVANTRA_CHROMIUM ||
  (existsSync('/usr/bin/chromium-headless-shell') ? '/usr/bin/chromium-headless-shell' : '/usr/bin/chromium');
// The pages are asked for in English (the shell sends no Accept-Language of
// its own), which the tests read their figures in.
export const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync', '--accept-lang=en-US',
];

// Starts the executable named by the environment variable envName with args
// and resolves with the child and the port it announced. The one test server
// of all modes (tests/e2e) takes the mode that MOVANTRA_E2E_MODE names as its
// first argument.
export function startTestServer(envName, args = []) {
  const bin = process.env[envName];
  assert.ok(bin, `${envName} is not set`);
  const mode = process.env.MOVANTRA_E2E_MODE;
  const child = spawn(bin, mode ? [mode, ...args] : args, { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    // A sanitized server on a loaded machine may take many seconds to start.
    const timer = setTimeout(() => reject(new Error('server did not start: ' + out)), scaled(60000));
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error('server exited with ' + code)));
    let listening = false;
    child.stdout.on('data', (chunk) => {
      // What the server logs once it listens goes to the test's output, which
      // CTest shows when the test fails.
      if (listening) return void process.stderr.write(chunk);
      out += chunk;
      const m = /listening (\d+)/.exec(out);
      if (m) {
        listening = true;
        clearTimeout(timer);
        process.stderr.write(out.slice(m.index + m[0].length).replace(/^\n/, ''));
        resolve({ child, port: Number(m[1]) });
      }
    });
  });
}

// Starts the test server named by envName and one headless Chromium with a
// fresh profile, the two side by side; close() ends both and removes the
// profile.
export async function startServerAndBrowser(envName, args = []) {
  const starting = startTestServer(envName, args);
  starting.catch(() => {}); // settled below
  const { chromium } = await import('playwright-core');
  const { mkdtempSync, rmSync } = await import('node:fs');
  const { tmpdir } = await import('node:os');
  const { join } = await import('node:path');
  const userDataDir = mkdtempSync(join(tmpdir(), 'movantra-chromium-'));
  const [server, browser] = await Promise.allSettled([
    starting,
    chromium.launchPersistentContext(userDataDir, {
      executablePath: CHROMIUM_PATH,
      headless: true,
      args: CHROMIUM_ARGS,
    }),
  ]);
  if (server.status === 'rejected' || browser.status === 'rejected') {
    if (server.status === 'fulfilled') server.value.child.kill('SIGTERM');
    if (browser.status === 'fulfilled') await browser.value.close();
    rmSync(userDataDir, { recursive: true, force: true });
    throw server.status === 'rejected' ? server.reason : browser.reason;
  }
  const s = server.value;
  const context = scaleTimeouts(browser.value);
  return {
    base: `http://127.0.0.1:${s.port}`,
    context,
    async close() {
      await context.close();
      s.child.kill('SIGTERM');
      rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// Polls pred (which may be async) until it is true; fails after timeout ms
// (scaled) with what in the message.
export async function waitUntil(pred, what, { timeout = 20000 } = {}) {
  const limit = scaled(timeout);
  const deadline = Date.now() + limit;
  for (;;) {
    if (await pred()) return;
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what} after ${limit} ms`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Runs check (which asserts, and may be async) until it passes and resolves
// with what it returned; after timeout ms (scaled) it fails with the last
// failure. A page's state is asserted this way, not read once: the state
// may not have come yet when the step before returns. An error thrown by a
// read of an element not there yet counts as "not yet" as well.
export async function eventually(check, { timeout = 20000 } = {}) {
  const deadline = Date.now() + scaled(timeout);
  for (;;) {
    try {
      return await check();
    } catch (e) {
      if (Date.now() > deadline) throw e;
    }
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// A gate for requests the test holds open through the browser's request
// interception, so that the page's state while they run (uploading, saving)
// stays on screen until the test has seen it: every request matching url
// (and method, when given) waits until the answer's release().
export async function holdRequests(page, url, { method } = {}) {
  let release;
  const gate = new Promise((resolve) => {
    release = resolve;
  });
  await page.route(url, async (route) => {
    if (!method || route.request().method() === method) await gate;
    await route.continue();
  });
  return { release: () => release() };
}

// Waits until the live stream of the tab tabId listens to the event bus of
// the server at base: a page's stream connects after the page has loaded, and
// a change made before it listens publishes an event that the tab never
// hears. The server answers
// GET /test/subscribed?tab=<id> (tests/e2e/subscribed.hpp).
export async function waitForTabSubscription(base, tabId, { timeout = 20000 } = {}) {
  const url = new URL(`/test/subscribed?tab=${encodeURIComponent(tabId)}`, base).href;
  await waitUntil(async () => {
    const r = await fetch(url);
    const body = await r.text();
    assert.equal(r.status, 200, `${url}: ${body}`);
    return body === 'yes';
  }, `the live stream of tab ${tabId} to subscribe`, { timeout });
}

// The tab id the page was rendered with, or null before its body is there.
function pageTabId() {
  try {
    return JSON.parse(document.body?.getAttribute('data-signals__ifmissing') ?? 'null')?.tabId || null;
  } catch {
    return null;
  }
}

// Waits until the live stream of the page's tab listens to the event bus
// (see waitForTabSubscription) and resolves with the tab id.
export async function waitForLiveSubscription(page, { timeout = 20000 } = {}) {
  const tab = await (await page.waitForFunction(pageTabId, null, { timeout: scaled(timeout) })).jsonValue();
  await waitForTabSubscription(page.url(), tab, { timeout });
  return tab;
}

// Waits until every chart of the page has drawn and its entry animation has
// ended (the chart library's animation list is empty), so that a screenshot
// shows the charts whole.
export async function waitForChartsSettled(page, { timeout = 30000 } = {}) {
  await page.waitForFunction(
    () =>
      [...document.querySelectorAll('qv-echarts')].every(
        (el) => !el.chart || !el.drawn || el.chart.getZr().animation.isFinished(),
      ),
    null,
    { timeout: scaled(timeout) },
  );
}
