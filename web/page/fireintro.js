// The page's front end for the intro: reads the options from the address,
// loads the wasm core, runs the intro on the page's clock, shows its frames
// on the canvas, feeds it keys, clicks and taps, and drives the music in the
// audio worklet. The intro itself is the core's run_intro, one straight
// sequence that yields to the page after every frame (Asyncify).
//
// The one global is window.fireintro: the page's status, read by the tests
// (and a curious user); its `tap`, when a test sets it, sees every frame;
// in study mode its `study` is the study's status (study.js).
// Other modules of the page (a study mode) import what they need from here:
// status, canvas, readCanvas, newCore, runCoreTo, linkOfRun, parseOptions
// and loadWasmModule.
import { callPlayer, enterKey, instantiateWasm, mode13h, nominalFps, screenSize } from './machine.js';
import { openWorkletSound, prefetchSoundModule } from './sound.js';
import { lookLink, makeLookCore, parseLook, startLook } from './look.js';

const maxFps = 1000;
const textRefreshRate = 70;   // display frames a second on the end screen
const cursorPeriod = 16;      // display frames per cursor phase
const stallMs = 100;          // behind by more than this: restart the schedule
const unpacedSliceMs = 12;    // unpaced: frames drawn per animation frame, in time
const fallbackMs = 50;        // no animation frame for this long: a timer draws
const idleMs = 2500;          // the controls hide after the pointer rests this long
const silentReports = 10;     // level reports of silence before the context stops
const keyQueueLimit = 32;     // keys waiting for the next frame; the BIOS keeps 15
const shownValueLimit = 40;   // characters of a bad value quoted in a message
const posterFrame = 56;       // the first message, stamped at frame 50, burning
const credits = 'Our own program and song (GPL-3.0-or-later), with DOSBox\'s DBOPL FM emulator ' +
  '(GPL-2.0-or-later), Emscripten\'s runtime and musl (MIT), LLVM\'s libc++ (Apache-2.0 with LLVM exception) ' +
  'and, for saving videos, mediabunny (MPL-2.0).';

const $ = (id) => document.getElementById(id);
export const canvas = $('screen');
const context = canvas.getContext('2d', { alpha: false });
document.documentElement.dataset.started = '1';

// ---- Options, from the address: fps, unpaced, sound, volume, keys, embed, study.
const quote = (text) => JSON.stringify(text.length > shownValueLimit ? `${text.slice(0, shownValueLimit)}…` : text);

export function parseOptions(search) {
  const params = new URLSearchParams(search);
  const options = { fps: nominalFps, unpaced: false, sound: true, volume: 100, keys: [], embed: false, study: false,
    given: [] };
  const known = ['fps', 'unpaced', 'sound', 'volume', 'keys', 'embed', 'study'];
  // The options a run's link carries: its keys are the run's own, and a
  // link replays the run, not the study.
  const ofTheRun = (name) => name !== 'keys' && name !== 'study';
  for (const name of known) {
    const values = params.getAll(name);
    if (values.length > 1) return { error: `${name} is given more than once` };
    if (values.length === 1 && ofTheRun(name)) options.given.push([name, values[0]]);
  }
  const bad = (name, value, what) => ({ error: `bad value for ${name}: ${quote(value)} (${what})` });
  const whole = (text, low, high) => /^[0-9]+$/.test(text) && Number(text) >= low && Number(text) <= high;
  const flag = (name) => {
    const text = params.get(name);
    if (!['', '1', '0'].includes(text)) return bad(name, text, '1 or 0, or no value');
    options[name] = text !== '0';
    return null;
  };
  if (params.has('fps')) {
    const text = params.get('fps');
    if (!whole(text, 1, maxFps)) return bad('fps', text, `a whole number 1..${maxFps}`);
    options.fps = Number(text);
  }
  for (const name of ['unpaced', 'embed', 'study']) {
    const problem = params.has(name) ? flag(name) : null;
    if (problem) return problem;
  }
  if (params.has('sound')) {
    const text = params.get('sound');
    if (!['0', '1'].includes(text)) return bad('sound', text, '0 for no sound, 1 for sound');
    options.sound = text === '1';
  }
  if (params.has('volume')) {
    const text = params.get('volume');
    if (!whole(text, 0, 100)) return bad('volume', text, 'a whole number 0..100');
    options.volume = Number(text);
  }
  if (params.has('keys')) {
    const text = params.get('keys');
    const frames = text.split(',');
    const what = 'frame numbers from 1, in order, separated by commas';
    for (let i = 0; i < frames.length; ++i) {
      if (!whole(frames[i], 1, Number.MAX_SAFE_INTEGER)) return bad('keys', text, what);
      const frame = Number(frames[i]);
      if (i > 0 && frame < options.keys[i - 1]) return bad('keys', text, what);
      options.keys.push(frame);
    }
  }
  return { options };
}

