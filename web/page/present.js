// The 4:3 presentation of either video mode at the size of the desktop
// build's recordings and screenshots, 1440 x 1080 (a saved video may be
// smaller), nearest neighbour: output pixel x shows source pixel
// floor(x * width / 1440), and so down.
export const presentation = { width: 1440, height: 1080 };

const taps = new Map();
function tapsOf(out, size) {
  const key = `${out}/${size}`;
  if (!taps.has(key)) taps.set(key, Int32Array.from({ length: out }, (_, i) => Math.floor((i * size) / out)));
  return taps.get(key);
}

// RGBA bytes of a width x height picture into a new RGBA array of `size`
// (1440 x 1080 unless given; or into `into`, when given).
export function presentNearest(rgba, width, height, into = null, size = presentation) {
  const { width: outWidth, height: outHeight } = size;
  const out = into ?? new Uint8ClampedArray(outWidth * outHeight * 4);
  const source = new Uint32Array(rgba.buffer, rgba.byteOffset, width * height);
  const target = new Uint32Array(out.buffer, out.byteOffset, outWidth * outHeight);
  const columns = tapsOf(outWidth, width), rows = tapsOf(outHeight, height);
  for (let y = 0; y < outHeight; ++y) {
    const at = y * outWidth;
    if (y > 0 && rows[y] === rows[y - 1]) {
      target.copyWithin(at, at - outWidth, at);
      continue;
    }
    const row = rows[y] * width;
    for (let x = 0; x < outWidth; ++x) target[at + x] = source[row + columns[x]];
  }
  return out;
}
