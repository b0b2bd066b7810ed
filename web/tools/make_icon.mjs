// Draws the page's icon from the fire: the wasm core runs to a frame where
// the first message burns, and a square of the band around it, scaled down,
// becomes SITE/icon.png.   node make_icon.mjs SITE_DIR
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { loadCore, runCore } from '../core/run_core.mjs';
import { encodeRgbaPng } from './png_write.mjs';

const site = process.argv[2];
const iconFrame = 56;  // the first message, stamped at frame 50, burning
const iconSize = 32;
const crop = { x: 40, y: 64, size: 96 };  // screen pixels: two letters and the flames under them
const scale = crop.size / iconSize;

const core = await loadCore(site, { simd: false });
let rgba = null;
await runCore(core, {
  keys: [iconFrame],
  onFrame(frame, c) {
    if (frame === iconFrame) rgba = Uint8Array.from(c.HEAPU8.subarray(c._web_pixels(), c._web_pixels() + 320 * 200 * 4));
  },
});
const icon = new Uint8Array(iconSize * iconSize * 4);
for (let y = 0; y < iconSize; ++y)
  for (let x = 0; x < iconSize; ++x)
    for (let channel = 0; channel < 4; ++channel) {
      let sum = 0;
      for (let dy = 0; dy < scale; ++dy)
        for (let dx = 0; dx < scale; ++dx)
          sum += rgba[((crop.y + y * scale + dy) * 320 + crop.x + x * scale + dx) * 4 + channel];
      icon[(y * iconSize + x) * 4 + channel] = Math.round(sum / (scale * scale));
    }
writeFileSync(join(site, 'icon.png'), encodeRgbaPng(iconSize, iconSize, icon));