// ---- What the page shows: the diagnostics a test or a curious user reads.
export const status = {
  state: 'loading',      // loading, ready, running, end, study, failed
  simd: false,           // the core runs its 128-bit SIMD build
  frames: 0,             // intro frames drawn in this run
  shown: 0,              // the intro frame on the canvas
  runs: 0,               // runs started
  paused: false,         // the tab is hidden
  sound: 'off',          // off, on, or why there is none
  sampleRate: 0,         // the audio context's rate
  audio: 'none',         // the audio context's state: none, running, suspended, closed
  muted: false,
  volume: 100,
  level: 0,              // the worklet's latest RMS level, 0..1
  music: 'off',          // the worklet's player: off, playing, fading, stopped
  soundFrames: 0,        // frames the worklet has rendered: its sample clock
  keyFrames: [],         // the frames after which this run's keys reached the intro
  startToFirstFrameMs: null,
  mainThreadMs: 0,       // time in the page's frame handler, this run
  endScreenMs: 0,        // time drawing the end screen, this run
  textFrame: 0,          // display frames shown on the end screen
  textDraws: 0,          // end-screen pictures put on the canvas, this run
  offline: 'no',         // whether the service worker keeps the site: no, kept, or why not
  study: null,           // in study mode, the study's own status (study.js)
};
// A test's view of every frame: tap(frame, core) after each is drawn.
Object.defineProperty(status, 'tap', { value: null, writable: true, enumerable: false });
window.fireintro = status;

function showProblem(line) {
  const problem = $('problem');
  problem.textContent = line;
  problem.hidden = false;
  status.state = 'failed';
  updateLabel();
}

let noteTimer = 0;
function showNote(line, ms = 6000) {
  const note = $('note');
  note.textContent = line;
  note.hidden = false;
  clearTimeout(noteTimer);
  if (ms) noteTimer = setTimeout(() => { note.hidden = true; }, ms);
}

// ---- The core.
// A module with one 128-bit SIMD instruction: the browser validates it only
// if it runs wasm SIMD.
const simdProbe = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 4, 1, 96, 0, 0, 3, 2, 1, 0,
  10, 9, 1, 7, 0, 65, 0, 253, 15, 26, 11]);

// A file of the site, its HTTP status checked.
export async function fetchFile(file) {
  let response;
  try {
    response = await fetch(file, { credentials: 'same-origin' });
  } catch {
    throw new Error(`${file} could not be fetched`);
  }
  if (!response.ok) throw new Error(`${file} answered HTTP ${response.status}`);
  return response;
}

async function compileWasm(file) {
  const response = await fetchFile(file);
  const bytes = await response.arrayBuffer();
  try {
    return await WebAssembly.compile(bytes);
  } catch {
    throw new Error(`${file} is not a WebAssembly module this browser can run`);
  }
}

// A module's loader (an ES module, NAME.mjs) and its compiled wasm, SIMD
// (NAME-simd.wasm) where the browser has it and the portable build
// (NAME.wasm) where not or where that fails: { create, module, simd }.
export async function loadWasmModule(name) {
  const loader = import(`./${name}.mjs`).catch(async () => {
    await fetchFile(`${name}.mjs`);  // names the HTTP status when that was it
    throw new Error(`${name}.mjs is broken`);
  });
  loader.catch(() => {});  // its failure is met below, after the wasm's
  let module = null;
  let simd = WebAssembly.validate(simdProbe);
  if (simd) {
    try {
      module = await compileWasm(`${name}-simd.wasm`);
    } catch (error) {
      console.warn(`fireintro: ${error.message}; the portable ${name} runs instead`);
      simd = false;
    }
  }
  if (!module) module = await compileWasm(`${name}.wasm`);
  return { create: (await loader).default, module, simd };
}

// The core: its compiled module, SIMD or portable.
let loadedCore = null;
export let coreModule = null;
async function loadCore() {
  status.simd = WebAssembly.validate(simdProbe);
  loadedCore = await loadWasmModule('core');
  status.simd = loadedCore.simd;
  coreModule = loadedCore.module;
}

// A fresh instance of the core: a machine of its own.
export function newCore() {
  return instantiateWasm(loadedCore);
}

