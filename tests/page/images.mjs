// Test images for the page tests, written as 24-bit BMP files (which outcrop reads like any other).
import fs from 'node:fs';
import zlib from 'node:zlib';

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

// The same kind of image as a PNG (8-bit gray, unfiltered rows), for runs that should take a while:
// outcrop decodes and writes PNG files far more slowly than BMP files.
export function writePng(file, { width, height, gray }) {
  const raw = Buffer.alloc((width + 1) * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) raw[y * (width + 1) + 1 + x] = gray(x, y);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth; colour type 0 (gray), default compression, filter and interlace
  const chunks = [chunk('IHDR', header), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))];
  fs.writeFileSync(file, Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), ...chunks]));
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// A grainy ground (so that it does not compress to nothing) with one bright object.
export function grainyObject(width, height, x0, y0, w, h) {
  return {
    width,
    height,
    gray: (x, y) => (inside(x, y, x0, y0, w, h) ? 220 : ((x * 7919 + y * 104729) ^ (x * y)) % 90),
  };
}

// The same with a grainy object too, lighter than the ground throughout: its cut-out is as slow
// to encode as a photo's, so that a run over many of them lasts.
export function texturedObject(width, height, x0, y0, w, h) {
  return {
    width,
    height,
    gray: (x, y) => {
      const grain = (x * 7919 + y * 104729) ^ (x * y);
      return inside(x, y, x0, y0, w, h) ? 150 + (grain % 100) : grain % 90;
    },
  };
}

// A scanned page, 600×800: an off-white page (225) with a dark strip along the top, two prints
// turned by a few degrees (darker pictures, the first with a white border), and a few specks of
// dust. Every print should come out on its own, upright.
export function scannedPage() {
  const prints = [
    { cx: 170, cy: 220, w: 220, h: 150, angle: -5, border: true },
    { cx: 420, cy: 560, w: 240, h: 170, angle: 4, border: false },
  ];
  const dust = [[80, 500], [520, 120], [300, 720]];
  return {
    width: 600,
    height: 800,
    gray: (x, y) => {
      if (y < 12) return 60;
      for (const p of prints) {
        const a = (p.angle * Math.PI) / 180;
        const dx = x - p.cx, dy = y - p.cy;
        const u = dx * Math.cos(a) + dy * Math.sin(a), v = -dx * Math.sin(a) + dy * Math.cos(a);
        if (Math.abs(u) <= p.w / 2 && Math.abs(v) <= p.h / 2) {
          if (p.border && (Math.abs(u) > p.w / 2 - 8 || Math.abs(v) > p.h / 2 - 8)) return 250;
          return Math.round(70 + (60 * (u + p.w / 2)) / p.w);
        }
      }
      if (dust.some(([dx, dy]) => Math.abs(x - dx) < 2 && Math.abs(y - dy) < 2)) return 90;
      return 225;
    },
  };
}

// 240×180, light ground (235) with a dark (30) cross whose bars reach every edge: the inverted
// threshold cuts the cross, whose box is the whole frame, though little of the frame's border is
// the cross (a silhouette cropped to its edges).
export function frameFillingCross() {
  return {
    width: 240,
    height: 180,
    gray: (x, y) => (inside(x, y, 100, 0, 40, 180) || inside(x, y, 0, 70, 240, 40) ? 30 : 235),
  };
}

// 400×300, light ground (235) with one dark (30) 8×8 spot: the plain threshold gives the whole
// frame, the inverted one a speck.
export function spotOnLight() {
  return {
    width: 400,
    height: 300,
    gray: (x, y) => (inside(x, y, 200, 150, 8, 8) ? 30 : 235),
  };
}
