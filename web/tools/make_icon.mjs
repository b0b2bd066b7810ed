// Draws the page's pictures from the fire: the wasm core runs to the
// poster's frame, where the first message burns, and squares of the band
// around it become the icons (scaled down for the favicon, up for the
// app's), the whole screen the link preview and, at half size, the poster
// the HTML shows while the rest loads (small enough to go inside the HTML);
// a later message and the zoom become the manifest's screenshots. All but
// the favicon keep the screen's own indices and palette. Used by
// make_site.mjs on the site it has put together.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { loadCore, runCore } from '../core/run_core.mjs';
import { encodeIndexedPng, encodeRgbaPng } from './png_write.mjs';

const screenshotFrame = 106;   // the second message, stamped at frame 100, burning
const keyFrame = 156;          // the key after it, and a frame of its zoom:
const zoomFrame = keyFrame + 60;
const screenshotSize = { width: 1280, height: 960 };  // 4:3, as the screen is shown

// The screen's picture at a frame: its palette indices and the DAC's
// colours widened to 8 bits, up to the largest index the picture uses.
function screenOf(core, size) {
  const indices = Uint8Array.from(core.HEAPU8.subarray(core._web_frame_buffer(), core._web_frame_buffer() + size));
  const used = indices.reduce((most, index) => Math.max(most, index), 0) + 1;
  const dac = core.HEAPU8.subarray(core._web_dac(), core._web_dac() + used * 3);
  return { indices, palette: Uint8Array.from(dac, (v) => (v << 2) | (v >> 4)) };
}

// Resolves to { poster }: the poster's PNG bytes, for make_site.mjs to put
// inside index.html; the other pictures are written into `site`.
export async function makeIcons(site) {
  const { graphicsSize: [width, height] } = await import(pathToFileURL(join(site, 'machine.js')).href);
  const { posterFrame } = await import(pathToFileURL(join(site, 'load.js')).href);
  const core = await loadCore(site, { simd: false });
  let rgba = null;
  const screens = {};
  await runCore(core, {
    keys: [keyFrame],
    onFrame(frame, c) {
      if (frame === posterFrame) rgba = Uint8Array.from(c.HEAPU8.subarray(c._web_pixels(), c._web_pixels() + width * height * 4));
      if ([posterFrame, screenshotFrame, zoomFrame].includes(frame)) screens[frame] = screenOf(c, width * height);
    },
  });

  // A part of a screen's indices (x, y, width, height in screen pixels) at
  // outWidth x outHeight, nearest neighbour, as the page shows its pixels.
  const nearest = ({ indices }, outWidth, outHeight, crop = { x: 0, y: 0, width, height }) => {
    const out = new Uint8Array(outWidth * outHeight);
    for (let y = 0; y < outHeight; ++y)
      for (let x = 0; x < outWidth; ++x)
        out[y * outWidth + x] = indices[(crop.y + Math.floor((y * crop.height) / outHeight)) * width +
          crop.x + Math.floor((x * crop.width) / outWidth)];
    return out;
  };
  const writeIndexed = (name, screen, outWidth, outHeight, crop) => writeFileSync(join(site, name),
    encodeIndexedPng(outWidth, outHeight, nearest(screen, outWidth, outHeight, crop), screen.palette));

  // The favicon: the crop (x, y, size in screen pixels) at `size`, each
  // pixel the average of the screen pixels it covers.
  function averaged(crop, size) {
    const out = new Uint8Array(size * size * 4);
    const ratio = crop.size / size;
    for (let y = 0; y < size; ++y)
      for (let x = 0; x < size; ++x)
        for (let channel = 0; channel < 4; ++channel) {
          let sum = 0, count = 0;
          const y0 = Math.floor(y * ratio), x0 = Math.floor(x * ratio);
          for (let sy = y0; sy < Math.floor((y + 1) * ratio); ++sy)
            for (let sx = x0; sx < Math.floor((x + 1) * ratio); ++sx, ++count) sum += rgba[((crop.y + sy) * width + crop.x + sx) * 4 + channel];
          out[(y * size + x) * 4 + channel] = Math.round(sum / count);
        }
    return out;
  }

  // Two letters and the flames under them; the maskable icon shows more
  // around them, so that a round mask leaves the letters whole. Larger than
  // the crop, an icon keeps the screen's indices.
  const letters = { x: 40, y: 64, size: 96 };
  const wide = { x: 24, y: 40, size: 128 };
  const square = ({ x, y, size }) => ({ x, y, width: size, height: size });
  writeFileSync(join(site, 'icon.png'), encodeRgbaPng(32, 32, averaged(letters, 32)));
  for (const [name, crop, size] of [['icon-192.png', letters, 192], ['icon-512.png', letters, 512],
    ['icon-maskable-512.png', wide, 512]]) writeIndexed(name, screens[posterFrame], size, size, square(crop));

  // The link preview, the screen at 640 x 480, and the screenshots, at 4:3.
  writeIndexed('preview.png', screens[posterFrame], 640, 480);
  writeIndexed('screenshot-fire.png', screens[screenshotFrame], screenshotSize.width, screenshotSize.height);
  writeIndexed('screenshot-zoom.png', screens[zoomFrame], screenshotSize.width, screenshotSize.height);

  // The poster at half the screen's size, each pixel the rounded mean of
  // the four heat values it covers: the fire's palette runs from cold to
  // hot, so the mean of heats is a colour of the fire between theirs.
  const poster = screens[posterFrame];
  const half = new Uint8Array((width / 2) * (height / 2));
  for (let y = 0; y < height / 2; ++y)
    for (let x = 0; x < width / 2; ++x) {
      const at = 2 * y * width + 2 * x;
      half[y * (width / 2) + x] = Math.round((poster.indices[at] + poster.indices[at + 1] + poster.indices[at + width] +
        poster.indices[at + width + 1]) / 4);
    }
  return { poster: encodeIndexedPng(width / 2, height / 2, half, poster.palette) };
}
