// Which QR code library the pairing should bundle: each candidate decoder
// reads webcam frames of a phone showing the pairing's codes, and each
// candidate encoder makes the offer's code of mixed segments.
//
//   node bench/qr_libraries.mjs CANDIDATES    (or QR_CANDIDATES=... node bench/qr_libraries.mjs)
//
// CANDIDATES is a folder in which the candidates were installed with npm,
// outside this repository:
//   npm install jsqr qr-scanner barcode-detector lean-qr nayuki-qr-code-generator qrcode-generator esbuild
// Prints markdown tables: the frames each decoder reads, its time per
// frame, and each library's size bundled, minified and gzipped.
import {readFileSync, mkdtempSync, writeFileSync, rmSync} from "node:fs";
import {createRequire} from "node:module";
import {join, resolve} from "node:path";
import {tmpdir} from "node:os";
import {pathToFileURL} from "node:url";
import {gzipSync} from "node:zlib";
import {runInNewContext} from "node:vm";
import {cameraFrame} from "../tests/web-qr/camera_frame.mjs";

const candidates = resolve(process.argv[2] || process.env.QR_CANDIDATES || "");
if (!process.argv[2] && !process.env.QR_CANDIDATES) {
  console.error("usage: node bench/qr_libraries.mjs CANDIDATES_FOLDER");
  process.exit(2);
}
const modules = join(candidates, "node_modules");
const requireCandidate = createRequire(join(modules, "index.js"));
const importCandidate = (name) => import(pathToFileURL(requireCandidate.resolve(name)).href);

// The pairing's two codes: the offer's URL (its folder in bytes, the
// offer's digits in numeric mode) and the answer's digits alone.
const OFFER_PREFIX = "http://192.168.1.20:8000/talkbell/speaker.html#";
const digitsOf = (count, seed) => Array.from({length: count}, (_, i) => String((i * 7 + seed * 13 + (i * i) % 11) % 10)).join("");
const OFFER_DIGITS = digitsOf(152, 3);
const ANSWER_DIGITS = digitsOf(136, 5);
const CODES = [
  {name: "answer", prefix: "", digits: ANSWER_DIGITS},
  {name: "offer", prefix: OFFER_PREFIX, digits: OFFER_DIGITS},
];

// The frames: a phone 20 to 60 cm from a laptop's webcam.
const FRAME_SIZES = [[1280, 720], [640, 480]];
const MODULE_PIXELS = [1.5, 2, 3, 4, 6, 8];
const TILTS = [0, 6, 12];          // degrees, both in the frame's plane and away from the camera
const BLURS = [0, 1, 2, 3];        // Gaussian sigma, pixels
const CONTRASTS = [1, 0.5, 0.3];
const NOISE = 3;

// ---- the encoders: each makes a level-M code of a byte and a numeric segment.
async function encoders() {
  const lean = await importCandidate("lean-qr");
  const nayuki = (await importCandidate("nayuki-qr-code-generator")).default;
  const qrcodeGenerator = requireCandidate("qrcode-generator");
  const bytes = (text) => Array.from(new TextEncoder().encode(text));
  return [
    {name: "lean-qr", version: versionOf("lean-qr"), entry: `import {generate, mode, correction} from "lean-qr";
       export const make = (p, d) => generate(mode.multi(mode.bytes([...p].map((c) => c.charCodeAt(0))), mode.numeric(d)),
         {minCorrectionLevel: correction.M, maxCorrectionLevel: correction.M});`,
     make(prefix, digits) {
       const parts = prefix ? [lean.mode.bytes(bytes(prefix)), lean.mode.numeric(digits)] : [lean.mode.numeric(digits)];
       const code = lean.generate(lean.mode.multi(...parts),
         {minCorrectionLevel: lean.correction.M, maxCorrectionLevel: lean.correction.M});
       return {size: code.size, get: (x, y) => code.get(x, y)};
     }},
    {name: "nayuki-qr-code-generator", version: versionOf("nayuki-qr-code-generator"),
     entry: `import q from "nayuki-qr-code-generator";
       export const make = (p, d) => q.QrCode.encodeSegments([q.QrSegment.makeBytes([...p].map((c) => c.charCodeAt(0))),
         q.QrSegment.makeNumeric(d)], q.QrCode.Ecc.MEDIUM, 1, 40, -1, false);`,
     make(prefix, digits) {
       const segments = prefix ? [nayuki.QrSegment.makeBytes(bytes(prefix))] : [];
       segments.push(nayuki.QrSegment.makeNumeric(digits));
       const code = nayuki.QrCode.encodeSegments(segments, nayuki.QrCode.Ecc.MEDIUM, 1, 40, -1, false);
       return {size: code.size, get: (x, y) => code.getModule(x, y)};
     }},
    {name: "qrcode-generator", version: versionOf("qrcode-generator"),
     entry: `import qrcode from "qrcode-generator";
       export const make = (p, d) => { const c = qrcode(0, "M"); c.addData(p, "Byte"); c.addData(d, "Numeric"); c.make(); return c; };`,
     make(prefix, digits) {
       const code = qrcodeGenerator(0, "M");
       if (prefix) code.addData(prefix, "Byte");
       code.addData(digits, "Numeric");
       code.make();
       const size = code.getModuleCount();
       return {size, get: (x, y) => code.isDark(y, x)};
     }},
  ];
}

