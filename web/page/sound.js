// The page's side of the sound card: an AudioContext with the audio
// worklet (audio/worklet.js) that runs our player and the FM chip in wasm.
// The intro's music calls arrive here as start, fade and stop and go to the
// worklet as messages; the worklet reports its level back.
'use strict';
window.fireintroAudio = (function () {
  const moduleFile = 'audio/fireintro_sound.wasm';
  let moduleBytes = null;  // fetched as the page loads, posted to every new worklet

  function prefetch() {
    if (!moduleBytes)
      moduleBytes = fetch(moduleFile, { credentials: 'same-origin' }).then((response) => {
        if (!response.ok) throw new Error(`${moduleFile}: ${response.status}`);
        return response.arrayBuffer();
      });
    return moduleBytes;
  }

  // Must be called from the gesture that starts the intro: the context is
  // created before the first await, so the browser lets it play.
  async function openWorkletSound({ volume, onLevel }) {
    const context = new AudioContext({ latencyHint: 'interactive' });
    const [wasm] = await Promise.all([prefetch(), context.audioWorklet.addModule('audio/worklet.js')]);
    const node = new AudioWorkletNode(context, 'fireintro-sound', {
      numberOfInputs: 0,
      outputChannelCount: [2],
      processorOptions: { wasm, volume, card: true },
    });
    node.connect(context.destination);
    node.port.onmessage = (event) => {
      const message = event.data;
      if (message.type === 'level') onLevel(message);
      else if (message.type === 'error') console.warn(`fireintro sound: ${message.message}`);
    };
    await context.resume();
    const post = (type) => node.port.postMessage({ type });
    return {
      reason: 'on',
      start: () => post('start'),
      fade: () => post('fade'),
      stop: () => post('stop'),
      reset: () => post('reset'),
      skip: (seconds) => node.port.postMessage({ type: 'skip', seconds }),
      pause() {
        post('pause');
        context.suspend();
      },
      resume() {
        context.resume();
        post('resume');
      },
    };
  }

  return { prefetch, openWorkletSound };
})();
