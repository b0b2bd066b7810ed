// Study mode in the page: the study driver (web_study.cpp, a wasm module of
// its own, loaded only for study) runs the intro under the study clock and
// waits for controls between frames; this module shows its picture on the
// page's canvas and turns keys, buttons, the scrubber and the pointer into
// controls. Going back is a replay of the intro from its start inside the
// module, never a store of pictures. The page (study_entry.js) imports it
// when study is asked and calls startStudy once.
import { instantiateWasm, studyControl as control, studyPhase } from './machine.js';

// The phases' names, by the study's numbers for them.
const phases = Object.fromEntries([[studyPhase.fire, 'fire'], [studyPhase.zoom, 'zoom'],
  [studyPhase.endScreen, 'end screen']]);
const heatViews = ['off', 'grey', 'false colour'];

// What a test or a curious user reads: window.fireintro.study.
const status = {
  state: 'loading',   // loading, running, left
  frame: 0,           // the frame shown
  reached: 0,         // the furthest frame shown
  phase: 'fire',
  paused: false,
  speed: 1,           // of the nominal rate
  heat: 'off',
  controlToShownMs: null,  // the latest frame-moving control to its picture
  sound: 'silent',    // playing (the clock at full speed) or silent
};

let core = null;        // the study module's instance
let canvas = null;      // the page's canvas
let context = null;
const queue = [];       // controls for the core's next look
let wake = null;        // resumes the core's wait
let timer = 0;
let heat = 0;
let pointer = [-1, -1];
let controlAt = null;   // when the latest frame-moving control was given
let bar = null;
let currentSound = () => null;  // the page's sound card (sound.js), or one that makes none
let soundPlays = false;
let songPosted = 0;     // what the card was last told: 1 playing, 2 fading, 3 stopped

// The sound follows the study clock: at full speed the card is brought to
// the song's place a little before the frame and plays up to the frame
// unheard, then on from there; otherwise it is silent, its clock standing.
function studySound(plays, place, unheardFrames) {
  soundPlays = plays;
  status.sound = plays ? 'playing' : 'silent';
  const sound = currentSound();
  if (!sound) return;
  if (!plays) {
    sound.pause();
    return;
  }
  sound.reset();
  sound.seek(place, unheardFrames);
  songPosted = 1;
  followSong();
  sound.resume();
}

// While it plays on, the song's fade and end as the intro calls them.
function followSong() {
  const sound = currentSound();
  if (!soundPlays || !sound) return;
  const song = core._web_study_song();
  if (song === 2 && songPosted === 1) sound.fade();
  if (song === 3 && songPosted !== 3) sound.stop();
  if (song >= 2) songPosted = song;
}

function wakeNow() {
  clearTimeout(timer);
  const resume = wake;
  wake = null;
  if (resume) resume();
}

// A scrubber drag gives many jumps: only the latest waits its turn, and a
// redraw waits once.
function send(kind, frame = 0) {
  if (kind === control.jump || kind === control.redraw) {
    const same = queue.findIndex((c) => c.kind === kind);
    if (same >= 0) queue.splice(same, 1);
  }
  if (kind !== control.redraw && kind !== control.pause && kind !== control.slower && kind !== control.faster)
    controlAt = performance.now();
  queue.push({ kind, frame });
  if (wake) wakeNow();
}

function present() {
  const width = core._web_study_width(), height = core._web_study_height();
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  const pixels = new Uint8ClampedArray(core.HEAPU8.buffer, core._web_study_pixels(), width * height * 4);
  context.putImageData(new ImageData(pixels, width, height), 0, 0);
}

function shown(frame) {
  present();
  followSong();
  status.frame = frame;
  status.reached = core._web_study_reached();
  status.phase = phases[core._web_study_phase()];
  status.paused = core._web_study_paused() !== 0;
  status.speed = 1 / (1 << core._web_study_slowdown());
  if (controlAt !== null && !queue.length) {
    status.controlToShownMs = performance.now() - controlAt;
    controlAt = null;
  }
  if (bar) {
    bar.scrubber.max = String(Math.max(1, status.reached));
    bar.scrubber.value = String(frame);
    bar.label.textContent = `frame ${frame} (${status.phase}), ${status.paused ? 'paused' : 'running'} at ` +
      `1/${1 << core._web_study_slowdown()}`;
  }
}

function setView() {
  status.heat = heatViews[heat];
  core._web_study_view(heat, pointer[0], pointer[1]);
  send(control.redraw);
}

// The pointer or a finger over the canvas, in study picture pixels.
function point(clientX, clientY) {
  const r = canvas.getBoundingClientRect();
  const x = Math.floor((clientX - r.left) * canvas.width / r.width);
  const y = Math.floor((clientY - r.top) * canvas.height / r.height);
  pointer = x >= 0 && y >= 0 && x < canvas.width && y < canvas.height ? [x, y] : [-1, -1];
  setView();
}

