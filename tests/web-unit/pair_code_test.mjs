// The pairing's codes: a description's fields to bytes, digits and words
// and back, and the descriptions that browsers write read as such. Run with
// `node --experimental-detect-module --test` (the page's modules are plain
// ES modules in files ending in .js).
import assert from "node:assert/strict";
import {test} from "node:test";
import {bytesToDigits, bytesToWords, digitsToBytes, packDescription, unpackDescription, wordsToBytes}
  from "../../web/pair-code.js";
import {readDescription, writeDescription} from "../../web/sdp-fields.js";

const FINGERPRINT = Uint8Array.from({length: 32}, (_, i) => (i * 37 + 11) & 0xff);

// Fields as Chromium and Firefox make them: Chromium's user fragment is 4
// of ICE's characters and its password 24, Firefox's 8 and 32 hex digits.
const FIELDS = [
  {name: "Chromium's offer, no candidate", setup: "actpass", ufrag: "C9v5", pwd: "2ovjrHw/ZADtZIHBg/sdb6q5",
   candidates: []},
  {name: "an answer with one IPv4 candidate", setup: "active", ufrag: "a+/Z", pwd: "0123456789abcdefghijklmn",
   candidates: [{kind: "ipv4", address: "192.168.1.20", port: 54321}]},
  {name: "Firefox's answer, IPv4 and IPv6", setup: "passive", ufrag: "4f1d2c3b", pwd: "0fa1b2c3d4e5f60718293a4b5c6d7e8f",
   candidates: [{kind: "ipv4", address: "10.241.0.2", port: 1}, {kind: "ipv6", address: "fd00:0:0:0:0:0:0:2", port: 65535}]},
  {name: "an offer that names itself by mDNS", setup: "actpass", ufrag: "MgAH", pwd: "ZWGAOhDSPhiTOyQJMob/GGhL",
   candidates: [{kind: "mdns", address: "5b1e3d4c-7a9f-4b1e-9d4a-2f6b8c0e1a3d.local", port: 36463}]},
];

test("fields come back whole from their digits and from their words", () => {
  for (const fields of FIELDS) {
    const described = {...fields, fingerprint: FINGERPRINT};
    delete described.name;
    const bytes = packDescription(described);
    assert.deepEqual(unpackDescription(digitsToBytes(bytesToDigits(bytes))), described, fields.name);
    const words = bytesToWords(bytes);
    assert.match(words, /^[0-9a-hjkmnp-tv-z]{1,5}( [0-9a-hjkmnp-tv-z]{1,5})*$/, fields.name);
    // As a chair types them: capitals, no spaces, O for 0 and L for 1.
    const typed = words.toUpperCase().replace(/ /g, "").replace(/0/g, "O").replace(/1/g, "L");
    assert.deepEqual(unpackDescription(wordsToBytes(typed)), described, fields.name);
  }
});

test("an answer with no candidate is 56 bytes, 136 digits and 92 letters", () => {
  const bytes = packDescription({...FIELDS[0], setup: "active", fingerprint: FINGERPRINT});
  assert.equal(bytes.length, 56);
  assert.equal(bytesToDigits(bytes).length, 136);
  assert.equal(bytesToWords(bytes).replace(/ /g, "").length, 92);
});

test("words mistyped by one letter or two swapped neighbours do not read", () => {
  const words = bytesToWords(packDescription({...FIELDS[1], fingerprint: FINGERPRINT})).replace(/ /g, "");
  for (let i = 0; i < words.length; i += 1) {
    const other = words[i] === "x" ? "y" : "x";
    assert.equal(wordsToBytes(words.slice(0, i) + other + words.slice(i + 1)), null, `letter ${i}`);
    if (i + 1 < words.length && words[i] !== words[i + 1])
      assert.equal(wordsToBytes(words.slice(0, i) + words[i + 1] + words[i] + words.slice(i + 2)), null, `swap ${i}`);
  }
  assert.equal(wordsToBytes(words.slice(0, -2)), null, "cut short");
});

test("digits and bytes that no talkbell page wrote are refused", () => {
  const good = packDescription({...FIELDS[1], fingerprint: FINGERPRINT});
  const digits = bytesToDigits(good);
  const cases = [
    ["a digit too few", digitsToBytes(digits.slice(1))],
    ["a chunk over 7 bytes", digitsToBytes("9".repeat(17))],
    ["letters", digitsToBytes("12a45")],
    ["another format", unpackDescription(Uint8Array.from([0x00, ...good.slice(1)]))],
    ["a byte too many", unpackDescription(Uint8Array.from([...good, 0]))],
    ["a byte too few", unpackDescription(good.slice(0, -1))],
    ["a candidate it does not hold", unpackDescription(Uint8Array.from([good[0] | 0x04, ...good.slice(1)]))],
    ["a second candidate without a first", unpackDescription(Uint8Array.from([good[0] & 0xfc | 0x04, ...good.slice(1)]))],
    ["port 0", unpackDescription(Uint8Array.from([...good.slice(0, -2), 0, 0]))],
    ["nothing", unpackDescription(new Uint8Array(0))],
  ];
  for (const [name, value] of cases) assert.equal(value, null, name);
});