// Runs a fresh core to `frame` with keys after the frames `keys`, as fast as
// it goes, and resolves with that frame's RGBA pixels (320 x 200) and the
// core, suspended after the frame. For the poster, and for the study layer.
export async function runCoreTo(frame, { keys = [] } = {}) {
  const fresh = await newCore();
  return new Promise((resolve, reject) => {
    let pending = 0, next = 0;
    fresh.page = {
      frameDrawn(drawn, wakeUp) {
        for (; next < keys.length && keys[next] === drawn; ++next) ++pending;
        if (drawn >= frame) {
          const size = screenSize[mode13h];
          resolve({ core: fresh, rgba: fresh.HEAPU8.slice(fresh._web_pixels(), fresh._web_pixels() + size[0] * size[1] * 4) });
          return;
        }
        wakeUp();
      },
      nextKey: () => (pending > 0 ? (--pending, enterKey) : 0),
      music() {},
    };
    fresh._web_new_run(0);
    fresh.ccall('web_run', 'number', [], [], { async: true }).then(
      () => reject(new Error(`the run ended before frame ${frame}`)), reject);
  });
}

// The canvas as it is now: { width, height, data (RGBA) }.
export function readCanvas() {
  return context.getImageData(0, 0, canvas.width, canvas.height);
}

// ---- Sound: the music player and its FM chip in the audio worklet.
function noSound(reason) {
  return { reason, sampleRate: 0, contextState: 'none', start() {}, fade() {}, stop() {}, reset() {}, skip() {},
    volume() {}, pause() {}, resume() {}, sleep() {} };
}

function soundFailed(reason) {
  if (status.sound !== 'on' && status.sound !== 'off' && !status.sound.startsWith('opening')) return;
  status.sound = `no sound: ${reason}`;
  sound = noSound(status.sound);
  showNote(`No sound: ${reason}.`, 0);
}

let silentInARow = 0;
async function openSound() {
  if (!options.sound) return noSound('off');
  if (typeof AudioWorkletNode !== 'function') return noSound('this browser has no audio worklets');
  return openWorkletSound({
    volume: status.muted ? 0 : status.volume,
    onLevel(report) {
      status.level = report.rms;
      status.music = report.state;
      status.soundFrames = report.frames;
      status.audio = sound.contextState;
      // Once the song is over and silent, the context stops: nothing plays.
      silentInARow = report.state === 'stopped' && report.rms === 0 ? silentInARow + 1 : 0;
      if (status.state === 'end' && silentInARow >= silentReports) {
        sound.sleep();
        setTimeout(() => { status.audio = sound.contextState; }, 100);
      }
    },
    onFailure: (reason) => soundFailed(`the sound module stopped (${cut(reason)})`),
  });
}

const cut = (text) => (String(text).length > 80 ? `${String(text).slice(0, 80)}…` : String(text));

// ---- The run: the intro's frames on the page's clock.
let core = null;
let options = null;
let sound = noSound('off');
const run = {
  wake: null,            // resumes the intro after its latest frame
  drawn: 0,              // frames drawn
  shown: 0,              // frames on the canvas
  clockBase: 0,          // page time at which frame 1 was due
  keys: [],              // key words typed since the latest frame
  nextScripted: 0,       // index into options.keys
  textBase: 0,           // page time of end-screen display frame 0
  textShown: -1,         // the blink phase on the canvas
  textPictures: new Map(),  // the end screen's pictures by blink phase
  textChanges: new Map(),   // what differs from one phase's picture to the next's
  offering: false,       // the watch-again panel is up
  pausedAt: 0,
};

const period = () => 1000 / options.fps;

function frameDrawn(frame, wakeUp) {
  run.drawn = frame;
  status.frames = frame;
  run.wake = wakeUp;
  if (status.tap) status.tap(frame, core);
  for (const keys = options.keys; run.nextScripted < keys.length && keys[run.nextScripted] === frame;)
    ++run.nextScripted, queueKey(enterKey);
}

function queueKey(word) {
  if (run.keys.length < keyQueueLimit) run.keys.push(word);
}

const pageHandlers = {
  frameDrawn,
  nextKey() {
    if (!run.keys.length) return 0;
    status.keyFrames.push(run.drawn);
    return run.keys.shift();
  },
  music: (fn) => callPlayer(fn, sound),
};

function setScreenSize([width, height]) {
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
}

