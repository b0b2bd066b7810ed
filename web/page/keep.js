// Keeping what played: the picture on the canvas as a PNG, and the run as an
// MP4 video made in a worker (video_worker.js). Loaded when first used.
import { paintLook } from './look.js';
import { presentNearest, presentation } from './present.js';

// The picture in `image` (an ImageData of either mode) at 1440 x 1080, 4:3,
// as a PNG blob: nearest neighbour, or in the look and scaling of `shown`
// ({ core: the look's module, look, scale }) through its CPU path, the desktop's.
export async function pictureBlob(image, shown = null) {
  const out = shown
    ? paintLook(shown.core, image.data, image.width, image.height, shown.look, shown.scale, presentation.width,
      presentation.height).slice()
    : presentNearest(image.data, image.width, image.height);
  const canvas = new OffscreenCanvas(presentation.width, presentation.height);
  canvas.getContext('2d').putImageData(new ImageData(out, presentation.width, presentation.height), 0, 0);
  return canvas.convertToBlob({ type: 'image/png' });
}

// Saves the run with keys after the frames `keys` as an MP4 video in a
// worker, `width` x `height` at `bitrate` bits a second, in the look and
// scaling given (plain unless given; the look's compiled module,
// `lookModule`, draws any other). Written to `file` (a FileSystemFileHandle)
// as it is made, or held in memory without one. Returns { done, cancel }:
// `done` resolves with { blob (null when written to the file), bytes, frames },
// or null once cancelled; onProgress(share) follows the worker.
export function saveRunVideo({ coreModule, soundModule, keys, volume, width, height, bitrate, file = null,
  look = 'plain', scale = 'sharp', lookModule = null, onProgress = () => {} }) {
  const worker = new Worker(new URL('./video_worker.js', import.meta.url), { type: 'module' });
  let settle = null;
  const done = new Promise((resolve, reject) => {
    settle = { resolve, reject };
    worker.onmessage = ({ data }) => {
      if (data.type === 'progress') return onProgress(data.share);
      worker.terminate();
      if (data.type === 'done') {
        resolve({ blob: data.buffer ? new Blob([data.buffer], { type: 'video/mp4' }) : null, bytes: data.bytes,
          frames: data.frames });
      }
      else reject(new Error(data.message));
    };
    worker.onerror = (event) => {
      event.preventDefault();
      worker.terminate();
      reject(new Error('the saving code could not be loaded'));
    };
  });
  worker.postMessage({ coreModule, soundModule: soundModule ? soundModule.slice(0) : null, keys, volume, width, height,
    bitrate, file, look, scale, lookModule });
  return {
    done,
    cancel() {
      worker.terminate();
      settle.resolve(null);
    },
  };
}
