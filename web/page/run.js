// The run: the intro's frames on the page's clock, shown on the canvas as
// they are drawn, its keys, its sound in the audio worklet, the end screen
// after it, and the pause of a hidden tab. The intro itself is the core's
// run_intro, one straight sequence that yields to the page after every
// frame (Asyncify).
import { framesDue } from './clock.js';
import { showControls } from './controls.js';
import { newEndScreen, setScreenSize, showEndScreen, scheduleEndScreen } from './endscreen.js';
import { callPlayer, enterKey, graphicsSize, keysAfterFrames } from './machine.js';
import { noSound, openWorkletSound } from './sound.js';
import { cut, hide, showNote, showProblem, updateLabel } from './ui.js';

const unpacedSliceMs = 12;    // unpaced: frames drawn per animation frame, in time
const fallbackMs = 50;        // no animation frame for this long: a timer draws
const silentReports = 10;     // level reports of silence before the context stops
const keyQueueLimit = 32;     // keys waiting for the next frame; the BIOS keeps 15

// The run's state for a fresh start.
export function newRun() {
  return {
    wake: null,            // resumes the intro after its latest frame
    drawn: 0,              // frames drawn
    shown: 0,              // frames on the canvas
    clockBase: 0,          // page time at which frame 1 was due
    keys: [],              // key words typed since the latest frame
    scripted: () => 0,     // the option's keys due after a frame
    offering: false,       // the watch-again panel is up
    pausedAt: 0,
    silentInARow: 0,       // level reports of silence in a row
  };
}

export function queueKey(page, word) {
  if (page.run.keys.length < keyQueueLimit) page.run.keys.push(word);
}

function pageHandlers(page) {
  const { run, status } = page;
  return {
    frameDrawn(frame, wakeUp) {
      run.drawn = frame;
      status.frames = frame;
      run.wake = wakeUp;
      if (status.tap) status.tap(frame, page.core);
      for (let due = run.scripted(frame); due > 0; --due) queueKey(page, enterKey);
    },
    nextKey() {
      if (!run.keys.length) return 0;
      status.keyFrames.push(run.drawn);
      return run.keys.shift();
    },
    music: (fn) => callPlayer(fn, page.sound),
  };
}

// The core's scan-out is RGBA already; the canvas copies it from wasm memory.
function present(page) {
  const { canvas, context } = page.view;
  setScreenSize(canvas, graphicsSize);
  const pixels = new Uint8ClampedArray(page.core.HEAPU8.buffer, page.core._web_pixels(), graphicsSize[0] * graphicsSize[1] * 4);
  context.putImageData(new ImageData(pixels, ...graphicsSize), 0, 0);
  page.look?.redraw();
}

function resume(run) {
  const wake = run.wake;
  run.wake = null;
  wake();
}

function advance(page, now) {
  const { run, options } = page;
  if (options.unpaced) {
    const until = performance.now() + unpacedSliceMs;
    while (run.wake && performance.now() < until) resume(run);
  } else {
    const clock = framesDue(now, { base: run.clockBase, drawn: run.drawn, periodMs: 1000 / options.fps });
    run.clockBase = clock.base;
    while (run.wake && run.drawn < clock.due) resume(run);
  }
  if (run.drawn !== run.shown && page.status.state === 'running') {
    present(page);
    run.shown = page.status.shown = run.drawn;
  }
}

// The frames come from the animation frames; when the browser sends none
// (an occluded window, a tab behind another that still counts as visible),
// a timer draws them, so the picture keeps to the song's clock.
function schedule(page) {
  const timers = page.timers;
  if (!timers.frameRequest) timers.frameRequest = requestAnimationFrame((now) => onAnimationFrame(page, now));
  if (!timers.fallback) timers.fallback = setTimeout(() => onFallback(page), fallbackMs);
}

function onAnimationFrame(page, now) {
  page.timers.frameRequest = 0;
  page.timers.lastAnimationFrame = performance.now();
  onFrameTime(page, now);
}

function onFallback(page) {
  page.timers.fallback = 0;
  if (performance.now() - page.timers.lastAnimationFrame >= fallbackMs) onFrameTime(page, performance.now());
  else if (page.status.state === 'running' && !page.status.paused) schedule(page);
}

function onFrameTime(page, now) {
  const status = page.status;
  if (status.paused || status.state !== 'running') return;
  schedule(page);
  const started = performance.now();
  advance(page, now);
  status.mainThreadMs += performance.now() - started;
}

