// A description's fields (sdp-fields.js) as the few bytes that a QR code
// carries across, and those bytes as the code's digits or as words to type.
//
// The bytes: one of flags (the format, the setup role, each candidate's
// kind of address: none, IPv4, IPv6 or an mDNS name), the lengths of the ICE user fragment and
// password, both in ICE's 64 characters at six bits each, the fingerprint,
// then each candidate's address (an mDNS name as the 16 bytes of its
// UUID) and port. Digits: every 7 bytes as 17
// digits, which a QR code's numeric mode packs tightest. Words: the bytes
// and a check byte in a 32-letter alphabet without look-alikes, in groups of
// five, so that a mistyped answer is told as such rather than taken as a
// peer that cannot be reached.
import {CANDIDATES_MAX, CANDIDATE_KINDS, FINGERPRINT_BYTES, ICE_CHARS, SETUP_ROLES} from "./sdp-fields.js";

const FORMAT = 1;
const ADDRESS_BYTES = {ipv4: 4, ipv6: 16, mdns: 16};
const CHUNK_BYTES = 7;
const CHUNK_DIGITS = 17;
// The digits that a last, shorter chunk of 1 to 6 bytes takes.
const TAIL_DIGITS = [0, 3, 5, 8, 10, 13, 15];
const WORD_ALPHABET = "0123456789abcdefghjkmnpqrstvwxyz";
const WORD_LENGTH = 5;
// The longest description's bytes, far above any browser's: what is longer
// is not a pairing code.
const BYTES_MAX = 200;

function packChars(text, bits) {
  for (const char of text) bits.push(ICE_CHARS.indexOf(char), 6);
}

// Writes values of a given bit width, most significant bit first.
function bitWriter() {
  const bytes = [];
  let pending = 0;
  let pendingBits = 0;
  return {
    push(value, width) {
      pending = (pending << width) | value;
      pendingBits += width;
      while (pendingBits >= 8) {
        pendingBits -= 8;
        bytes.push((pending >> pendingBits) & 0xff);
      }
      pending &= (1 << pendingBits) - 1;
    },
    bytes() {
      return pendingBits > 0 ? [...bytes, (pending << (8 - pendingBits)) & 0xff] : bytes;
    },
  };
}

function bitReader(bytes, start) {
  let offset = start * 8;
  return {
    take(width) {
      let value = 0;
      for (let i = 0; i < width; i += 1, offset += 1)
        value = (value << 1) | ((bytes[offset >> 3] >> (7 - (offset & 7))) & 1);
      return value;
    },
    end() { return Math.ceil(offset / 8); },
  };
}

function ipv6Bytes(address) {
  let text = address;
  const tail = [];
  const dotted = /(\d+)\.(\d+)\.(\d+)\.(\d+)$/.exec(text);
  if (dotted) {
    tail.push(...dotted.slice(1).map(Number));
    text = text.slice(0, dotted.index) + "0:0";
  }
  const [head, rest] = text.split("::");
  const front = head ? head.split(":") : [];
  const back = rest !== undefined && rest ? rest.split(":") : [];
  const missing = 8 - front.length - back.length;
  const groups = [...front, ...Array(rest !== undefined ? missing : 0).fill("0"), ...back];
  const bytes = groups.flatMap((group) => [parseInt(group, 16) >> 8, parseInt(group, 16) & 0xff]);
  if (tail.length) bytes.splice(12, 4, ...tail);
  return bytes;
}

function addressBytes(candidate) {
  if (candidate.kind === "ipv4") return candidate.address.split(".").map(Number);
  if (candidate.kind === "ipv6") return ipv6Bytes(candidate.address);
  const hex = candidate.address.slice(0, 36).replace(/-/g, "");
  return Array.from({length: 16}, (_, i) => parseInt(hex.slice(2 * i, 2 * i + 2), 16));
}

