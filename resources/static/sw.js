// Service worker of the installed web app. It keeps the offline page and
// the shell assets (stylesheet, icon sprite) at hand and shows the offline
// page when a page navigation cannot reach the server. It stores nothing
// else: no page, no "/api" answer, no document file, since those belong to
// the signed-in profile and a cache outlives a sign-out or a profile switch.
// Requests other than GET, the live stream and every other request pass
// untouched.
const CACHE_NAME = 'movantra-offline-v4';
const OFFLINE_URL = '/static/offline.html';
const SHELL_ASSETS = ['/static/movantra.css', '/static/icons.svg', OFFLINE_URL];
const SHELL_PATHS = new Set(['/static/movantra.css', '/static/icons.svg']);

self.addEventListener('install', (event) => {
  event.waitUntil(
    (async () => {
      const cache = await caches.open(CACHE_NAME);
      // The offline page is required; a shell asset that cannot be fetched
      // now is cached on its first successful request instead.
      await cache.add(OFFLINE_URL);
      await Promise.all(SHELL_ASSETS.filter((u) => u !== OFFLINE_URL).map((u) => cache.add(u).catch(() => {})));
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
      // Also removes the caches of earlier versions, including any copies of
      // pages and documents that an earlier worker kept.
      const names = await caches.keys();
      await Promise.all(names.filter((n) => n !== CACHE_NAME).map((n) => caches.delete(n)));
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

async function navigation(event) {
  try {
    const preloaded = await event.preloadResponse;
    if (preloaded) return preloaded;
    return await fetch(event.request);
  } catch (_) {
    return offlineAnswer();
  }
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  if (url.origin !== self.location.origin) return;
  if (SHELL_PATHS.has(url.pathname)) {
    event.respondWith(shellAsset(request, url.pathname));
    return;
  }
  if (request.mode === 'navigate') event.respondWith(navigation(event));
});
