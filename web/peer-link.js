// One side of a pairing's link: a WebRTC data channel straight between the
// chair's page and the phone, with no server between them, found only on
// the devices' own addresses (no STUN or TURN server is named: nothing
// leaves the room's network). Both sides say something every second; a side
// that has heard nothing for SILENT_LIMIT_MS takes the other as gone.
import {checkMessage} from "./speaker-channel.js";
import {PAIR_CHANNEL, readDescription} from "./sdp-fields.js";

export const HEARTBEAT_MS = 1000;
export const SILENT_LIMIT_MS = 3000;
// How long the channel may take to open once the answer has been read.
export const OPEN_LIMIT_MS = 15000;
// A browser gathers its host addresses in a few milliseconds; a slow one is
// not waited for beyond this, and pairs on what it has.
const GATHER_LIMIT_MS = 3000;
// The longest message talkbell sends is a clock face of about 130 bytes.
const MESSAGE_BYTES_MAX = 512;

export function hasPeerLinks() {
  return typeof RTCPeerConnection === "function";
}

export function openPeer() {
  const connection = new RTCPeerConnection({iceServers: []});
  const channel = connection.createDataChannel(PAIR_CHANNEL.label,
                                               {negotiated: PAIR_CHANNEL.negotiated, id: PAIR_CHANNEL.id});
  return {connection, channel};
}

function gathered(connection) {
  if (connection.iceGatheringState === "complete") return Promise.resolve();
  return new Promise((resolve) => {
    const done = () => { if (connection.iceGatheringState === "complete") resolve(); };
    connection.addEventListener("icegatheringstatechange", done);
    setTimeout(resolve, GATHER_LIMIT_MS);
  });
}

// This side's description, as the fields that the other side needs, once
// its addresses are gathered; null if the browser wrote what talkbell
// cannot carry. `keepNames`: see readDescription.
export async function ownFields(connection, keepNames) {
  await gathered(connection);
  return readDescription(connection.localDescription.sdp, keepNames);
}

// The message that a channel's `data` holds, or null for anything that
// talkbell does not send.
export function readLinkMessage(data) {
  if (typeof data !== "string" || data.length > MESSAGE_BYTES_MAX) return null;
  try {
    return checkMessage(JSON.parse(data));
  } catch {
    return null;
  }
}

export function closePeer(peer) {
  try {
    peer.channel.close();
    peer.connection.close();
  } catch {
    // already closed
  }
}
