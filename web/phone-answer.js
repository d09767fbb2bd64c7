// The phone's side of a pairing: the speaker view opened from the chair's
// code, whose address carries the chair's offer. It answers, shows the
// answer as a code for the chair's camera and as words to type, and once
// the link opens, shows the chair's clock face as it comes. It tells the
// chair's page only that it is there, once a second.
import {bytesToDigits, bytesToWords, digitsToBytes, packDescription, unpackDescription} from "./pair-code.js";
import {HEARTBEAT_MS, SILENT_LIMIT_MS, closePeer, hasPeerLinks, openPeer, ownFields, readLinkMessage} from "./peer-link.js";
import {writeDescription} from "./sdp-fields.js";
import {channelId} from "./speaker-channel.js";

// How long the answer may stand with no way through to the chair's laptop
// before the phone says why.
const REACH_LIMIT_MS = 15000;

const ANSWER_WORDS = {
  making: "Making this phone's answer…",
  show: "Hold this screen up to the chair's laptop camera, or read the words to the chair.",
  notACode: "This address holds no pairing code: scan the code on the chair's page again.",
  noLink: "This browser cannot pair with the chair's page: use another browser on this phone.",
  noLibrary: "The pairing could not load its code maker: open the page once while online, then scan again.",
  unreachable: "This phone cannot reach the chair's laptop on this network: a venue's Wi-Fi may keep its " +
               "devices apart, or the phone may be on mobile data. Put both on the same Wi-Fi, or the " +
               "laptop on this phone's hotspot, then scan the chair's new code.",
  gone: "The chair's page has gone: scan the new code that it shows to follow it again.",
};

const answerElement = document.getElementById("pair-answer");
const answerWordsElement = document.getElementById("pair-answer-words");

// `view`: what the speaker view does with what comes (show a face, lose the
// page with words, say words while pairing). `peer`: the link; `heardAt`:
// when the chair's page last spoke, once joined.
const phone = {view: null, peer: null, joined: false, heardAt: 0, saidAt: 0, reachTimer: null,
               hello: JSON.stringify({kind: "hello", view: channelId()})};

function loseChair(words) {
  if (phone.peer) closePeer(phone.peer);
  phone.peer = null;
  phone.joined = false;
  document.body.classList.remove("pairing");
  phone.view.lose(words);
}

function takeFromChair(event) {
  const message = readLinkMessage(event.data);
  if (!message || message.kind !== "clock") { loseChair(ANSWER_WORDS.gone); return; }
  phone.heardAt = performance.now();
  phone.view.show(message);
}

function joinChair() {
  clearTimeout(phone.reachTimer);
  phone.joined = true;
  phone.heardAt = performance.now();
  document.body.classList.remove("pairing");
  phone.view.joined();
  sayHello();
}

function sayHello() {
  phone.saidAt = performance.now();
  if (phone.peer.channel.readyState === "open") phone.peer.channel.send(phone.hello);
}

// Looked at four times a second, so that a silent page is lost within a
// quarter of a second of the limit.
const WATCH_MS = 250;

function watchChair() {
  if (!phone.joined) return;
  const now = performance.now();
  if (now - phone.heardAt > SILENT_LIMIT_MS) loseChair(ANSWER_WORDS.gone);
  else if (now - phone.saidAt >= HEARTBEAT_MS) sayHello();
}

function showAnswer(fields, qr) {
  const bytes = packDescription(fields);
  const code = qr.drawQrCode("", bytesToDigits(bytes));
  code.setAttribute("role", "img");
  code.setAttribute("aria-label", "This phone's answer, for the chair's camera");
  answerElement.replaceChildren(code);
  answerWordsElement.textContent = bytesToWords(bytes);
}

// Pairs with the chair's page whose offer `digits` are, telling `view`.
export async function answerChair(digits, view) {
  phone.view = view;
  const bytes = digitsToBytes(digits);
  const offer = bytes && unpackDescription(bytes);
  if (!offer || offer.setup !== "actpass") { view.lose(ANSWER_WORDS.notACode); return; }
  if (!hasPeerLinks()) { view.lose(ANSWER_WORDS.noLink); return; }
  document.body.classList.add("pairing");
  view.say(ANSWER_WORDS.making);
  let qr;
  try {
    qr = await import("./qr.js");
  } catch {
    loseChair(ANSWER_WORDS.noLibrary);
    return;
  }
  const peer = phone.peer = openPeer();
  peer.channel.addEventListener("open", () => { if (phone.peer === peer) joinChair(); });
  peer.channel.addEventListener("message", (event) => { if (phone.peer === peer) takeFromChair(event); });
  peer.channel.addEventListener("close", () => { if (phone.peer === peer) loseChair(ANSWER_WORDS.gone); });
  peer.connection.addEventListener("iceconnectionstatechange", () => {
    if (phone.peer === peer && !phone.joined && peer.connection.iceConnectionState === "failed")
      view.say(ANSWER_WORDS.unreachable);
  });
  try {
    await peer.connection.setRemoteDescription({type: "offer", sdp: writeDescription(offer, "offer")});
    await peer.connection.setLocalDescription(await peer.connection.createAnswer());
    const fields = await ownFields(peer.connection, false);
    if (!fields) throw new Error("a description talkbell cannot carry");
    showAnswer(fields, qr);
  } catch (error) {
    console.error("talkbell: the pairing failed:", error);
    loseChair(ANSWER_WORDS.noLink);
    return;
  }
  if (phone.peer !== peer || phone.joined) return;
  view.say(ANSWER_WORDS.show);
  phone.reachTimer = setTimeout(() => {
    const state = peer.connection.iceConnectionState;
    if (phone.peer === peer && !phone.joined && state !== "connected" && state !== "completed")
      view.say(ANSWER_WORDS.unreachable);
  }, REACH_LIMIT_MS);
  setInterval(watchChair, WATCH_MS);
}
