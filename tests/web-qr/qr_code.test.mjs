// The page's QR code module, qr.js of the built page (TALKBELL_WEB_PAGE
// names its index.html): the codes it draws carry the pairing's texts byte
// for byte, and its reader reads webcam frames of a phone showing them.
//   TALKBELL_WEB_PAGE=build-web/index.html node tests/web-qr/qr_code.test.mjs
import {describe, test} from "node:test";
import assert from "node:assert/strict";
import {copyFileSync, existsSync, mkdtempSync, readdirSync, rmSync} from "node:fs";
import {tmpdir} from "node:os";
import {dirname, join, resolve} from "node:path";
import {pathToFileURL} from "node:url";
import {cameraFrame} from "./camera_frame.mjs";
import {modulesOfSvg, standInDocument} from "./svg_modules.mjs";

const page = process.env.TALKBELL_WEB_PAGE;
const moduleFile = page ? join(dirname(resolve(page)), "qr.js") : null;
if (!moduleFile || !existsSync(moduleFile)) {
  console.log(`SKIPPED: the web page's qr.js is not built (${moduleFile ?? "TALKBELL_WEB_PAGE is not set"})`);
  process.exit(0);
}
// Node takes a .js file for an ES module only where no package.json above
// it says otherwise, as one may around a checkout: the built files are
// read from copies of their own, the module's named .mjs, the WebAssembly
// beside it where the module looks for it.
const copies = mkdtempSync(join(tmpdir(), "talkbell-qr-"));
process.on("exit", () => rmSync(copies, {recursive: true, force: true}));
copyFileSync(moduleFile, join(copies, "qr.mjs"));
for (const name of readdirSync(dirname(moduleFile)).filter((file) => file.endsWith(".wasm"))) {
  copyFileSync(join(dirname(moduleFile), name), join(copies, name));
}
globalThis.document = standInDocument();
const {drawQrCode, qrModules, readQrCode} = await import(pathToFileURL(join(copies, "qr.mjs")).href);

// The pairing's texts: the offer's URL, its folder as bytes and the
// offer's digits, and the answer's digits alone.
const OFFER_PREFIX = "http://192.168.1.20:8000/talkbell/speaker.html#";
const digits = (count, seed) => Array.from({length: count}, (_, i) => String((i * 7 + seed + (i * i) % 13) % 10)).join("");
const OFFER = {prefix: OFFER_PREFIX, digits: digits(152, 1)};
const ANSWER = {prefix: "", digits: digits(136, 4)};
// A code's pixels, each module a square of this many, as a screenshot of
// a page shows it.
const CLEAN_PIXELS = 4;

function clean(code) {
  return cameraFrame(modulesOfSvg(drawQrCode(code.prefix, code.digits)),
                     {width: 480, height: 480, modulePixels: CLEAN_PIXELS, noise: 0});
}

describe("drawQrCode", () => {
  test("draws a square of modules with its quiet zone, in black on white, edges crisp", () => {
    const svg = drawQrCode(OFFER.prefix, OFFER.digits);
    assert.equal(svg.namespaceURI, "http://www.w3.org/2000/svg");
    assert.equal(svg.localName, "svg");
    assert.equal(svg.getAttribute("shape-rendering"), "crispEdges");
    // The page sizes the drawing by qrModules: a module's pixels times it.
    const side = qrModules(OFFER.prefix, OFFER.digits);
    assert.equal(svg.getAttribute("viewBox"), `0 0 ${side} ${side}`);
    const background = svg.children[0];
    assert.deepEqual([background.localName, background.getAttribute("fill"), background.getAttribute("width"),
                      background.getAttribute("height")], ["rect", "#fff", String(side), String(side)]);
    const modules = modulesOfSvg(svg);
    for (let i = 0; i < side; i++) {
      for (const [x, y] of [[i, 0], [i, 3], [0, i], [3, i], [i, side - 1], [side - 4, i]]) {
        assert.equal(modules.get(x, y), false, `a dark module in the quiet zone at ${x},${y}`);
      }
    }
    // The finder pattern's corner, where every code has a dark module.
    assert.equal(modules.get(4, 4), true);
  });

  // A level-M code of a byte then a numeric segment: the digits in numeric
  // mode fit a version smaller than bytes would, and level L or Q would
  // give another size. Modules a side, with the quiet zone of 4 around.
  const sizes = [
    {name: "the answer's 136 digits: version 4", code: ANSWER, modules: 33 + 8},
    {name: "the offer's URL of 48 bytes and 152 digits: version 7", code: OFFER, modules: 45 + 8},
    {name: "a URL alone, in bytes", code: {prefix: OFFER_PREFIX, digits: ""}, modules: 33 + 8},
  ];
  for (const {name, code, modules} of sizes) {
    test(`is level M in the least version for ${name}`, () => {
      assert.equal(qrModules(code.prefix, code.digits), modules);
      assert.equal(modulesOfSvg(drawQrCode(code.prefix, code.digits)).size, modules);
    });
  }

  test("refuses digits that are not digits, which a numeric segment cannot hold", () => {
    for (const wrong of ["12a4", "１２３", "12 34", "-1"]) {
      assert.throws(() => drawQrCode("", wrong), RangeError, wrong);
      assert.throws(() => qrModules("", wrong), RangeError, wrong);
    }
  });
});

