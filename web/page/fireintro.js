// The page's front end for the intro: reads the options from the address,
// loads the wasm core, and wires the page's modules to the document: the
// run on the page's clock (run.js), the controls (controls.js), keys
// (keys.js), keeping and sharing (save.js) and study's entry (study_entry.js).
//
// The one global is window.fireintro: the page's status (status.js), read by
// the tests (and a curious user); its `tap`, when a test sets it, sees every
// frame; in study mode its `study` is the study's status (study.js).
import {
  canFullScreen, closeAbout, describeControls, focusInStrip, focusNextControl, focusPicture, leaveForStudy,
  offerAgain, openAbout, setUpMediaSession, setVolume, showControls, showFullScreenState, stayOnEndScreen,
  toggleFullScreen,
} from './controls.js';
import { newEndScreen, setScreenSize } from './endscreen.js';
import { keyWord, staysWithBrowser } from './keys.js';
import { commandOf, phaseOf } from './embed.js';
import { browserRunsSimd, loadWasmModule, posterFrame, runCoreTo } from './load.js';
import { enterKey, graphicsSize, instantiateWasm } from './machine.js';
import { parseOptions, plainLink } from './options.js';
import { begin, hold, newRun, onVisibilityChange, queueKey, startRun } from './run.js';
import { canSaveVideo, copyLink, savePicture, saveVideo } from './save.js';
import { noSound, prefetchSoundModule } from './sound.js';
import { newStatus } from './status.js';
import { loadLookCore, parseLook, startLook } from './look.js';
import { byId as $, cut, showNote, showProblem, updateLabel } from './ui.js';

const canvas = $('screen');
// The page's whole state, handed to the modules' functions.
const page = {
  status: newStatus(),
  options: null,
  view: { canvas, context: canvas.getContext('2d', { alpha: false }) },
  loadedCore: null,      // the core's compiled module, SIMD or portable
  core: null,            // the core's instance for the page's runs
  sound: noSound('off'),
  run: newRun(),
  holds: { hidden: false, user: false },  // what keeps the run waiting
  wakeLock: null,        // the screen's wake lock while the fire runs
  text: newEndScreen(),
  timers: { note: 0, idle: 0, frameRequest: 0, fallback: 0, lastAnimationFrame: 0 },
  saving: null,          // the video being saved: { cancel }
  look: null,            // the look and scaling shown (look.js), once the core is in
  beginning: false,      // the start's gesture has come
  studyAsked: false,
  heldStartKey: null,    // the key that started the run, until it is let go
  aboutFrom: null,       // where the focus was when About opened
  announce: () => {},    // tells an embedding page of a new phase
};
const { status } = page;
document.documentElement.dataset.started = '1';
window.fireintro = status;

// ---- Keys, clicks and taps.
const onDialogButton = (event) => event.target instanceof HTMLElement &&
  event.target.closest('.panel') !== null && event.target.matches('button, input, a');

