// The page's front end for the intro: reads the options from the address,
// loads the wasm core, runs the intro on the page's clock, shows its frames
// on the canvas, feeds it keys, clicks and taps, and drives the music in the
// audio worklet. The intro itself is the core's run_intro, one straight
// sequence that yields to the page after every frame (Asyncify).
'use strict';
(function () {
  const defaultFps = 70;        // the VGA's refresh in these modes
  const maxFps = 1000;
  const textRefreshRate = 70;   // display frames a second on the end screen
  const cursorPeriod = 16;      // display frames per cursor phase
  const doubleClickMs = 300;    // a second click within this is a double-click
  const stallMs = 100;          // behind by more than this: restart the schedule
  const unpacedSliceMs = 12;    // unpaced: frames drawn per animation frame, in time
  const enterKey = 0x1c0d;      // BIOS key word: scan code 1Ch, character 0Dh
  const keyQueueLimit = 32;     // keys waiting for the next frame; the BIOS keeps 15
  const mode13h = 0x13;
  const screenSize = { [mode13h]: [320, 200], text: [720, 400] };
  // The player's function numbers (pc/pc.h).
  const playerStart = 0, playerStop = 2, playerFade = 3;

  const $ = (id) => document.getElementById(id);
  const canvas = $('screen');
  const context = canvas.getContext('2d', { alpha: false });

  // ---- Options, from the address: fps, unpaced, sound, volume, keys.
  function parseOptions(search) {
    const params = new URLSearchParams(search);
    const options = { fps: defaultFps, unpaced: false, sound: true, volume: 100, keys: [] };
    const known = ['fps', 'unpaced', 'sound', 'volume', 'keys'];
    for (const name of known) {
      const values = params.getAll(name);
      if (values.length > 1) return { error: `${name} is given more than once` };
    }
    const bad = (name, value, what) => ({ error: `bad value for ${name}: ${JSON.stringify(value)} (${what})` });
    const whole = (text, low, high) => /^[0-9]+$/.test(text) && Number(text) >= low && Number(text) <= high;
    if (params.has('fps')) {
      const text = params.get('fps');
      if (!whole(text, 1, maxFps)) return bad('fps', text, `a whole number 1..${maxFps}`);
      options.fps = Number(text);
    }
    if (params.has('unpaced')) {
      const text = params.get('unpaced');
      if (!['', '1', '0'].includes(text)) return bad('unpaced', text, '1 or 0, or no value');
      options.unpaced = text !== '0';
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
  const status = {
    state: 'loading',      // loading, ready, running, end, failed
    simd: false,           // the core runs its 128-bit SIMD build
    frames: 0,             // intro frames drawn in this run
    shown: 0,              // the intro frame on the canvas
    runs: 0,               // runs started
    paused: false,         // the tab is hidden
    sound: 'off',          // off, on, or why there is none
    level: 0,              // the worklet's latest RMS level, 0..1
    music: 'off',          // the worklet's player: off, playing, fading, stopped
    soundFrames: 0,        // frames the worklet has rendered: its sample clock
    startToFirstFrameMs: null,
    mainThreadMs: 0,       // time in the page's frame handler, this run
    textFrame: 0,          // display frames shown on the end screen
  };
  window.fireintro = status;

  function showProblem(line) {
    const problem = $('problem');
    problem.textContent = line;
    problem.hidden = false;
    status.state = 'failed';
  }

  // ---- The core.
  // A module with one 128-bit SIMD instruction: the browser validates it only
  // if it runs wasm SIMD.
  const simdProbe = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 4, 1, 96, 0, 0, 3, 2, 1, 0,
    10, 9, 1, 7, 0, 65, 0, 253, 15, 26, 11]);

  async function instantiate(file, imports) {
    const response = fetch(file, { credentials: 'same-origin' });
    try {
      return (await WebAssembly.instantiateStreaming(response, imports)).instance;
    } catch (streamingFailed) {
      // A host that serves .wasm with another type: compile from the bytes.
      const bytes = await (await fetch(file, { credentials: 'same-origin' })).arrayBuffer();
      return (await WebAssembly.instantiate(bytes, imports)).instance;
    }
  }

  function loadCore() {
    status.simd = WebAssembly.validate(simdProbe);
    const file = status.simd ? 'core-simd.wasm' : 'core.wasm';
    return createCore({
      instantiateWasm(imports, receive) {
        instantiate(file, imports).then(receive, (error) => showProblem(`The page could not load ${file}: ${error}`));
        return {};
      },
    });
  }

  // ---- Sound: the music player and its FM chip in the audio worklet.
  function noSound(reason) {
    return { reason, start() {}, fade() {}, stop() {}, reset() {}, pause() {}, resume() {} };
  }

  async function openSound(options) {
    if (!options.sound) return noSound('off');
    if (typeof AudioWorkletNode !== 'function') return noSound('this browser has no audio worklets');
    return window.fireintroAudio.openWorkletSound({
      volume: options.volume,
      onLevel(report) {
        status.level = report.rms;
        status.music = report.state;
        status.soundFrames = report.frames;
      },
    });
  }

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
    textShown: -1,         // the cursor phase on the canvas
    offering: false,       // the watch-again panel is up
  };

  const period = () => 1000 / options.fps;

  function frameDrawn(frame, wakeUp) {
    run.drawn = frame;
    status.frames = frame;
    run.wake = wakeUp;
    if (window.fireintroTap) window.fireintroTap(frame, core);
    for (const keys = options.keys; run.nextScripted < keys.length && keys[run.nextScripted] === frame;)
      ++run.nextScripted, queueKey(enterKey);
  }

  function queueKey(word) {
    if (run.keys.length < keyQueueLimit) run.keys.push(word);
  }

  const pageHandlers = {
    frameDrawn,
    nextKey: () => (run.keys.length ? run.keys.shift() : 0),
    music(fn) {
      if (fn === playerStart) sound.start();
      else if (fn === playerFade) sound.fade();
      else if (fn === playerStop) sound.stop();
    },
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

  function showEndScreen(now) {
    const frame = Math.floor((now - run.textBase) * textRefreshRate / 1000);
    status.textFrame = frame;
    const phase = Math.floor(frame / cursorPeriod);
    if (phase === run.textShown) return;
    core._web_scan_out_text(frame, 1);
    present(screenSize.text);
    run.textShown = phase;
  }

  // One animation-frame callback at a time, whoever asks for it.
  let frameRequest = 0;
  function schedule() {
    if (!frameRequest) frameRequest = requestAnimationFrame(onAnimationFrame);
  }

  function onAnimationFrame(now) {
    frameRequest = 0;
    if (status.paused || (status.state !== 'running' && status.state !== 'end')) return;
    schedule();
    const started = performance.now();
    if (status.state === 'running') advance(now);
    else showEndScreen(now);
    if (status.state === 'running') status.mainThreadMs += performance.now() - started;
  }

  function startRun(clickTime) {
    hide('start');
    hide('again');
    run.offering = false;
    run.keys = [];
    run.nextScripted = 0;
    run.drawn = run.shown = 0;
    run.textShown = -1;
    status.frames = 0;
    status.mainThreadMs = 0;
    status.runs += 1;
    status.state = 'running';
    core.page = pageHandlers;
    if (status.runs > 1) sound.reset();  // a fresh card for a fresh program start
    core._web_new_run(sound.reason === 'on' ? 1 : 0);
    run.clockBase = performance.now();
    // Runs to the first frame at once, then yields; the rest of the run goes
    // on in the animation frames.
    core.ccall('web_run', 'number', [], [], { async: true }).then(() => {
      status.state = 'end';
      run.textBase = performance.now();
      schedule();
    }, (error) => showProblem(`The intro stopped: ${error}`));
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
    if (status.state === 'running' || status.state === 'end') schedule();
  });

  // ---- Full screen: the button, a double-click and the F key.
  function toggleFullScreen() {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else if (document.documentElement.requestFullscreen)
      document.documentElement.requestFullscreen().catch(() => {});
  }
  $('full').addEventListener('click', (event) => {
    event.stopPropagation();
    toggleFullScreen();
    event.currentTarget.blur();
  });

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

  let heldStartKey = null;  // the key that started the run, until it is let go
  function onKey(event) {
    if (event.ctrlKey || event.altKey || event.metaKey || browserKeys.has(event.key)) return;
    if (shiftAndLockKeys.has(event.key)) return;
    if (event.repeat && event.code === heldStartKey) return;
    if ((event.key === 'f' || event.key === 'F') && status.state !== 'ready') {
      event.preventDefault();
      if (!event.repeat) toggleFullScreen();
      return;
    }
    if (status.state === 'ready') {
      if (event.key !== 'Enter' && event.key !== ' ') return;
      event.preventDefault();
      heldStartKey = event.code;
      begin(event);
      return;
    }
    if (status.state === 'running') {
      event.preventDefault();
      queueKey(keyWord(event));
      return;
    }
    if (status.state === 'end') {
      if (run.offering) {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          heldStartKey = event.code;
          watchAgain();
        } else if (event.key === 'Escape') {
          stayOnEndScreen();
        }
        return;
      }
      event.preventDefault();
      if (!event.repeat) offerAgain();
    }
  }
  window.addEventListener('keydown', onKey);
  window.addEventListener('keyup', (event) => { if (event.code === heldStartKey) heldStartKey = null; });

  // A click or tap is a key, unless a second one follows at once: then the
  // two are a double-click, which toggles full screen.
  let pendingClick = null;
  $('stage').addEventListener('click', () => {
    if (pendingClick !== null) {
      clearTimeout(pendingClick);
      pendingClick = null;
      toggleFullScreen();
      return;
    }
    pendingClick = setTimeout(() => {
      pendingClick = null;
      if (status.state === 'running') queueKey(enterKey);
      else if (status.state === 'end' && !run.offering) offerAgain();
    }, doubleClickMs);
  });

  function hide(id) { $(id).hidden = true; }
  function show(id) { $(id).hidden = false; }

  function offerAgain() {
    run.offering = true;
    show('again');
    $('again-button').focus();
  }
  function stayOnEndScreen() {
    run.offering = false;
    hide('again');
  }
  // A new run only from the end screen's offer: never over a run in flight.
  function watchAgain() {
    if (status.state === 'end' && run.offering) startRun();
  }
  $('again-button').addEventListener('click', (event) => { event.stopPropagation(); watchAgain(); });
  $('stay-button').addEventListener('click', (event) => { event.stopPropagation(); stayOnEndScreen(); });

  // ---- Start: the first gesture opens the sound, then the intro starts.
  let beginning = false;
  // `gesture` is the click or key that starts it: its time starts the clock
  // of the start-to-first-frame figure.
  async function begin(gesture) {
    if (beginning || status.state !== 'ready') return;
    beginning = true;
    const clickTime = gesture ? gesture.timeStamp : performance.now();
    try {
      sound = await openSound(options);
    } catch (error) {
      sound = noSound(`the sound could not start (${error.message || error})`);
    }
    status.sound = sound.reason;
    if (studyAsked) enterStudy();
    else startRun(clickTime);
  }
  $('start').addEventListener('click', (event) => { event.stopPropagation(); begin(event); });

  // ---- Study mode (study.js), asked for by ?study or a Study button: the
  // core's study driver on this canvas; the sound follows its clock.
  let studyAsked = new URLSearchParams(location.search).has('study');
  function enterStudy() {
    hide('start');
    hide('again');
    run.offering = false;
    status.state = 'study';
    window.fireintroStudy.start({ core, canvas, context, sound, fps: options.fps, onProblem: showProblem,
      onLeave: () => location.assign(location.pathname) });
  }
  $('study-button').addEventListener('click', (event) => {
    event.stopPropagation();
    studyAsked = true;
    begin(event);
  });
  $('again-study-button').addEventListener('click', (event) => {
    event.stopPropagation();
    if (status.state === 'end' && run.offering) enterStudy();
  });

  // ---- Page start.
  async function main() {
    const parsed = parseOptions(location.search);
    if (parsed.error) {
      showProblem(`fireintro: ${parsed.error}`);
      return;
    }
    options = parsed.options;
    const note = $('sound-note');
    note.textContent = !options.sound ? 'Sound is off (sound=0).'
      : typeof AudioWorkletNode !== 'function' ? 'This browser has no audio worklets: the intro runs silently.'
      : `Sound on, at volume ${options.volume}%.`;
    if (options.sound && typeof AudioWorkletNode === 'function') {
      window.fireintroAudio.prefetch().catch(() => {
        note.textContent = 'The sound module is missing from this copy of the page: the intro runs silently.';
      });
    }
    try {
      core = await loadCore();
    } catch (error) {
      showProblem(`The page could not start its WebAssembly: ${error.message || error}`);
      return;
    }
    if (status.state === 'failed') return;
    status.state = 'ready';
    show('start');
    $('start-button').focus();
  }
  main();
})();
