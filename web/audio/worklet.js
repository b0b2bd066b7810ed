// The intro's sound card on the page's audio thread: an AudioWorklet
// processor that plays the sound module (our HSC player and DBOPL in wasm)
// and counts the player's timer tick off the samples it renders, so the
// song keeps its tempo whatever the picture does.
//
// The page creates it as
//   await context.audioWorklet.addModule('audio/worklet.js');
//   new AudioWorkletNode(context, 'fireintro-sound', {
//     outputChannelCount: [2],
//     processorOptions: { wasm: bytesOfFireintroSoundWasm, volume: 100, card: true } });
// and talks to it through node.port (messages in README.md beside this file).
import { loadSoundModule, SoundCard } from './sound_card.js';

const levelSeconds = 0.1;  // how often the processor reports its level

class FireintroSound extends AudioWorkletProcessor {
  constructor(options) {
    super(options);
    const given = options?.processorOptions ?? {};
    this.card = null;
    this.withCard = given.card ?? true;
    this.volume = given.volume ?? 100;
    this.waiting = [];  // messages that came before the module was ready
    this.paused = false;
    this.frames = 0;    // frames rendered: the card's sample clock
    this.songFrom = null;  // the sample clock when the song started, null before
    this.levelEvery = Math.max(128, Math.round(sampleRate * levelSeconds));
    this.levelSum = 0;
    this.levelPeak = 0;
    this.levelCount = 0;
    this.port.onmessage = (event) => this.receive(event.data);
    if (given.wasm) this.load(given.wasm);
  }

  async load(wasm) {
    try {
      this.exports = await loadSoundModule(wasm);
      this.reset();
      this.port.postMessage({ type: 'ready', sampleRate });
      for (const message of this.waiting.splice(0)) this.receive(message);
    } catch (error) {
      this.port.postMessage({ type: 'error', message: String(error?.message ?? error) });
    }
  }

  // A fresh card, as at a fresh program start.
  reset() {
    this.card = new SoundCard(this.exports, sampleRate, this.withCard);
    this.card.volume(this.volume);
    this.frames = 0;
    this.songFrom = null;
  }

  receive(message) {
    if (message?.type === 'load') return this.load(message.wasm);
    if (!this.card) {
      this.waiting.push(message);
      return;
    }
    switch (message?.type) {
      case 'start':
        this.songFrom = this.frames;
        this.port.postMessage({ type: 'started', found: this.card.start() });
        break;
      case 'fade':
        this.card.fade();
        break;
      case 'stop':
        this.card.stop();
        break;
      case 'volume': {
        const volume = Number(message.volume);
        if (message.volume === null || message.volume === '' || !Number.isFinite(volume)) {
          this.port.postMessage({ type: 'error', message: `volume ${JSON.stringify(message.volume)} is not a number` });
          break;
        }
        this.volume = Math.min(100, Math.max(0, Math.trunc(volume)));
        this.card.volume(this.volume);
        break;
      }
      case 'pause':
        this.paused = true;
        break;
      case 'resume':
        this.paused = false;
        this.levelCount = Math.max(this.levelCount, this.levelEvery - 1);  // the page hears of it at once
        break;
      case 'reset':
        this.reset();
        break;
      case 'seek':
        try {
          this.card.seek(new Uint8Array(message.place), Number(message.unheardFrames) || 0);
          this.frames = this.card.samples;
        } catch (error) {
          this.port.postMessage({ type: 'error', message: String(error?.message ?? error) });
        }
        break;
      default:
        this.port.postMessage({ type: 'error', message: `unknown message ${JSON.stringify(message?.type)}` });
    }
  }

  process(inputs, outputs) {
    const [left, right] = outputs[0] ?? [];
    if (!left) return true;  // connected to nothing that takes a channel
    const frames = left.length;
    if (!this.card || this.paused) {
      // Paused, the sample clock stands still: the song waits with the picture.
      left.fill(0);
      right?.fill(0);
    } else {
      const samples = this.card.render(frames);
      for (let i = 0; i < frames; ++i) {
        const l = samples[2 * i] / 32768;
        left[i] = l;
        if (right) right[i] = samples[2 * i + 1] / 32768;
        this.levelSum += l * l;
        this.levelPeak = Math.max(this.levelPeak, Math.abs(l));
      }
      this.frames += frames;
    }
    this.levelCount += frames;
    if (this.levelCount >= this.levelEvery) this.reportLevel(frames);
    return true;
  }

  // The level of what was heard since the last report: RMS and peak of the
  // left channel on a 0..1 scale, with the music's state; and the song's
  // place, the sample frames since its start, as the context's frame
  // `contextFrame` (the end of the block just rendered) begins.
  reportLevel(blockFrames) {
    this.port.postMessage({
      type: 'level',
      rms: Math.sqrt(this.levelSum / this.levelCount),
      peak: this.levelPeak,
      frames: this.frames,
      song: this.songFrom === null ? -1 : this.frames - this.songFrom,
      contextFrame: (typeof currentFrame === 'number' ? currentFrame : 0) + blockFrames,
      state: this.card?.state ?? 'off',
      position: this.card?.position ?? -1,
      paused: this.paused,
    });
    this.levelSum = 0;
    this.levelPeak = 0;
    this.levelCount = 0;
  }
}

registerProcessor('fireintro-sound', FireintroSound);