function onKey(event) {
  if (staysWithBrowser(event)) return;
  if (event.repeat && event.code === page.heldStartKey) return;
  if (!$('about').hidden) {
    if (event.key === 'Escape') closeAbout(page);
    return;
  }
  // F and M by the key's place on the keyboard, whatever the layout.
  if (event.code === 'KeyF' && status.state !== 'ready' && status.state !== 'loading') {
    event.preventDefault();
    if (!event.repeat) toggleFullScreen();
    return;
  }
  if (event.code === 'KeyM' && status.state !== 'loading') {
    event.preventDefault();
    if (!event.repeat) setVolume(page, status.volume, !status.muted);
    return;
  }
  if (status.state === 'ready') {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    page.heldStartKey = event.code;
    if (event.target === $('study-button')) page.studyAsked = true;
    begin(page, event, enterStudy);
    return;
  }
  if (event.code === 'KeyP' && (status.state === 'running' || status.state === 'end')) {
    event.preventDefault();
    if (!event.repeat) togglePause();
    return;
  }
  if (status.state === 'running' || status.state === 'end') {
    // The strip's controls: Tab goes round them (onTab), Esc leaves them
    // for the picture, and Enter and Space work the one in focus.
    if (event.key === 'Tab') return;
    if (event.key === 'Escape' && focusInStrip()) {
      event.preventDefault();
      focusPicture();
      return;
    }
    if (event.target instanceof HTMLButtonElement && focusInStrip() && (event.key === 'Enter' || event.key === ' '))
      return;
  }
  if (status.state === 'running') {
    if (event.target instanceof HTMLInputElement) return;  // the volume slider's arrows
    event.preventDefault();
    queueKey(page, keyWord(event));
    return;
  }
  if (status.state === 'end') {
    if (page.run.offering) {
      // Enter and Space press the focused button; its click does the rest.
      if ((event.key === 'Enter' || event.key === ' ') && onDialogButton(event)) page.heldStartKey = event.code;
      else if (event.key === 'Escape') stayOnEndScreen(page);
      return;
    }
    if (event.target instanceof HTMLInputElement) return;
    event.preventDefault();
    if (!event.repeat) offerAgain(page);
  }
}

// Tab and Shift+Tab go round the open dialog's buttons, in their order, or
// during the run the controls over the picture; never to the intro.
function onTab(event) {
  if (event.key !== 'Tab' || event.ctrlKey || event.altKey || event.metaKey) return;
  const open = ['about', 'again', 'start'].map($).find((panel) => !panel.hidden);
  if (!open) {
    if (status.state !== 'running' && status.state !== 'end') return;
    event.preventDefault();
    focusNextControl(page, event.shiftKey);
    return;
  }
  // The start panel's stops begin with the options' line's button, when it shows.
  const before = open === $('start') && !$('options-note').hidden ? [$('plain-run')] : [];
  const stops = [...before, ...open.querySelectorAll('button, a[href], input')]
    .filter((e) => !e.disabled && e.checkVisibility());
  if (!stops.length) return;
  const at = stops.indexOf(document.activeElement);
  const next = at < 0 ? 0 : (at + (event.shiftKey ? stops.length - 1 : 1)) % stops.length;
  event.preventDefault();
  stops[next].focus();
}

// The visitor's pause: the button, P, and the system's media keys.
function togglePause() {
  setPaused(!status.userPaused);
}
function setPaused(paused) {
  if (status.state === 'running' || status.state === 'end') hold(page, 'user', paused);
}

// Study mode's code is fetched only when study is asked; the page leaves
// its run at once.
function enterStudy() {
  leaveForStudy(page);
  import('./study_entry.js').then(({ enterStudy: enter }) => enter(page),
    (error) => showProblem(page, `Study mode could not start: ${cut(error.message || error)}.`));
}

// A new run only from the end screen's offer: never over a run in flight.
const fromOffer = () => status.state === 'end' && page.run.offering && !page.saving;

// Buttons that hand the focus back to the picture once clicked with a
// pointer; worked from the keyboard (a click of no detail) they keep it,
// so that Tab goes on from there.
function onClickThenBlur(id, action) {
  $(id).addEventListener('click', (event) => {
    action(event);
    if (event.detail > 0) event.currentTarget.blur();
  });
}

