// Pass-through service worker: makes the web edition installable and caches nothing, so every
// request, the event stream included, goes to the network as it would without it.
self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));
self.addEventListener('fetch', (event) => event.respondWith(fetch(event.request)));
