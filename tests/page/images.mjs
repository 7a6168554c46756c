// Test images for the page tests, written as 24-bit BMP files (which outcrop reads like any other).
import fs from 'node:fs';

// An image is { width, height, gray(x, y) → 0..255 }; the file holds that gray in all three channels.
export function writeBmp(file, { width, height, gray }) {
  const rowSize = Math.ceil((width * 3) / 4) * 4;
  const size = 54 + rowSize * height;
  const b = Buffer.alloc(size);
  b.write('BM', 0, 'latin1');
  b.writeUInt32LE(size, 2);
  b.writeUInt32LE(54, 10);
  b.writeUInt32LE(40, 14);
  b.writeInt32LE(width, 18);
  b.writeInt32LE(height, 22);
  b.writeUInt16LE(1, 26);
  b.writeUInt16LE(24, 28);
  b.writeUInt32LE(rowSize * height, 34);
  b.writeInt32LE(2835, 38);
  b.writeInt32LE(2835, 42);
  for (let row = 0; row < height; row++) {
    const y = height - 1 - row; // rows are stored bottom-up
    for (let x = 0; x < width; x++) {
      const v = gray(x, y);
      const at = 54 + row * rowSize + x * 3;
      b[at] = v;
      b[at + 1] = v;
      b[at + 2] = v;
    }
  }
  fs.writeFileSync(file, b);
}

const inside = (x, y, x0, y0, w, h) => x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;

// 320×240, dark ground: a gray (110) 160×140 rectangle holding a bright (230) 80×60 one, and a
// bright 40×40 square beside it. Threshold 127 gives two contours (80×60, 40×40); threshold 60
// merges the rectangles into one 160×140 contour.
export function shapes() {
  return {
    width: 320,
    height: 240,
    gray: (x, y) => {
      if (inside(x, y, 80, 80, 80, 60) || inside(x, y, 240, 60, 40, 40)) return 230;
      if (inside(x, y, 40, 40, 160, 140)) return 110;
      return 20;
    },
  };
}

// 300×200, light ground (235) with a dark (30) 80×80 square: the plain binary threshold turns the
// ground white, so the largest contour is the frame of the whole image.
export function lightBackground() {
  return {
    width: 300,
    height: 200,
    gray: (x, y) => (inside(x, y, 110, 60, 80, 80) ? 30 : 235),
  };
}

// One bright object on a dark ground: a single contour at threshold 127.
export function oneObject(width, height, x0, y0, w, h) {
  return { width, height, gray: (x, y) => (inside(x, y, x0, y0, w, h) ? 220 : 15) };
}
