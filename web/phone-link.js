// The speaker's phone as the speaker view, paired with this page by two QR
// codes: the page shows its offer as the address of its own speaker view
// with the offer in the fragment (which never reaches a server); the
// phone's camera app opens it, and the phone shows its answer, which this
// page reads with the laptop's camera or from the words typed instead.
// Then the two talk straight over the room's network. Each phone joined is
// told this page's clock face at every change; what a phone says is only
// that it is there, and nothing of it reaches the program. Several phones
// may be joined at once.
import {guarded} from "./add-ons.js";
import {bytesToDigits, digitsToBytes, packDescription, unpackDescription, wordsToBytes} from "./pair-code.js";
import {HEARTBEAT_MS, OPEN_LIMIT_MS, SILENT_LIMIT_MS, closePeer, hasPeerLinks, openPeer, ownFields, readLinkMessage} from "./peer-link.js";
import {writeDescription} from "./sdp-fields.js";
import {notePhones} from "./status.js";

const SPEAKERS_PHONE = "The speaker's phone";
const PHONE_PAGE = "speaker.html";
const CAMERA_SIZE = {width: {ideal: 1280}, height: {ideal: 720}};
// A frame looked at five times a second reads a code held up within a
// moment, at a cost only while pairing.
const SCAN_MS = 200;
// On a laptop's screen of 1366x768, a module this large is read from an
// arm's length.
const MODULE_PX = 10;

const PAIRING_WORDS = {
  loading: "Making the pairing code…",
  scan: "Scan this code with the speaker's phone; then hold the phone's screen up to this camera, " +
        "or type the words it shows into the field.",
  noCamera: "Scan this code with the speaker's phone; then type the words it shows into the field " +
            "(this laptop's camera is not available).",
  joining: "The phone's answer is read: joining it…",
  badWords: "Those words do not read as a phone's answer: type them again as the phone shows them.",
  fromFile: "A phone can be paired only with a page opened from a web address, not from a file.",
  noLibrary: "The pairing could not load its code reader: open the page once while online, then try again.",
  failed: "The pairing could not be made in this browser.",
  unreachable: "The speaker's phone and this laptop cannot reach each other on this network: a venue's " +
               "Wi-Fi may keep its devices apart, or the phone may be on mobile data. Put both on the " +
               "same Wi-Fi, or this laptop on the phone's hotspot, then press Speaker's phone again.",
};
const joinedWords = (count) => count === 1 ? "The speaker's phone is joined." : `${count} phones are joined.`;
const GONE_WORDS = "A phone has gone: press Speaker's phone to pair it again.";

const phoneButton = document.getElementById("speakers-phone");
const pairPanel = document.getElementById("pair-panel");
const offerElement = document.getElementById("pair-offer");
const cameraElement = document.getElementById("pair-camera");
const answerField = document.getElementById("pair-answer-text");
const closeButton = document.getElementById("pair-close");

// `pairing`: the phone being paired (its peer, the camera, the scan's and
// the join's timers, and what the status line says of it), or null.
// `links`: the phones joined, each with when it was last heard. `face`: the
// clock message that every phone is told. `qr`: the code library, loaded
// when a pairing first begins. `goneNote`: a phone has gone since the last
// one joined.
const phones = {pairing: null, links: [], face: null, qr: null, goneNote: false};

// What to do while pairing is said on the status line, just over the codes.
function sayPairing(words) {
  if (phones.pairing) phones.pairing.words = words;
  showPhonesStatus(words);
}

function showPhonesStatus(pairingWords) {
  const parts = [];
  if (pairingWords) parts.push(pairingWords);
  if (phones.links.length) parts.push(joinedWords(phones.links.length));
  if (phones.goneNote) parts.push(GONE_WORDS);
  notePhones(parts.join(" "));
}

function stopCamera(pairing) {
  clearInterval(pairing.scanTimer);
  pairing.scanTimer = null;
  if (pairing.camera) for (const track of pairing.camera.getTracks()) track.stop();
  pairing.camera = null;
  cameraElement.srcObject = null;
  cameraElement.hidden = true;
}

function endPairing() {
  const pairing = phones.pairing;
  if (!pairing) return;
  phones.pairing = null;
  stopCamera(pairing);
  clearTimeout(pairing.joinTimer);
  if (pairing.peer && !pairing.joined) closePeer(pairing.peer);
  pairPanel.hidden = true;
  offerElement.replaceChildren();
  answerField.value = "";
}

function dropLink(link, gone) {
  const index = phones.links.indexOf(link);
  if (index < 0) return;
  phones.links.splice(index, 1);
  closePeer(link.peer);
  if (gone) phones.goneNote = true;
  showPhonesStatus(phones.pairing ? phones.pairing.words : "");
}