// ---- the decoders, each called as the page would call it.
class ImageDataStandIn {
  constructor(data, width, height) { this.data = data; this.width = width; this.height = height; }
}
class RectStandIn {
  constructor(x, y, width, height) { Object.assign(this, {x, y, width, height}); }
}

// qr-scanner reads the middle two thirds of the video's shorter side,
// scaled down to 400 by 400 pixels, in its worker: the same here.
const QR_SCANNER_REGION = 400;
function qrScannerRegion(image) {
  const side = Math.round(Math.min(image.width, image.height) * 2 / 3);
  const left = Math.round((image.width - side) / 2), top = Math.round((image.height - side) / 2);
  const scale = side / QR_SCANNER_REGION;
  const data = new Uint8ClampedArray(QR_SCANNER_REGION * QR_SCANNER_REGION * 4);
  for (let y = 0; y < QR_SCANNER_REGION; y++) {
    for (let x = 0; x < QR_SCANNER_REGION; x++) {
      // A box filter over the source pixels each target pixel covers, as a
      // canvas's drawImage smooths a scaled video.
      const x0 = left + Math.floor(x * scale), x1 = Math.max(x0 + 1, left + Math.floor((x + 1) * scale));
      const y0 = top + Math.floor(y * scale), y1 = Math.max(y0 + 1, top + Math.floor((y + 1) * scale));
      let sum = 0, count = 0;
      for (let sy = y0; sy < y1; sy++) for (let sx = x0; sx < x1; sx++) { sum += image.data[(sy * image.width + sx) * 4]; count++; }
      const i = (y * QR_SCANNER_REGION + x) * 4;
      data[i] = data[i + 1] = data[i + 2] = sum / count;
      data[i + 3] = 255;
    }
  }
  return {data, width: QR_SCANNER_REGION, height: QR_SCANNER_REGION};
}

async function decoders() {
  const jsQR = (await importCandidate("jsqr")).default;
  // qr-scanner's worker is a script in a string; it runs here as a
  // function's body (not in a context of its own, whose globals are slow
  // to reach) whose `self` takes its messages.
  const workerModule = readFileSync(join(modules, "qr-scanner", "qr-scanner-worker.min.js"), "utf8");
  const workerLiteral = workerModule.slice(workerModule.indexOf("[`") + 1, workerModule.lastIndexOf("`]") + 1);
  const workerScript = runInNewContext(workerLiteral);
  let workerAnswer = null;
  const worker = {postMessage: (message) => { workerAnswer = message; }};
  new Function("self", workerScript)(worker);
  globalThis.ImageData ??= ImageDataStandIn;
  globalThis.DOMRectReadOnly ??= RectStandIn;
  const detector = await importCandidate("barcode-detector/ponyfill");
  await detector.prepareZXingModule({
    overrides: {wasmBinary: readFileSync(join(modules, "zxing-wasm", "dist", "reader", "zxing_reader.wasm"))},
    fireImmediately: true,
  });
  const barcodeDetector = new detector.BarcodeDetector({formats: ["qr_code"]});
  // The reader that barcode-detector wraps, called without the DOM's types.
  const zxing = await importCandidate("zxing-wasm/reader");
  await zxing.prepareZXingModule({
    overrides: {wasmBinary: readFileSync(join(modules, "zxing-wasm", "dist", "reader", "zxing_reader.wasm"))},
    fireImmediately: true,
  });
  return [
    {name: "jsqr", version: versionOf("jsqr"),
     read: async (image) => jsQR(image.data, image.width, image.height, {inversionAttempts: "dontInvert"})?.data ?? null},
    {name: "qr-scanner", version: versionOf("qr-scanner"),
     read: async (image) => {
       workerAnswer = null;
       worker.onmessage({data: {id: 1, type: "decode", data: qrScannerRegion(image)}});
       return workerAnswer?.data ?? null;
     }},
    {name: "barcode-detector", version: versionOf("barcode-detector"),
     read: async (image) => {
       const found = await barcodeDetector.detect(new ImageData(image.data, image.width, image.height));
       return found.length ? found[0].rawValue : null;
     }},
    {name: "zxing-wasm/reader", version: versionOf("zxing-wasm"),
     read: async (image) => {
       const found = await zxing.readBarcodes(image, {formats: ["QRCode"], tryHarder: true, maxNumberOfSymbols: 1});
       return found.find((f) => f.isValid)?.text ?? null;
     }},
  ];
}

