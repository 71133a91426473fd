// Service worker of the installed web app. It keeps the offline page and
// the shell assets (stylesheet, icon sprite) at hand and shows the offline
// page when a page navigation cannot reach the server.
//
// The papers page "/papiere" and the document files it shows are kept for
// offline use (the glovebox at a roadside check), but only where the server
// allows it: its answer names the profile's papers cache in the header
// X-Papers-Cache, or says "none" for a protected profile, whose papers are
// never kept. At most one profile's papers are kept: a new papers page
// drops the caches of other profiles, and any sign-in, sign-out, profile
// switch or protection change (a write under "/api/profiles/") drops them
// all. Offline, "/" and "/papiere" show the kept papers, else the offline
// page.
//
// Every other request passes untouched: no other page, no other "/api"
// answer is stored.
const CACHE_NAME = 'movantra-offline-v5';
const OFFLINE_URL = '/static/offline.html';
const OFFLINE_SCRIPT = '/static/offline.js';
const SHELL_ASSETS = ['/static/movantra.css', '/static/icons.svg', OFFLINE_URL, OFFLINE_SCRIPT];
const SHELL_PATHS = new Set(['/static/movantra.css', '/static/icons.svg', OFFLINE_SCRIPT]);
const PAPERS_PREFIX = 'movantra-glovebox-v1-';
const PAPERS_PAGE = '/papiere';
const PAPERS_HEADER = 'X-Papers-Cache';
const PAPERS_FILE = /^\/api\/(?:cars\/[^/]+\/ausweis|documents\/[^/]+\/file)$/;

self.addEventListener('install', (event) => {
  event.waitUntil(
    (async () => {
      const cache = await caches.open(CACHE_NAME);
      // The offline page and its script are required; a shell asset that cannot be fetched
      // now is cached on its first successful request instead.
      await cache.addAll([OFFLINE_URL, OFFLINE_SCRIPT]);
      await Promise.all(
        SHELL_ASSETS.filter((u) => u !== OFFLINE_URL && u !== OFFLINE_SCRIPT).map((u) => cache.add(u).catch(() => {})),
      );
      await self.skipWaiting();
    })(),
  );
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    (async () => {
      if (self.registration.navigationPreload) {
        try {
          await self.registration.navigationPreload.enable();
        } catch (_) {
          // Preloading is an optimisation only.
        }
      }
      // Removes the caches of earlier versions; the papers survive an update.
      const names = await caches.keys();
      await Promise.all(
        names.filter((n) => n !== CACHE_NAME && !n.startsWith(PAPERS_PREFIX)).map((n) => caches.delete(n)),
      );
      await self.clients.claim();
    })(),
  );
});

function offlineAnswer() {
  return caches.match(OFFLINE_URL, { cacheName: CACHE_NAME }).then(
    (cached) =>
      cached ||
      new Response('<!doctype html><meta charset="utf-8"><title>Offline</title><p>Offline</p>', {
        status: 503,
        headers: { 'Content-Type': 'text/html; charset=utf-8' },
      }),
  );
}

// Kept under the bare path, so that a versioned address (?v=...) refreshes
// the one copy instead of adding another.
async function shellAsset(request, path) {
  const cache = await caches.open(CACHE_NAME);
  try {
    const answer = await fetch(request);
    if (answer.ok) cache.put(path, answer.clone()).catch(() => {});
    return answer;
  } catch (err) {
    const cached = await cache.match(request, { ignoreSearch: true });
    if (cached) return cached;
    throw err;
  }
}

// ---- papers

async function papersCaches() {
  return (await caches.keys()).filter((n) => n.startsWith(PAPERS_PREFIX));
}

async function dropPapers(keep = '') {
  const names = await papersCaches();
  await Promise.all(names.filter((n) => n !== keep).map((n) => caches.delete(n)));
}

// The kept papers page, if any.
async function keptPapersPage() {
  for (const name of await papersCaches()) {
    const page = await (await caches.open(name)).match(PAPERS_PAGE);
    if (page) return page;
  }
  return undefined;
}

// The papers cache whose kept page shows the file at path.
async function papersCacheShowing(path) {
  for (const name of await papersCaches()) {
    const cache = await caches.open(name);
    const page = await cache.match(PAPERS_PAGE);
    if (page && (await page.text()).includes('"' + path + '"')) return cache;
  }
  return undefined;
}

// Keeps only the files the new page shows.
async function prunePapers(cache, pageText) {
  for (const request of await cache.keys()) {
    const path = new URL(request.url).pathname;
    if (path !== PAPERS_PAGE && !pageText.includes('"' + path + '"')) await cache.delete(request);
  }
}

async function fromNetwork(event) {
  if (event.request.mode === 'navigate') {
    const preloaded = await event.preloadResponse;
    if (preloaded) return preloaded;
  }
  return fetch(event.request);
}

async function papersPage(event) {
  let answer;
  try {
    answer = await fromNetwork(event);
  } catch (_) {
    return (await keptPapersPage()) || offlineAnswer();
  }
  if (answer.ok) {
    const name = answer.headers.get(PAPERS_HEADER) || 'none';
    if (name === 'none') {
      await dropPapers();
    } else {
      const cacheName = PAPERS_PREFIX + encodeURIComponent(name);
      await dropPapers(cacheName);
      const cache = await caches.open(cacheName);
      // Stored before the page is handed on, so that the files it loads
      // find it.
      await cache.put(PAPERS_PAGE, answer.clone());
      const text = await answer.clone().text();
      event.waitUntil(prunePapers(cache, text).catch(() => {}));
    }
  }
  return answer;
}

async function papersFile(event, path) {
  try {
    // A PDF in a frame arrives as a navigation, with its preloaded answer.
    const answer = await fromNetwork(event);
    if (answer.ok) {
      const cache = await papersCacheShowing(path);
      if (cache) await cache.put(path, answer.clone());
    }
    return answer;
  } catch (err) {
    for (const name of await papersCaches()) {
      const kept = await (await caches.open(name)).match(path);
      if (kept) return kept;
    }
    if (event.request.mode === 'navigate') return offlineAnswer();
    throw err;
  }
}

async function navigation(event, root) {
  try {
    return await fromNetwork(event);
  } catch (_) {
    if (root) {
      const kept = await keptPapersPage();
      if (kept) return kept;
    }
    return offlineAnswer();
  }
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  const url = new URL(request.url);
  if (url.origin !== self.location.origin) return;
  if (request.method !== 'GET') {
    // Signing in or out, switching or protecting a profile: the papers of
    // the profile that was active are no longer this browser's to show.
    if (url.pathname.startsWith('/api/profiles/')) event.waitUntil(dropPapers());
    return;
  }
  if (SHELL_PATHS.has(url.pathname)) {
    event.respondWith(shellAsset(request, url.pathname));
    return;
  }
  if (url.pathname === PAPERS_PAGE) {
    event.respondWith(papersPage(event));
    return;
  }
  if (PAPERS_FILE.test(url.pathname)) {
    event.respondWith(papersFile(event, url.pathname));
    return;
  }
  if (request.mode === 'navigate') event.respondWith(navigation(event, url.pathname === '/'));
});
