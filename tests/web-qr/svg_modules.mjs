// What a test in node needs of the DOM to call drawQrCode, and the modules
// read back from the SVG element it makes, as a code {size, get(x, y)}
// that camera_frame.mjs draws: the same modules a browser would paint.

// A document that makes elements holding their attributes and children.
export function standInDocument() {
  const makeElement = (namespaceURI, localName) => ({
    namespaceURI, localName, attributes: new Map(), children: [],
    setAttribute(name, value) { this.attributes.set(name, String(value)); },
    getAttribute(name) { return this.attributes.has(name) ? this.attributes.get(name) : null; },
    appendChild(child) { this.children.push(child); return child; },
  });
  return {createElementNS: makeElement};
}

// Every element of the tree, depth first.
function* elementsOf(element) {
  yield element;
  for (const child of element.children) yield* elementsOf(child);
}

const isBlack = (fill) => /^(#000|#000000|black)$/i.test(fill ?? "");
const isWhite = (fill) => /^(#fff|#ffffff|white)$/i.test(fill ?? "");

// The dark modules of the SVG, whole code with its quiet zone, from its
// black rects and paths. A path is read as the drawing commands a grid of
// modules needs: moves, and lines along the axes, absolute or relative,
// each subpath filled as the rectangle it draws.
export function modulesOfSvg(svg) {
  const [, , width, height] = (svg.getAttribute("viewBox") ?? "").split(/[\s,]+/).map(Number);
  if (!(width > 0) || width !== height) throw new Error(`not a square viewBox: ${svg.getAttribute("viewBox")}`);
  const dark = new Uint8Array(width * height);
  const fill = (x0, y0, x1, y1) => {
    for (let y = Math.min(y0, y1); y < Math.max(y0, y1); y++) {
      for (let x = Math.min(x0, x1); x < Math.max(x0, x1); x++) {
        if (x < 0 || y < 0 || x >= width || y >= height) throw new Error(`a module outside the code at ${x},${y}`);
        dark[y * width + x] = 1;
      }
    }
  };
  for (const element of elementsOf(svg)) {
    const colour = element.getAttribute("fill");
    if (element.localName === "rect" && isBlack(colour)) {
      const [x, y, w, h] = ["x", "y", "width", "height"].map((name) => Number(element.getAttribute(name) ?? 0));
      fill(x, y, x + w, y + h);
    } else if (element.localName === "path" && isBlack(colour)) {
      const commands = element.getAttribute("d").match(/[MmHhVvLlZz][^MmHhVvLlZz]*/g) ?? [];
      let x = 0, y = 0, box = null;
      const reach = () => { box = box ? [Math.min(box[0], x), Math.min(box[1], y), Math.max(box[2], x), Math.max(box[3], y)] : [x, y, x, y]; };
      for (const command of commands) {
        const numbers = command.slice(1).trim().split(/[\s,]+/).filter(Boolean).map(Number);
        switch (command[0]) {
          case "M": if (box) fill(...box); [x, y] = numbers; box = null; reach(); break;
          case "m": if (box) fill(...box); x += numbers[0]; y += numbers[1]; box = null; reach(); break;
          case "H": x = numbers[0]; reach(); break;
          case "h": x += numbers[0]; reach(); break;
          case "V": y = numbers[0]; reach(); break;
          case "v": y += numbers[0]; reach(); break;
          case "L": [x, y] = numbers; reach(); break;
          case "l": x += numbers[0]; y += numbers[1]; reach(); break;
          case "Z": case "z": if (box) fill(...box); box = null; break;
        }
      }
      if (box) fill(...box);
    } else if (element !== svg && colour !== null && !isWhite(colour)) {
      throw new Error(`a ${element.localName} filled ${colour}: neither a module nor the background`);
    }
  }
  return {size: width, get: (x, y) => x >= 0 && y >= 0 && x < width && y < height && dark[y * width + x] === 1};
}
