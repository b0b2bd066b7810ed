// Keep and share: the picture on the canvas, the run's link, the run as a
// video (keep.js, loaded when first used).
import { loadLookCore, lookLink, plainChoice } from './look.js';
import { linkOfRun } from './options.js';
import { prefetchSoundModule } from './sound.js';
import { byId, cut, showNote } from './ui.js';

// A file name's time, as the desktop build's screenshots have it: YYYYMMDD-HHMMSS.
export function stamp(date = new Date()) {
  const two = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}${two(date.getMonth() + 1)}${two(date.getDate())}-${two(date.getHours())}` +
    `${two(date.getMinutes())}${two(date.getSeconds())}`;
}

function download(blob, name) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

// The canvas as it is now: { width, height, data (RGBA) }.
export function readCanvas(page) {
  const { canvas, context } = page.view;
  return context.getImageData(0, 0, canvas.width, canvas.height);
}

export async function savePicture(page, event) {
  event?.currentTarget?.blur?.();
  const shown = readCanvas(page);  // the picture as it is at the click
  try {
    const { pictureBlob } = await import('./keep.js');
    // Saved as shown: the look and scaling chosen (the plain look as it always was).
    const choice = page.look?.choice;
    const look = choice && !plainChoice(choice) ? { core: await loadLookCore(page), ...choice } : null;
    download(await pictureBlob(shown, look), `fireintro-${stamp()}.png`);
  } catch (error) {
    showNote(page, `The picture could not be saved: ${cut(error.message || error)}.`);
  }
}

export async function copyLink(page) {
  const given = [...page.options.given, ...(page.look ? lookLink(page.look.choice) : [])];
  const link = linkOfRun(location, given, page.status.keyFrames);
  try {
    await navigator.clipboard.writeText(link);
    byId('again-note').textContent = 'The link to this run is on the clipboard.';
  } catch {
    byId('again-note').textContent = `The clipboard is closed to this page; the link is ${link}`;
  }
}

// What a save's progress reads: the share done, and the time left at the
// pace so far ('' until there is a pace to go by).
export function progressText(share, elapsedMs) {
  const percent = `${Math.floor(share * 100)}%`;
  if (!(share > 0.02) || share >= 1) return percent;
  const left = Math.ceil((elapsedMs * (1 - share)) / share / 1000);
  return `${percent}, about ${left < 60 ? `${left} s` : `${Math.ceil(left / 60)} min`} left`;
}

// While a video is saved, the offer's other runs wait, saying why, and
// closing the tab asks first.
const busyWhileSaving = ['again-button', 'again-study-button', 'video-button', 'video-size'];
const savingReason = 'A video is being saved: wait for it, or cancel it';
const warnBeforeClosing = (event) => {
  event.preventDefault();
  event.returnValue = '';
};
function markSaving(saving) {
  for (const id of busyWhileSaving) {
    const button = byId(id);
    if (saving) {
      button.dataset.title = button.title;
      button.title = savingReason;
    } else {
      button.title = button.dataset.title ?? '';
    }
    button.disabled = saving;
  }
  if (saving) addEventListener('beforeunload', warnBeforeClosing);
  else removeEventListener('beforeunload', warnBeforeClosing);
}

// The sizes a video is saved at, each at the smallest video bitrate that
// kept every 7th frame at 35 dB PSNR or more against the native build's
// frames (web/bench/video.mjs measures the curve; web/bench/video_curve.txt).
// The same edges of 320 x 200 pixels are in both, so the smaller wants
// almost as many bits.
export const videoSizes = [
  { width: 1440, height: 1080, bitrate: 12e6 },
  { width: 720, height: 540, bitrate: 8e6 },
];

export const canSaveVideo = () => typeof VideoEncoder === 'function' && typeof AudioEncoder === 'function';

// The choice of size in the offer, from videoSizes.
export function offerVideoSizes() {
  const choice = byId('video-size');
  choice.replaceChildren(...videoSizes.map(({ width, height }, i) => new Option(`${width}×${height}`, String(i))));
}

const videoTypes = [{ description: 'MP4 video', accept: { 'video/mp4': ['.mp4'] } }];

// Where the browser lets the page write a file the visitor chose, the
// video goes there as it is made: resolves to the file's handle, or null
// once the visitor closed the dialog; to undefined where the browser has no
// such dialog or refuses it here (as in another site's frame), and the
// video is then held in memory.
async function askForFile(name) {
  if (typeof showSaveFilePicker !== 'function') return undefined;
  try {
    return await showSaveFilePicker({ suggestedName: name, types: videoTypes });
  } catch (error) {
    return error?.name === 'AbortError' ? null : undefined;
  }
}

// The run as an MP4 video, made in a worker; page.saving is the job while it runs.
export async function saveVideo(page) {
  if (page.saving) return;
  if (!canSaveVideo()) {
    byId('again-note').textContent = 'This browser has no WebCodecs: it cannot save a video.';
    return;
  }
  const size = videoSizes[Number(byId('video-size').value)] ?? videoSizes[0];
  const name = `fireintro-${stamp()}.mp4`;
  page.saving = { cancel() {} };  // one save at a time, the file dialog's included
  // First, while the click still counts as the visitor's.
  const file = await askForFile(name).finally(() => { page.saving = null; });
  if (file === null) {
    byId('again-note').textContent = 'The video was not saved.';
    return;
  }
  byId('saving').hidden = false;
  byId('progress').value = 0;
  byId('progress-text').textContent = '';
  byId('again-note').textContent = file ? `Saving the video to ${file.name}…` : 'Saving the video…';
  const started = performance.now();
  markSaving(true);
  try {
    const { saveRunVideo } = await import('./keep.js');
    const job = saveRunVideo({
      coreModule: page.loadedCore.module,
      soundModule: page.options.sound ? await prefetchSoundModule() : null,
      keys: page.status.keyFrames,
      volume: page.options.volume,
      ...size,
      file: file ?? null,
      ...(page.look && !plainChoice(page.look.choice)
        ? { ...page.look.choice, lookModule: (await loadLookCore(page), page.lookModule.module) } : {}),
      onProgress: (share) => {
        byId('progress').value = share;
        byId('progress-text').textContent = progressText(share, performance.now() - started);
      },
    });
    page.saving = job;
    const result = await job.done;
    if (result) {
      if (result.blob) download(result.blob, name);
      byId('again-note').textContent = `Saved${file ? ` to ${file.name}` : ''}: ${result.frames} frames, ` +
        `${size.width}×${size.height}, ${(result.bytes / 1e6).toFixed(1)} MB.`;
    } else {
      byId('again-note').textContent = 'The video was not saved.';
    }
  } catch (error) {
    byId('again-note').textContent = `The video could not be saved: ${cut(error.message || error)}.`;
  } finally {
    page.saving = null;
    markSaving(false);
    byId('saving').hidden = true;
  }
}