function sendToPhone(link, text) {
  if (link.peer.channel.readyState !== "open") return;
  link.peer.channel.send(text);
  link.toldAt = performance.now();
}

// `quietFor`: only the phones told nothing for that long.
const tellPhonesNow = guarded(SPEAKERS_PHONE, (quietFor = 0) => {
  if (!phones.links.length || !phones.face) return;
  const text = JSON.stringify(phones.face);
  const now = performance.now();
  for (const link of phones.links) if (now - link.toldAt >= quietFor) sendToPhone(link, text);
});

// This page's clock face, rewritten in place by its owner, told to every
// phone at each change.
export function tellPhones(face) {
  phones.face = face;
  tellPhonesNow();
}

function joinPhone(pairing) {
  const link = {peer: pairing.peer, heardAt: performance.now(), toldAt: -Infinity};
  pairing.joined = true;
  phones.links.push(link);
  phones.goneNote = false;
  const channel = link.peer.channel;
  channel.addEventListener("message", guarded(SPEAKERS_PHONE, (event) => {
    const message = readLinkMessage(event.data);
    if (!message || message.kind !== "hello") { dropLink(link, true); return; }
    link.heardAt = performance.now();
    // A hidden tab may run its timers once a minute, not its messages: a
    // phone told nothing for a while is told the face as it says hello.
    if (phones.face && link.heardAt - link.toldAt >= QUIET_LIMIT_MS) sendToPhone(link, JSON.stringify(phones.face));
  }));
  channel.addEventListener("close", () => dropLink(link, true));
  link.peer.connection.addEventListener("connectionstatechange", () => {
    if (["failed", "closed"].includes(link.peer.connection.connectionState)) dropLink(link, true);
  });
  endPairing();
  showPhonesStatus("");
  tellPhonesNow();
}

// A phone knows this page is there by the faces it is told: during a talk
// one a tick, and between talks, when the face stands still, the same face
// again once the phone has been told nothing for a heartbeat and a half
// (each message costs the laptop the radio's and WebRTC's work, so a talk's
// second is told once). One not heard for a while has gone.
const QUIET_LIMIT_MS = 1.5 * HEARTBEAT_MS;
setInterval(guarded(SPEAKERS_PHONE, () => {
  const now = performance.now();
  for (const link of [...phones.links]) if (now - link.heardAt > SILENT_LIMIT_MS) dropLink(link, true);
  tellPhonesNow(QUIET_LIMIT_MS);
}), HEARTBEAT_MS / 2);

// The fields of an answer read or typed, or null.
function readAnswer(text) {
  const compact = text.trim();
  const bytes = /^[0-9]+$/.test(compact) ? digitsToBytes(compact) : wordsToBytes(compact);
  const fields = bytes ? unpackDescription(bytes) : null;
  return fields && fields.setup !== "actpass" ? fields : null;
}

async function takeAnswer(pairing, fields) {
  if (pairing.answered) return;
  pairing.answered = true;
  stopCamera(pairing);
  sayPairing(PAIRING_WORDS.joining);
  pairing.joinTimer = setTimeout(() => {
    if (phones.pairing !== pairing || pairing.joined) return;
    closePeer(pairing.peer);
    sayPairing(PAIRING_WORDS.unreachable);
  }, OPEN_LIMIT_MS);
  try {
    await pairing.peer.connection.setRemoteDescription({type: "answer", sdp: writeDescription(fields, "answer")});
  } catch {
    pairing.answered = false;
    sayPairing(PAIRING_WORDS.badWords);
  }
}

async function scanOnce(pairing) {
  if (pairing.scanning || pairing.answered || !pairing.camera) return;
  pairing.scanning = true;
  try {
    const text = await readFrame(pairing);
    const fields = text && readAnswer(text);
    if (fields && phones.pairing === pairing) await takeAnswer(pairing, fields);
  } finally {
    pairing.scanning = false;
  }
}

// The text of a code in the camera's picture, or null: read by the
// browser's own detector where it has one, else by the page's.
async function readFrame(pairing) {
  const video = cameraElement;
  if (video.readyState < video.HAVE_CURRENT_DATA || !video.videoWidth) return null;
  if (pairing.detector) {
    const found = await pairing.detector.detect(video);
    return found.length ? found[0].rawValue : null;
  }
  const canvas = pairing.canvas;
  canvas.width = video.videoWidth;
  canvas.height = video.videoHeight;
  const context = canvas.getContext("2d", {willReadFrequently: true});
  context.drawImage(video, 0, 0);
  return phones.qr.readQrCode(context.getImageData(0, 0, canvas.width, canvas.height));
}

