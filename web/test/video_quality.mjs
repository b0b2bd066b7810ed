// A saved video held against the native build's pictures of the same run:
// its frames decoded by ffmpeg and measured by ffmpeg's psnr filter against
// the native frames (`--dump`), scaled to the video's size here, nearest
// neighbour, as the page presents them.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { frameRgb } from './native.mjs';

const [endWidth, endHeight] = [720, 400];

// Nearest neighbour: output pixel (x, y) shows source pixel
// (floor(x * width / outWidth), floor(y * height / outHeight)).
export function scaleNearest(rgb, width, height, outWidth = 1440, outHeight = 1080) {
  const out = new Uint8Array(outWidth * outHeight * 3);
  for (let y = 0; y < outHeight; ++y) {
    const sy = Math.floor((y * height) / outHeight);
    for (let x = 0; x < outWidth; ++x) {
      const from = (sy * width + Math.floor((x * width) / outWidth)) * 3;
      out.set(rgb.subarray(from, from + 3), (y * outWidth + x) * 3);
    }
  }
  return out;
}

// The picture video frame `index` (from 0) should show: the run's frames,
// then the end screen. `native` is nativeRun's.
export function nativePicture(native, index, width, height) {
  if (index < native.frames.length) return scaleNearest(frameRgb(native.frames[index]), 320, 200, width, height);
  return scaleNearest(native.endScreenRgb, endWidth, endHeight, width, height);
}

// The frames a video is measured at: every 7th from the first, over the
// fire, its messages, the zoom and the end screen alike.
export const sampledFrames = (count) => Array.from({ length: Math.floor((count - 1) / 7) + 1 }, (_, i) => i * 7);

export function probe(file) {
  return JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-show_streams', '-show_format',
    '-of', 'json', file], { maxBuffer: 1 << 26 }));
}

// What ffmpeg says while decoding the whole file (empty when all is well).
export function decodeWarnings(file) {
  const run = spawnSync('ffmpeg', ['-nostdin', '-v', 'warning', '-i', file, '-f', 'null', '-'],
    { encoding: 'utf8', maxBuffer: 1 << 24, timeout: 120000 });
  if (run.error) throw run.error;
  if (run.status !== 0) throw new Error(`ffmpeg could not decode ${file}: ${run.status}: ${run.stderr}`);
  return run.stderr;
}

// PSNR in dB (ffmpeg's psnr filter, all three colours) of video frames
// `picks` (from 0, ascending) against `reference(index)`, RGB bytes of
// width x height. Resolves to one figure a pick.
export function psnrAt(file, picks, reference, width, height) {
  const select = picks.map((n) => `eq(n\\,${n})`).join('+');
  const graph = `[0:v]select='${select}',setpts=N,format=rgb24[ours];[1:v]setpts=N,format=rgb24[theirs];` +
    '[ours][theirs]psnr=stats_file=-';
  const ffmpeg = spawn('ffmpeg', ['-nostdin', '-v', 'error', '-i', file,
    '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-s', `${width}x${height}`, '-framerate', '70', '-i', 'pipe:0',
    '-filter_complex', graph, '-f', 'null', '-'], { stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '', errors = '';
  ffmpeg.stdout.on('data', (data) => { out += data; });
  ffmpeg.stderr.on('data', (data) => { errors += data; });
  const ended = new Promise((resolve, reject) => {
    ffmpeg.on('error', reject);
    ffmpeg.on('close', (code) => (code === 0 ? resolve() : reject(new Error(`ffmpeg psnr: ${code}: ${errors}`))));
  });
  const feed = (async () => {
    for (const n of picks) {
      if (!ffmpeg.stdin.write(reference(n))) await new Promise((resolve) => ffmpeg.stdin.once('drain', resolve));
    }
    ffmpeg.stdin.end();
  })();
  return Promise.all([ended, feed]).then(() => {
    const figures = [...out.matchAll(/psnr_avg:(\S+)/g)].map((m) => (m[1] === 'inf' ? Infinity : Number(m[1])));
    if (figures.length !== picks.length) throw new Error(`ffmpeg measured ${figures.length} of ${picks.length} frames`);
    return figures;
  });
}