// The core's scan-out is RGBA already; the canvas copies it from wasm memory.
function present(size) {
  setScreenSize(size);
  const pixels = new Uint8ClampedArray(core.HEAPU8.buffer, core._web_pixels(), size[0] * size[1] * 4);
  context.putImageData(new ImageData(pixels, size[0], size[1]), 0, 0);
  lookState?.redraw();
}

function resume() {
  const wake = run.wake;
  run.wake = null;
  wake();
}

function advance(now) {
  if (options.unpaced) {
    const until = performance.now() + unpacedSliceMs;
    while (run.wake && performance.now() < until) resume();
  } else {
    let due = Math.floor((now - run.clockBase) / period()) + 1;
    if ((due - run.drawn - 1) * period() > stallMs) {
      // After a stall the schedule starts over instead of racing to catch up.
      run.clockBase = now - run.drawn * period();
      due = run.drawn + 1;
    }
    while (run.wake && run.drawn < due) resume();
  }
  if (run.drawn !== run.shown && status.state === 'running') {
    present(screenSize[mode13h]);
    run.shown = status.shown = run.drawn;
  }
}

// The frames come from the animation frames; when the browser sends none
// (an occluded window, a tab behind another that still counts as visible),
// a timer draws them, so the picture keeps to the song's clock.
let frameRequest = 0;
let fallbackTimer = 0;
let lastAnimationFrame = 0;
function schedule() {
  if (!frameRequest) frameRequest = requestAnimationFrame(onAnimationFrame);
  if (!fallbackTimer) fallbackTimer = setTimeout(onFallback, fallbackMs);
}

function onAnimationFrame(now) {
  frameRequest = 0;
  lastAnimationFrame = performance.now();
  onFrameTime(now);
}

function onFallback() {
  fallbackTimer = 0;
  if (performance.now() - lastAnimationFrame >= fallbackMs) onFrameTime(performance.now());
  else if (status.state === 'running' && !status.paused) schedule();
}

function onFrameTime(now) {
  if (status.paused || status.state !== 'running') return;
  schedule();
  const started = performance.now();
  advance(now);
  status.mainThreadMs += performance.now() - started;
}

// ---- The end screen: a timer wakes the page when the blink phase changes,
// and only the cells that blink are drawn again.
let textTimer = 0;
function scheduleText() {
  clearTimeout(textTimer);
  if (status.paused || status.state !== 'end') return;
  const phaseMs = (cursorPeriod * 1000) / textRefreshRate;
  const elapsed = performance.now() - run.textBase;
  textTimer = setTimeout(showEndScreen, Math.max(0, (Math.floor(elapsed / phaseMs) + 1) * phaseMs - elapsed + 1));
}

