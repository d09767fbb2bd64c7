// The page as talkbell's console: the program runs in a Worker
// (program.js), so that a hidden tab's throttled timers cannot make a bell
// late; what it writes goes to the screen, its tones to the loudspeaker,
// and the keyboard's lines to it. Served over http(s), the page also keeps
// itself for offline use.
"use strict";

const INTERRUPT_STATUS = 130;  // what a shell reports for a program ended by Ctrl+C

const statusElement = document.getElementById("status");
const restartButton = document.getElementById("restart");

// The Worker's script: the program's function, as a script of its own. A
// Worker made from a blob starts from a local file as well as from a server.
const programURL = URL.createObjectURL(
  new Blob(["(" + talkbellProgram.toString() + ")();"], {type: "text/javascript"}));
// `bellTones`: the tones of the bell that rings now, which tells which
// bell it is (the n-th bell has n tones); a bell is over at the next tick,
// read or end.
const page = {program: null, updateReady: false, bellTones: 0};

const TICK_START = [0x0d, 0x54];  // "\rT": a tick record rewrites its row

function isTickRecord(bytes) {
  return bytes[0] === TICK_START[0] && bytes[1] === TICK_START[1];
}

function bellOver() {
  const tones = page.bellTones;
  page.bellTones = 0;
  return tones;
}

function programRunning() {
  return page.program !== null;
}

function sendLine(bytes) {
  if (page.program) page.program.postMessage({line: bytes});
}

function startStatus() {
  return "Type three bell times in minutes (for example 10,12,15) and press Enter; " +
      "Enter again starts a talk. Ctrl+C ends talkbell." +
      (page.updateReady ? " " + UPDATE_READY : "");
}

function start() {
  clearScreen();
  resetTyping();
  resetAnnouncer();
  page.bellTones = 0;
  restartButton.hidden = true;
  statusElement.textContent = startStatus();
  const program = page.program = new Worker(programURL);
  program.onmessage = (event) => {
    const message = event.data;
    if ("write" in message) {
      putBytes(message.bytes);
      if (isTickRecord(message.bytes)) {
        announceTick(bellOver());
        clockTick(message.bytes);
      }
    } else if ("tone" in message) {
      ring(message.tone, message.duration);
      clockTone(++page.bellTones);
    } else if ("read" in message) {
      announceRead(bellOver());
      clockTalkOver();
      programReads();
    } else if ("exit" in message) {
      end(message.exit);
    }
  };
  program.onerror = () => end("error");
}

function end(status) {
  if (!page.program) return;
  page.program.onmessage = null;
  page.program.terminate();
  page.program = null;
  if (status === INTERRUPT_STATUS) silence();
  clockTalkOver();
  render();  // the screen as the program left it, before the word that it has ended
  announceEnd(bellOver());
  const how = status === INTERRUPT_STATUS ? "was ended by Ctrl+C (status 130)" :
              status === "error" ? "could not run in this browser" : `has ended with status ${status}`;
  statusElement.textContent = `talkbell ${how}. Press Enter or the button to start it again.`;
  restartButton.hidden = false;
}

function interrupt() {
  end(INTERRUPT_STATUS);
}

document.getElementById("interrupt").addEventListener("click", () => {
  wakeAudio();
  interrupt();
  screenElement.focus({preventScroll: true});
});
restartButton.addEventListener("click", () => {
  wakeAudio();
  start();
  screenElement.focus({preventScroll: true});
});

// --- Offline ---------------------------------------------------------------

// Served over https (or from localhost), the page installs as an app and
// works offline once loaded; from a local file it needs neither (and a
// browser fetches no manifest from a file). A new version found while the
// page runs never changes the running page, whose code is loaded: the
// status line says that the next load brings it.
const UPDATE_READY = "A new version of talkbell is ready: it takes over when the page is reloaded.";

function watchForUpdates() {
  if (!navigator.serviceWorker.controller) return;  // the first install: this is the version
  navigator.serviceWorker.addEventListener("controllerchange", () => {
    page.updateReady = true;
    statusElement.textContent += " " + UPDATE_READY;
  }, {once: true});
}

if (location.protocol.startsWith("http")) {
  const manifest = document.createElement("link");
  manifest.rel = "manifest";
  manifest.href = "manifest.webmanifest";
  document.head.append(manifest);
  if ("serviceWorker" in navigator) {
    watchForUpdates();
    navigator.serviceWorker.register("service-worker.js").catch(() => {});
  }
}

start();
screenElement.focus({preventScroll: true});
