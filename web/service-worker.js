// Keeps the page working offline once it has been loaded over https (or
// from localhost): its files are cached at install, fetched past the
// browser's HTTP cache so that a new version is never filled with old
// files, and served from the cache first. A new version takes over the
// cache at once; a page already running keeps the code it has loaded, and
// the next load gets the new files.
const CACHE_PREFIX = "talkbell-";
const CACHE = CACHE_PREFIX + "@CACHE_VERSION@";
// Every file of the page's folder, listed by the build.
const FILES = ["@CACHED_FILES@"];

self.addEventListener("install", (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) =>
    cache.addAll(FILES.map((file) => new Request(file, {cache: "reload"})))).then(() => self.skipWaiting()));
});

self.addEventListener("activate", (event) => {
  event.waitUntil(caches.keys()
    // Only talkbell's own old caches: other apps of the same host keep theirs.
    .then((names) => Promise.all(names.filter((n) => n.startsWith(CACHE_PREFIX) && n !== CACHE)
      .map((n) => caches.delete(n))))
    .then(() => self.clients.claim()));
});

self.addEventListener("fetch", (event) => {
  if (event.request.method !== "GET") return;
  event.respondWith(caches.match(event.request, {ignoreSearch: true})
    .then((cached) => cached || fetch(event.request)));
});