// The part of two pictures that differs, as [x, y, width, height], or null.
function changedBox(a, b, width) {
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

function showEndScreen() {
  if (status.paused || status.state !== 'end') return;
  const started = performance.now();
  const frame = Math.floor((started - run.textBase) * textRefreshRate / 1000);
  status.textFrame = frame;
  // The picture repeats every four phases: the cursor's and the blinking characters'.
  const phase = Math.floor(frame / cursorPeriod);
  const key = phase % 4;
  if (phase !== run.textShown) {
    let picture = run.textPictures.get(key);
    if (!picture) {
      const [width, height] = screenSize.text;
      core._web_scan_out_text(key * cursorPeriod, 1);
      picture = new ImageData(Uint8ClampedArray.from(core.HEAPU8.subarray(core._web_pixels(),
        core._web_pixels() + width * height * 4)), width, height);
      run.textPictures.set(key, picture);
    }
    const from = run.textShown % 4;
    const before = run.textPictures.get(from);
    if (canvas.width !== screenSize.text[0] || run.textShown < 0 || !before) {
      setScreenSize(screenSize.text);
      context.putImageData(picture, 0, 0);
      lookState?.redraw();
    } else {
      const change = `${from}>${key}`;
      if (!run.textChanges.has(change)) run.textChanges.set(change, changedBox(before, picture, screenSize.text[0]));
      const box = run.textChanges.get(change);
      if (box) context.putImageData(picture, 0, 0, ...box);
      lookState?.redraw();
    }
    run.textShown = phase;
    status.textDraws += 1;
  }
  status.endScreenMs += performance.now() - started;
  scheduleText();
}

function updateLabel() {
  const labels = {
    loading: 'fireintro, loading', ready: 'A still of the fire, with a message burning in it',
    running: 'The intro: a fire burning, with messages burned into it, then a zoom into the flames',
    end: 'The end screen: a text-mode screen with a prompt', failed: 'fireintro could not start',
    study: 'Study mode: the intro frame by frame, with the figures that make it',
  };
  canvas.setAttribute('aria-label', labels[status.state]);
}

function startRun(clickTime) {
  hide('start');
  hide('again');
  run.offering = false;
  run.keys = [];
  run.nextScripted = 0;
  run.drawn = run.shown = 0;
  run.textShown = -1;
  run.textPictures.clear();
  run.textChanges.clear();
  clearTimeout(textTimer);
  silentInARow = 0;
  status.frames = 0;
  status.keyFrames = [];
  status.mainThreadMs = 0;
  status.endScreenMs = 0;
  status.textDraws = 0;
  status.runs += 1;
  status.state = 'running';
  updateLabel();
  showControls();
  core.page = pageHandlers;
  if (status.runs > 1) sound.reset();  // a fresh card for a fresh program start
  core._web_new_run(sound.reason === 'on' ? 1 : 0);
  run.clockBase = performance.now();
  if (status.paused) run.pausedAt = run.clockBase;
  // Runs to the first frame at once, then yields; the rest of the run goes
  // on in the animation frames.
  core.ccall('web_run', 'number', [], [], { async: true }).then(() => {
    status.state = 'end';
    updateLabel();
    run.textBase = performance.now();
    showEndScreen();
  }, (error) => showProblem(`The intro stopped: ${cut(error.message || error)}`));
  present(screenSize[mode13h]);
  run.shown = status.shown = run.drawn;
  if (clickTime !== undefined && status.startToFirstFrameMs === null)
    status.startToFirstFrameMs = performance.now() - clickTime;
  schedule();
}

// ---- Hidden tab: picture and sound stop together and go on together.
document.addEventListener('visibilitychange', () => {
  if (status.state === 'study') return;  // study mode pauses its own clock (study.js)
  if (document.hidden) {
    if (status.paused) return;
    status.paused = true;
    run.pausedAt = performance.now();
    sound.pause();
    return;
  }
  if (!status.paused) return;
  const away = performance.now() - run.pausedAt;
  run.clockBase += away;
  run.textBase += away;
  status.paused = false;
  sound.resume();
  if (status.state === 'running') schedule();
  else if (status.state === 'end') scheduleText();
});

// ---- Full screen: the button and the F key, where the browser has it.
const canFullScreen = Boolean(document.fullscreenEnabled && document.documentElement.requestFullscreen);
function toggleFullScreen() {
  if (!canFullScreen) return;
  if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  else document.documentElement.requestFullscreen().catch(() => {});
}
$('full').hidden = !canFullScreen;
$('full').addEventListener('click', (event) => {
  toggleFullScreen();
  event.currentTarget.blur();
});
document.addEventListener('fullscreenchange', () => {
  const full = Boolean(document.fullscreenElement);
  $('full').textContent = full ? 'Leave full screen' : 'Full screen';
  $('full').setAttribute('aria-pressed', String(full));
  document.body.classList.toggle('full', full);
});

// ---- The controls over the picture: shown while the pointer moves.
let idleTimer = 0;
function showControls() {
  document.body.classList.remove('idle');
  clearTimeout(idleTimer);
  idleTimer = setTimeout(() => document.body.classList.add('idle'), idleMs);
  if ((status.state === 'running' || status.state === 'end') && !options.embed) $('controls').hidden = false;
  if (options?.embed) {
    for (const id of ['mute', 'volume', 'picture', 'about-button']) $(id).hidden = true;
    $('controls').hidden = status.state !== 'running' && status.state !== 'end';
  }
}
window.addEventListener('pointermove', showControls, { passive: true });

// ---- Sound controls: mute (M and the button) and volume.
function setVolume(percent, muted) {
  status.volume = percent;
  status.muted = muted;
  $('mute').textContent = muted ? 'Unmute' : 'Mute';
  $('mute').setAttribute('aria-pressed', String(muted));
  $('volume').value = String(percent);
  sound.volume(muted ? 0 : percent);
}
$('mute').addEventListener('click', (event) => {
  setVolume(status.volume, !status.muted);
  event.currentTarget.blur();
});
$('volume').addEventListener('input', (event) => setVolume(Number(event.currentTarget.value), false));

// ---- Keys, clicks and taps.
// Keys that never reach the intro on their own, as on the PC.
const shiftAndLockKeys = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'OS', 'Fn', 'CapsLock',
  'NumLock', 'ScrollLock', 'Pause', 'PrintScreen', 'ContextMenu', 'Dead', 'Unidentified']);
