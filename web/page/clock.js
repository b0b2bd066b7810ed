// The arithmetic of the page's clocks: the intro's frames on page time, and
// the end screen's display frames and blink phases. Times in milliseconds.
import { blinkToggleFrames, cursorToggleFrames, nominalFps } from './machine.js';

export const stallMs = 100;   // behind by more than this: the schedule starts over

// The frames due at `now` for a run that has drawn `drawn` frames at
// `periodMs` each, frame 1 due at `base`: { due, base }. After a stall the
// schedule starts over from the frame drawn instead of racing to catch up.
export function framesDue(now, { base, drawn, periodMs }) {
  const due = Math.floor((now - base) / periodMs) + 1;
  if ((due - drawn - 1) * periodMs > stallMs) return { due: drawn + 1, base: now - drawn * periodMs };
  return { due, base };
}

// The end screen is refreshed at the VGA's rate; its picture changes each
// time the cursor toggles, and repeats once the blinking characters have
// toggled twice.
export const textRefreshRate = nominalFps;
export const textPhaseMs = (cursorToggleFrames * 1000) / textRefreshRate;
export const textPictures = (2 * blinkToggleFrames) / cursorToggleFrames;

// The display frame shown `elapsed` ms into the end screen, and its phase.
export const textFrameAt = (elapsed) => Math.floor((elapsed * textRefreshRate) / 1000);
export const textPhaseOf = (frame) => Math.floor(frame / cursorToggleFrames);

// How long from `elapsed` until the next phase begins (a millisecond past
// it, so the timer never wakes a hair early).
export function untilNextPhase(elapsed) {
  return Math.max(0, (Math.floor(elapsed / textPhaseMs) + 1) * textPhaseMs - elapsed + 1);
}