// Descriptions as this machine's Chromium and Firefox wrote them (shortened
// to the lines that matter, with their own line ends).
const CHROMIUM_OFFER = [
  "v=0", "o=- 4611731400430051336 2 IN IP4 127.0.0.1", "s=-", "t=0 0", "a=group:BUNDLE 0",
  "a=extmap-allow-mixed", "a=msid-semantic: WMS", "m=application 36463 UDP/DTLS/SCTP webrtc-datachannel",
  "c=IN IP4 192.0.2.2",
  "a=candidate:3735474431 1 udp 2113937151 5b1e3d4c-7a9f-4b1e-9d4a-2f6b8c0e1a3d.local 36463 typ host generation 0 network-cost 999",
  "a=candidate:1510613869 1 udp 2122260223 192.0.2.2 36463 typ host generation 0 network-id 1",
  "a=candidate:2999745851 1 udp 2122194687 10.0.0.5 36464 typ host generation 0 network-id 2",
  "a=candidate:1876313031 1 tcp 1518280447 192.0.2.2 9 typ host tcptype active generation 0 network-id 1",
  "a=candidate:344579997 1 udp 2122131711 fd00::2 36862 typ host generation 0 network-id 3",
  "a=candidate:842163049 1 udp 1686052607 203.0.113.9 36463 typ srflx raddr 192.0.2.2 rport 36463",
  "a=ice-ufrag:MgAH", "a=ice-pwd:ZWGAOhDSPhiTOyQJMob/GGhL", "a=ice-options:trickle",
  "a=fingerprint:sha-256 D7:0A:8E:21:0B:2F:2F:ED:8F:04:85:F6:18:4C:18:3B:87:69:50:9F:0F:DD:0A:B4:86:61:BC:03:60:A6:35:5B",
  "a=setup:actpass", "a=mid:0", "a=sctp-port:5000", "a=max-message-size:262144",
].join("\r\n") + "\r\n";

test("a browser's description keeps only its UDP host candidates, at most two: IPv4, IPv6, then names", () => {
  const fields = readDescription(CHROMIUM_OFFER, true);
  assert.deepEqual(fields.candidates, [{kind: "ipv4", address: "192.0.2.2", port: 36463},
                                       {kind: "ipv4", address: "10.0.0.5", port: 36464}]);
  assert.equal(fields.ufrag, "MgAH");
  assert.equal(fields.setup, "actpass");
  assert.equal(fields.fingerprint[0], 0xd7);
  const noIpv4 = CHROMIUM_OFFER.replace(/^a=candidate:.* (192|10)\..*\r\n/gm, "");
  const name = {kind: "mdns", address: "5b1e3d4c-7a9f-4b1e-9d4a-2f6b8c0e1a3d.local", port: 36463};
  assert.deepEqual(readDescription(noIpv4, true).candidates, [{kind: "ipv6", address: "fd00::2", port: 36862}, name]);
  assert.deepEqual(readDescription(noIpv4, false).candidates, [{kind: "ipv6", address: "fd00::2", port: 36862}]);
  const again = readDescription(writeDescription(fields, "offer"));
  assert.deepEqual(again, fields);
  assert.equal(readDescription(CHROMIUM_OFFER.replace(/^a=fingerprint:sha-256 D7:/m, "a=fingerprint:sha-1 D7:")), null);
  assert.equal(readDescription(CHROMIUM_OFFER.replace("a=ice-pwd:ZWGAOhDSPhiTOyQJMob/GGhL", "a=ice-pwd:a b")), null);
});

test("an IPv6 address is written back in full, however it was shortened", () => {
  const cases = [["fd00::2", "fd00:0:0:0:0:0:0:2"], ["::1", "0:0:0:0:0:0:0:1"], ["fe80::", "fe80:0:0:0:0:0:0:0"],
                 ["2001:db8:0:1:2:3:4:5", "2001:db8:0:1:2:3:4:5"], ["::ffff:192.0.2.1", "0:0:0:0:0:ffff:c000:201"]];
  for (const [address, full] of cases) {
    const fields = {...FIELDS[0], fingerprint: FINGERPRINT, candidates: [{kind: "ipv6", address, port: 9}]};
    assert.equal(unpackDescription(packDescription(fields)).candidates[0].address, full, address);
  }
});
