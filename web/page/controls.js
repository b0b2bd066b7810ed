// The controls over the picture (shown while the pointer moves), the sound's
// mute and volume, full screen, the About dialog and the end screen's offer
// to watch again. Functions of the page's state; main.js wires them up.
import { byId, hide, show, updateLabel } from './ui.js';

const idleMs = 2500;          // the controls hide after the pointer rests this long
const credits = 'Our own program and song (GPL-3.0-or-later), with DOSBox\'s DBOPL FM emulator ' +
  '(GPL-2.0-or-later), Emscripten\'s runtime and musl (MIT), LLVM\'s libc++ (Apache-2.0 with LLVM exception) ' +
  'and, for saving videos, mediabunny (MPL-2.0).';

export const canFullScreen = () => Boolean(document.fullscreenEnabled && document.documentElement.requestFullscreen);

export function showControls(page) {
  const { status, options } = page;
  document.body.classList.remove('idle');
  clearTimeout(page.timers.idle);
  page.timers.idle = setTimeout(() => document.body.classList.add('idle'), idleMs);
  // In another page's frame: the sound's and the run's controls, not saving or About.
  if (options?.embed) for (const id of ['picture', 'about-button']) hide(id);
  if (options) byId('controls').hidden = status.state !== 'running' && status.state !== 'end';
}

// The controls Tab and Shift+Tab go round, in their order: those shown.
const stripStops = () => [...byId('controls').querySelectorAll('button, input, select')]
  .filter((element) => !element.disabled && element.checkVisibility());

// Moves the focus to the strip's next control (`back`: the one before),
// from the picture to the first (or last); false when there is none.
export function focusNextControl(page, back) {
  showControls(page);
  const stops = stripStops();
  if (!stops.length) return false;
  const at = stops.indexOf(document.activeElement);
  const next = at < 0 ? (back ? stops.length - 1 : 0) : (at + (back ? stops.length - 1 : 1)) % stops.length;
  stops[next].focus();
  return true;
}

export const focusInStrip = () => byId('controls').contains(document.activeElement);

// Back to the picture (its stage, whichever canvas of it shows): the focus
// leaves the controls.
export function focusPicture() {
  document.getElementById('stage').focus({ preventScroll: true });
}

// The strip's key control names what the key does next.
export function showKeyControl(page) {
  byId('key').textContent = page.status.keyFrames.length ? 'End the zoom' : 'End the fire';
}

// Pause (P, the button, the system's media keys): shows the state.
export function showPaused(page) {
  const paused = page.status.userPaused;
  byId('pause').textContent = paused ? 'Play' : 'Pause';
  byId('pause').setAttribute('aria-pressed', String(paused));
  if ('mediaSession' in navigator) {
    navigator.mediaSession.playbackState = page.status.state !== 'running' ? 'none' : paused ? 'paused' : 'playing';
  }
}

// The system's media controls: the title and icon, and play and pause.
export function setUpMediaSession(onPause) {
  if (!('mediaSession' in navigator) || typeof MediaMetadata !== 'function') return;
  navigator.mediaSession.metadata = new MediaMetadata({
    title: 'fireintro', artist: 'A classic PC intro',
    artwork: [{ src: 'icon-192.png', sizes: '192x192', type: 'image/png' }],
  });
  for (const [action, paused] of [['play', false], ['pause', true]]) {
    try {
      navigator.mediaSession.setActionHandler(action, () => onPause(paused));
    } catch {
      // A browser without this action: the page's own control stays.
    }
  }
}

// The screen stays on while the fire runs, where the browser lets it.
export async function holdScreen(page, wanted) {
  if (!('wakeLock' in navigator)) return;
  if (!wanted) {
    const lock = page.wakeLock;
    page.wakeLock = null;
    await lock?.release().catch(() => {});
    return;
  }
  if (page.wakeLock || document.hidden) return;
  try {
    page.wakeLock = await navigator.wakeLock.request('screen');
    page.wakeLock.addEventListener('release', () => { page.wakeLock = null; });
  } catch {
    // Refused (a hidden tab, a saving mode): the run goes on without it.
  }
}

// Mute (M and the button) and volume.
export function setVolume(page, percent, muted) {
  page.status.volume = percent;
  page.status.muted = muted;
  byId('mute').textContent = muted ? 'Unmute' : 'Mute';
  byId('mute').setAttribute('aria-pressed', String(muted));
  byId('volume').value = String(percent);
  page.sound.volume(muted ? 0 : percent);
}

export function toggleFullScreen() {
  if (!canFullScreen()) return;
  if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  else document.documentElement.requestFullscreen().catch(() => {});
}

export function showFullScreenState() {
  const full = Boolean(document.fullscreenElement);
  byId('full').textContent = full ? 'Leave full screen' : 'Full screen';
  byId('full').setAttribute('aria-pressed', String(full));
  document.body.classList.toggle('full', full);
}

// About: the credits and licences, during the run too; closing gives the
// focus back to where it was.
export function openAbout(page) {
  page.aboutFrom = document.activeElement;
  show('about');
  byId('about-close').focus();
}
export function closeAbout(page) {
  hide('about');
  if (page.aboutFrom instanceof HTMLElement && page.aboutFrom.isConnected) page.aboutFrom.focus();
}

// The end screen's offer: watch again, keep the end screen, study, save.
export function offerAgain(page) {
  page.run.offering = true;
  show('again');
  byId('again-note').textContent = '';
  byId('again-button').focus();
}
export function stayOnEndScreen(page) {
  page.run.offering = false;
  hide('again');
}

// The page leaves its run for study mode at once, before study's code is fetched.
export function leaveForStudy(page) {
  hide('start');
  hide('again');
  hide('controls');
  page.run.offering = false;
  clearTimeout(page.text.timer);
  page.status.state = 'study';
  updateLabel(page);
}

// The start panel's and About's lines for this device: a touch screen has no keys.
export function describeControls() {
  const touch = isTouchScreen();
  document.body.classList.toggle('touch', touch);
  byId('how').textContent = touch
    ? 'A tap on the picture shows the controls; "End the fire" among them ends the fire and zooms into it'
    : 'Any key or a click ends the fire and zooms into it';
  const hints = [];
  if (canFullScreen()) hints.push(touch ? 'The Full screen button fills the screen.' : 'F: full screen.');
  if (!touch) hints.push('M: mute. P: pause.');
  if (!touch) hints.push('Keys with Ctrl, Alt or ⌘, and F5, F11, F12, stay the browser\'s.');
  byId('hints').textContent = hints.join(' ');
  byId('about-keys').textContent = touch
    ? 'A tap on the picture shows the controls: "End the fire" (then "End the zoom") is the intro\'s key; ' +
      'Pause stops picture and song together.'
    : 'Keys: any key ends the fire, a second one the zoom, as on the PC. Tab and Shift+Tab go through the ' +
      'controls, Enter or Space works the one in focus, ← and → set the volume, Esc goes back to the picture. ' +
      'P pauses, M mutes' + (canFullScreen() ? ', F fills the screen' : '') + '.';
  for (const element of document.querySelectorAll('.credits')) element.textContent = credits;
}

export const isTouchScreen = () => matchMedia('(pointer: coarse)').matches;
