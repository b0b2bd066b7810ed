// Keeping what played: the picture on the canvas as a PNG, and the run as a
// WebM video made in a worker (video_worker.js). Loaded when first used.
import { presentNearest, presentation } from './present.js';

// The picture in `image` (an ImageData of either mode) at 1440 x 1080, 4:3,
// nearest neighbour, as a PNG blob.
export async function pictureBlob(image) {
  const out = presentNearest(image.data, image.width, image.height);
  const canvas = new OffscreenCanvas(presentation.width, presentation.height);
  canvas.getContext('2d').putImageData(new ImageData(out, presentation.width, presentation.height), 0, 0);
  return canvas.convertToBlob({ type: 'image/png' });
}
