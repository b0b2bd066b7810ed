// The site's service worker: it keeps one build of the site whole, so that
// after one visit the page opens and plays, with sound, and saves pictures
// and videos, with no network. Online, every file comes from the network
// past the browser's HTTP cache (a host that sends no cache headers leaves
// that cache guessing, and it would mix two builds), so a new build shows at
// once; offline, the kept build answers. web/tools/stamp_site.mjs writes the
// version and the list below: each file with the hash of its bytes.
const version = '@VERSION@';
const build = '@BUILD@';  // as index.html's fireintro-build names it
const files = ['@FILES@'];
const cacheName = `fireintro-${version}`;

// A module with one 128-bit SIMD instruction: it validates only where the
// browser runs wasm SIMD, and the page then loads the SIMD builds alone.
const simdProbe = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 4, 1, 96, 0, 0, 3, 2, 1, 0,
  10, 9, 1, 7, 0, 65, 0, 253, 15, 26, 11]);
const simd = WebAssembly.validate(simdProbe);
// The builds of the core this browser does not load.
const unused = simd ? /^(core|study-core)\.wasm$/ : /-simd\.wasm$/;

const hex = (buffer) => [...new Uint8Array(buffer)].map((byte) => byte.toString(16).padStart(2, '0')).join('');

// A file of this build: the copy the page has just loaded, from the HTTP
// cache, when it is this build's; else one from the network, which must be.
async function fetchOfBuild({ name, sha256 }) {
  for (const cache of ['force-cache', 'no-cache']) {
    const response = await fetch(new Request(name === 'index.html' ? './' : name, { cache }));
    if (!response.ok) continue;
    const bytes = await response.clone().arrayBuffer();
    if (hex(await crypto.subtle.digest('SHA-256', bytes)) === sha256) return response;
  }
  throw new Error(`${name} is not this build's: the site is changing; the next visit tries again`);
}

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const wanted = files.filter(({ name }) => !unused.test(name));
    const responses = await Promise.all(wanted.map(fetchOfBuild));
    // Only a whole build is kept: the cache is filled once every file is in hand.
    const cache = await caches.open(cacheName);
    await Promise.all(wanted.map(({ name }, i) => cache.put(name === 'index.html' ? './' : name, responses[i])));
    await self.skipWaiting();
  })());
});

// The new build's cache in place of the old, whole; the open pages hear of
// its build (one of another build offers to reload).
self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) if (name !== cacheName) await caches.delete(name);
    await self.clients.claim();
    for (const client of await self.clients.matchAll({ type: 'window' })) client.postMessage({ type: 'build', build });
  })());
});


async function answer(request) {
  try {
    // A navigation's request takes no options of its own: its address does.
    return await fetch(request.mode === 'navigate' ? new Request(request.url, { cache: 'no-cache' })
      : new Request(request, { cache: 'no-cache' }));
  } catch (offline) {
    const cache = await caches.open(cacheName);
    const kept = await cache.match(request, { ignoreSearch: true }) ??
      (request.mode === 'navigate' ? await cache.match('./') : undefined);
    if (kept) return kept;
    throw offline;
  }
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(answer(request));
});
