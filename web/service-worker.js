// Keeps the page working offline once it has been loaded over https (or
// from localhost): its files are cached at install, fetched past the
// browser's HTTP cache so that a new version is never filled with old
// files, and served from the cache first. A new version takes over the
// cache at once; a page already running keeps the code it has loaded, and
// the next load gets the new files.
const CACHE = "talkbell-@CACHE_VERSION@";
const FILES = ["./", "index.html", "screen.js", "sound.js", "announcer.js", "keys.js", "clock.js", "console.js",
               "program.js", "style.css", "manifest.webmanifest", "icon.svg"];

self.addEventListener("install", (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) =>
    cache.addAll(FILES.map((file) => new Request(file, {cache: "reload"})))).then(() => self.skipWaiting()));
});

self.addEventListener("activate", (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((n) => n !== CACHE).map((n) => caches.delete(n))))
    .then(() => self.clients.claim()));
});

self.addEventListener("fetch", (event) => {
  if (event.request.method !== "GET") return;
  event.respondWith(caches.match(event.request, {ignoreSearch: true})
    .then((cached) => cached || fetch(event.request)));
});