function registerListeners() {
  window.addEventListener('keydown', onKey);
  window.addEventListener('keydown', onTab);
  window.addEventListener('keyup', (event) => { if (event.code === page.heldStartKey) page.heldStartKey = null; });
  window.addEventListener('pointermove', () => showControls(page), { passive: true });
  // A click is a key as it goes down: it reaches the intro with the next
  // frame. A tap only shows the controls, whose "End the fire" is the key.
  $('stage').addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    if (event.pointerType === 'touch') {
      document.body.classList.add('touch');
      showControls(page);
      if (status.state === 'end' && !page.run.offering) offerAgain(page);
      return;
    }
    if (status.state === 'running') queueKey(page, enterKey);
    else if (status.state === 'end' && !page.run.offering) offerAgain(page);
  });
  onClickThenBlur('key', () => { if (status.state === 'running') queueKey(page, enterKey); });
  onClickThenBlur('pause', togglePause);
  document.addEventListener('visibilitychange', () => onVisibilityChange(page));
  document.addEventListener('fullscreenchange', showFullScreenState);
  onClickThenBlur('full', toggleFullScreen);
  onClickThenBlur('mute', () => setVolume(page, status.volume, !status.muted));
  $('volume').addEventListener('input', (event) => setVolume(page, Number(event.currentTarget.value), false));
  $('again-button').addEventListener('click', () => { if (fromOffer()) startRun(page); });
  $('stay-button').addEventListener('click', () => stayOnEndScreen(page));
  $('again-study-button').addEventListener('click', () => { if (fromOffer()) enterStudy(); });
  $('about-button').addEventListener('click', () => openAbout(page));
  $('about-again').addEventListener('click', () => openAbout(page));
  $('about-close').addEventListener('click', () => closeAbout(page));
  $('picture').addEventListener('click', (event) => savePicture(page, event));
  $('picture-button').addEventListener('click', (event) => savePicture(page, event));
  $('link-button').addEventListener('click', () => copyLink(page));
  $('video-button').addEventListener('click', () => saveVideo(page));
  $('cancel-button').addEventListener('click', () => page.saving?.cancel());
  $('start').addEventListener('click', (event) => {
    if (!(event.target instanceof HTMLAnchorElement)) begin(page, event, enterStudy);
  });
  // The Study button's own click comes before the panel's, which begins.
  $('study-button').addEventListener('click', () => { page.studyAsked = true; });
}

// In another site's frame: its messages drive the run, and it hears of
// every phase.
function listenToEmbedder() {
  const parent = window.parent;
  if (parent === window) return;
  page.announce = () => {
    const phase = phaseOf(status);
    parent.postMessage({ fireintro: 'phase', phase, frames: status.frames }, '*');
    if (phase === 'end') parent.postMessage({ fireintro: 'end', frames: status.frames, keys: status.keyFrames }, '*');
  };
  window.addEventListener('message', (event) => {
    if (event.source !== parent) return;
    const command = commandOf(event.data);
    if (!command) return;
    if (command.action === 'play') {
      if (status.state === 'ready') begin(page, null, enterStudy);
      else setPaused(false);
    } else if (command.action === 'pause') {
      setPaused(true);
    } else if (command.action === 'key') {
      if (status.state === 'running') queueKey(page, enterKey);
    } else if (command.action === 'mute') {
      setVolume(page, status.volume, command.value ?? !status.muted);
    } else {
      setVolume(page, command.value, status.muted);
    }
  });
}

// The service worker keeps the site for visits with no network. A worker
// that comes into service with another build than this page's (a new build,
// found while the page stayed open) offers a reload.
function keepForOffline() {
  if (!('serviceWorker' in navigator) || !window.isSecureContext) return;
  const build = document.querySelector('meta[name="fireintro-build"]')?.content;
  navigator.serviceWorker.addEventListener('message', (event) => {
    if (event.data?.type !== 'build' || !build || event.data.build === build) return;
    status.update = event.data.build;
    $('update').hidden = false;
  });
  $('update-button').addEventListener('click', () => location.reload());
  navigator.serviceWorker.register('sw.js').then((registration) => {
    status.offline = 'kept';
    if (!registration) return;  // a browser that keeps workers out (a test's)
    // A tab left open looks for a new build when it is shown again.
    document.addEventListener('visibilitychange', () => {
      if (!document.hidden) registration.update().catch(() => {});
    });
  }, (error) => { status.offline = `not kept: ${cut(error.message || error)}`; });
}

