// The page's side of the sound card: an AudioContext with the audio
// worklet (audio/worklet.js) that runs our player and the FM chip in wasm.
// The intro's music calls arrive here as start, fade and stop and go to the
// worklet as messages; the worklet reports its level back.
export const soundModuleFile = 'audio/fireintro_sound.wasm';
const workletFile = 'audio/worklet.js';
let moduleBytes = null;  // fetched as the page loads, posted to every new worklet
const staleStampMs = 50;  // an output timestamp older than this is not carried on

// A card that makes no sound, for `reason` (off, or why there is none).
export function noSound(reason) {
  return { reason, sampleRate: 0, contextState: 'none', start() {}, fade() {}, stop() {}, reset() {}, seek() {},
    volume() {}, pause() {}, resume() {}, sleep() {}, songSeconds: () => null };
}

// The sound module's bytes; a failed fetch may be tried again.
export function prefetchSoundModule() {
  if (!moduleBytes) {
    moduleBytes = fetch(soundModuleFile, { credentials: 'same-origin' }).then((response) => {
      if (!response.ok) throw new Error(`${soundModuleFile} answered HTTP ${response.status}`);
      return response.arrayBuffer();
    });
    moduleBytes.catch(() => { moduleBytes = null; });
  }
  return moduleBytes;
}

// Must be called from the gesture that starts the intro: the context is
// created before the first await, so the browser lets it play.
// onLevel(report) gets the worklet's level reports, onFailure(reason) a
// failure once it plays.
export async function openWorkletSound({ volume, onLevel, onFailure }) {
  const context = new AudioContext({ latencyHint: 'interactive' });
  let wasm;
  try {
    [wasm] = await Promise.all([prefetchSoundModule(), context.audioWorklet.addModule(workletFile).catch(() => {
      throw new Error(`${workletFile} could not be loaded`);
    })]);
  } catch (error) {
    context.close().catch(() => {});
    throw error;
  }
  const node = new AudioWorkletNode(context, 'fireintro-sound', {
    numberOfInputs: 0,
    outputChannelCount: [2],
    processorOptions: { wasm, volume, card: true },
  });
  node.connect(context.destination);
  let report = null;  // the worklet's latest level report: the song's clock
  node.port.onmessage = (event) => {
    const message = event.data;
    if (message.type === 'level') {
      report = message;
      onLevel(message);
    }
    else if (message.type === 'error') onFailure(message.message);
  };
  node.onprocessorerror = () => onFailure('the audio thread stopped');
  await context.resume();
  const post = (message) => node.port.postMessage(message);
  let paused = false;    // the tab is hidden
  let asleep = false;    // the song is over: the context need not run
  const wakeIfWanted = () => { if (!paused && !asleep) context.resume().catch(() => {}); };
  return {
    reason: 'on',
    sampleRate: context.sampleRate,
    get contextState() { return context.state; },
    start: () => post({ type: 'start' }),
    fade: () => post({ type: 'fade' }),
    stop: () => post({ type: 'stop' }),
    reset() {
      asleep = false;
      report = null;
      wakeIfWanted();
      post({ type: 'reset' });
    },
    // The song's place as it is heard at page time `now` (ms), in seconds
    // since its start: the worklet's latest report carried on to the sample
    // the output plays now, which the context stamps with the page's time
    // (its output latency taken off). Null before the song has started, and
    // while the clock stands or is not known (paused, no fresh report or
    // stamp since).
    songSeconds(now) {
      if (!report || report.song < 0 || report.paused || paused || asleep || context.state !== 'running') return null;
      // The context's stamp of the sample the output plays, with the page's
      // time of it. One older than a few output callbacks is stale (as just
      // after a resume, when it still tells of the time before the pause):
      // the clock is not known until a fresh one comes.
      const stamp = context.getOutputTimestamp ? context.getOutputTimestamp() : null;
      if (!stamp || !(stamp.performanceTime > 0) || now - stamp.performanceTime > staleStampMs) return null;
      const heard = stamp.contextTime + (now - stamp.performanceTime) / 1000;
      return (report.song + heard * context.sampleRate - report.contextFrame) / context.sampleRate;
    },
    // Brings the card to a song's place (study mode: the study module's bytes
    // of it, after reset) and plays the next `unheardFrames` frames unheard.
    seek: (place, unheardFrames) => post({ type: 'seek', place, unheardFrames }),
    volume: (percent) => post({ type: 'volume', volume: percent }),
    pause() {
      paused = true;
      if (report) report = { ...report, paused: true };  // stands until the worklet reports again
      post({ type: 'pause' });
      context.suspend().catch(() => {});
    },
    resume() {
      paused = false;
      wakeIfWanted();
      post({ type: 'resume' });
    },
    // The song has stopped and its notes have died away: the context stops.
    sleep() {
      asleep = true;
      context.suspend().catch(() => {});
    },
  };
}