function addressText(bytes, kind) {
  if (kind === "ipv4") return bytes.join(".");
  const hex = bytes.map((byte) => byte.toString(16).padStart(2, "0")).join("");
  if (kind === "mdns")
    return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}.local`;
  const groups = [];
  for (let i = 0; i < 32; i += 4) groups.push(parseInt(hex.slice(i, i + 4), 16).toString(16));
  return groups.join(":");
}

export function packDescription(fields) {
  const candidates = fields.candidates.slice(0, CANDIDATES_MAX);
  let flags = (FORMAT << 6) | (SETUP_ROLES.indexOf(fields.setup) << 4);
  candidates.forEach((candidate, index) => { flags |= (CANDIDATE_KINDS.indexOf(candidate.kind) + 1) << (2 * index); });
  const bits = bitWriter();
  packChars(fields.ufrag, bits);
  packChars(fields.pwd, bits);
  const bytes = [flags, fields.ufrag.length, fields.pwd.length, ...bits.bytes(), ...fields.fingerprint];
  for (const candidate of candidates) bytes.push(...addressBytes(candidate), candidate.port >> 8, candidate.port & 0xff);
  return Uint8Array.from(bytes);
}

// The fields that `bytes` stand for, or null for bytes that no talkbell
// page wrote.
export function unpackDescription(bytes) {
  if (bytes.length < 3 || bytes.length > BYTES_MAX || bytes[0] >> 6 !== FORMAT) return null;
  const flags = bytes[0];
  const setup = SETUP_ROLES[(flags >> 4) & 3];
  const kinds = [flags & 3, (flags >> 2) & 3];
  const [ufragLength, pwdLength] = [bytes[1], bytes[2]];
  if (!setup || (kinds[0] === 0 && kinds[1] !== 0) || ufragLength < 4 || pwdLength < 4) return null;
  if (3 + Math.ceil((ufragLength + pwdLength) * 6 / 8) > bytes.length) return null;
  const reader = bitReader(bytes, 3);
  const readChars = (length) => Array.from({length}, () => ICE_CHARS[reader.take(6)]).join("");
  const ufrag = readChars(ufragLength);
  const pwd = readChars(pwdLength);
  let offset = reader.end();
  const fingerprint = bytes.slice(offset, offset + FINGERPRINT_BYTES);
  offset += FINGERPRINT_BYTES;
  const candidates = [];
  for (const kindNumber of kinds) {
    if (kindNumber === 0) continue;
    const kind = CANDIDATE_KINDS[kindNumber - 1];
    const size = ADDRESS_BYTES[kind];
    if (offset + size + 2 > bytes.length) return null;
    const address = addressText(Array.from(bytes.slice(offset, offset + size)), kind);
    const port = (bytes[offset + size] << 8) | bytes[offset + size + 1];
    if (port === 0) return null;
    candidates.push({kind, address, port});
    offset += size + 2;
  }
  if (offset !== bytes.length || fingerprint.length !== FINGERPRINT_BYTES) return null;
  return {setup, ufrag, pwd, fingerprint, candidates};
}

export function bytesToDigits(bytes) {
  let digits = "";
  for (let start = 0; start < bytes.length; start += CHUNK_BYTES) {
    const chunk = bytes.slice(start, start + CHUNK_BYTES);
    let value = 0n;
    for (const byte of chunk) value = (value << 8n) | BigInt(byte);
    const width = chunk.length === CHUNK_BYTES ? CHUNK_DIGITS : TAIL_DIGITS[chunk.length];
    digits += value.toString().padStart(width, "0");
  }
  return digits;
}

// The bytes that `digits` stand for, or null when they are not such digits.
export function digitsToBytes(digits) {
  if (!/^[0-9]*$/.test(digits)) return null;
  const tailDigits = digits.length % CHUNK_DIGITS;
  const tailBytes = TAIL_DIGITS.indexOf(tailDigits);
  if (tailBytes < 0) return null;
  const bytes = [];
  for (let start = 0; start < digits.length; start += CHUNK_DIGITS) {
    const text = digits.slice(start, start + CHUNK_DIGITS);
    const size = text.length === CHUNK_DIGITS ? CHUNK_BYTES : tailBytes;
    let value = BigInt(text);
    if (value >> BigInt(8 * size) !== 0n) return null;
    const chunk = [];
    for (let i = 0; i < size; i += 1, value >>= 8n) chunk.unshift(Number(value & 0xffn));
    bytes.push(...chunk);
  }
  return Uint8Array.from(bytes);
}

// CRC-8 (polynomial 0x07): catches every mistyped letter (a change of at
// most eight bits in a row) and all but one in 256 of other slips.
function checkByte(bytes) {
  let crc = 0;
  for (const byte of bytes) {
    crc ^= byte;
    for (let bit = 0; bit < 8; bit += 1) crc = crc & 0x80 ? ((crc << 1) ^ 0x07) & 0xff : (crc << 1) & 0xff;
  }
  return crc;
}

export function bytesToWords(bytes) {
  const reader = bitReader([...bytes, checkByte(bytes)], 0);
  const letterCount = Math.ceil((bytes.length + 1) * 8 / 5);
  let letters = "";
  for (let i = 0; i < letterCount; i += 1) letters += WORD_ALPHABET[reader.take(5)];  // past the end reads 0
  const groups = [];
  for (let start = 0; start < letters.length; start += WORD_LENGTH) groups.push(letters.slice(start, start + WORD_LENGTH));
  return groups.join(" ");
}

// The bytes of words as typed (any case, spaces and dashes anywhere, O for
// 0, I and L for 1), or null when they do not check.
export function wordsToBytes(typed) {
  const letters = typed.toLowerCase().replace(/[\s-]+/g, "").replace(/o/g, "0").replace(/[il]/g, "1");
  if (!letters || !/^[0-9a-hjkmnp-tv-z]+$/.test(letters)) return null;
  const bits = bitWriter();
  for (const letter of letters) bits.push(WORD_ALPHABET.indexOf(letter), 5);
  const byteCount = Math.floor(letters.length * 5 / 8);
  const all = bits.bytes().slice(0, byteCount);
  if (all.length < 2) return null;
  const bytes = all.slice(0, -1);
  return checkByte(bytes) === all[all.length - 1] ? Uint8Array.from(bytes) : null;
}
