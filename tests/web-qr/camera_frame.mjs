// A laptop webcam's grey frame of a phone held up to it, its screen showing
// a QR code: the code's modules drawn through the camera's projection (a
// turn in the frame's plane and the phone's tilt away from the camera),
// blurred as an out-of-focus lens blurs, at the contrast a glossy screen
// gives under room light, with the sensor's noise. Pure JavaScript, so a
// benchmark and a test make the same frames in node without a canvas.
//
// A code is {size, get(x, y)}: its modules, without the quiet zone.

// The webcam's focal length in pixels: a 1280-pixel frame across a view of
// about 65 degrees.
const FOCAL_PIXELS = 1000;
// What the camera sees, 0 to 255, at full contrast: the screen's white and
// black, the phone's frame around the screen, the room behind it.
const SCREEN_WHITE = 235;
const SCREEN_BLACK = 25;
const PHONE_FRAME = 35;
const ROOM_DARK = 90;
const ROOM_LIGHT = 150;
// The phone's screen beyond the code's own quiet zone, in modules: a phone
// shows the code full width on a screen taller than wide.
const SCREEN_MARGIN = 6;
const SCREEN_TALLER = 0.4;
const PHONE_BEZEL = 2;
// Samples a pixel side: the frame's edges are averaged as a lens does.
const SAMPLES = 3;

// A small seeded generator: the same frame each run.
function randomNumbers(seed) {
  let state = seed >>> 0 || 1;
  return () => {
    state ^= state << 13; state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5; state >>>= 0;
    return state / 4294967296;
  };
}

// What is at (u, v), in modules from the code's top left corner: a white
// or black part of the screen, or the grey level of the phone's frame (or
// -1 for the room behind it).
const WHITE = -2, BLACK = -3;
function sceneAt(code, u, v) {
  const size = code.size;
  const tallMargin = SCREEN_MARGIN + size * SCREEN_TALLER;
  if (u >= 0 && v >= 0 && u < size && v < size) {
    return code.get(Math.floor(u), Math.floor(v)) ? BLACK : WHITE;
  }
  const onScreen = u >= -SCREEN_MARGIN && u < size + SCREEN_MARGIN && v >= -tallMargin && v < size + tallMargin;
  if (onScreen) return WHITE;
  const onPhone = u >= -SCREEN_MARGIN - PHONE_BEZEL && u < size + SCREEN_MARGIN + PHONE_BEZEL &&
                  v >= -tallMargin - PHONE_BEZEL && v < size + tallMargin + PHONE_BEZEL;
  return onPhone ? PHONE_FRAME : -1;
}

// The frame's geometry, apart from its contrast: for each pixel the share
// of its samples on the screen's white and on its black, and the sum of
// the rest. Blur and contrast are linear, so each of a geometry's frames
// is made from these without projecting the scene again; the last one is
// kept, since a table of frames runs through the looks of one geometry.
let lastGeometry = {key: null, code: null, layers: null};
function projectedLayers(code, geometry) {
  const key = JSON.stringify(geometry);
  if (lastGeometry.code === code && lastGeometry.key === key) return lastGeometry.layers;
  const {width, height, modulePixels, turn, tilt, offsetX, offsetY} = geometry;
  const cosTurn = Math.cos(turn * Math.PI / 180), sinTurn = Math.sin(turn * Math.PI / 180);
  const cosTilt = Math.cos(tilt * Math.PI / 180), sinTilt = Math.sin(tilt * Math.PI / 180);
  const centreX = width / 2 + offsetX, centreY = height / 2 + offsetY;
  const half = code.size / 2;
  // Back through the turn, then through the projection of a plane tilted
  // about its upright axis, into modules of the code.
  const toCode = (x, y) => {
    const dx = x - centreX, dy = y - centreY;
    const px = dx * cosTurn + dy * sinTurn, py = -dx * sinTurn + dy * cosTurn;
    const planeX = px * FOCAL_PIXELS / (FOCAL_PIXELS * cosTilt - px * sinTilt);
    const planeY = py * (FOCAL_PIXELS + planeX * sinTilt) / FOCAL_PIXELS;
    return [planeX / modulePixels + half, planeY / modulePixels + half];
  };
  const room = (x, y) => ROOM_DARK + (ROOM_LIGHT - ROOM_DARK) * (y / height) * (0.6 + 0.4 * (x / width));
  const white = new Float32Array(width * height), black = new Float32Array(width * height);
  const other = new Float32Array(width * height);
  const reach = SCREEN_MARGIN + PHONE_BEZEL + code.size * SCREEN_TALLER + 1;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = y * width + x;
      const [u, v] = toCode(x + 0.5, y + 0.5);
      // Far from the phone a pixel is the room's alone: one sample will do.
      if (u < -reach || v < -reach || u > code.size + reach || v > code.size + reach) {
        other[i] = room(x, y);
        continue;
      }
      for (let sy = 0; sy < SAMPLES; sy++) {
        for (let sx = 0; sx < SAMPLES; sx++) {
          const [su, sv] = toCode(x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES);
          const what = sceneAt(code, su, sv);
          if (what === WHITE) white[i]++;
          else if (what === BLACK) black[i]++;
          else other[i] += what >= 0 ? what : room(x, y);
        }
      }
      white[i] /= SAMPLES * SAMPLES;
      black[i] /= SAMPLES * SAMPLES;
      other[i] /= SAMPLES * SAMPLES;
    }
  }
  lastGeometry = {key, code, layers: {white, black, other}};
  return lastGeometry.layers;
}