const keyControls = {
  ' ': control.pause, ArrowRight: control.forward, '.': control.forward, ArrowLeft: control.back,
  ',': control.back, Home: control.first, '[': control.slower, ']': control.faster, Enter: control.introKey,
  Escape: control.leave,
};
const repeating = new Set([control.forward, control.back]);

function onKey(event) {
  if (status.state !== 'running' || event.ctrlKey || event.altKey || event.metaKey) return;
  if (event.key === 'h' || event.key === 'H') {
    event.preventDefault();
    if (!event.repeat) {
      heat = (heat + 1) % heatViews.length;
      setView();
    }
    return;
  }
  const kind = keyControls[event.key];
  if (kind === undefined) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  if (!event.repeat || repeating.has(kind)) send(kind);
}

function button(text, title, onClick) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = text;
  b.title = title;
  b.setAttribute('aria-label', title);
  b.style.cssText = 'margin:0 0.15em;padding:0.2em 0.55em;color:#eee;background:#332;border:1px solid #664;' +
    'border-radius:3px';
  b.addEventListener('click', (event) => {
    event.stopPropagation();
    onClick();
    b.blur();
  });
  return b;
}

// The buttons and the scrubber, along the bottom of the page.
function makeBar() {
  const div = document.createElement('div');
  div.id = 'study-bar';
  div.setAttribute('role', 'toolbar');
  div.setAttribute('aria-label', 'Study controls');
  div.style.cssText = 'position:fixed;left:0;right:0;bottom:0;display:flex;align-items:center;gap:0.3em;' +
    'padding:0.3em 0.5em;background:rgba(20,10,5,0.85);font-size:0.85em;flex-wrap:wrap';
  div.addEventListener('click', (event) => event.stopPropagation());
  const scrubber = document.createElement('input');
  scrubber.type = 'range';
  scrubber.id = 'study-scrubber';
  scrubber.min = '1';
  scrubber.max = '1';
  scrubber.value = '1';
  scrubber.title = 'The frames reached so far: drag to jump';
  scrubber.setAttribute('aria-label', 'Frame, among those reached so far');
  scrubber.style.flex = '1 1 12em';
  scrubber.addEventListener('input', () => send(control.jump, Number(scrubber.value)));
  const label = document.createElement('span');
  label.id = 'study-label';
  const buttons = [
    ['⏯', 'Pause or run (Space)', control.pause], ['⏮', 'Frame 1 (Home)', control.first],
    ['◀', 'A frame back (← or ,)', control.back], ['▶', 'A frame on (→ or .)', control.forward],
    ['½', 'Half the speed ([)', control.slower], ['2×', 'Double the speed (])', control.faster],
    ['Key', 'A key for the intro (Enter)', control.introKey],
  ].map(([text, title, kind]) => button(text, title, () => send(kind)));
  const heatButton = button('Heat', 'The heat view (H)', () => {
    heat = (heat + 1) % heatViews.length;
    setView();
  });
  const leave = button('Leave', 'Leave study mode (Esc)', () => send(control.leave));
  div.append(...buttons, heatButton, scrubber, label, leave);
  document.body.append(div);
  return { div, scrubber, label };
}

// Starts study mode on the page's `canvas` at `fps`, once its module has
// loaded with `loadModule` (the promise fails if it cannot): `sound()` is
// the page's sound card as it is now; the study's status goes into
// `pageStatus.study`; `onLeave` runs once the study is left, `onProblem`
// with a line if the study stops.
export async function startStudy({ canvas: pageCanvas, pageStatus, loadModule, sound, fps, onLeave, onProblem }) {
  canvas = pageCanvas;
  context = canvas.getContext('2d', { alpha: false });
  pageStatus.study = status;
  core = await instantiateWasm(await loadModule('study-core'));
  currentSound = sound;
  status.state = 'running';
  core.page = {
    studyWait(timeoutMs, wakeUp) {
      if (queue.length) return wakeUp();
      wake = wakeUp;
      timer = setTimeout(wakeNow, Math.max(0, timeoutMs));
    },
    studyNextControl: () => queue.shift(),
    studyShown: shown,
    studySound,
  };
  bar = makeBar();
  window.addEventListener('keydown', onKey, true);
  // A hidden tab pauses the study, and with it the sound.
  document.addEventListener('visibilitychange', () => {
    if (document.hidden && status.state === 'running' && !status.paused) send(control.pause);
  });
  canvas.addEventListener('mousemove', (event) => point(event.clientX, event.clientY));
  canvas.addEventListener('mouseleave', () => {
    pointer = [-1, -1];
    setView();
  });
  canvas.addEventListener('touchmove', (event) => {
    event.preventDefault();
    point(event.touches[0].clientX, event.touches[0].clientY);
  }, { passive: false });
  core.ccall('web_study', null, ['number'], [fps], { async: true }).then(() => {
    status.state = 'left';
    currentSound()?.pause();
    window.removeEventListener('keydown', onKey, true);
    bar.div.remove();
    onLeave();
  }, (error) => onProblem(`Study mode stopped: ${error.message || error}`));
}
