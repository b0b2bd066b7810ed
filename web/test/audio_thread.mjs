// A stand-in for the page's audio thread, enough to run the sound worklet
// under Node: the globals an AudioWorkletGlobalScope gives a processor, and
// a port whose other end plays the page.
let processor = null;

// The processor class, its sampleRate global set to `rate` (a processor reads
// it when made).
export async function loadProcessor(rate) {
  globalThis.sampleRate = rate;
  if (processor) return processor;
  globalThis.registerProcessor = (name, p) => {
    if (name === 'fireintro-sound') processor = p;
  };
  globalThis.AudioWorkletProcessor = class {
    constructor() {
      const channel = new MessageChannel();
      this.port = channel.port1;
      this.pagePort = channel.port2;  // what the page's AudioWorkletNode.port would be
    }
  };
  await import('../audio/worklet.js');
  return processor;
}

// Lets the ports deliver what was posted.
export const turn = () => new Promise((resolve) => setTimeout(resolve, 0));