// The look and the scaling, chosen in the link or on the controls.
function startLooks(choice) {
  page.look = startLook({ screen: canvas, crt: $('crt'), sharp: $('sharp'), status, choice,
    loadLookCore: () => loadLookCore(page), say: (text) => showNote(page, text) });
  window.addEventListener('resize', () => page.look.redraw());
  for (const [id, key] of [['look-choice', 'look'], ['scale-choice', 'scale']]) {
    const control = $(id);
    control.value = choice[key];
    control.addEventListener('change', () => {
      page.look.choice = { ...page.look.choice, [key]: control.value };
      page.look.redraw();
    });
    // Keys in the menu choose in it; they are not keys for the intro.
    control.addEventListener('keydown', (event) => event.stopPropagation());
  }
}

async function main() {
  $('full').hidden = !canFullScreen();
  registerListeners();
  setUpMediaSession(setPaused);
  const parsed = parseOptions(location.search);
  const looked = parseLook(location.search);
  const lookChoice = looked.error ? parseLook('').options : looked.options;
  const problems = [...parsed.problems, ...(looked.error ? [`${looked.error}, plain and sharp used instead`] : [])];
  const options = page.options = parsed.options;
  if (problems.length) {
    // One line for all of them, with the plain run a press away.
    $('options-line').textContent = `fireintro: ${problems.join('; ')}.`;
    $('options-note').hidden = false;
    $('plain-run').addEventListener('click', () => location.assign(plainLink(location.pathname, options)));
  }
  page.studyAsked = options.study;
  document.body.classList.toggle('embed', options.embed);
  if (options.embed) listenToEmbedder();
  if (!canSaveVideo()) {
    $('video-button').textContent = 'Save video (this browser has no WebCodecs)';
    $('video-button').disabled = true;
  }
  describeControls();
  setVolume(page, options.volume, false);
  const note = $('sound-note');
  note.textContent = !options.sound ? 'Sound is off (sound=0).'
    : typeof AudioWorkletNode !== 'function' ? 'This browser has no audio worklets: the intro runs silently.'
    : `Sound on, at volume ${options.volume}%.`;
  if (options.sound && typeof AudioWorkletNode === 'function') {
    prefetchSoundModule().catch(() => {
      note.textContent = 'The sound module is missing from this copy of the page: the intro runs silently.';
    });
  }
  try {
    status.simd = browserRunsSimd();
    page.loadedCore = await loadWasmModule('core', (received, total) => {
      status.loadedBytes = received;
      $('load-progress').value = total ? received / total : 0;
      $('load-text').textContent = total ? `${Math.round(received / 1024)} of ${Math.round(total / 1024)} KB`
        : `${Math.round(received / 1024)} KB`;
    });
    status.simd = page.loadedCore.simd;
    page.core = await instantiateWasm(page.loadedCore);
  } catch (error) {
    showProblem(page, `fireintro could not start: ${cut(error.message || error)}.`);
    return;
  }
  if (status.state === 'failed') return;
  startLooks(lookChoice);
  try {
    const poster = await runCoreTo(page.loadedCore, posterFrame);
    if (status.state === 'loading') {
      setScreenSize(canvas, graphicsSize);
      page.view.context.putImageData(new ImageData(new Uint8ClampedArray(poster.rgba.buffer), ...graphicsSize), 0, 0);
      page.look?.redraw();
    }
  } catch (error) {
    console.warn(`fireintro: no poster (${error.message || error})`);
  }
  // The HTML's own poster gives way to the screen, in the look chosen.
  $('poster').hidden = true;
  status.state = 'ready';
  updateLabel(page);
  page.announce();
  $('loading').hidden = true;
  $('start').hidden = false;
  $('start-button').focus();
  keepForOffline();
}

main().catch((error) => showProblem(page, `fireintro could not start: ${cut(error.message || error)}.`));
