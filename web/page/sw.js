// The site's service worker: it keeps the files the page plays from, so that
// after one visit the page opens and plays, with sound, with no network.
// Online, every file comes from the network (a new build shows at once) and
// the copy kept is brought up to date; offline, the copy kept answers. The
// cache is named by the build's content (web/tools/stamp_site.mjs writes
// the version and the list below), so a new build replaces the old copy.
const version = '@VERSION@';
const files = ['@FILES@'];
const cacheName = `fireintro-${version}`;

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(cacheName);
    await cache.addAll(files.map((file) => new Request(file, { cache: 'reload' })));
    await self.skipWaiting();
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) if (name !== cacheName) await caches.delete(name);
    await self.clients.claim();
  })());
});

async function answer(request) {
  const cache = await caches.open(cacheName);
  try {
    const response = await fetch(request);
    if (response.ok) await cache.put(request, response.clone());
    return response;
  } catch (offline) {
    const kept = await cache.match(request, { ignoreSearch: true });
    if (kept) return kept;
    throw offline;
  }
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(answer(request));
});