const browserKeys = new Set(['F5', 'F11', 'F12']);
// A few scan codes for the common keys; the intro never looks at the word.
const scanCodes = { Escape: 0x01, Backspace: 0x0e, Tab: 0x0f, Enter: 0x1c, ' ': 0x39 };

function keyWord(event) {
  const character = event.key.length === 1 ? event.key.charCodeAt(0) & 0xff : 0;
  const scan = scanCodes[event.key] ?? 0;
  if (event.key === 'Enter') return enterKey;
  if (event.key === 'Escape') return 0x011b;
  return (scan << 8 | character) || 0x3920;
}

const onDialogButton = (event) => event.target instanceof HTMLElement &&
  event.target.closest('.panel') !== null && event.target.matches('button, input, a');

let heldStartKey = null;  // the key that started the run, until it is let go
function onKey(event) {
  if (event.ctrlKey || event.altKey || event.metaKey || browserKeys.has(event.key)) return;
  if (shiftAndLockKeys.has(event.key)) return;
  if (event.repeat && event.code === heldStartKey) return;
  if (!$('about').hidden) {
    if (event.key === 'Escape') closeAbout();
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
    if (!event.repeat) setVolume(status.volume, !status.muted);
    return;
  }
  if (status.state === 'ready') {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    heldStartKey = event.code;
    if (event.target === $('study-button')) studyAsked = true;
    begin(event);
    return;
  }
  if (status.state === 'running') {
    if (event.target instanceof HTMLInputElement) return;  // the volume slider's arrows
    event.preventDefault();
    queueKey(keyWord(event));
    return;
  }
  if (status.state === 'end') {
    if (run.offering) {
      // Enter and Space press the focused button; its click does the rest.
      if ((event.key === 'Enter' || event.key === ' ') && onDialogButton(event)) heldStartKey = event.code;
      else if (event.key === 'Escape') stayOnEndScreen();
      return;
    }
    if (event.target instanceof HTMLInputElement) return;
    event.preventDefault();
    if (!event.repeat) offerAgain();
  }
}
window.addEventListener('keydown', onKey);

// Tab and Shift+Tab go round the open dialog's buttons, in their order.
window.addEventListener('keydown', (event) => {
  if (event.key !== 'Tab' || event.ctrlKey || event.altKey || event.metaKey) return;
  const open = ['about', 'again', 'start'].map($).find((panel) => !panel.hidden);
  if (!open) return;
  const stops = [...open.querySelectorAll('button, a[href], input')].filter((e) => !e.disabled && e.checkVisibility());
  if (!stops.length) return;
  const at = stops.indexOf(document.activeElement);
  const next = at < 0 ? 0 : (at + (event.shiftKey ? stops.length - 1 : 1)) % stops.length;
  event.preventDefault();
  stops[next].focus();
});
window.addEventListener('keyup', (event) => { if (event.code === heldStartKey) heldStartKey = null; });

// A click or a tap is a key as it goes down: it reaches the intro with the
// next frame.
$('stage').addEventListener('pointerdown', (event) => {
  if (event.button !== 0) return;
  if (status.state === 'running') queueKey(enterKey);
  else if (status.state === 'end' && !run.offering) offerAgain();
});

function hide(id) { $(id).hidden = true; }
function show(id) { $(id).hidden = false; }

function offerAgain() {
  run.offering = true;
  show('again');
  $('again-note').textContent = '';
  $('again-button').focus();
}
function stayOnEndScreen() {
  run.offering = false;
  hide('again');
}
// A new run only from the end screen's offer: never over a run in flight.
function watchAgain() {
  if (status.state === 'end' && run.offering && !saving) startRun();
}
$('again-button').addEventListener('click', watchAgain);
$('stay-button').addEventListener('click', stayOnEndScreen);
$('again-study-button').addEventListener('click', () => {
  if (status.state === 'end' && run.offering && !saving) enterStudy();
});

// ---- About: the credits and licences, during the run too.
let aboutFrom = null;
function openAbout() {
  aboutFrom = document.activeElement;
  show('about');
  $('about-close').focus();
}
function closeAbout() {
  hide('about');
  if (aboutFrom instanceof HTMLElement && aboutFrom.isConnected) aboutFrom.focus();
}
$('about-button').addEventListener('click', openAbout);
$('about-again').addEventListener('click', openAbout);
$('about-close').addEventListener('click', closeAbout);