// A fresh run of the intro, from a fresh program start; `clickTime` is the
// time of the gesture that asked for it, for the start-to-first-frame figure.
export function startRun(page, clickTime) {
  const { status } = page;
  hide('start');
  hide('again');
  clearTimeout(page.text.timer);
  page.run = newRun();
  page.run.scripted = keysAfterFrames(page.options.keys);
  page.text = newEndScreen();
  const run = page.run;
  status.frames = 0;
  status.keyFrames = [];
  status.mainThreadMs = 0;
  status.endScreenMs = 0;
  status.textDraws = 0;
  status.runs += 1;
  status.state = 'running';
  updateLabel(page);
  showControls(page);
  page.core.page = pageHandlers(page);
  if (status.runs > 1) page.sound.reset();  // a fresh card for a fresh program start
  page.core._web_new_run(page.sound.reason === 'on' ? 1 : 0);
  run.clockBase = performance.now();
  if (status.paused) run.pausedAt = run.clockBase;
  // Runs to the first frame at once, then yields; the rest of the run goes
  // on in the animation frames.
  page.core.ccall('web_run', 'number', [], [], { async: true }).then(() => {
    status.state = 'end';
    updateLabel(page);
    page.text.base = performance.now();
    showEndScreen(page);
  }, (error) => showProblem(page, `The intro stopped: ${cut(error.message || error)}`));
  present(page);
  run.shown = status.shown = run.drawn;
  if (clickTime !== undefined && status.startToFirstFrameMs === null)
    status.startToFirstFrameMs = performance.now() - clickTime;
  schedule(page);
}

// Hidden tab: picture and sound stop together and go on together.
export function onVisibilityChange(page) {
  const { status, run } = page;
  if (status.state === 'study') return;  // study mode pauses its own clock (study.js)
  if (document.hidden) {
    if (status.paused) return;
    status.paused = true;
    run.pausedAt = performance.now();
    page.sound.pause();
    return;
  }
  if (!status.paused) return;
  const away = performance.now() - run.pausedAt;
  run.clockBase += away;
  page.text.base += away;
  status.paused = false;
  page.sound.resume();
  if (status.state === 'running') schedule(page);
  else if (status.state === 'end') scheduleEndScreen(page);
}

// ---- Sound: the music player and its FM chip in the audio worklet.
function soundFailed(page, reason) {
  const status = page.status;
  if (status.sound !== 'on' && status.sound !== 'off' && !status.sound.startsWith('opening')) return;
  status.sound = `no sound: ${reason}`;
  page.sound = noSound(status.sound);
  showNote(page, `No sound: ${reason}.`, 0);
}

async function openSound(page) {
  const { status, options } = page;
  if (!options.sound) return noSound('off');
  if (typeof AudioWorkletNode !== 'function') return noSound('this browser has no audio worklets');
  return openWorkletSound({
    volume: status.muted ? 0 : status.volume,
    onLevel(report) {
      status.level = report.rms;
      status.music = report.state;
      status.soundFrames = report.frames;
      status.audio = page.sound.contextState;
      // Once the song is over and silent, the context stops: nothing plays.
      page.run.silentInARow = report.state === 'stopped' && report.rms === 0 ? page.run.silentInARow + 1 : 0;
      if (status.state === 'end' && page.run.silentInARow >= silentReports) {
        page.sound.sleep();
        setTimeout(() => { status.audio = page.sound.contextState; }, 100);
      }
    },
    onFailure: (reason) => soundFailed(page, `the sound module stopped (${cut(reason)})`),
  });
}

// The first gesture opens the sound, then the intro (or study, by
// `enterStudy`) starts.
// `gesture` is the click or key that starts it: its time starts the clock
// of the start-to-first-frame figure.
export async function begin(page, gesture, enterStudy) {
  const status = page.status;
  if (page.beginning || status.state !== 'ready') return;
  page.beginning = true;
  const clickTime = gesture ? gesture.timeStamp : performance.now();
  status.sound = 'opening';
  try {
    page.sound = await openSound(page);
  } catch (error) {
    page.sound = noSound(`no sound: ${cut(error.message || error)}`);
  }
  if (status.sound.startsWith('no sound')) page.sound = noSound(status.sound);
  status.sound = page.sound.reason;
  status.sampleRate = page.sound.sampleRate;
  status.audio = page.sound.contextState;
  if (page.sound.reason.startsWith('no sound')) showNote(page, `No sound: ${page.sound.reason.slice('no sound: '.length)}.`, 0);
  // Hidden while the sound opened: both wait for the tab to come back.
  if (status.paused) page.sound.pause();
  if (page.studyAsked) enterStudy();
  else startRun(page, clickTime);
}