function versionOf(name) {
  return JSON.parse(readFileSync(join(modules, name, "package.json"), "utf8")).version;
}

// ---- sizes: each library bundled alone as the page would, minified, gzipped.
async function bundledSize(entryText) {
  const esbuild = requireCandidate("esbuild");
  const folder = mkdtempSync(join(tmpdir(), "qr-size-"));
  try {
    const entry = join(folder, "entry.mjs");
    writeFileSync(entry, entryText);
    const result = await esbuild.build({entryPoints: [entry], bundle: true, format: "esm", minify: true, write: false,
                                        platform: "browser", nodePaths: [modules], logLevel: "silent",
                                        external: ["node:*", "module", "fs", "path", "url", "crypto", "worker_threads"]});
    const bytes = result.outputFiles[0].contents;
    return {minified: bytes.length, gzipped: gzipSync(bytes, {level: 9}).length};
  } finally {
    rmSync(folder, {recursive: true, force: true});
  }
}
const gzippedFile = (path) => gzipSync(readFileSync(path), {level: 9}).length;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor(sorted.length / 2)] : NaN;
};
const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))] : NaN;
};
const kib = (bytes) => (bytes / 1024).toFixed(1);

async function main() {
  const started = Date.now();
  const encoderList = await encoders();
  const decoderList = await decoders();
  const reference = encoderList.find((e) => e.name === "nayuki-qr-code-generator");

  // Each encoder's codes, read back from a clean frame by every decoder.
  console.log("## Encoders: the offer's URL and the answer's digits at level M\n");
  console.log("| Encoder | Version | Answer: version, modules a side | Offer: version, modules a side | Read back clean by |");
  console.log("|---|---|---|---|---|");
  for (const encoder of encoderList) {
    const shapes = [];
    const readers = new Set(decoderList.map((d) => d.name));
    for (const code of CODES) {
      const made = encoder.make(code.prefix, code.digits);
      shapes.push(`${(made.size - 17) / 4}, ${made.size}`);
      const frame = cameraFrame(made, {width: 640, height: 480, modulePixels: 6, noise: 0});
      for (const decoder of decoderList) {
        if (await decoder.read(frame) !== code.prefix + code.digits) readers.delete(decoder.name);
      }
    }
    console.log(`| ${encoder.name} | ${encoder.version} | ${shapes[0]} | ${shapes[1]} | ${[...readers].join(", ") || "none"} |`);
  }

  // Every frame, read by every decoder.
  const results = [];  // {code, width, modulePixels, tilt, blur, contrast, decoder, read, ms}
  for (const code of CODES) {
    const matrix = reference.make(code.prefix, code.digits);
    const expected = code.prefix + code.digits;
    for (const [width, height] of FRAME_SIZES) {
      for (const modulePixels of MODULE_PIXELS) {
        // A code larger than the frame is a phone held too close: not a frame.
        if ((matrix.size + 8) * modulePixels * 1.1 > height) continue;
        for (const tilt of TILTS) {
          for (const blur of BLURS) {
            for (const contrast of CONTRASTS) {
              const seed = results.length + 1;
              const frame = cameraFrame(matrix, {width, height, modulePixels, turn: tilt, tilt, blur, contrast,
                                                 noise: NOISE, seed, offsetX: width / 40, offsetY: -height / 50});
              for (const decoder of decoderList) {
                const start = process.hrtime.bigint();
                const text = await decoder.read(frame);
                const ms = Number(process.hrtime.bigint() - start) / 1e6;
                results.push({code: code.name, width, modulePixels, tilt, blur, contrast, decoder: decoder.name,
                              read: text === expected, wrong: text !== null && text !== expected, ms});
              }
            }
          }
        }
      }
    }
  }

  const names = decoderList.map((d) => d.name);
  const rate = (rows) => rows.length ? `${rows.filter((r) => r.read).length}/${rows.length}` : "-";
  const section = (title, keyOf, keys) => {
    console.log(`\n## ${title}\n`);
    console.log(`| ${["Frames", ...names].join(" | ")} |`);
    console.log(`|${" --- |".repeat(names.length + 1)}`);
    for (const key of keys) {
      const row = names.map((name) => rate(results.filter((r) => r.decoder === name && keyOf(r) === key)));
      console.log(`| ${[key, ...row].join(" | ")} |`);
    }
  };
  const frameName = (r) => `${r.code}, ${r.width === 1280 ? "1280x720" : "640x480"}`;
  section("Frames read, by code and frame size", frameName,
          CODES.flatMap((c) => FRAME_SIZES.map(([w]) => frameName({code: c.name, width: w}))));
  section("Frames read, by module size (pixels)", (r) => `${r.code}, ${r.modulePixels} px`,
          CODES.flatMap((c) => MODULE_PIXELS.map((m) => `${c.name}, ${m} px`)));
  section("Frames read, by tilt (turn and tilt, degrees)", (r) => `${r.tilt}°`, TILTS.map((t) => `${t}°`));
  section("Frames read, by blur (sigma, pixels)", (r) => `${r.blur} px`, BLURS.map((b) => `${b} px`));
  section("Frames read, by contrast", (r) => `${r.contrast * 100}%`, CONTRASTS.map((c) => `${c * 100}%`));
  // The hard frames: a small code, or a blurred or faint one, or tilted most.
  const hard = (r) => r.modulePixels <= 2 || r.blur >= 2 || r.contrast <= 0.3 || r.tilt >= 12;
  section("Hard frames read (modules of 2 px or less, blur of 2 px or more, 30% contrast, or 12°)",
          (r) => hard(r) ? `hard, ${r.width === 1280 ? "1280x720" : "640x480"}` : "other",
          ["hard, 1280x720", "hard, 640x480"]);

  const wrong = results.filter((r) => r.wrong);
  console.log(`\nWrong texts returned: ${wrong.length ? wrong.map((r) => `${r.decoder} ${frameName(r)}`).join("; ") : "none"}`);

  console.log("\n## Time per frame and size\n");
  console.log("| Library | Version | Median ms a frame, 1280x720 (read / not read / 90th percentile) | 640x480 | Bundled, minified KiB | gzipped KiB |");
  console.log("|---|---|---|---|---|---|");
  const decoderEntries = {
    "jsqr": `import jsQR from "jsqr"; export const read = jsQR;`,
    "qr-scanner": null,
    "barcode-detector": `export {BarcodeDetector} from "barcode-detector/ponyfill";`,
    "zxing-wasm/reader": `export {readBarcodes, prepareZXingModule} from "zxing-wasm/reader";`,
  };
  for (const decoder of decoderList) {
    const at = (width, read) => results.filter((r) => r.decoder === decoder.name && r.width === width &&
                                                      (read === undefined || r.read === read)).map((r) => r.ms);
    let size;
    if (decoderEntries[decoder.name]) {
      const bundle = await bundledSize(decoderEntries[decoder.name]);
      size = [kib(bundle.minified), kib(bundle.gzipped)];
      if (decoder.name.includes("-detector") || decoder.name.startsWith("zxing")) {
        const wasm = join(modules, "zxing-wasm", "dist", "reader", "zxing_reader.wasm");
        size = [`${size[0]} + ${kib(readFileSync(wasm).length)} wasm`, `${size[1]} + ${kib(gzippedFile(wasm))} wasm`];
      }
    } else {
      // qr-scanner ships minified: its module and its worker's module.
      const files = ["qr-scanner.min.js", "qr-scanner-worker.min.js"].map((f) => join(modules, "qr-scanner", f));
      size = [kib(files.reduce((s, f) => s + readFileSync(f).length, 0)), kib(files.reduce((s, f) => s + gzippedFile(f), 0))];
    }
    const figures = (width) => `${median(at(width)).toFixed(1)} (${median(at(width, true)).toFixed(1)} / ` +
                               `${median(at(width, false)).toFixed(1)} / ${quantile(at(width), 0.9).toFixed(1)})`;
    console.log(`| ${decoder.name} | ${decoder.version} | ${figures(1280)} | ${figures(640)} | ${size[0]} | ${size[1]} |`);
  }
  for (const encoder of encoderList) {
    const bundle = await bundledSize(encoder.entry);
    console.log(`| ${encoder.name} | ${encoder.version} | - | - | ${kib(bundle.minified)} | ${kib(bundle.gzipped)} |`);
  }
  console.log(`\n${results.length / decoderList.length} frames, each read once by each decoder; node ${process.version}; ` +
              `${((Date.now() - started) / 1000).toFixed(0)} s in all.`);
}

await main();
