// The run: the intro's frames on the page's clock, shown on the canvas as
// they are drawn, its keys, its sound in the audio worklet, the end screen
// after it, and the pause of a hidden tab. The intro itself is the core's
// run_intro, one straight sequence that yields to the page after every
// frame (Asyncify).
import { framesDue } from './clock.js';
import { holdScreen, showControls, showKeyControl, showPaused } from './controls.js';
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
    heardAtShow: null,     // the song's time heard when the latest frames were due, in seconds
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
      if (status.keyFrames.length === 1) {
        showKeyControl(page);
        page.announce();
      }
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
    // While the song plays, its clock is the picture's: a stall's frames are
    // drawn at once and only the last is shown, as a slow PC would. Without
    // it, the page's clock, restarted after a stall.
    const periodMs = 1000 / options.fps;
    const heard = page.sound.songSeconds(now);
    let due;
    if (heard !== null && heard >= 0) {
      due = Math.floor(heard * options.fps) + 1;
      run.clockBase = now - (due - 1) * periodMs;
      page.status.clock = 'sound';
    } else {
      const clock = framesDue(now, { base: run.clockBase, drawn: run.drawn, periodMs });
      run.clockBase = clock.base;
      due = clock.due;
      page.status.clock = 'page';
    }
    while (run.wake && run.drawn < due) resume(run);
    run.heardAtShow = heard;
  }
  if (run.drawn !== run.shown && page.status.state === 'running') {
    present(page);
    run.shown = page.status.shown = run.drawn;
    // Picture minus sound: where the frame shown stands in the song's time,
    // against the song as heard.
    if (run.heardAtShow !== null && run.heardAtShow !== undefined)
      page.status.pictureMinusSoundMs = ((run.shown - 1) / options.fps - run.heardAtShow) * 1000;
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
  hold(page, 'user', false);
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
  showKeyControl(page);
  showPaused(page);
  holdScreen(page, true);
  page.announce();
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
    showPaused(page);
    holdScreen(page, false);
    page.announce();
    page.text.base = performance.now();
    showEndScreen(page);
  }, (error) => showProblem(page, `The intro stopped: ${cut(error.message || error)}`));
  present(page);
  run.shown = status.shown = run.drawn;
  if (clickTime !== undefined && status.startToFirstFrameMs === null)
    status.startToFirstFrameMs = performance.now() - clickTime;
  schedule(page);
}

// A hidden tab or the visitor's pause: picture and sound stop together and
// go on together from the same place, the page's clock moved on by the
// time away. `reason` is 'hidden' or 'user'; the run waits while either holds.
export function hold(page, reason, on) {
  const { status } = page;
  const holds = page.holds;
  if (holds[reason] === on) return;
  holds[reason] = on;
  status.userPaused = holds.user;
  showPaused(page);
  const paused = holds.hidden || holds.user;
  if (paused === status.paused) return;
  if (paused) {
    status.paused = true;
    page.run.pausedAt = performance.now();
    page.sound.pause();
    return;
  }
  const away = performance.now() - page.run.pausedAt;
  page.run.clockBase += away;
  page.text.base += away;
  status.paused = false;
  page.sound.resume();
  if (status.state === 'running') schedule(page);
  else if (status.state === 'end') scheduleEndScreen(page);
}

export function onVisibilityChange(page) {
  if (page.status.state === 'study') return;  // study mode pauses its own clock (study.js)
  hold(page, 'hidden', document.hidden);
  // The browser lets a wake lock go with the tab; it is asked for again.
  if (!document.hidden && page.status.state === 'running') holdScreen(page, true);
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
      status.songFrames = report.song;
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
