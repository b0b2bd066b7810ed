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
const busyWhileSaving = ['again-button', 'again-study-button', 'video-button'];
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

export const canSaveVideo = () => typeof VideoEncoder === 'function' && typeof AudioEncoder === 'function';

// The run as a WebM video, made in a worker; page.saving is the job while it runs.
export async function saveVideo(page) {
  if (page.saving) return;
  if (!canSaveVideo()) {
    byId('again-note').textContent = 'This browser has no WebCodecs: it cannot save a video.';
    return;
  }
  byId('saving').hidden = false;
  byId('progress').value = 0;
  byId('progress-text').textContent = '';
  byId('again-note').textContent = 'Saving the video…';
  const started = performance.now();
  markSaving(true);
  try {
    const { saveRunVideo } = await import('./keep.js');
    const job = saveRunVideo({
      coreModule: page.loadedCore.module,
      soundModule: page.options.sound ? await prefetchSoundModule() : null,
      keys: page.status.keyFrames,
      volume: page.options.volume,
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
      download(result.blob, `fireintro-${stamp()}.webm`);
      byId('again-note').textContent = `Saved: ${result.frames} frames, ${(result.blob.size / 1e6).toFixed(1)} MB.`;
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