// ---- Keep and share: the picture, the run's address, the video.
// The address of exactly this run: the options given, and the frames its keys came after.
export function linkOfRun() {
  const params = new URLSearchParams();
  for (const [name, value] of options.given) params.set(name, value);
  if (lookState) for (const [name, value] of lookLink(lookState.choice)) params.set(name, value);
  if (status.keyFrames.length) params.set('keys', status.keyFrames.join(','));
  const query = params.toString().replace(/=(&|$)/g, '$1');
  return `${location.origin}${location.pathname}${query ? `?${query}` : ''}`;
}

function stamp(date = new Date()) {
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

async function savePicture(event) {
  event?.currentTarget?.blur?.();
  const shown = readCanvas();  // the picture as it is at the click
  try {
    const { pictureBlob } = await import('./keep.js');
    // Saved as shown: the look and scaling chosen (the plain look as it always was).
    const choice = lookState?.choice;
    const look = choice && !plainChoice(choice) ? { core: await loadLookCore(), ...choice } : null;
    download(await pictureBlob(shown, look), `fireintro-${stamp()}.png`);
  } catch (error) {
    showNote(`The picture could not be saved: ${cut(error.message || error)}.`);
  }
}
$('picture').addEventListener('click', savePicture);
$('picture-button').addEventListener('click', savePicture);

$('link-button').addEventListener('click', async () => {
  const link = linkOfRun();
  try {
    await navigator.clipboard.writeText(link);
    $('again-note').textContent = 'The link to this run is on the clipboard.';
  } catch {
    $('again-note').textContent = `The clipboard is closed to this page; the link is ${link}`;
  }
});

let saving = null;  // the video being saved: { cancel }
async function saveVideo() {
  if (saving) return;
  if (typeof VideoEncoder !== 'function' || typeof AudioEncoder !== 'function') {
    $('again-note').textContent = 'This browser has no WebCodecs: it cannot save a video.';
    return;
  }
  $('saving').hidden = false;
  $('progress').value = 0;
  $('again-note').textContent = 'Saving the video…';
  try {
    const { saveRunVideo } = await import('./keep.js');
    const job = saveRunVideo({
      coreModule,
      soundModule: options.sound ? await prefetchSoundModule() : null,
      keys: status.keyFrames,
      volume: options.volume,
      ...(lookState && !plainChoice(lookState.choice)
        ? { ...lookState.choice, lookModule: (await loadLookCore(), lookModule.module) } : {}),
      onProgress: (share) => { $('progress').value = share; },
    });
    saving = job;
    const result = await job.done;
    if (result) {
      download(result.blob, `fireintro-${stamp()}.webm`);
      $('again-note').textContent = `Saved: ${result.frames} frames, ${(result.blob.size / 1e6).toFixed(1)} MB.`;
    } else {
      $('again-note').textContent = 'The video was not saved.';
    }
  } catch (error) {
    $('again-note').textContent = `The video could not be saved: ${cut(error.message || error)}.`;
  } finally {
    saving = null;
    $('saving').hidden = true;
  }
}
$('video-button').addEventListener('click', saveVideo);
$('cancel-button').addEventListener('click', () => saving?.cancel());

// ---- Start: the first gesture opens the sound, then the intro starts.
let beginning = false;
// `gesture` is the click or key that starts it: its time starts the clock
// of the start-to-first-frame figure.
async function begin(gesture) {
  if (beginning || status.state !== 'ready') return;
  beginning = true;
  const clickTime = gesture ? gesture.timeStamp : performance.now();
  status.sound = 'opening';
  try {
    sound = await openSound();
  } catch (error) {
    sound = noSound(`no sound: ${cut(error.message || error)}`);
  }
  if (status.sound.startsWith('no sound')) sound = noSound(status.sound);
  status.sound = sound.reason;
  status.sampleRate = sound.sampleRate;
  status.audio = sound.contextState;
  if (sound.reason.startsWith('no sound')) showNote(`No sound: ${sound.reason.slice('no sound: '.length)}.`, 0);
  // Hidden while the sound opened: both wait for the tab to come back.
  if (status.paused) sound.pause();
  if (studyAsked) enterStudy();
  else startRun(clickTime);
}
$('start').addEventListener('click', (event) => {
  if (!(event.target instanceof HTMLAnchorElement)) begin(event);
});
// The Study button's own click comes before the panel's, which begins.
$('study-button').addEventListener('click', () => { studyAsked = true; });

// ---- Study mode (study.js, loaded only for it), asked for by ?study or a
// Study button: its own module's driver on this canvas; the sound follows
// its clock. Leaving goes back to the page with the same options.
let studyAsked = false;
async function enterStudy() {
  hide('start');
  hide('again');
  hide('controls');
  run.offering = false;
  clearTimeout(textTimer);
  status.state = 'study';
  updateLabel();
  try {
    const { startStudy } = await import('./study.js');
    await startStudy({ sound: () => sound, fps: options.fps, onProblem: showProblem, onLeave: leaveStudy });
  } catch (error) {
    showProblem(`Study mode could not start: ${cut(error.message || error)}.`);
  }
}
function leaveStudy() {
  const params = new URLSearchParams(location.search);
  params.delete('study');
  const query = params.toString().replace(/=(&|$)/g, '$1');
  location.assign(`${location.pathname}${query ? `?${query}` : ''}`);
}

// ---- Page start.
const touch = matchMedia('(pointer: coarse)').matches;
function describeControls() {
  $('how').textContent = touch ? 'A tap ends the fire and zooms into it' : 'Any key or a click ends the fire and zooms into it';
  const hints = [];
  if (canFullScreen) hints.push(touch ? 'The Full screen button fills the screen.' : 'F: full screen.');
  if (!touch) hints.push('M: mute.');
  if (!touch) hints.push('Keys with Ctrl, Alt or ⌘, and F5, F11, F12, stay the browser\'s.');
  $('hints').textContent = hints.join(' ');
  for (const element of document.querySelectorAll('.credits')) element.textContent = credits;
}

// The look and the scaling, chosen in the link or on the controls; the
// look's module, fetched when first needed.
let lookState = null;
let lookModule = null;  // { create, module }, once loaded
let lookCore = null;
function loadLookCore() {
  lookCore ??= loadWasmModule('look-core').then(async (loaded) => {
    lookModule = loaded;
    return makeLookCore(loaded);
  });
  return lookCore;
}
// Whether a choice is the plain picture as it always was.
const plainChoice = ({ look, scale }) => look === 'plain' && scale !== 'integer';
function startLooks(choice) {
  lookState = startLook({ screen: canvas, crt: $('crt'), sharp: $('sharp'), status, choice, loadLookCore,
    say: (text) => { $('note').textContent = text; $('note').hidden = false; } });
  window.addEventListener('resize', () => lookState.redraw());
  for (const [id, key] of [['look-choice', 'look'], ['scale-choice', 'scale']]) {
    const control = $(id);
    control.value = choice[key];
    control.addEventListener('change', () => {
      lookState.choice = { ...lookState.choice, [key]: control.value };
      lookState.redraw();
    });
    // Keys in the menu choose in it; they are not keys for the intro.
    control.addEventListener('keydown', (event) => event.stopPropagation());
  }
}

async function main() {
  const parsed = parseOptions(location.search);
  const looked = parseLook(location.search);
  if (parsed.error || looked.error) {
    showProblem(`fireintro: ${parsed.error || looked.error}`);
    return;
  }
  options = parsed.options;
  studyAsked = options.study;
  document.body.classList.toggle('embed', options.embed);
  if (typeof VideoEncoder !== 'function' || typeof AudioEncoder !== 'function') {
    $('video-button').textContent = 'Save video (this browser has no WebCodecs)';
    $('video-button').disabled = true;
  }
  describeControls();
  setVolume(options.volume, false);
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
    await loadCore();
    core = await newCore();
  } catch (error) {
    showProblem(`fireintro could not start: ${cut(error.message || error)}.`);
    return;
  }
  if (status.state === 'failed') return;
  startLooks(looked.options);
  try {
    const poster = await runCoreTo(posterFrame);
    if (status.state === 'loading') {
      setScreenSize(screenSize[mode13h]);
      context.putImageData(new ImageData(new Uint8ClampedArray(poster.rgba.buffer), ...screenSize[mode13h]), 0, 0);
      lookState?.redraw();
    }
  } catch (error) {
    console.warn(`fireintro: no poster (${error.message || error})`);
  }
  status.state = 'ready';
  updateLabel();
  show('start');
  $('start-button').focus();
  keepForOffline();
}

// The service worker keeps the site for visits with no network.
function keepForOffline() {
  if (!('serviceWorker' in navigator) || !window.isSecureContext) return;
  navigator.serviceWorker.register('sw.js').then(() => { status.offline = 'kept'; },
    (error) => { status.offline = `not kept: ${cut(error.message || error)}`; });
}
main().catch((error) => showProblem(`fireintro could not start: ${cut(error.message || error)}.`));
