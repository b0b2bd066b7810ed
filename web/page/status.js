// What the page shows of itself: the diagnostics a test or a curious user
// reads as window.fireintro.
export function newStatus() {
  const status = {
    state: 'loading',      // loading, ready, running, end, study, failed
    simd: false,           // the core runs its 128-bit SIMD build
    loadedBytes: 0,        // of the core's WebAssembly, as it comes
    frames: 0,             // intro frames drawn in this run
    shown: 0,              // the intro frame on the canvas
    runs: 0,               // runs started
    paused: false,         // the run waits: the tab is hidden, or the visitor paused it
    userPaused: false,     // the visitor paused it (the control, P, the system's media keys)
    sound: 'off',          // off, on, or why there is none
    sampleRate: 0,         // the audio context's rate
    audio: 'none',         // the audio context's state: none, running, suspended, closed
    muted: false,
    volume: 100,
    level: 0,              // the worklet's latest RMS level, 0..1
    music: 'off',          // the worklet's player: off, playing, fading, stopped
    soundFrames: 0,        // frames the worklet has rendered: its sample clock
    songFrames: -1,        // the worklet's latest report of the song's place, in sample frames since its start
    clock: 'page',         // what the picture keeps to: the song's clock (sound) or the page's
    pictureMinusSoundMs: null,  // the frame shown against the song heard, at the latest picture
    keyFrames: [],         // the frames after which this run's keys reached the intro
    startToFirstFrameMs: null,
    mainThreadMs: 0,       // time in the page's frame handler, this run
    endScreenMs: 0,        // time drawing the end screen, this run
    textFrame: 0,          // display frames shown on the end screen
    textDraws: 0,          // end-screen pictures put on the canvas, this run
    offline: 'no',         // whether the service worker keeps the site: no, kept, or why not
    update: null,          // a newer build the service worker keeps, when this page is of an older one
    study: null,           // in study mode, the study's own status (study.js)
  };
  // A test's view of every frame: tap(frame, core) after each is drawn.
  Object.defineProperty(status, 'tap', { value: null, writable: true, enumerable: false });
  return status;
}
