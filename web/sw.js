// Pass-through service worker: makes the web edition installable and caches nothing, so every
// request, the event stream included, goes to the network as it would without it.
// The checker knows `self` only as some worker's scope; this script always runs as a service worker.
const worker = /** @type {ServiceWorkerGlobalScope} */ (/** @type {unknown} */ (self));
worker.addEventListener('install', () => worker.skipWaiting());
worker.addEventListener('activate', (event) => event.waitUntil(worker.clients.claim()));
worker.addEventListener('fetch', (event) => event.respondWith(fetch(event.request)));
