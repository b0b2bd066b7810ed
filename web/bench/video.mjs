// Save video's size against its quality: the run of ?keys=K saved by the
// page's own saving code in headless Chromium at each size and a range of
// bitrates, every 7th frame held against the native build's frames of the
// same run (ffmpeg's psnr filter), with the save's speed against real time.
// The figures the page uses (save.js, videoSizes) are the smallest bitrate
// whose every sampled frame keeps 35 dB. Then the memory a longer save takes
// written to a file as it is made, against held in memory.
//   node video.mjs --site DIR --build DIR --binary NATIVE_FIREINTRO [--keys 260]
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';
import { launchBrowser } from '../test/browser.mjs';
import { nativeRun } from '../test/native.mjs';
import { decodeWarnings, nativePicture, probe, psnrAt, sampledFrames } from '../test/video_quality.mjs';
import { serve } from '../tools/serve.mjs';

const { values: args } = parseArgs({ options: {
  site: { type: 'string' }, build: { type: 'string' }, binary: { type: 'string' }, keys: { type: 'string', default: '260' },
  chromium: { type: 'string', default: 'chromium' } } });
const { videoSizes } = await import(pathToFileURL(join(args.site, 'save.js')).href);
const keyFrame = Number(args.keys);
const native = nativeRun(args.binary, String(keyFrame));
const frames = native.frames.length + 3 * 70;
const seconds = frames / 70;
const picks = sampledFrames(frames);
const limit = 35;
const curves = {
  '1440x1080': [4e6, 6e6, 8e6, 10e6, 12e6, 14e6, 16e6, 20e6],
  '720x540': [2e6, 3e6, 4e6, 5e6, 6e6, 7e6, 8e6, 10e6],
};

const scratch = mkdtempSync(join(args.build, 'bench-video-'));
const { server, url } = await serve(args.site);
const { browser } = await launchBrowser(scratch, { chromiumName: args.chromium, serviceWorkers: 'block' });
try {
  const page = await browser.newPage();
  await page.goto(url);
  // The page's saving code, given the core and sound module it would give it.
  const saveAt = (width, height, bitrate) => page.evaluate(async ({ keys, width, height, bitrate }) => {
    const { saveRunVideo } = await import('./keep.js');
    const coreModule = await WebAssembly.compileStreaming(fetch('core-simd.wasm'));
    const soundModule = await (await fetch('audio/fireintro_sound.wasm')).arrayBuffer();
    const started = performance.now();
    const { blob, frames } = await saveRunVideo({ coreModule, soundModule, keys, volume: 100, width, height, bitrate })
      .done;
    const ms = performance.now() - started;
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return { data: btoa(text), frames, ms };
  }, { keys: [keyFrame], width, height, bitrate });

  console.log(`Save video of ?keys=${keyFrame} (${frames} frames, ${seconds.toFixed(2)} s); PSNR of every 7th frame ` +
    `(${picks.length}) against the native frames`);
  console.log('size       video bitrate   file bytes/s   mean dB   lowest dB   save speed');
  for (const [name, bitrates] of Object.entries(curves)) {
    const [width, height] = name.split('x').map(Number);
    let chosen = null;
    for (const bitrate of bitrates) {
      const saved = await saveAt(width, height, bitrate);
      const file = join(scratch, `${name}-${bitrate}.mp4`);
      const bytes = Buffer.from(saved.data, 'base64');
      writeFileSync(file, bytes);
      const warnings = decodeWarnings(file).trim();
      const length = Number(probe(file).format.duration);
      const db = await psnrAt(file, picks, (n) => nativePicture(native, n, width, height), width, height);
      const lowest = Math.min(...db), mean = db.reduce((a, b) => a + b, 0) / db.length;
      if (chosen === null && lowest >= limit) chosen = bitrate;
      console.log(`${name.padEnd(10)} ${`${(bitrate / 1e6).toFixed(1)} Mbit/s`.padEnd(15)} ` +
        `${`${((bytes.length * 8) / length / 1e6).toFixed(2)} Mbit/s`.padEnd(14)} ${mean.toFixed(1).padEnd(9)} ` +
        `${lowest.toFixed(1).padEnd(11)} ${(seconds / (saved.ms / 1000)).toFixed(1)}x real time` +
        `${warnings ? `  ffmpeg: ${warnings.split('\n')[0]}` : ''}`);
      rmSync(file);
    }
    const used = videoSizes.find((s) => s.width === width && s.height === height);
    console.log(`${name}: smallest bitrate with every sampled frame at ${limit} dB or more: ` +
      `${chosen === null ? 'none tried' : `${chosen / 1e6} Mbit/s`}; the page uses ${used ? `${used.bitrate / 1e6} Mbit/s` : 'none'}`);
  }

  // The browser's processes, found by the profile folder on their command
  // lines: their resident memory, summed, in bytes.
  const browserMemory = () => {
    let sum = 0;
    for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
      try {
        if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(scratch)) continue;
        sum += Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0) * 1024;
      } catch { /* gone meanwhile */ }
    }
    return sum;
  };
  for (const [longKeys, where] of [[2000, 'file'], [2000, 'memory'], [6000, 'file'], [6000, 'memory']]) {
    const longSeconds = (longKeys + 129) / 70 + 3;
    await page.reload();
    await page.waitForTimeout(1000);
    const idle = browserMemory();
    let peak = idle;
    const sampling = setInterval(() => { peak = Math.max(peak, browserMemory()); }, 100);
    const bytes = await page.evaluate(async ({ keys, where }) => {
      const { saveRunVideo } = await import('./keep.js');
      const { videoSizes } = await import('./save.js');
      const coreModule = await WebAssembly.compileStreaming(fetch('core-simd.wasm'));
      const soundModule = await (await fetch('audio/fireintro_sound.wasm')).arrayBuffer();
      const folder = await navigator.storage.getDirectory();
      const file = where === 'file' ? await folder.getFileHandle('long.mp4', { create: true }) : null;
      const { bytes, blob } = await saveRunVideo({ coreModule, soundModule, keys, volume: 100, ...videoSizes[0], file })
        .done;
      window.keptBlob = blob;  // held, as the page holds it until it is downloaded
      if (file) await folder.removeEntry('long.mp4');
      return bytes;
    }, { keys: [longKeys], where });
    clearInterval(sampling);
    console.log(`Save video of ?keys=${longKeys} (${longSeconds.toFixed(1)} s, ${(bytes / 1e6).toFixed(1)} MB) ` +
      `at 1440x1080, ${where === 'file' ? 'written to a file' : 'held in memory'}: the browser's memory at most ` +
      `${((peak - idle) / 1e6).toFixed(0)} MB over its ${(idle / 1e6).toFixed(0)} MB before`);
  }
} finally {
  await browser.close();
  server.close();
  rmSync(scratch, { recursive: true, force: true });
}
