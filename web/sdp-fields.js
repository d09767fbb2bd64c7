// A data channel's session description, reduced to what the other side
// cannot know: who leads the DTLS handshake, the ICE user fragment and
// password, the certificate's fingerprint and the addresses to try. Every
// other line of it is the same for every talkbell pairing, so the other
// side writes it back from a template. Only UDP host candidates are kept,
// at most two: IPv4 first, then IPv6, then (where asked) the mDNS names
// that a browser gives in place of its addresses to a page that may not
// use the camera, which a device on the same network can look up.

export const SETUP_ROLES = ["actpass", "active", "passive"];
export const FINGERPRINT_BYTES = 32;
export const CANDIDATES_MAX = 2;
// ICE's own characters, for its user fragment and password.
export const ICE_CHARS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The one data channel of a pairing, agreed by both sides rather than
// announced, so that the phone needs no event to find it.
export const PAIR_CHANNEL = {label: "talkbell", negotiated: true, id: 0};

const IPV4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/;
const ICE_TEXT = /^[A-Za-z0-9+/]{4,256}$/;
const MDNS_NAME = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.local$/i;
// The kinds of address, in the order they are kept.
export const CANDIDATE_KINDS = ["ipv4", "ipv6", "mdns"];

function attribute(lines, name) {
  const line = lines.find((text) => text.startsWith(`a=${name}:`));
  return line ? line.slice(name.length + 3).trim() : null;
}

function isIpv4(address) {
  const parts = IPV4.exec(address);
  return parts !== null && parts.slice(1).every((part) => Number(part) <= 255);
}

function isIpv6(address) {
  return address.includes(":") && /^[0-9a-fA-F:.]+$/.test(address);
}

function addressKind(address) {
  if (isIpv4(address)) return "ipv4";
  if (isIpv6(address)) return "ipv6";
  return MDNS_NAME.test(address) ? "mdns" : null;
}

// The UDP host candidates of the description's lines, in the order kept.
function hostCandidates(lines, keepNames) {
  const found = [];
  for (const line of lines) {
    if (!line.startsWith("a=candidate:")) continue;
    const words = line.split(" ");
    const [protocol, address, port, typeWord, type] = [words[2], words[4], Number(words[5]), words[6], words[7]];
    if (protocol.toLowerCase() !== "udp" || typeWord !== "typ" || type !== "host") continue;
    if (!Number.isInteger(port) || port < 1 || port > 65535) continue;
    const kind = addressKind(address);
    if (kind && (kind !== "mdns" || keepNames)) found.push({kind, address: address.toLowerCase(), port});
  }
  found.sort((a, b) => CANDIDATE_KINDS.indexOf(a.kind) - CANDIDATE_KINDS.indexOf(b.kind));
  const kept = [];
  for (const candidate of found)
    if (kept.length < CANDIDATES_MAX && !kept.some((other) => other.address === candidate.address)) kept.push(candidate);
  return kept;
}

// The fields of a description that this page's browser wrote, or null when
// one is missing; `keepNames`: mDNS names are kept where there are too few
// addresses.
export function readDescription(sdp, keepNames = false) {
  const lines = sdp.split(/\r?\n/);
  const ufrag = attribute(lines, "ice-ufrag");
  const pwd = attribute(lines, "ice-pwd");
  const setup = attribute(lines, "setup");
  const fingerprintText = attribute(lines, "fingerprint");
  if (!ufrag || !pwd || !ICE_TEXT.test(ufrag) || !ICE_TEXT.test(pwd) || !SETUP_ROLES.includes(setup)) return null;
  if (!fingerprintText || !/^sha-256 /i.test(fingerprintText)) return null;
  const hex = fingerprintText.slice(8).split(":");
  if (hex.length !== FINGERPRINT_BYTES || !hex.every((pair) => /^[0-9A-Fa-f]{2}$/.test(pair))) return null;
  const fingerprint = Uint8Array.from(hex, (pair) => parseInt(pair, 16));
  return {setup, ufrag, pwd, fingerprint, candidates: hostCandidates(lines, keepNames)};
}

function fingerprintText(fingerprint) {
  return Array.from(fingerprint, (byte) => byte.toString(16).toUpperCase().padStart(2, "0")).join(":");
}

// The whole description that `fields` stand for, of `type` "offer" or
// "answer", as both Chromium and Firefox take it. It does not say that its
// candidates are all: a phone may name none of its own (an mDNS name is no
// address to another device), and Firefox, told so, would give up at once
// rather than wait for the phone's own checks to arrive.
export function writeDescription(fields, type) {
  const lines = [
    "v=0", "o=- 1 1 IN IP4 0.0.0.0", "s=-", "t=0 0", "a=group:BUNDLE 0", "a=msid-semantic: WMS",
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel", "c=IN IP4 0.0.0.0",
    `a=ice-ufrag:${fields.ufrag}`, `a=ice-pwd:${fields.pwd}`,
    `a=fingerprint:sha-256 ${fingerprintText(fields.fingerprint)}`,
    `a=setup:${type === "offer" ? "actpass" : fields.setup}`, "a=mid:0", "a=sctp-port:5000",
    "a=max-message-size:262144",
  ];
  fields.candidates.forEach((candidate, index) => {
    lines.push(`a=candidate:${index + 1} 1 udp ${2122260223 - index} ${candidate.address} ${candidate.port} typ host`);
  });
  return lines.join("\r\n") + "\r\n";
}