async function nativeDetector() {
  if (typeof BarcodeDetector !== "function") return null;
  try {
    const formats = await BarcodeDetector.getSupportedFormats();
    return formats.includes("qr_code") ? new BarcodeDetector({formats: ["qr_code"]}) : null;
  } catch {
    return null;
  }
}

async function askCamera() {
  if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) return null;
  try {
    return await navigator.mediaDevices.getUserMedia({video: CAMERA_SIZE, audio: false});
  } catch {
    return null;  // refused, or there is none: the words are typed instead
  }
}

function drawOffer(pairing, digits) {
  const prefix = new URL(PHONE_PAGE, location.href).href.replace(/[?#].*$/, "") + "#";
  const code = phones.qr.drawQrCode(prefix, digits);
  code.style.width = `${phones.qr.qrModules(prefix, digits) * MODULE_PX}px`;
  code.setAttribute("role", "img");
  code.setAttribute("aria-label", "The pairing code for the speaker's phone");
  offerElement.replaceChildren(code);
  pairing.offerUrl = prefix + digits;
}

async function beginPairing() {
  endPairing();
  phones.goneNote = false;
  if (location.protocol === "file:") { showPhonesStatus(PAIRING_WORDS.fromFile); return; }
  pairPanel.hidden = false;
  const pairing = phones.pairing = {peer: null, camera: null, detector: null, canvas: document.createElement("canvas"),
                                    scanTimer: null, joinTimer: null, scanning: false, answered: false, joined: false,
                                    words: ""};
  sayPairing(PAIRING_WORDS.loading);
  try {
    phones.qr = phones.qr || await import("./qr.js");
  } catch {
    if (phones.pairing === pairing) sayPairing(PAIRING_WORDS.noLibrary);
    return;
  }
  // The camera first: Chromium names this laptop's own address to the
  // phone only to a page that may use the camera.
  const camera = await askCamera();
  if (phones.pairing !== pairing) { if (camera) for (const track of camera.getTracks()) track.stop(); return; }
  pairing.camera = camera;
  try {
    pairing.peer = openPeer();
    pairing.peer.channel.addEventListener("open", () => { if (phones.pairing === pairing) joinPhone(pairing); });
    // A link that fails before it opens is said at once, not at the limit.
    pairing.peer.connection.addEventListener("connectionstatechange", () => {
      if (phones.pairing === pairing && pairing.answered && !pairing.joined &&
          pairing.peer.connection.connectionState === "failed") {
        clearTimeout(pairing.joinTimer);
        sayPairing(PAIRING_WORDS.unreachable);
      }
    });
    await pairing.peer.connection.setLocalDescription(await pairing.peer.connection.createOffer());
    // The offer may name this laptop by its mDNS name (a camera refused),
    // which the phone looks up; the phone's answer leaves its own names
    // out, for this laptop learns the phone's address from its first check.
    const fields = await ownFields(pairing.peer.connection, true);
    if (phones.pairing !== pairing) return;
    if (!fields) throw new Error("a description talkbell cannot carry");
    drawOffer(pairing, bytesToDigits(packDescription(fields)));
  } catch (error) {
    console.error("talkbell: the pairing failed:", error);
    if (phones.pairing === pairing) { stopCamera(pairing); sayPairing(PAIRING_WORDS.failed); }
    return;
  }
  if (camera) {
    cameraElement.srcObject = camera;
    cameraElement.hidden = false;
    cameraElement.play().catch(() => {});
    pairing.detector = await nativeDetector();
    pairing.scanTimer = setInterval(() => scanOnce(pairing), SCAN_MS);
  }
  sayPairing(camera ? PAIRING_WORDS.scan : PAIRING_WORDS.noCamera);
  pairPanel.scrollIntoView({block: "nearest"});
  if (!camera) answerField.focus();  // the words are the only way in
}

if (hasPeerLinks()) {
  phoneButton.hidden = false;
  phoneButton.addEventListener("click", guarded(SPEAKERS_PHONE, () => { beginPairing(); }));
  closeButton.addEventListener("click", () => { endPairing(); showPhonesStatus(""); });
  answerField.addEventListener("keydown", (event) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    const pairing = phones.pairing;
    if (!pairing || !pairing.peer || pairing.answered) return;
    const fields = readAnswer(answerField.value);
    if (fields) takeAnswer(pairing, fields);
    else sayPairing(PAIRING_WORDS.badWords);
  });
  // A page that goes closes its links at once, so that its phones say so
  // rather than wait for the silence.
  window.addEventListener("pagehide", () => {
    const gone = phones.face ? JSON.stringify({kind: "gone", page: phones.face.page}) : null;
    for (const link of phones.links) {
      if (gone) sendToPhone(link, gone);
      closePeer(link.peer);
    }
  });
}
