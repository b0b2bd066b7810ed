// Draws the page's icons and its link-preview picture from the fire: the
// wasm core runs to a frame where the first message burns, and squares of
// the band around it become the icons (scaled down for the favicon, up by
// whole factors for the app's), the whole screen the preview. Used by
// make_site.mjs on the site it has put together.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { loadCore, runCore } from '../core/run_core.mjs';
import { encodeRgbaPng } from './png_write.mjs';

const iconFrame = 56;  // the first message, stamped at frame 50, burning

export async function makeIcons(site) {
  const { graphicsSize: [width, height] } = await import(pathToFileURL(join(site, 'machine.js')).href);
  const core = await loadCore(site, { simd: false });
  let rgba = null;
  await runCore(core, {
    keys: [iconFrame],
    onFrame(frame, c) {
      if (frame === iconFrame) rgba = Uint8Array.from(c.HEAPU8.subarray(c._web_pixels(), c._web_pixels() + width * height * 4));
    },
  });

  // The crop (x, y, size in screen pixels) at `size`: averaged when smaller,
  // nearest neighbour when larger, as the page shows its pixels.
  function square(crop, size) {
    const out = new Uint8Array(size * size * 4);
    const ratio = crop.size / size;
    for (let y = 0; y < size; ++y)
      for (let x = 0; x < size; ++x)
        for (let channel = 0; channel < 4; ++channel) {
          let sum = 0, count = 0;
          const y0 = Math.floor(y * ratio), x0 = Math.floor(x * ratio);
          const y1 = Math.max(y0 + 1, Math.floor((y + 1) * ratio)), x1 = Math.max(x0 + 1, Math.floor((x + 1) * ratio));
          for (let sy = y0; sy < y1; ++sy)
            for (let sx = x0; sx < x1; ++sx, ++count) sum += rgba[((crop.y + sy) * width + crop.x + sx) * 4 + channel];
          out[(y * size + x) * 4 + channel] = Math.round(sum / count);
        }
    return out;
  }

  // Two letters and the flames under them; the maskable icon shows more
  // around them, so that a round mask leaves the letters whole.
  const letters = { x: 40, y: 64, size: 96 };
  const wide = { x: 24, y: 40, size: 128 };
  const icons = [['icon.png', letters, 32], ['icon-192.png', letters, 192], ['icon-512.png', letters, 512],
    ['icon-maskable-512.png', wide, 512]];
  for (const [name, crop, size] of icons) writeFileSync(join(site, name), encodeRgbaPng(size, size, square(crop, size)));

  // The preview: the screen at 640 x 480, 4:3, nearest neighbour.
  const preview = new Uint8Array(640 * 480 * 4);
  for (let y = 0; y < 480; ++y)
    for (let x = 0; x < 640; ++x) {
      const from = (Math.floor((y * height) / 480) * width + Math.floor((x * width) / 640)) * 4;
      preview.set(rgba.subarray(from, from + 4), (y * 640 + x) * 4);
    }
  writeFileSync(join(site, 'preview.png'), encodeRgbaPng(640, 480, preview));
}
