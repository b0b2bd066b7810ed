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
  if ((status.state === 'running' || status.state === 'end') && !options.embed) show('controls');
  if (options?.embed) {
    for (const id of ['mute', 'volume', 'picture', 'about-button']) hide(id);
    byId('controls').hidden = status.state !== 'running' && status.state !== 'end';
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

// The start panel's lines for this device: a touch screen has no keys.
export function describeControls() {
  const touch = matchMedia('(pointer: coarse)').matches;
  byId('how').textContent = touch ? 'A tap ends the fire and zooms into it' : 'Any key or a click ends the fire and zooms into it';
  const hints = [];
  if (canFullScreen()) hints.push(touch ? 'The Full screen button fills the screen.' : 'F: full screen.');
  if (!touch) hints.push('M: mute.');
  if (!touch) hints.push('Keys with Ctrl, Alt or ⌘, and F5, F11, F12, stay the browser\'s.');
  byId('hints').textContent = hints.join(' ');
  for (const element of document.querySelectorAll('.credits')) element.textContent = credits;
}
