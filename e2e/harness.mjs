// Shared pieces of the browser tests: starting a test server executable that
// prints "listening <port>", and the flags Debian's chromium runs with here.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';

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
    const timer = setTimeout(() => reject(new Error('server did not start: ' + out)), 60000);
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
  const context = browser.value;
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
// with what in the message.
export async function waitUntil(pred, what, { timeout = 20000 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (await pred()) return;
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what} after ${timeout} ms`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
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
  const tab = await (await page.waitForFunction(pageTabId, null, { timeout })).jsonValue();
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
    { timeout },
  );
}
