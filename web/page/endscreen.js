// The end screen on the canvas: a timer wakes the page when the blink phase
// changes, and only the cells that blink are drawn again.
import { textFrameAt, textPhaseOf, textPictures, untilNextPhase } from './clock.js';
import { cursorToggleFrames, textSize } from './machine.js';

// The end screen's state for a new run.
export function newEndScreen() {
  return {
    base: 0,               // page time of display frame 0
    shown: -1,             // the blink phase on the canvas
    pictures: new Map(),   // the pictures by blink phase
    changes: new Map(),    // what differs from one phase's picture to the next's
    timer: 0,
  };
}

// The part of two pictures that differs, as [x, y, width, height], or null.
export function changedBox(a, b, width) {
  let top = -1, bottom = -1, left = width, right = -1;
  const a32 = new Uint32Array(a.data.buffer), b32 = new Uint32Array(b.data.buffer);
  for (let i = 0; i < a32.length; ++i) {
    if (a32[i] === b32[i]) continue;
    const x = i % width, y = (i - x) / width;
    if (top < 0) top = y;
    bottom = y;
    left = Math.min(left, x);
    right = Math.max(right, x);
  }
  return top < 0 ? null : [left, top, right - left + 1, bottom - top + 1];
}

export function scheduleEndScreen(page) {
  const text = page.text;
  clearTimeout(text.timer);
  if (page.status.paused || page.status.state !== 'end') return;
  text.timer = setTimeout(() => showEndScreen(page), untilNextPhase(performance.now() - text.base));
}

// Draws the end screen as it is now, and wakes again at its next phase.
export function showEndScreen(page) {
  const { status, text, core } = page;
  const { canvas, context } = page.view;
  if (status.paused || status.state !== 'end') return;
  const started = performance.now();
  const frame = textFrameAt(started - text.base);
  status.textFrame = frame;
  const phase = textPhaseOf(frame);
  const key = phase % textPictures;
  if (phase !== text.shown) {
    const [width, height] = textSize;
    let picture = text.pictures.get(key);
    if (!picture) {
      core._web_scan_out_text(key * cursorToggleFrames, 1);
      picture = new ImageData(Uint8ClampedArray.from(core.HEAPU8.subarray(core._web_pixels(),
        core._web_pixels() + width * height * 4)), width, height);
      text.pictures.set(key, picture);
    }
    const from = text.shown % textPictures;
    const before = text.pictures.get(from);
    if (canvas.width !== width || text.shown < 0 || !before) {
      setScreenSize(canvas, textSize);
      context.putImageData(picture, 0, 0);
      page.look?.redraw();
    } else {
      const change = `${from}>${key}`;
      if (!text.changes.has(change)) text.changes.set(change, changedBox(before, picture, width));
      const box = text.changes.get(change);
      if (box) context.putImageData(picture, 0, 0, ...box);
      page.look?.redraw();
    }
    text.shown = phase;
    status.textDraws += 1;
  }
  status.endScreenMs += performance.now() - started;
  scheduleEndScreen(page);
}

export function setScreenSize(canvas, [width, height]) {
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
}
