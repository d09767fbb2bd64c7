// Reads a QR code from a camera's frame, with ZXing-C++ built for
// WebAssembly: of the decoders measured on webcam frames of a phone it read
// the most of the small, blurred and faint ones, in a quarter of the time
// of the JavaScript ones (docs/performance.md). The .wasm file lies beside
// this module in the page's folder, so that pairing needs no other site and
// works offline once the service worker has cached the page.
import {prepareZXingModule, readBarcodes} from "zxing-wasm/reader";

const WASM_FILE = "zxing_reader.wasm";

// One module for the page's whole life, instantiated at the first read.
const decoder = {ready: null};

function runsInNode() {
  return typeof process === "object" && typeof process.versions?.node === "string";
}

async function prepare() {
  const wasmUrl = new URL(WASM_FILE, import.meta.url);
  // Node (a test reading screenshots) has no fetch of file URLs: the file
  // is read and handed over.
  const overrides = runsInNode()
    ? {wasmBinary: await (await import("node:fs/promises")).readFile(wasmUrl)}
    : {locateFile: (name) => new URL(name, import.meta.url).href};
  return prepareZXingModule({overrides, fireImmediately: true});
}

// The text of the first QR code found in `image` ({data: RGBA bytes,
// width, height}, as a canvas's getImageData gives), or null.
export async function readQrCode(image) {
  const {data, width, height} = image ?? {};
  if (!(data instanceof Uint8ClampedArray) || !Number.isInteger(width) || !Number.isInteger(height) ||
      width <= 0 || height <= 0 || data.length !== width * height * 4) {
    throw new TypeError("readQrCode takes {data: Uint8ClampedArray of RGBA, width, height}");
  }
  decoder.ready ??= prepare().catch((error) => { decoder.ready = null; throw error; });
  await decoder.ready;
  const found = await readBarcodes({data, width, height}, {formats: ["QRCode"], tryHarder: true, maxNumberOfSymbols: 1});
  return found.find((symbol) => symbol.isValid)?.text ?? null;
}
