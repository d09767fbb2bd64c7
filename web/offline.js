// Served over https (or from localhost), the page installs as an app and
// works offline once loaded; from a local file it needs neither (and a
// browser fetches no manifest from a file). The speaker view keeps itself
// too: a phone that has followed a talk once opens it again with no
// connection to the page's server, only to the chair's laptop.
export function keepOffline(onUpdateReady) {
  if (!location.protocol.startsWith("http")) return;
  const manifest = document.createElement("link");
  manifest.rel = "manifest";
  manifest.href = "manifest.webmanifest";
  document.head.append(manifest);
  if (!("serviceWorker" in navigator)) return;
  // A new version found while the page runs never changes the running
  // page, whose code is loaded: the next load brings it. (The first install
  // is this version.)
  if (navigator.serviceWorker.controller)
    navigator.serviceWorker.addEventListener("controllerchange", onUpdateReady, {once: true});
  navigator.serviceWorker.register("service-worker.js").catch(() => {});
}
