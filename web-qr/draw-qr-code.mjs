// The pairing's QR codes, drawn: a text of a byte segment (a URL's start,
// which may be empty) then a numeric one (the digits a peer's description
// is written in), at error correction level M. The numeric segment takes
// 10 bits for 3 digits where bytes would take 24, so an offer's URL fits a
// code a laptop's webcam reads from across a desk.
import {generate, mode, correction} from "lean-qr";

const SVG_NAMESPACE = "http://www.w3.org/2000/svg";
// The white border every reader needs around the code, in modules.
const QUIET_ZONE = 4;
const DIGITS = /^[0-9]*$/;

function encode(prefix, digits) {
  if (typeof prefix !== "string" || typeof digits !== "string") throw new TypeError("a QR code's text is two strings");
  if (!DIGITS.test(digits)) throw new RangeError("a QR code's numeric segment holds digits only");
  const segments = [];
  if (prefix) segments.push(mode.bytes(new TextEncoder().encode(prefix)));
  if (digits) segments.push(mode.numeric(digits));
  return generate(mode.multi(...segments), {minCorrectionLevel: correction.M, maxCorrectionLevel: correction.M});
}

// Modules a side of what drawQrCode draws, its quiet zone included: the
// page sizes the drawing by it, so that a module on the screen is as many
// pixels as it means.
export function qrModules(prefix, digits) {
  return encode(prefix, digits).size + 2 * QUIET_ZONE;
}

// An <svg> whose user unit is one module: a white square with the quiet
// zone, and the dark modules as one path of a rectangle for each run of
// them along a row (one element, however many modules).
export function drawQrCode(prefix, digits) {
  const code = encode(prefix, digits);
  const side = code.size + 2 * QUIET_ZONE;
  const svg = document.createElementNS(SVG_NAMESPACE, "svg");
  svg.setAttribute("viewBox", `0 0 ${side} ${side}`);
  svg.setAttribute("shape-rendering", "crispEdges");
  const background = document.createElementNS(SVG_NAMESPACE, "rect");
  background.setAttribute("width", side);
  background.setAttribute("height", side);
  background.setAttribute("fill", "#fff");
  svg.appendChild(background);
  let runs = "";
  for (let y = 0; y < code.size; y++) {
    for (let x = 0; x < code.size;) {
      if (!code.get(x, y)) { x++; continue; }
      let end = x;
      while (end < code.size && code.get(end, y)) end++;
      runs += `M${x + QUIET_ZONE} ${y + QUIET_ZONE}h${end - x}v1h-${end - x}z`;
      x = end;
    }
  }
  const modules = document.createElementNS(SVG_NAMESPACE, "path");
  modules.setAttribute("d", runs);
  modules.setAttribute("fill", "#000");
  svg.appendChild(modules);
  return svg;
}