describe("readQrCode", () => {
  // What drawQrCode draws, read back exactly.
  const roundTrips = [
    {name: "the offer's URL", code: OFFER},
    {name: "the answer's digits", code: ANSWER},
    {name: "digits with leading zeros", code: {prefix: "", digits: "000" + digits(100, 2) + "0"}},
    {name: "a folder whose name is not ASCII", code: {prefix: "https://example.org/vorträge/speaker.html#", digits: digits(152, 7)}},
  ];
  for (const {name, code} of roundTrips) {
    test(`reads back ${name} byte for byte`, async () => {
      assert.equal(await readQrCode(clean(code)), code.prefix + code.digits);
    });
  }

  test("finds nothing in a frame without a code", async () => {
    const empty = cameraFrame({size: 0, get: () => false}, {width: 640, height: 480, modulePixels: 4, noise: 3});
    assert.equal(await readQrCode(empty), null);
  });

  test("refuses what is not RGBA pixels of the size it says", async () => {
    const frame = clean(ANSWER);
    await assert.rejects(readQrCode({...frame, width: frame.width + 1}), TypeError);
    await assert.rejects(readQrCode({...frame, data: Array.from(frame.data)}), TypeError);
    await assert.rejects(readQrCode(null), TypeError);
  });

  // A laptop's webcam frames of a phone held 20 to 60 cm away: modules of
  // `px` pixels, turned and tilted by `tilt` degrees, blurred by a Gaussian
  // of `blur` pixels, at `contrast` of the screen's range, with a sensor's
  // noise. Each of these the page must read, for the chair to pair by
  // holding up the phone.
  const mustRead = [
    {code: "answer", frame: [1280, 720], px: 8, tilt: 0, blur: 0, contrast: 1},
    {code: "answer", frame: [1280, 720], px: 6, tilt: 12, blur: 1, contrast: 0.5},
    {code: "answer", frame: [1280, 720], px: 4, tilt: 6, blur: 1, contrast: 1},
    {code: "answer", frame: [1280, 720], px: 3, tilt: 0, blur: 0, contrast: 0.5},
    {code: "answer", frame: [1280, 720], px: 8, tilt: 6, blur: 2, contrast: 0.5},
    {code: "answer", frame: [1280, 720], px: 6, tilt: 0, blur: 1, contrast: 0.3},
    {code: "answer", frame: [640, 480], px: 4, tilt: 12, blur: 0, contrast: 1},
    {code: "answer", frame: [640, 480], px: 6, tilt: 6, blur: 1, contrast: 0.5},
    {code: "offer", frame: [1280, 720], px: 8, tilt: 12, blur: 1, contrast: 1},
    {code: "offer", frame: [1280, 720], px: 4, tilt: 6, blur: 0, contrast: 0.5},
    {code: "offer", frame: [640, 480], px: 6, tilt: 0, blur: 1, contrast: 1},
  ];
  // Frames beyond what the page promises: a phone far away, out of focus
  // or faint. They are read for the log, and not asserted either way.
  const mayMiss = [
    {code: "answer", frame: [1280, 720], px: 1.5, tilt: 0, blur: 0, contrast: 1},
    {code: "answer", frame: [1280, 720], px: 2, tilt: 12, blur: 1, contrast: 0.3},
    {code: "offer", frame: [1280, 720], px: 3, tilt: 6, blur: 3, contrast: 0.5},
    {code: "offer", frame: [640, 480], px: 2, tilt: 12, blur: 2, contrast: 0.3},
  ];
  const codes = {answer: ANSWER, offer: OFFER};
  const framesOf = {};
  const frameOf = (row, seed) => {
    const code = codes[row.code];
    framesOf[row.code] ??= modulesOfSvg(drawQrCode(code.prefix, code.digits));
    return cameraFrame(framesOf[row.code], {width: row.frame[0], height: row.frame[1], modulePixels: row.px,
                                            turn: row.tilt, tilt: row.tilt, blur: row.blur, contrast: row.contrast,
                                            noise: 3, seed, offsetX: row.frame[0] / 40, offsetY: -row.frame[1] / 50});
  };
  const describeRow = (row) => `${row.code}, ${row.frame.join("x")}, ${row.px} px modules, ` +
                               `${row.tilt}°, blur ${row.blur} px, ${row.contrast * 100}% contrast`;
  mustRead.forEach((row, index) => {
    test(`reads a webcam frame: ${describeRow(row)}`, async () => {
      const code = codes[row.code];
      assert.equal(await readQrCode(frameOf(row, index + 1)), code.prefix + code.digits);
    });
  });
  test("frames it need not read: read or not, never a wrong text", async (context) => {
    for (const [index, row] of mayMiss.entries()) {
      const code = codes[row.code];
      const text = await readQrCode(frameOf(row, 100 + index));
      context.diagnostic(`${describeRow(row)}: ${text === null ? "not read" : "read"}`);
      if (text !== null) assert.equal(text, code.prefix + code.digits);
    }
  });
});
