// Writes PNG files: 8-bit RGBA (the favicon) and 8-bit indexed (the other
// icons, the poster and the screenshots: the screen's own palette indices).
import { deflateSync } from 'node:zlib';

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, body) {
  const out = Buffer.alloc(12 + body.length);
  out.writeUInt32BE(body.length, 0);
  out.write(type, 4, 'latin1');
  body.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + body.length)), 8 + body.length);
  return out;
}

const signature = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);

function headerChunk(width, height, colourType) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, colourType, 0, 0, 0], 8);  // 8 bits, deflate, adaptive filters, no interlace
  return chunk('IHDR', header);
}

const paeth = (a, b, c) => {
  const p = a + b - c;
  const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
};

// One byte a pixel, every row with the same filter (0 none, 1 sub, 2 up,
// 3 average, 4 Paeth), deflated.
function filteredRows(width, height, bytes, filter) {
  const raw = Buffer.alloc((width + 1) * height);
  for (let y = 0; y < height; ++y) {
    const out = y * (width + 1);
    raw[out] = filter;
    for (let x = 0; x < width; ++x) {
      const at = y * width + x;
      const a = x > 0 ? bytes[at - 1] : 0, b = y > 0 ? bytes[at - width] : 0;
      const c = x > 0 && y > 0 ? bytes[at - width - 1] : 0;
      const predictor = [0, a, b, (a + b) >> 1, paeth(a, b, c)][filter];
      raw[out + 1 + x] = (bytes[at] - predictor) & 0xff;
    }
  }
  return deflateSync(raw, { level: 9, memLevel: 9 });
}

// `indices` one byte a pixel, row after row; `palette` RGB bytes for each
// index up to the largest used. The filter that packs smallest is kept: on
// the fire's heat values, whose neighbours are close, Paeth's as a rule.
export function encodeIndexedPng(width, height, indices, palette) {
  const packed = [0, 1, 2, 3, 4].map((filter) => filteredRows(width, height, indices, filter))
    .reduce((best, next) => (next.length < best.length ? next : best));
  return Buffer.concat([signature, headerChunk(width, height, 3), chunk('PLTE', Buffer.from(palette)),
    chunk('IDAT', packed), chunk('IEND', Buffer.alloc(0))]);
}

export function encodeRgbaPng(width, height, rgba) {
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; ++y) {
    raw[y * (width * 4 + 1)] = 0;
    Buffer.from(rgba.buffer, rgba.byteOffset + y * width * 4, width * 4).copy(raw, y * (width * 4 + 1) + 1);
  }
  return Buffer.concat([signature, headerChunk(width, height, 6),
    chunk('IDAT', deflateSync(raw, { level: 9 })), chunk('IEND', Buffer.alloc(0))]);
}
