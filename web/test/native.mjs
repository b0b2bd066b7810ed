// The native build's pictures of a run, as the web tests compare them:
// `fireintro --headless --keys K --dump DIR`, read back from its PNG files.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { readPng } from './png.mjs';

export const frameBytes = 64000;

// Runs the native binary and returns { frames: [{ indices, palette }],
// endScreenText (4,000 bytes), endScreenRgb (720 x 400 x 3) }.
export function nativeRun(binary, keys) {
  const dir = mkdtempSync(join(tmpdir(), 'fireintro-web-native-'));
  try {
    execFileSync(binary, ['--headless', '--keys', keys, '--dump', dir, '--endscreen', 'none'], { stdio: 'pipe' });
    const names = readdirSync(dir).filter((name) => /^frame-\d{6}\.png$/.test(name)).sort();
    const frames = names.map((name) => {
      const png = readPng(join(dir, name));
      return { indices: png.pixels, palette: png.palette };
    });
    return {
      frames,
      endScreenText: readFileSync(join(dir, 'endscreen.bin')),
      endScreenRgb: readPng(join(dir, 'endscreen.png')).pixels,
    };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The picture of an indexed frame as RGB bytes.
export function frameRgb({ indices, palette }) {
  const rgb = new Uint8Array(indices.length * 3);
  for (let i = 0; i < indices.length; ++i) rgb.set(palette.subarray(indices[i] * 3, indices[i] * 3 + 3), i * 3);
  return rgb;
}

// The DAC's 6-bit values widened to 8 bits, as the PNG palette holds them.
export function widenDac(dac) {
  return Uint8Array.from(dac, (v) => (v << 2) | (v >> 4));
}

// FNV-1a over a frame's palette indices and its palette: the same function
// runs in the page (its source is handed over as text).
export function frameHash(indices, palette) {
  let h = 0x811c9dc5;
  for (const bytes of [indices, palette])
    for (let i = 0; i < bytes.length; ++i) h = Math.imul(h ^ bytes[i], 16777619) >>> 0;
  return h;
}