// A separable Gaussian of standard deviation `sigma` pixels, in place.
function blurGrey(grey, width, height, sigma) {
  if (sigma <= 0) return;
  const reach = Math.ceil(sigma * 3);
  const kernel = [];
  let sum = 0;
  for (let i = -reach; i <= reach; i++) {
    const weight = Math.exp(-(i * i) / (2 * sigma * sigma));
    kernel.push(weight);
    sum += weight;
  }
  for (let i = 0; i < kernel.length; i++) kernel[i] /= sum;
  // Each line is copied with its end pixels repeated past its ends, so the
  // kernel never looks outside it.
  const padded = new Float32Array(Math.max(width, height) + 2 * reach);
  const pass = (count, length, along, across) => {
    for (let n = 0; n < count; n++) {
      const start = n * across;
      for (let i = 0; i < padded.length; i++) {
        const j = Math.min(length - 1, Math.max(0, i - reach));
        padded[i] = grey[start + j * along];
      }
      for (let i = 0; i < length; i++) {
        let value = 0;
        for (let k = 0; k < kernel.length; k++) value += padded[i + k] * kernel[k];
        grey[start + i * along] = value;
      }
    }
  };
  pass(height, width, 1, width);
  pass(width, height, width, 1);
}

// The frame as ImageData-like RGBA. Options: width, height, modulePixels
// (a module's side facing the camera), turn and tilt (degrees: in the
// frame's plane, and the phone's turn about its upright axis), blur (the
// Gaussian's sigma, pixels), contrast (1 is the screen's full range),
// noise (the sensor's standard deviation, grey levels), seed, and
// offsetX/offsetY (the code's centre from the frame's, pixels).
export function cameraFrame(code, options) {
  const {width, height, modulePixels, turn = 0, tilt = 0, blur = 0, contrast = 1, noise = 2,
         seed = 1, offsetX = 0, offsetY = 0} = options;
  const middle = (SCREEN_WHITE + SCREEN_BLACK) / 2;
  const white = middle + (SCREEN_WHITE - middle) * contrast;
  const black = middle + (SCREEN_BLACK - middle) * contrast;
  const layers = projectedLayers(code, {width, height, modulePixels, turn, tilt, offsetX, offsetY});
  const grey = new Float32Array(width * height);
  for (let i = 0; i < grey.length; i++) {
    grey[i] = layers.white[i] * white + layers.black[i] * black + layers.other[i];
  }
  blurGrey(grey, width, height, blur);
  const random = randomNumbers(seed);
  const data = new Uint8ClampedArray(width * height * 4);
  for (let i = 0; i < width * height; i++) {
    // The sum of three uniform numbers, near enough a Gaussian for a sensor.
    const shake = (random() + random() + random() - 1.5) * 2 * noise;
    const value = grey[i] + shake;
    data[i * 4] = data[i * 4 + 1] = data[i * 4 + 2] = value;
    data[i * 4 + 3] = 255;
  }
  return {data, width, height};
}
